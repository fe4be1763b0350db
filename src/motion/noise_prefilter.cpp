// The lapped-DCT noise pre-filter (see noise_prefilter.h) and its kernel
// behind FilterODCT.
#include "motion/noise_prefilter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/log.h"
#include "motion/edge_filter_kernels.h"
#include "motion/pixel_tables.h"

namespace {

// Windows six samples apart overlap by two, where the tails add up to 3 again (2 + 1 and 1 + 2).
// The weights on an inner sample therefore total 3 x 3 = 9.
constexpr int16_t kTent[8] = {1, 2, 3, 3, 3, 3, 2, 1};
constexpr int kTentTotal = 324;  // sum of the 64 window weights
constexpr int kWindowStep = 6;
// From 7 samples on, the last anchor, at least 6, lies inside the plane.
constexpr int kSmallestPlane = 7;
// Products beyond this give an activity code far above the pass-through
// limit; the test keeps the float-to-int conversion in range.
constexpr float kLargestActivityProduct = 2.0e9f;

constexpr std::array<int16_t, 64> MakeWindow() {
  std::array<int16_t, 64> w{};
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) w[8 * i + j] = static_cast<int16_t>(kTent[i] * kTent[j]);
  }
  return w;
}
constexpr std::array<int16_t, 64> kWindow = MakeWindow();

// byte of v clamped to 0..255 (the clip table covers -512..639).
inline uint8_t ClipByte(int v) { return v < -512 ? 0 : v > 639 ? 255 : CLIP_BYTE[512 + v]; }

// Activity of an interior window in one pass: the window-weighted mean
// square deviation from the plain mean.
int InteriorActivity(const int16_t* p) {
  int S = 0, E = 0, Q = 0;
  for (int k = 0; k < 64; ++k) {
    S += p[k];
    E += kWindow[k] * p[k];
    Q += kWindow[k] * p[k] * p[k];
  }
  const uint32_t square = static_cast<uint32_t>(S) * static_cast<uint32_t>(S);
  // With m = S / 64 this expands (Q - 2mE + 324 m m) / 324, and 10368 is 32 x 324. A flat window
  // of 100 gives 10000 - 10000 = 0. For byte samples every term fits 32 bits.
  return static_cast<int>(square / 4096) + (32 * Q - E * S) / 10368;
}

// The same measure for an edge window, around the rounded mean.
int EdgeActivity(const int16_t* p) {
  int S = 0;
  for (int k = 0; k < 64; ++k) S += p[k];
  const int m = (S + 32) >> 6;
  int sum = 0;
  for (int k = 0; k < 64; ++k) sum += kWindow[k] * (m - p[k]) * (m - p[k]);
  return (sum + kTentTotal / 2) / kTentTotal;
}

// Shrinks the window's AC coefficients in place; windows above the
// activity limit stay as they are.
void ShrinkWindow(int16_t* p, int activity, const int16_t* offsets, float scale, const CrossBorderLDCTState* state) {
  // The code is the logarithm of the scaled activity, so adding offsets[k] divides by the
  // coefficient's noise weight without a division per coefficient.
  const int n = CrossBorderActivityCode(activity, scale);
  if (n > kCrossBorderMaxActivityCode) return;
  alignas(16) int16_t c[64];
  (*state->forward)(p, c);
  // Starting at 1 leaves the DC coefficient alone, so shrinking does not shift the window's mean
  // level.
  for (int k = 1; k < 64; ++k) {
    // The index stays inside the table: the weights give offsets 6 to 541 and n is at most 899, so
    // it never passes 1440. Gains are at most 16384, so no coefficient grows.
    c[k] = static_cast<int16_t>((c[k] * state->table[offsets[k] + n] + 8192) >> 14);
  }
  (*state->inverse)(c, p);
}

inline void AddWeighted(int16_t* accumulator, int16_t sample, int16_t weight) {
  // 16-bit arithmetic throughout, as the normalisation expects.
  *accumulator = static_cast<int16_t>(*accumulator + static_cast<int16_t>(sample * weight));
}

}  // namespace

// Holds the same products as kWindow, so a change to kTent has to be repeated here.
const int16_t CrossBorder8x8[64] = {
    1, 2, 3, 3, 3, 3, 2, 1,  //
    2, 4, 6, 6, 6, 6, 4, 2,  //
    3, 6, 9, 9, 9, 9, 6, 3,  //
    3, 6, 9, 9, 9, 9, 6, 3,  //
    3, 6, 9, 9, 9, 9, 6, 3,  //
    3, 6, 9, 9, 9, 9, 6, 3,  //
    2, 4, 6, 6, 6, 6, 4, 2,  //
    1, 2, 3, 3, 3, 3, 2, 1,
};

// A larger weight means a smaller offset and a stronger shrink. Weights must stay between 1 and
// about 15900: weight 1 gives offset 700, which with code 899 reaches the last table entry, 1599,
// and much larger weights would give negative offsets.
const int16_t PerceptualWeight2[64] = {
    9,    9,    16,   64,   576,   1600,  2601,  3721,   //
    9,    16,   196,  361,  676,   3364,  3600,  3025,   //
    16,   169,  256,  576,  1600,  3249,  4761,  3136,   //
    64,   289,  484,  841,  2601,  7569,  6400,  3844,   //
    324,  484,  1369, 3136, 4624,  11881, 10609, 5929,   //
    576,  1225, 3025, 4096, 6561,  10816, 12769, 8464,   //
    2401, 4096, 6084, 7569, 10609, 14641, 14400, 10609,  //
    5184, 8464, 9025, 9604, 12544, 10000, 10201, 9801,
};

// Differs from the luma weights only in eight low-frequency entries, all larger here, so slow
// chroma variation is shrunk harder.
const int16_t PerceptualWeight_chroma2[64] = {
    16,   144,  100,  256,  576,   1600,  2601,  3721,   //
    121,  144,  196,  361,  676,   3364,  3600,  3025,   //
    196,  169,  256,  576,  1600,  3249,  4761,  3136,   //
    196,  289,  484,  841,  2601,  7569,  6400,  3844,   //
    324,  484,  1369, 3136, 4624,  11881, 10609, 5929,   //
    576,  1225, 3025, 4096, 6561,  10816, 12769, 8464,   //
    2401, 4096, 6084, 7569, 10609, 14641, 14400, 10609,  //
    5184, 8464, 9025, 9604, 12544, 10000, 10201, 9801,
};

// With j = offset + code, G is about 1000 (N + 1) / w, so the gain is about (N + 1) / (N + 1 + w),
// N being the scaled activity. Entry 700 gives G = 1000 and a gain of one half, 8192.
int16_t CrossBorderGain(int j) {
  const double G = std::pow(10.0, static_cast<double>(j - 200) * 0.006);
  return static_cast<int16_t>(static_cast<int>(G / (G + 1000.0) * 16384.0 + 0.5));
}

// The factor 166.6667 is 1 / 0.006, the table's step per decade; CrossBorderActivityCode must use
// the same one for the two to add up.
int16_t CrossBorderOffset(int weight) {
  return static_cast<int16_t>(static_cast<int>((3.0 - std::log10(static_cast<double>(weight))) * 166.6667 + 200.5));
}

// Sizes 13 to 18 give 12 and size 19 gives 18, so the plane extends 1 to 6 samples from the last
// anchor on.
int CrossBorderLastAnchor(int size) { return size <= 12 ? 6 : 6 * ((size - 13) / 6) + 12; }

int CrossBorderActivityCode(int activity, float scale) {
  const float product = static_cast<float>(activity) * scale * scale;
  // Written as a negated comparison so that a NaN product also takes the pass-through path.
  if (!(product < kLargestActivityProduct)) return kCrossBorderMaxActivityCode + 1;
  const int N = std::max(static_cast<int>(product), 0);
  return static_cast<int>(std::log10(static_cast<double>(N) + 1.0) * 166.6667 + 0.5);
}

void InitCrossBorderLDCTTables(CrossBorderLDCTState* state) {
  for (int j = 0; j < kCrossBorderGainEntries; ++j) state->table[j] = CrossBorderGain(j);
  for (int k = 0; k < 64; ++k) {
    state->lumaOffsets[k] = CrossBorderOffset(PerceptualWeight2[k]);
    state->chromaOffsets[k] = CrossBorderOffset(PerceptualWeight_chroma2[k]);
  }
  state->reportedTooLarge = 0;
}

void C_FCBLDCT_inner6x6(const uint8_t* anchor, int16_t* accumulatorAtAnchor, const int16_t* offsets, int stride,
                        float scale, const CrossBorderLDCTState* state) {
  alignas(16) int16_t p[64];
  const uint8_t* s = anchor - stride - 1;
  for (int i = 0; i < 8; ++i, s += stride) {
    for (int j = 0; j < 8; ++j) p[8 * i + j] = s[j];
  }
  ShrinkWindow(p, InteriorActivity(p), offsets, scale, state);
  int16_t* a = accumulatorAtAnchor - stride - 1;
  for (int i = 0; i < 8; ++i, a += stride) {
    for (int j = 0; j < 8; ++j) AddWeighted(a + j, p[8 * i + j], kWindow[8 * i + j]);
  }
}

void C_FCBLDCT_outer6x6(const uint8_t* source, int16_t* accumulator, const int16_t* offsets, int width, int height,
                        float scale, int column, int row, int /*edgeKind*/, const CrossBorderLDCTState* state) {
  // Every kind of edge window is served by clamping both coordinates;
  // the kind only says which clamps can take effect.
  int xs[8], ys[8];
  // For column 0 the coordinates run 0, 0, 1, ... 6: the border sample is repeated.
  for (int t = 0; t < 8; ++t) {
    xs[t] = std::clamp(column - 1 + t, 0, width - 1);
    ys[t] = std::clamp(row - 1 + t, 0, height - 1);
  }
  alignas(16) int16_t p[64];
  for (int i = 0; i < 8; ++i) {
    const uint8_t* line = source + static_cast<ptrdiff_t>(ys[i]) * width;
    for (int j = 0; j < 8; ++j) p[8 * i + j] = line[xs[j]];
  }
  ShrinkWindow(p, EdgeActivity(p), offsets, scale, state);
  for (int i = 0; i < 8; ++i) {
    int16_t* line = accumulator + static_cast<ptrdiff_t>(ys[i]) * width;
    // Repeated coordinates add their weights to the same entry. Column 0 thus collects 1 + 2 = 3,
    // the usual total, and needs no divisor of its own.
    for (int j = 0; j < 8; ++j) AddWeighted(line + xs[j], p[8 * i + j], kWindow[8 * i + j]);
  }
}

// Passing the total weight as bias and 65536 / (2 x weight) as multiplier gives a rounded
// division. For weight 9, a = 900 becomes (1809 x 3640) >> 16 = 100.
void C_FCBLDCT_Convert(const int16_t* accumulatorRow, uint8_t* destinationRow, int count, int multiplier, int bias) {
  for (int i = 0; i < count - 1; ++i) {
    destinationRow[i] = ClipByte(((2 * accumulatorRow[i] + bias) * multiplier) >> 16);
  }
}

// Source and destination may be the same plane: every window is read before the first output byte
// is written.
void C_FilterCrossBorderLDCTChannel(const uint8_t* source, uint8_t* destination, int rows, int width, int strength,
                                    int chroma, CrossBorderLDCTState* state) {
  const int H = rows;
  const int W = width;
  if (H <= 0 || W <= 0) return;
  const size_t samples = static_cast<size_t>(W) * static_cast<size_t>(H);
  // The product is taken in 64 bits so that large dimensions cannot wrap and seem to fit.
  const bool fits =
      state != nullptr && state->accumulator != nullptr && static_cast<long long>(W) * H <= state->capacity;
  if (!fits || W < kSmallestPlane || H < kSmallestPlane) {
    // The filter cannot run here: the plane goes on unfiltered.
    if (state != nullptr && !fits && state->reportedTooLarge == 0) {
      // Limits the message to one per state until the tables are initialised again.
      state->reportedTooLarge = 1;
      PrintLogEcho("Codec: noise pre-filter passes a %dx%d plane through: larger than its %d-sample buffer\n", W, H,
                   state->capacity);
    }
    if (destination != source) std::memmove(destination, source, samples);
    return;
  }
  // A higher strength lowers the scaled activity and so the gains. At strength 0 the scale is 455,
  // and windows of activity 2 or more already pass unshrunk. Negative strengths count as 0, which
  // keeps the divisor positive.
  const float scale = static_cast<float>(455.0 / (std::max(strength, 0) + 1));
  const int16_t* offsets = chroma != 0 ? state->chromaOffsets : state->lumaOffsets;
  int16_t* acc = state->accumulator;
  // Windows only add to the plane, so leftovers of an earlier run would show in the output.
  std::memset(acc, 0, samples * sizeof(int16_t));

  const int cR = CrossBorderLastAnchor(W);
  const int rB = CrossBorderLastAnchor(H);
  // Interior windows.
  for (int r = kWindowStep; r < H - kWindowStep; r += kWindowStep) {
    for (int c = kWindowStep; c < W - kWindowStep; c += kWindowStep) {
      const ptrdiff_t at = static_cast<ptrdiff_t>(r) * W + c;
      C_FCBLDCT_inner6x6(source + at, acc + at, offsets, W, scale, state);
    }
  }
  // Edge windows: top and bottom rows with their corners, then the left
  // and right columns between them.
  for (int r : {0, rB}) {
    const int kind = r == 0 ? 0 : 1;
    C_FCBLDCT_outer6x6(source, acc, offsets, W, H, scale, 0, r, 4, state);
    for (int c = kWindowStep; c < W - kWindowStep; c += kWindowStep) {
      C_FCBLDCT_outer6x6(source, acc, offsets, W, H, scale, c, r, kind, state);
    }
    C_FCBLDCT_outer6x6(source, acc, offsets, W, H, scale, cR, r, 4, state);
  }
  for (int r = kWindowStep; r < H - kWindowStep; r += kWindowStep) {
    C_FCBLDCT_outer6x6(source, acc, offsets, W, H, scale, 0, r, 2, state);
    C_FCBLDCT_outer6x6(source, acc, offsets, W, H, scale, cR, r, 3, state);
  }

  // Normalisation: 9 everywhere but the last column and the last row.
  const int DC = 9 * (7 - (W - cR));
  const int DR = 9 * (7 - (H - rB));
  const int lastColumnMultiplier = 65536 / (2 * DC);
  for (int y = 0; y < H - 1; ++y) {
    const int16_t* a = acc + static_cast<ptrdiff_t>(y) * W;
    uint8_t* d = destination + static_cast<ptrdiff_t>(y) * W;
    C_FCBLDCT_Convert(a, d, W, 65536 / 18, 9);
    d[W - 1] = ClipByte(((2 * a[W - 1] + DC) * lastColumnMultiplier) >> 16);
  }
  const ptrdiff_t last = static_cast<ptrdiff_t>(H - 1) * W;
  C_FCBLDCT_Convert(acc + last, destination + last, W, 65536 / (2 * DR), DR);
  // The corner's weight is the product of both enlarged totals, up to 18 x 18 = 324, which fits
  // neither divisor and can exceed 16 bits, so the source sample is kept.
  destination[samples - 1] = source[samples - 1];
}
