// Test-only entries of the kernel dispatch. Nothing outside tests calls
// these: the pointers may change only before any coding thread runs.
#ifndef CODEC_DISPATCH_TESTING_H
#define CODEC_DISPATCH_TESTING_H

#include <cstdint>

#include "base/kernel_startup.h"  // ParseCpuMask, the reader of KELVARINE_CPU_MASK

// Runs every family's init again with mask (base/cpu_flags.h bits), so one
// process can check the installation under several masks.
void CodecReinstallKernelsForTesting(uint32_t mask);


#endif  // CODEC_DISPATCH_TESTING_H
