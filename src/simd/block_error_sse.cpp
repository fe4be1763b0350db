// One PSADBW per 8-sample row, each row sum at most 2040 in the low word of
// its 64-bit value, added in 32-bit lanes.
#include "simd/block_error_sse.h"

#include <emmintrin.h>
#include <mmintrin.h>
#include <xmmintrin.h>

#include <type_traits>

#include "motion/block_error_kernels.h"
#include "simd/simd_load_store.h"

namespace {

__m64 Load64(const uint8_t* p) { return _mm_movepi64_pi64(simd::Load8(p)); }

// Rows of a lie 8 bytes apart and rows of b SecondStride bytes apart, so with a stride of 56 row 3
// pairs a + 24 with b + 168.
template <int SecondStride>
int Sad8x8(const uint8_t* a, const uint8_t* b) {
  __m64 total = _mm_setzero_si64();
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) total = _mm_add_pi32(total, _mm_sad_pu8(Load64(a + 8 * r), Load64(b + SecondStride * r)));
  // The sum must leave the MMX register before emms gives the register file back to x87; at most 8
  // x 2040 = 16320, it fits the low 32 bits.
  const int sum = _mm_cvtsi64_si32(total);
  _mm_empty();
  return sum;
}

}  // namespace

int SSE_Get8x8in8x8Error(const uint8_t* a, const uint8_t* b) { return Sad8x8<8>(a, b); }

int SSE_Get8x8in56x56Error(const uint8_t* block, const uint8_t* window) { return Sad8x8<56>(block, window); }

int SSE_Get8x8in56x56ErrorB(const uint8_t* block, const uint8_t* window, const uint8_t* second) {
  __m64 total = _mm_setzero_si64();
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    // PAVGB rounds halves up, so samples 3 and 4 average to 4; the window row steps by 56 bytes
    // while second and block step by 8.
    const __m64 average = _mm_avg_pu8(Load64(window + 56 * r), Load64(second + 8 * r));
    total = _mm_add_pi32(total, _mm_sad_pu8(Load64(block + 8 * r), average));
  }
  const int sum = _mm_cvtsi64_si32(total);
  _mm_empty();
  return sum;
}

static_assert(std::is_same_v<decltype(SSE_Get8x8in8x8Error), BlockPairErrorFn>);
static_assert(std::is_same_v<decltype(SSE_Get8x8in56x56Error), BlockPairErrorFn>);
static_assert(std::is_same_v<decltype(SSE_Get8x8in56x56ErrorB), WindowErrorBFn>);
