// SSE2 block errors: psadbw on 16 bytes at a time.
#include "simd/block_error_sse2.h"

#include "simd/simd_load_store.h"

using simd::Load16;

int SSE2_GetInterpolatedError(const uint8_t* target, const uint8_t* first, const uint8_t* second) {
  __m128i sums = _mm_setzero_si128();
  for (int i = 0; i < 256; i += 16) {
    const __m128i mean = _mm_avg_epu8(Load16(first + i), Load16(second + i));
    // Each psadbw leaves two sums, one per 8-byte half, in separate 64-bit lanes, so the two lanes
    // still have to be combined after the loop.
    sums = _mm_add_epi64(sums, _mm_sad_epu8(Load16(target + i), mean));
  }
  return simd::SadTotal(sums);
}

int SSE2_Get8x8in8x8Error(const uint8_t* a, const uint8_t* b) {
  __m128i sums = _mm_setzero_si128();
  // One step covers two 8-byte rows, so four steps finish the block.
  for (int i = 0; i < 64; i += 16) sums = _mm_add_epi64(sums, _mm_sad_epu8(Load16(a + i), Load16(b + i)));
  return simd::SadTotal(sums);
}
