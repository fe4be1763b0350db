// SSE2 de-interlacer: the portable de-interlacer's rules (image/deinterlace.h)
// on 16 samples a vector. The comb test and the repair compare in 16-bit
// lanes, so that any threshold gives the portable kernel's decisions.
#include "simd/deinterlace_sse2.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "base/log.h"
#include "image/deinterlace.h"
#include "simd/simd_load_store.h"

namespace {

using simd::Load16;
using simd::Load8;
using simd::Store16;
using simd::Store8;

std::atomic<bool> skipReported{false};

size_t Pixels(int w, int h) { return static_cast<size_t>(w) * static_cast<size_t>(h); }

// Loads n (1..16) bytes; the rest of the vector is zero.
inline __m128i LoadPart(const uint8_t* p, int n) {
  if (n == 16) return Load16(p);
  alignas(16) uint8_t temp[16] = {};
  std::memcpy(temp, p, static_cast<size_t>(n));
  return _mm_load_si128(reinterpret_cast<const __m128i*>(temp));
}
inline void StorePart(uint8_t* p, __m128i v, int n) {
  if (n == 16) {
    Store16(p, v);
    return;
  }
  alignas(16) uint8_t temp[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(temp), v);
  std::memcpy(p, temp, static_cast<size_t>(n));
}

// Calls f(x, n) for the runs of 16 columns of a row of w and the shorter
// last run.
template <typename F>
inline void ForRuns(int w, F f) {
  for (int x = 0; x < w; x += 16) f(x, std::min(16, w - x));
}

// Lanes where m > hi + t or m < lo - t (bytes 0xFF / 0), in 16-bit lanes.
// The unpack is chosen by a constant, not passed as a pointer: an
// intrinsic has no address of its own to take, and a build that does not
// inline through the pointer (a Debug one) fails to link.
inline __m128i OutsideRange(__m128i m, __m128i lo, __m128i hi, __m128i t) {
  const __m128i zero = _mm_setzero_si128();
  auto half = [&](auto high) {
    auto unpack = [&](__m128i v) {
      return decltype(high)::value ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero);
    };
    const __m128i m16 = unpack(m), lo16 = unpack(lo), hi16 = unpack(hi);
    return _mm_or_si128(_mm_cmpgt_epi16(m16, _mm_add_epi16(hi16, t)), _mm_cmplt_epi16(m16, _mm_sub_epi16(lo16, t)));
  };
  return _mm_packs_epi16(half(std::false_type{}), half(std::true_type{}));
}

inline __m128i Above(__m128i m, __m128i hi, __m128i t) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_packs_epi16(_mm_cmpgt_epi16(_mm_unpacklo_epi8(m, zero), _mm_add_epi16(_mm_unpacklo_epi8(hi, zero), t)),
                         _mm_cmpgt_epi16(_mm_unpackhi_epi8(m, zero), _mm_add_epi16(_mm_unpackhi_epi8(hi, zero), t)));
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Comb detection into the mask copy (rows 0 and 1 clear), then the cleaned
// mask: a detection of rows 1 .. h - 2 stays only with a detection above or
// below it.
void Detect(const uint8_t* plane, int w, int h, __m128i t, QvdilWorkData* work) {
  const size_t stride = static_cast<size_t>(w);
  uint8_t* raw = work->maskCopy;
  std::memset(raw, 0, std::min<size_t>(2, static_cast<size_t>(h)) * stride);
  const __m128i one = _mm_set1_epi8(1);
  for (int r = 2; r < h; ++r) {
    const uint8_t* a = plane + (r - 2) * stride;
    const uint8_t* m = plane + (r - 1) * stride;
    const uint8_t* b = plane + r * stride;
    uint8_t* out = raw + r * stride;
    ForRuns(w, [&](int x, int n) {
      const __m128i va = LoadPart(a + x, n), vb = LoadPart(b + x, n);
      const __m128i marked = OutsideRange(LoadPart(m + x, n), _mm_min_epu8(va, vb), _mm_max_epu8(va, vb), t);
      StorePart(out + x, _mm_and_si128(marked, one), n);
    });
  }
  uint8_t* mask = work->combMask;
  for (int r = 0; r < h; ++r) {
    const uint8_t* row = raw + r * stride;
    uint8_t* out = mask + r * stride;
    if (r == 0 || r == h - 1) {
      std::memcpy(out, row, stride);
      continue;
    }
    ForRuns(w, [&](int x, int n) {
      const __m128i around = _mm_or_si128(LoadPart(row - stride + x, n), LoadPart(row + stride + x, n));
      StorePart(out + x, _mm_and_si128(LoadPart(row + x, n), around), n);
    });
  }
}

// Min/max repair of every second-field line whose four-column groups hold
// a mark in mask rows 2j .. 2j + 2.
void Repair(uint8_t* plane, int w, int h, __m128i t, const QvdilWorkData* work) {
  const size_t stride = static_cast<size_t>(w);
  const int fieldRows = h / 2;
  const __m128i zero = _mm_setzero_si128();
  for (int j = 0; j < fieldRows; ++j) {
    const uint8_t* m0 = work->combMask + (2 * j) * stride;
    const uint8_t* m1 = m0 + stride;
    const uint8_t* m2 = 2 * j + 2 < h ? m1 + stride : nullptr;
    const uint8_t* above = work->firstField + j * stride;
    const uint8_t* below = j + 1 < fieldRows ? above + stride : (2 * j + 2 < h ? plane + (2 * j + 2) * stride : above);
    const uint8_t* middle = work->secondField + j * stride;
    uint8_t* out = plane + (2 * j + 1) * stride;
    ForRuns(w, [&](int x, int n) {
      __m128i any = _mm_or_si128(LoadPart(m0 + x, n), LoadPart(m1 + x, n));
      if (m2 != nullptr) any = _mm_or_si128(any, LoadPart(m2 + x, n));
      const __m128i groups = _mm_xor_si128(_mm_cmpeq_epi32(any, zero), _mm_set1_epi32(-1));
      if (_mm_movemask_epi8(groups) == 0) return;
      const __m128i a = LoadPart(above + x, n), b = LoadPart(below + x, n), mid = LoadPart(middle + x, n);
      const __m128i lo = _mm_min_epu8(a, b), hi = _mm_max_epu8(a, b);
      const __m128i up = Above(mid, hi, t);
      const __m128i outside = OutsideRange(mid, lo, hi, t);
      const __m128i repaired = Select(up, hi, lo);
      StorePart(out + x, Select(_mm_and_si128(groups, outside), repaired, LoadPart(out + x, n)), n);
    });
  }
}

// The widened mask: 255 where a mark of rows 1 .. h - 2 and columns
// 1 .. w - 2 lies among the eight neighbours, else the mask's own value.
void Widen(int w, int h, const QvdilWorkData* work) {
  const size_t stride = static_cast<size_t>(w);
  const size_t padded = stride + 32;
  // Three rows of interior marks with 16 zero bytes on each side.
  std::vector<uint8_t> ring(3 * padded, 0);
  auto interior = [&](int r) -> const uint8_t* {
    uint8_t* row = ring.data() + static_cast<size_t>((r + 3) % 3) * padded;
    std::memset(row, 0, padded);
    if (r >= 1 && r <= h - 2 && w >= 3) std::memcpy(row + 17, work->combMask + r * stride + 1, stride - 2);
    return row + 16;
  };
  const uint8_t* prev = interior(-1);
  const uint8_t* cur = interior(0);
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < h; ++r) {
    const uint8_t* next = interior(r + 1);
    const uint8_t* mask = work->combMask + r * stride;
    uint8_t* out = work->widenedMask + r * stride;
    ForRuns(w, [&](int x, int n) {
      auto three = [&](const uint8_t* p) {
        return _mm_or_si128(_mm_or_si128(Load16(p + x - 1), Load16(p + x)), Load16(p + x + 1));
      };
      const __m128i around = _mm_or_si128(_mm_or_si128(three(prev), three(next)),
                                          _mm_or_si128(Load16(cur + x - 1), Load16(cur + x + 1)));
      const __m128i none = _mm_cmpeq_epi8(around, zero);
      StorePart(out + x, Select(none, LoadPart(mask + x, n), _mm_set1_epi8(-1)), n);
    });
    prev = cur;
    cur = next;
  }
}

// The portable rule for one sample (the run ends shorter than a vector).
void SmoothOne(const uint8_t* source, std::ptrdiff_t s, const uint8_t* mask, uint8_t* destination, std::ptrdiff_t at) {
  if (mask[at] == 0) return;
  const uint8_t* p = source + at;
  int sum = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) sum += p[dy * s + dx];
  }
  const int mean = (sum + 8) / 9;
  int spread = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) spread += std::abs(p[dy * s + dx] - mean);
  }
  if (spread <= 90) return;
  const int weighted = 3 * p[0] + 2 * (p[-1] + p[1] + p[-s] + p[s]) + (p[-s - 1] + p[-s + 1] + p[s - 1] + p[s + 1]) -
                       (p[-2] + p[2] + p[-2 * s] + p[2 * s]);
  destination[at] = static_cast<uint8_t>(std::clamp((weighted + 10) / 11, 0, 255));
}

inline __m128i Wide(const uint8_t* p) { return _mm_unpacklo_epi8(Load8(p), _mm_setzero_si128()); }
inline __m128i AbsDiff16(__m128i a, __m128i b) { return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a)); }

// Eight samples at `at` (columns at .. at + 7 all within 2 .. w - 3).
void SmoothEight(const uint8_t* source, std::ptrdiff_t s, const uint8_t* mask, uint8_t* destination,
                 std::ptrdiff_t at) {
  const __m128i marks = Load8(mask + at);
  const __m128i zero = _mm_setzero_si128();
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(marks, zero)) == 0xFFFF) return;
  const uint8_t* p = source + at;
  const __m128i ul = Wide(p - s - 1), u = Wide(p - s), ur = Wide(p - s + 1);
  const __m128i l = Wide(p - 1), c = Wide(p), r = Wide(p + 1);
  const __m128i dl = Wide(p + s - 1), d = Wide(p + s), dr = Wide(p + s + 1);
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(ul, u), _mm_add_epi16(ur, l)),
                                    _mm_add_epi16(_mm_add_epi16(c, r), _mm_add_epi16(_mm_add_epi16(dl, d), dr)));
  // (sum + 8) / 9 for sums up to 2303: the product with ceil(2^16 / 9).
  const __m128i mean = _mm_mulhi_epu16(_mm_add_epi16(sum, _mm_set1_epi16(8)), _mm_set1_epi16(7282));
  const __m128i spread =
      _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(AbsDiff16(ul, mean), AbsDiff16(u, mean)),
                                  _mm_add_epi16(AbsDiff16(ur, mean), AbsDiff16(l, mean))),
                    _mm_add_epi16(_mm_add_epi16(AbsDiff16(c, mean), AbsDiff16(r, mean)),
                                  _mm_add_epi16(_mm_add_epi16(AbsDiff16(dl, mean), AbsDiff16(d, mean)),
                                                AbsDiff16(dr, mean))));
  const __m128i busy = _mm_cmpgt_epi16(spread, _mm_set1_epi16(90));
  const __m128i cross = _mm_add_epi16(_mm_add_epi16(l, r), _mm_add_epi16(u, d));
  const __m128i corners = _mm_add_epi16(_mm_add_epi16(ul, ur), _mm_add_epi16(dl, dr));
  const __m128i far = _mm_add_epi16(_mm_add_epi16(Wide(p - 2), Wide(p + 2)), _mm_add_epi16(Wide(p - 2 * s), Wide(p + 2 * s)));
  const __m128i weighted = _mm_sub_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(c, _mm_add_epi16(c, c)), _mm_add_epi16(cross, cross)), corners), far);
  // (weighted + 10) / 11 clamped to 0..255: a negative quotient clamps to 0
  // either way; the rest is the product with ceil(2^16 / 11).
  const __m128i positive = _mm_max_epi16(_mm_add_epi16(weighted, _mm_set1_epi16(10)), zero);
  const __m128i smoothed = _mm_mulhi_epu16(positive, _mm_set1_epi16(5958));
  const __m128i marked = _mm_xor_si128(_mm_cmpeq_epi16(_mm_unpacklo_epi8(marks, zero), zero), _mm_set1_epi16(-1));
  const __m128i out = Select(_mm_and_si128(busy, marked), smoothed, c);
  Store8(destination + at, _mm_packus_epi16(out, out));
}

bool RecordReady(const QvdilWorkData* work) {
  if (work != nullptr && work->rawAllocation != nullptr && work->currentPlane != nullptr) {
    // A record the portable set-up made resets only the portable kernel's
    // note; a ready record here re-arms this one, so a later failed set-up
    // is reported again.
    if (skipReported.load(std::memory_order_relaxed)) skipReported.store(false);
    return true;
  }
  if (!skipReported.exchange(true)) PrintLogEcho("De-interlacing skipped: no work memory");
  return false;
}

}  // namespace

int SSE2_dil_init_minmax(QvdilWorkData* work, int w, int h) {
  if (work == nullptr) return 0;
  *work = QvdilWorkData{};
  const bool fits = w > 0 && h > 0 && Pixels(w, h) <= (SIZE_MAX - 2048) / 7;
  void* raw = fits ? std::malloc(7 * Pixels(w, h) + 2048) : nullptr;
  if (raw == nullptr) {
    PrintLogEcho("De-interlacer: no work memory for %dx%d, de-interlacing is skipped", w, h);
    return 0;
  }
  const size_t n = Pixels(w, h);
  const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
  uint8_t* start = static_cast<uint8_t*>(raw) + ((1024 - address % 1024) % 1024);
  work->rawAllocation = raw;
  work->planeBuffer0 = start;
  work->planeBuffer1 = start + n;
  work->planeBuffer2 = start + 2 * n;
  work->currentPlane = start;
  work->firstField = start + 3 * n;
  work->secondField = start + 3 * n + n / 2;
  work->combMask = start + 4 * n;
  work->widenedMask = start + 5 * n;
  work->maskCopy = start + 6 * n;
  skipReported.store(false);
  return 1;
}

void SSE2_dil_deinit_minmax(QvdilWorkData* work) {
  if (work == nullptr) return;
  std::free(work->rawAllocation);
  *work = QvdilWorkData{};
}

void SSE2_dil_minmax(uint8_t* destination, int w, int h, int threshold, QvdilWorkData* work) {
  if (!RecordReady(work) || w <= 0 || h <= 0) return;
  uint8_t* plane = work->currentPlane;
  const size_t stride = static_cast<size_t>(w);
  for (int j = 0; j < h / 2; ++j) {
    std::memcpy(work->firstField + j * stride, plane + (2 * j) * stride, stride);
    std::memcpy(work->secondField + j * stride, plane + (2 * j + 1) * stride, stride);
  }
  // Beyond +-512 every comparison of samples 0..255 comes out the same.
  const __m128i t = _mm_set1_epi16(static_cast<int16_t>(std::clamp(threshold, -512, 512)));
  Detect(plane, w, h, t, work);
  Repair(plane, w, h, t, work);
  Widen(w, h, work);
  SSE2_smoothImageBy5x5(plane, w, h, work->widenedMask, destination);
}

void SSE2_smoothImageBy5x5(const uint8_t* source, int w, int h, const uint8_t* mask, uint8_t* destination) {
  if (w <= 0 || h <= 0) return;
  const std::ptrdiff_t s = w;
  std::memcpy(destination, source, Pixels(w, h));
  for (int r = 2; r + 2 < h; ++r) {
    int x = 2;
    for (; x + 8 <= w - 2; x += 8) SmoothEight(source, s, mask, destination, r * s + x);
    for (; x + 2 < w; ++x) SmoothOne(source, s, mask, destination, r * s + x);
  }
}
