// Start-up of the kernel dispatch. Every hot per-block operation and every
// picture converter is called through a process-wide function pointer named
// after the operation; the pointers are grouped into kernel families, each
// with its own header (signatures, portable C_ kernels, pointers) and init:
//
//   motion/block_transfer_kernels.h  block moves and residuals
//   motion/halfpel_kernels.h         half-pel prediction and its tables
//   motion/block_error_kernels.h     block errors
//   motion/obmc_kernels.h            overlapped-block weighting
//   motion/motion_search_kernels.h   motion-search windows and searches
//   motion/edge_filter_kernels.h     edge, ringing and post filters
//   codec/dct.h                      transforms
//   codec/quantiser.h                quantiser
//   codec/perceptual.h               visual measures
//   codec/entropy_kernels.h          chunk decoder and quad-tree coder
//   codec/approximation.h            prediction and approximation
//   image/converters.h               picture-format converters
//   transport/crypto/cipher_kernels.h block ciphers
//   transport/fec/erasure_code.h     FEC erasure-code products
//
// CodecInitCPUDependentPointers asks the processor which instruction sets
// it has, narrows that by the environment, and runs every family's init
// with the result, once, before any coding thread runs (through the
// process's one start-up, base/kernel_startup.h, which other programs call
// for the families they link).
//
// Environment: KELVARINE_CPU_MASK (decimal or 0x-hex, bits of
// base/cpu_flags.h) is ANDed with the detected sets; KELVARINE_PORTABLE_KERNELS=1
// makes every set read as absent (mask 0).
#ifndef CODEC_DISPATCH_H
#define CODEC_DISPATCH_H

#include <cstdint>

#include "base/kernel_family.h"
#include "base/kernel_startup.h"  // kCpuMaskVariable


// DC coefficient the installed FDCT gives a flat 8x8 block of 128; the
// quantiser subtracts it from intra chroma DC values. 1024 at load.
extern int32_t chroma_center_dct;

// Asks the processor features, installs every kernel family for them,
// measures chroma_center_dct and builds the quantisation matrices, then
// logs the installed set in one line. The work is done once per process
// (later calls return at once), so pointers never change under a running
// coder; the first call must come before any coding thread starts.
void CodecInitCPUDependentPointers();

// What CodecInitCPUDependentPointers found (valid after its first call):
// the features reported, the detected sets and the mask installed.
struct CodecProcessorFeatures {
  bool mmx;
  bool sse;
  bool sse2;
  bool sse3;
  bool ssse3;
  bool aes;
  bool avx2;
  uint32_t detected;  // base/cpu_flags.h bits
  uint32_t mask;      // detected narrowed by the environment
};
CodecProcessorFeatures CodecGetProcessorFeatures();

// The kernel families in installation order; stores their number in *count.
const KernelFamily* const* CodecKernelFamilies(int* count);

// The table of every dispatch pointer of every family with its portable
// kernel (for diagnostics and tests: "is every pointer at its portable
// kernel"). Returns the table and stores its length in *count.
const DispatchEntry* CodecDispatchTable(int* count);

#endif  // CODEC_DISPATCH_H
