// SSE2 15:11 line scalers. Each 15-sample group sits in one register; the
// runs of samples it keeps are moved down past the dropped ones with byte
// shifts and masks and ORed together, the half-sample means come from
// one byte average of the group and the group shifted by one sample, and
// the 11-byte results are shifted together into whole 16-byte stores: a
// block of 16 groups is 11 stores, straight-line code without a table.
#include "simd/scale_line_11_15_sse2.h"

#include <emmintrin.h>

#include <cstdint>
#include <type_traits>
#include <utility>

#include "simd/simd_load_store.h"

namespace {

using simd::Load16;
using simd::Store16;
using simd::Store8;

enum class Filter { kPoint, kHalfSample };

// The low K bytes set.
template <int K>
inline __m128i LowBytes() {
  static_assert(K > 0 && K < 16);
  return _mm_srli_si128(_mm_set1_epi8(-1), 16 - K);
}

// Bytes [From, From + Count) of x moved down by Shift, the rest cleared.
template <int From, int Count, int Shift>
inline __m128i Move(__m128i x) {
  static_assert(From - Shift >= 0 && From + Count <= 16);
  const __m128i kept = _mm_srli_si128(_mm_slli_si128(_mm_set1_epi8(-1), 16 - Count), 16 - Count - (From - Shift));
  return _mm_and_si128(Shift == 0 ? x : _mm_srli_si128(x, Shift), kept);
}

// Group G of a run: its 11 destination samples in bytes 0 to 10, zeros
// above. callStart: the run starts the call, so group 0 has no sample
// before it and repeats its first.
template <Filter F, int G>
inline __m128i Group(const uint8_t* s, bool callStart) {
  __m128i x, before;  // x: the group's 15 samples; before: the same one sample later, the sample before first
  if (G == 0 && callStart) {
    x = Load16(s);  // the 16th sample is the next group's (a run is at least 8 groups)
    before = _mm_or_si128(_mm_slli_si128(x, 1), _mm_and_si128(x, LowBytes<1>()));
  } else {
    before = Load16(s + 15 * G - 1);
    x = _mm_srli_si128(before, 1);
  }
  if constexpr (F == Filter::kPoint) {
    // Kept: 0-1, 3-5, 7-8, 10-12, 14; each run moved down past the
    // samples dropped before it.
    return _mm_or_si128(_mm_or_si128(_mm_or_si128(Move<0, 2, 0>(x), Move<3, 3, 1>(x)),
                                     _mm_or_si128(Move<7, 2, 2>(x), Move<10, 3, 3>(x))),
                        Move<14, 1, 4>(x));
  } else {
    // Means at 0 (p, s0), 4 (s3, s4), 7 (s6, s7), 8 (s7, s8), 11 (s10, s11).
    const __m128i means = _mm_avg_epu8(x, before);
    const __m128i pick = _mm_setr_epi8(-1, 0, 0, 0, -1, 0, 0, -1, -1, 0, 0, -1, 0, 0, 0, 0);
    x = _mm_or_si128(_mm_and_si128(pick, means), _mm_andnot_si128(pick, x));
    // Kept: 0-2, 4-5, 7-9, 11-13.
    return _mm_or_si128(_mm_or_si128(Move<0, 3, 0>(x), Move<4, 2, 1>(x)),
                        _mm_or_si128(Move<7, 3, 2>(x), Move<11, 3, 3>(x)));
  }
}

template <bool AlignedStore>
inline void Put(uint8_t* d, __m128i v) {
  if constexpr (AlignedStore) {
    _mm_store_si128(reinterpret_cast<__m128i*>(d), v);
  } else {
    Store16(d, v);
  }
}

// Group G's 11 samples joined to the pending bytes; each filled vector
// stored.
template <Filter F, bool AlignedStore, int G>
inline void Step(const uint8_t* s, uint8_t* d, bool callStart, __m128i& pending) {
  constexpr int kOffset = (11 * G) % 16, kVector = (11 * G) / 16;
  const __m128i r = Group<F, G>(s, callStart);
  if constexpr (kOffset == 0) {
    pending = r;
  } else {
    pending = _mm_or_si128(pending, _mm_slli_si128(r, kOffset));
  }
  if constexpr (kOffset + 11 >= 16) {
    Put<AlignedStore>(d + 16 * kVector, pending);
    if constexpr (kOffset + 11 > 16) {
      pending = _mm_srli_si128(r, 16 - kOffset);
    } else {
      pending = _mm_setzero_si128();
    }
  }
}

template <Filter F, bool AlignedStore, int... G>
inline void Steps(const uint8_t* s, uint8_t* d, bool callStart, std::integer_sequence<int, G...>) {
  __m128i pending = _mm_setzero_si128();
  (Step<F, AlignedStore, G>(s, d, callStart, pending), ...);
  constexpr int kGroups = sizeof...(G);
  if constexpr ((11 * kGroups) % 16 != 0) {
    static_assert((11 * kGroups) % 16 == 8);
    Store8(d + 16 * (11 * kGroups / 16), pending);
  }
}

// A block (16 groups, 240 samples to 176) or a half block (8, 120 to 88).
template <Filter F, bool AlignedStore, int N>
inline void Run(const uint8_t* s, uint8_t* d, bool callStart) {
  Steps<F, AlignedStore>(s, d, callStart, std::make_integer_sequence<int, N>{});
}

template <Filter F, bool AlignedStore>
void ScaleLine(const uint8_t* source, uint8_t* destination, int width) {
  if (width < 60) return;
  const int rounded = (width + 60) / 120;
  const int blocks = rounded / 2;
  for (int b = 0; b < blocks; ++b) Run<F, AlignedStore, 16>(source + 240 * b, destination + 176 * b, b == 0);
  if (rounded % 2) Run<F, AlignedStore, 8>(source + 240 * blocks, destination + 176 * blocks, blocks == 0);
}

bool Aligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

}  // namespace

void SSE2_ScaleLine_11_15(const uint8_t* source, uint8_t* destination, int width) {
  if (Aligned(destination)) {
    ScaleLine<Filter::kPoint, true>(source, destination, width);
  } else {
    ScaleLine<Filter::kPoint, false>(source, destination, width);
  }
}

void SSE2_ScaleLine_lin_11_15(const uint8_t* source, uint8_t* destination, int width) {
  if (Aligned(destination)) {
    ScaleLine<Filter::kHalfSample, true>(source, destination, width);
  } else {
    ScaleLine<Filter::kHalfSample, false>(source, destination, width);
  }
}

void SSE2_ScaleLine_lin_11_15_ua(const uint8_t* source, uint8_t* destination, int width) {
  ScaleLine<Filter::kHalfSample, false>(source, destination, width);
}

static_assert(std::is_same_v<decltype(SSE2_ScaleLine_11_15), ScaleLine1115Fn>);
static_assert(std::is_same_v<decltype(SSE2_ScaleLine_lin_11_15), ScaleLine1115Fn>);
static_assert(std::is_same_v<decltype(SSE2_ScaleLine_lin_11_15_ua), ScaleLine1115Fn>);
