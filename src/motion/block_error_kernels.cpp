// Block error family: the portable sums of absolute differences of byte
// and 16-bit blocks, the two-reference error and the residual error
// measure, then the family's pointers and init (the window and grid errors
// are in window_error_kernels.cpp).
#include <cstdint>
#include <cstdlib>

#include "motion/block_error_kernels.h"
#include "simd/block_error_sse2.h"

namespace {

template <int Count, typename T>
int SumAbsDifference(const T* a, const T* b) {
  int sum = 0;
  for (int k = 0; k < Count; ++k) sum += std::abs(a[k] - b[k]);
  return sum;
}

}  // namespace

int C_Get8x8in8x8Error(const uint8_t* a, const uint8_t* b) {
  return SumAbsDifference<64>(a, b);
}

int C_Get4x4in4x4Error(const uint8_t* a, const uint8_t* b) {
  return SumAbsDifference<16>(a, b);
}

int C_Get8x8in8x8ErrorShort(const int16_t* a, const int16_t* b) {
  return SumAbsDifference<64>(a, b);
}

int C_GetStoredError(const int16_t* block) {
  int sum = 0;
  for (int k = 0; k < 64; ++k) sum += std::abs(block[k]);
  return sum;
}

int C_GetInterpolatedError(const uint8_t* target, const uint8_t* first,
                           const uint8_t* second) {
  int sum = 0;
  for (int k = 0; k < 256; ++k) sum += std::abs(target[k] - ((first[k] + second[k] + 1) >> 1));
  return sum;
}

int C_CountResidualError(const int16_t* a, const int16_t* b, const int16_t* c, int* largest) {
  int sum = 0;
  int greatest = 0;
  for (int k = 0; k < 64; ++k) {
    const int term = std::abs(a[k]) + std::abs(b[k] - c[k]);
    if (term > greatest) greatest = term;
    sum += term;
  }
  *largest = greatest;
  return sum;
}

// ---------------------------------------------------------------------------
// Dispatch pointers and their installation.
// ---------------------------------------------------------------------------

#define BLOCK_ERROR_KERNELS(X)                       \
  X(GetStoredError, C_GetStoredError)                \
  X(Get4x4in4x4Error, C_Get4x4in4x4Error)            \
  X(Get8x8in8x8Error, C_Get8x8in8x8Error)            \
  X(Get8x8in8x8ErrorShort, C_Get8x8in8x8ErrorShort)  \
  X(Get8x8in56x56Error, C_Get8x8in56x56Error)        \
  X(Get8x8in56x56ErrorB, C_Get8x8in56x56ErrorB)      \
  X(Get17x17in8x8ErrorB, C_Get17x17in8x8ErrorB)      \
  X(Get17x17in8x8Error, C_Get17x17in8x8Error)        \
  X(Get33x33in16x16Error, C_Get33x33in16x16Error)    \
  X(Get33x33in16x16ErrorB, C_Get33x33in16x16ErrorB)  \
  X(GetFrameQuality, C_GetFrameQuality)              \
  X(CountResidualError, C_CountResidualError)        \
  X(Get8x8in8x8ErrorHQ, C_Get8x8in8x8ErrorHQ)        \
  X(GetInterpolatedError, C_GetInterpolatedError)

// Vector kernels, one line per pointer: X(set, pointer, kernel).
// SSE2_Get8x8in8x8Error and SSE2_GetInterpolatedError stay out: the
// compiler turns their twins' loops into the same psadbw code without the
// call's overhead, and bench_simd times the vector kernels at 1.1x and
// 1.3x their twins at -O2, below the 2x a vector kernel must earn.
#define BLOCK_ERROR_VECTOR_KERNELS(X)

// The dispatch pointers (who writes them: base/kernel_family.h).
BLOCK_ERROR_KERNELS(KLV_DEFINE_POINTER)

void BlockErrorKernelsInit(uint32_t mask) {
  KLV_INSTALL_FAMILY(mask, BLOCK_ERROR_KERNELS, BLOCK_ERROR_VECTOR_KERNELS)
}

KLV_DEFINE_KERNEL_FAMILY(BlockErrorKernelFamily, "block error", BLOCK_ERROR_KERNELS, BLOCK_ERROR_VECTOR_KERNELS, BlockErrorKernelsInit)
