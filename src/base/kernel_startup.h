// The process's one kernel start-up. Every program installs the kernel
// families it links at start: the codec's start-up
// (CodecInitCPUDependentPointers) installs all of them, a transport-only
// process installs the transport's (TransportInitKernels), the tools and
// benchmarks call one of these first thing. Whoever comes first installs a
// family; later calls, from any of these start-ups, leave it alone, so the
// pointers never change once a thread that reads them may run.
//
// The instruction sets are asked of the processor once per process
// (host/cpu_features.h) and narrowed by the environment:
// KELVARINE_CPU_MASK (decimal or 0x-hex, bits of base/cpu_flags.h) is ANDed
// with the detected sets; KELVARINE_PORTABLE_KERNELS=1 makes every set read
// as absent (mask 0).
#ifndef BASE_KERNEL_STARTUP_H
#define BASE_KERNEL_STARTUP_H

#include <cstdint>
#include <string>

#include "base/kernel_family.h"

// Name of the environment variable that narrows the instruction sets used.
constexpr const char* kCpuMaskVariable = "KELVARINE_CPU_MASK";

// What the processor reported and the mask the start-up installs.
struct KernelInstructionSets {
  bool mmx;
  bool sse;
  bool sse2;
  bool sse3;
  bool ssse3;
  bool aes;
  bool avx2;
  uint32_t detected;  // base/cpu_flags.h bits
  uint32_t mask;      // detected narrowed by the environment
  std::string note;   // a KELVARINE_CPU_MASK that could not be read, or empty
};

// Asked once, at the first call; the same answer afterwards.
const KernelInstructionSets& ProcessKernelSets();

// Installs, with ProcessKernelSets().mask, each of the count families that
// no earlier call installed. Idempotent; calls from several threads are
// serialised.
void InstallKernelFamiliesOnce(const KernelFamily* const* families, int count);

// Reads a mask the way KELVARINE_CPU_MASK is read: decimal or 0x-hex, the
// whole text. Returns false (leaving *mask) for anything else.
bool ParseCpuMask(const char* text, uint32_t* mask);

#endif  // BASE_KERNEL_STARTUP_H
