// Portable block error kernels: sums of absolute differences of byte and
// 16-bit blocks, the two-reference error and the residual error measure.
#include <cstdint>
#include <cstdlib>

#include "codec/dispatch.h"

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
