// Instruction-set capabilities, as a bit mask. Each kernel family's init
// takes such a mask: it installs its portable kernels first, then, for each
// set present in the mask in ascending bit order, the vector kernels of that
// set over them. A mask of 0 therefore means "portable kernels only".
#ifndef BASE_CPU_FLAGS_H
#define BASE_CPU_FLAGS_H

#include <cstdint>

enum CpuFlag : uint32_t {
  KLV_CPU_MMX = 1u << 0,
  KLV_CPU_SSE = 1u << 1,
  KLV_CPU_SSE2 = 1u << 2,
  KLV_CPU_SSE3 = 1u << 3,
  KLV_CPU_SSSE3 = 1u << 4,
  KLV_CPU_AESNI = 1u << 5,
  KLV_CPU_AVX2 = 1u << 6,
};

// Every set the kernels know of.
constexpr uint32_t KLV_CPU_ALL =
    KLV_CPU_MMX | KLV_CPU_SSE | KLV_CPU_SSE2 | KLV_CPU_SSE3 | KLV_CPU_SSSE3 | KLV_CPU_AESNI | KLV_CPU_AVX2;

#endif  // BASE_CPU_FLAGS_H
