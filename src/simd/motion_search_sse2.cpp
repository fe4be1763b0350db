// SSE2 motion-search kernels: whole 16x16 blocks in registers.
#include "simd/motion_search_sse2.h"

#include "simd/simd_load_store.h"

using simd::Load16;

int SSE2_CheckBlockInterlaced(const uint8_t* block) {
  // Per group of four rows: the same-field differences (rows 0-2, 1-3) less
  // the adjacent ones (0-1, 2-3), in a tree of independent sums so that no
  // long chain of adds waits on the differences. Each 64-bit lane holds a
  // small signed value, so the low 32 bits of the total decide.
  __m128i groups[4];
  for (int g = 0; g < 4; ++g) {
    const uint8_t* rows = block + 64 * g;
    const __m128i r0 = Load16(rows), r1 = Load16(rows + 16), r2 = Load16(rows + 32), r3 = Load16(rows + 48);
    const __m128i same = _mm_add_epi64(_mm_sad_epu8(r0, r2), _mm_sad_epu8(r1, r3));
    const __m128i adjacent = _mm_add_epi64(_mm_sad_epu8(r0, r1), _mm_sad_epu8(r2, r3));
    groups[g] = _mm_sub_epi64(same, adjacent);
  }
  const __m128i total = _mm_add_epi64(_mm_add_epi64(groups[0], groups[1]), _mm_add_epi64(groups[2], groups[3]));
  return _mm_cvtsi128_si32(_mm_add_epi32(total, _mm_shuffle_epi32(total, 0xEE))) < 0 ? 1 : 0;
}

// Two passes over the block rather than sixteen rows held in registers
// (more than there are, so the compiler copied the block to the stack):
// the sums first, block and reference rows in accumulators of their own,
// then the rows read again for the subtraction.
void SSE2_GetDC_Ajusted16x16(uint8_t* block, const uint8_t* reference) {
  const __m128i zero = _mm_setzero_si128();
  __m128i blockSum = zero;
  __m128i referenceSum = zero;
#pragma GCC unroll 4
  for (int i = 0; i < 16; i += 4) {
    const __m128i b = _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(Load16(block + 16 * i), zero),
                                                  _mm_sad_epu8(Load16(block + 16 * i + 16), zero)),
                                    _mm_add_epi64(_mm_sad_epu8(Load16(block + 16 * i + 32), zero),
                                                  _mm_sad_epu8(Load16(block + 16 * i + 48), zero)));
    const __m128i r = _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(Load16(reference + 16 * i), zero),
                                                  _mm_sad_epu8(Load16(reference + 16 * i + 16), zero)),
                                    _mm_add_epi64(_mm_sad_epu8(Load16(reference + 16 * i + 32), zero),
                                                  _mm_sad_epu8(Load16(reference + 16 * i + 48), zero)));
    blockSum = _mm_add_epi64(blockSum, b);
    referenceSum = _mm_add_epi64(referenceSum, r);
    // Four rows at a time: left to itself the compiler starts all
    // thirty-two sums at once and runs out of registers.
    asm("" : "+x"(blockSum), "+x"(referenceSum));
  }
  // Each half's difference lies within +-32640: its low 32 bits are the
  // exact signed value, and so is their 32-bit sum.
  const __m128i halves = _mm_sub_epi64(blockSum, referenceSum);
  const int sum = _mm_cvtsi128_si32(_mm_add_epi32(halves, _mm_shuffle_epi32(halves, 0xEE)));
  const int shift = ((sum >> 7) + 1) >> 1;
  const __m128i d = _mm_set1_epi8(static_cast<char>(shift));
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) simd::Store16(block + 16 * i, _mm_sub_epi8(Load16(block + 16 * i), d));
}
