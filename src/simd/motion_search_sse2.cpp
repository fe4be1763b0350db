// SSE2 motion-search kernels: whole 16x16 blocks in registers.
#include "simd/motion_search_sse2.h"

#include "simd/simd_load_store.h"

using simd::Load16;

int SSE2_CheckBlockInterlaced(const uint8_t* block) {
  __m128i r[16];
  for (int i = 0; i < 16; ++i) r[i] = Load16(block + 16 * i);
  __m128i sameField = _mm_setzero_si128();
  __m128i adjacent = _mm_setzero_si128();
  for (int i = 0; i < 16; i += 4) {
    sameField = _mm_add_epi64(sameField, _mm_sad_epu8(r[i], r[i + 2]));
    sameField = _mm_add_epi64(sameField, _mm_sad_epu8(r[i + 1], r[i + 3]));
    adjacent = _mm_add_epi64(adjacent, _mm_sad_epu8(r[i], r[i + 1]));
    adjacent = _mm_add_epi64(adjacent, _mm_sad_epu8(r[i + 2], r[i + 3]));
  }
  return simd::SadTotal(sameField) < simd::SadTotal(adjacent) ? 1 : 0;
}

void SSE2_GetDC_Ajusted16x16(uint8_t* block, const uint8_t* reference) {
  __m128i r[16];
  __m128i blockSum = _mm_setzero_si128();
  __m128i referenceSum = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 16; ++i) {
    r[i] = Load16(block + 16 * i);
    blockSum = _mm_add_epi64(blockSum, _mm_sad_epu8(r[i], zero));
    referenceSum = _mm_add_epi64(referenceSum, _mm_sad_epu8(Load16(reference + 16 * i), zero));
  }
  const int sum = simd::SadTotal(blockSum) - simd::SadTotal(referenceSum);
  const int shift = ((sum >> 7) + 1) >> 1;
  const __m128i d = _mm_set1_epi8(static_cast<char>(shift));
  for (int i = 0; i < 16; ++i) simd::Store16(block + 16 * i, _mm_sub_epi8(r[i], d));
}
