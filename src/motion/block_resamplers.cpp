// Block up-scalers, sub-samplers, band splits and the impulse filter (see
// block_resamplers.h).
#include "motion/block_resamplers.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "motion/edge_filter_kernels.h"
#include "motion/pixel_tables.h"

// Resamples image blocks and whole planes: it enlarges 10x10 blocks through tables of weighted
// combinations, halves and doubles planes, splits them into bands or fields and joins them again,
// and evens out small deviations with medians. The ScaleBlock enlargers share Upscale and differ
// in the combination set and the shift that goes with it. The Msk functions halve a picture with
// smoothing around the reduction; they depend on the two tables and limits defined here, which
// InitSubsampleImageMsk must fill first. The other functions keep no state between calls.
int32_t FilterAdaptiveTablePre[kAdaptiveTableWords];
int32_t FilterAdaptiveTablePost[kAdaptiveTableWords];
int MaxDispPre = 0;
int MaxDispPost = 0;

namespace {

inline uint8_t ClipByte(int v) { return v < -512 ? 0 : v > 639 ? 255 : CLIP_BYTE[512 + v]; }

using Combinations = std::array<UpscaleCombination, 16>;

constexpr UpscaleCombination C(std::initializer_list<std::pair<int, int>> taps) {
  UpscaleCombination c{};
  for (const auto& t : taps) {
    c.taps[c.count].row = static_cast<int8_t>(t.first);
    c.taps[c.count].weight = static_cast<int8_t>(t.second);
    ++c.count;
  }
  return c;
}

const Combinations kHB = {
    C({{0, 16}, {1, 57}, {2, -14}, {3, 7}, {4, -2}}),
    C({{0, -5}, {1, 64}, {2, 11}, {3, -6}}),
    C({{1, 12}, {2, 62}, {3, -14}, {4, 5}, {5, -1}}),
    C({{0, 6}, {1, -14}, {2, 61}, {3, 12}, {5, -1}}),
    C({{0, -1}, {2, 12}, {3, 63}, {4, -14}, {5, 5}, {6, -1}}),
    C({{1, 4}, {2, -13}, {3, 62}, {4, 12}, {5, -1}}),
    C({{3, 12}, {4, 62}, {5, -13}, {6, 4}, {8, -1}}),
    C({{2, 4}, {3, -13}, {4, 62}, {5, 12}, {6, -1}}),
    C({{4, 12}, {5, 63}, {6, -12}, {7, 2}, {8, -1}}),
    C({{1, -1}, {3, 4}, {4, -13}, {5, 62}, {6, 12}}),
    C({{4, -1}, {5, 12}, {6, 62}, {7, -13}, {8, 4}}),
    C({{3, -1}, {4, 5}, {5, -14}, {6, 63}, {7, 12}, {9, -1}}),
    C({{4, -1}, {6, 12}, {7, 61}, {8, -14}, {9, 6}}),
    C({{4, -1}, {5, 5}, {6, -14}, {7, 62}, {8, 12}}),
    C({{6, -6}, {7, 11}, {8, 64}, {9, -5}}),
    C({{5, -2}, {6, 7}, {7, -14}, {8, 57}, {9, 16}}),
};

// The base set arrives by value and stays as it was; only the two combinations at either end,
// nearest the block border, are replaced.
Combinations WithEnds(Combinations c, UpscaleCombination o0, UpscaleCombination o1, UpscaleCombination o14,
                      UpscaleCombination o15) {
  c[0] = o0;
  c[1] = o1;
  c[14] = o14;
  c[15] = o15;
  return c;
}

Combinations MakeFourTap() {
  Combinations t{};
  for (int j = 0; j < 4; ++j) {
    int c = j + 1;
    t[2 * j] = C({{c - 1, 3}, {c, 15}, {c + 1, -3}, {c + 2, 1}});
    t[2 * j + 1] = C({{c - 1, -3}, {c, 16}, {c + 1, 3}});
    c = j + 5;
    t[8 + 2 * j] = C({{c - 1, 3}, {c, 16}, {c + 1, -3}});
    t[9 + 2 * j] = C({{c - 2, 1}, {c - 1, -3}, {c, 15}, {c + 1, 3}});
  }
  return t;
}

const Combinations kLB = WithEnds(kHB, C({{0, 16}, {1, 48}, {2, 7}, {3, -7}}), C({{0, 5}, {1, 48}, {2, 11}}),
                                  C({{7, 11}, {8, 48}, {9, 5}}), C({{6, -7}, {7, 7}, {8, 48}, {9, 16}}));
// Must stay above the two sets derived from it: objects in one source file are initialized in
// order of definition, and both copy this one.
const Combinations kFourTap = MakeFourTap();
const Combinations kFourTapLB = WithEnds(kFourTap, C({{0, 8}, {1, 10}, {2, -3}, {3, 1}}), C({{0, 3}, {1, 10}, {2, 3}}),
                                         C({{7, 3}, {8, 10}, {9, 3}}), C({{6, 1}, {7, -3}, {8, 10}, {9, 8}}));
const Combinations kFourTapMI = WithEnds(kFourTap, C({{0, 5}, {1, 13}, {2, -3}, {3, 1}}),
                                         C({{0, -1}, {1, 14}, {2, 3}}), C({{7, 3}, {8, 14}, {9, -1}}),
                                         C({{6, 1}, {7, -3}, {8, 13}, {9, 5}}));

// Both passes: 16 combinations of the rows into a work area of 20 rows
// (rows 0, 9, 10 and 19 stay 0), then the same combinations along each work
// row into the four quarters.
void Upscale(const uint8_t* block, uint8_t* const quarters[4], const Combinations& comb, int shift) {
  int32_t work[20][10] = {};
  for (int o = 0; o < 16; ++o) {
    // Outputs 0 to 7 go to work rows 1 to 8 and outputs 8 to 15 to rows 11 to 18, leaving each
    // quarter a frame row above and below. The sums stay unscaled, so rounding happens once, after
    // the second pass.
    int32_t* row = work[o < 8 ? 1 + o : 3 + o];
    for (int col = 0; col < 10; ++col) {
      int32_t v = 0;
      for (int t = 0; t < comb[o].count; ++t) v += comb[o].taps[t].weight * block[10 * comb[o].taps[t].row + col];
      row[col] = v;
    }
  }
  const int round = 1 << (shift - 1);
  for (int half = 0; half < 2; ++half) {
    for (int r = 0; r < 10; ++r) {
      const int32_t* row = work[10 * half + r];
      for (int o = 0; o < 16; ++o) {
        int32_t v = 0;
        for (int t = 0; t < comb[o].count; ++t) v += comb[o].taps[t].weight * row[comb[o].taps[t].row];
        // half selects top or bottom, o left or right. Only columns 1 to 8 are written: rows 0 and
        // 9 of a quarter get 0 there from the empty work rows, while columns 0 and 9 keep the
        // caller's contents.
        quarters[2 * half + (o >= 8 ? 1 : 0)][10 * r + 1 + (o & 7)] = ClipByte((v + round) >> shift);
      }
    }
  }
}

// Median of three.
inline int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

}  // namespace

const UpscaleCombination* UpscaleCombinations(UpscaleSet set) {
  switch (set) {
    case UpscaleSet::kHB: return kHB.data();
    case UpscaleSet::kLB: return kLB.data();
    case UpscaleSet::kFourTap: return kFourTap.data();
    case UpscaleSet::kFourTapLB: return kFourTapLB.data();
    case UpscaleSet::kFourTapMI: return kFourTapMI.data();
  }
  return kHB.data();
}

void ScaleBlock_10X10_X2_UP_HB_C(const uint8_t* block, uint8_t* q0, uint8_t* q1, uint8_t* q2, uint8_t* q3) {
  uint8_t* const q[4] = {q0, q1, q2, q3};
  Upscale(block, q, kHB, 12);
}
void ScaleBlock_10X10_X2_UP_LB_C(const uint8_t* block, uint8_t* q0, uint8_t* q1, uint8_t* q2, uint8_t* q3) {
  uint8_t* const q[4] = {q0, q1, q2, q3};
  Upscale(block, q, kLB, 12);
}
// The shift of 8 belongs to weights that add up to 16; with kHB or kLB it would leave results
// sixteen times too large before clipping.
void ScaleBlock_10X10_X2_4_UP_C(const uint8_t* block, uint8_t* q0, uint8_t* q1, uint8_t* q2, uint8_t* q3) {
  uint8_t* const q[4] = {q0, q1, q2, q3};
  Upscale(block, q, kFourTap, 8);
}
void ScaleBlock_10X10_X2_4_UP_LB_C(const uint8_t* block, uint8_t* q0, uint8_t* q1, uint8_t* q2, uint8_t* q3) {
  uint8_t* const q[4] = {q0, q1, q2, q3};
  Upscale(block, q, kFourTapLB, 8);
}
void ScaleBlock_10X10_X2_4_UP_MI_C(const uint8_t* block, uint8_t* q0, uint8_t* q1, uint8_t* q2, uint8_t* q3) {
  uint8_t* const q[4] = {q0, q1, q2, q3};
  Upscale(block, q, kFourTapMI, 8);
}
void ScaleBlock_10X10_X2_SelectMethod(const uint8_t* block, uint8_t* q0, uint8_t* q1, uint8_t* q2, uint8_t* q3) {
  ScaleBlock_10X10_X2_4_UP_C(block, q0, q1, q2, q3);
}

// Enlarges vertically only, so one pass with weights adding up to 16 needs just (v + 8) >> 4. All
// ten columns are filled in rows 1 to 8 of top and bottom; rows 0 and 9 are not written.
void C_Scale2Block_10X10_X2_UPV(const uint8_t* block, uint8_t* top, uint8_t* bottom) {
  for (int o = 0; o < 16; ++o) {
    uint8_t* out = (o < 8 ? top : bottom) + 10 * (1 + (o & 7));
    for (int col = 0; col < 10; ++col) {
      int v = 0;
      for (int t = 0; t < kFourTap[o].count; ++t) v += kFourTap[o].taps[t].weight * block[10 * kFourTap[o].taps[t].row + col];
      out[col] = ClipByte((v + 8) >> 4);
    }
  }
}

// The horizontal counterpart: all ten rows are filled in columns 1 to 8 of left and right, and
// columns 0 and 9 are not written.
void C_Scale2Block_10X10_X2_UPH(const uint8_t* block, uint8_t* left, uint8_t* right) {
  for (int r = 0; r < 10; ++r) {
    for (int o = 0; o < 16; ++o) {
      int v = 0;
      for (int t = 0; t < kFourTap[o].count; ++t) v += kFourTap[o].taps[t].weight * block[10 * r + kFourTap[o].taps[t].row];
      (o < 8 ? left : right)[10 * r + 1 + (o & 7)] = ClipByte((v + 8) >> 4);
    }
  }
}

// ---------------------------------------------------------------------------
// Masked sub-sampling.
// ---------------------------------------------------------------------------

int InitSubsampleImageMsk() {
  // Has to run before the Msk channel functions, since both tables and both limits are zero until
  // then. Only the second limit is returned; the first is kept in MaxDispPre.
  MaxDispPre = InitFilterAdaptiveBlock4x4Smooth(200, FilterAdaptiveTablePre);
  MaxDispPost = InitFilterAdaptiveBlock4x4Smooth(75, FilterAdaptiveTablePost);
  return MaxDispPost;
}

void ReleaseSubsampleImageMsk() {}

void Sharpent_Msk(uint8_t* plane, int rows, int width) {
  if (plane == nullptr || rows < 3 || width < 3) return;
  // The neighbours must come from the unsharpened picture, so a copy is read while plane is
  // overwritten.
  const std::vector<uint8_t> source(plane, plane + static_cast<size_t>(rows) * width);
  for (int y = 1; y < rows - 1; ++y) {
    for (int x = 1; x < width - 1; ++x) {
      const uint8_t* s = source.data() + static_cast<size_t>(y) * width + x;
      const int direct = s[-1] + s[1] + s[-width] + s[width];
      const int diagonal = s[-width - 1] + s[-width + 1] + s[width - 1] + s[width + 1];
      // The weights 60 - 4 * 3 - 4 * 4 leave 32, so flat areas between 16 and 243 keep their level
      // after the shift. A sample of 100 among neighbours of 90 becomes 3480 >> 5 = 108. The
      // outermost rows and columns are not touched.
      plane[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>(std::clamp((60 * s[0] - 3 * direct - 4 * diagonal) >> 5, 16, 243));
    }
  }
}

// Halves both directions with the 3x3 weights 1 2 1, 2 4 2, 1 2 1, centred on source row 2j + 1
// and column 2k + 1. They add up to 16, and the shift drops the fraction.
void Reduce2_1HQ_Msk(const uint8_t* source, uint8_t* destination, int rows, int width) {
  if (rows < 2 || width < 2) return;
  const int outWidth = width / 2;
  // With an even width the last window reaches one column past the row, column 8 for width 8, so
  // the last column is repeated.
  auto at = [&](int y, int x) { return static_cast<int>(source[static_cast<size_t>(y) * width + std::min(x, width - 1)]); };
  const int fullRows = (rows - 1) / 2;
  for (int j = 0; j < fullRows; ++j) {
    for (int k = 0; k < outWidth; ++k) {
      const int y = 2 * j, x = 2 * k;
      const int v = at(y, x) + 2 * at(y, x + 1) + at(y, x + 2) + 2 * at(y + 1, x) + 4 * at(y + 1, x + 1) +
                    2 * at(y + 1, x + 2) + at(y + 2, x) + 2 * at(y + 2, x + 1) + at(y + 2, x + 2);
      destination[static_cast<size_t>(j) * outWidth + k] = static_cast<uint8_t>(v >> 4);
    }
  }
  // One more row from the last two source rows.
  const int y = rows - 2;
  for (int k = 0; k < outWidth; ++k) {
    const int x = 2 * k;
    // There is no third row here, so its weight of 4 goes to the centre, 8 instead of 4, which
    // keeps the total at 16.
    const int v = at(y, x) + 2 * at(y, x + 1) + at(y, x + 2) + 2 * at(y + 1, x) + 8 * at(y + 1, x + 1) +
                  2 * at(y + 1, x + 2);
    destination[static_cast<size_t>(fullRows) * outWidth + k] = static_cast<uint8_t>(v >> 4);
  }
}

// Smooths, halves, sharpens the small plane and smooths it again with the second table. The first
// step gets the caller's own plane and no separate output, so callers must not count on plane
// keeping its contents. The helpers take rows before width, the reverse of this signature.
void SubsampleChannelMsk(uint8_t* plane, uint8_t* destination, int width, int rows) {
  ByBlock24DispSmoothCnannel(plane, rows, width, FilterAdaptiveTablePre, MaxDispPre);
  Reduce2_1HQ_Msk(plane, destination, rows, width);
  Sharpent_Msk(destination, rows / 2, width / 2);
  ByBlock24DispSmoothCnannel(destination, rows / 2, width / 2, FilterAdaptiveTablePost, MaxDispPost);
}

// Chroma goes without the first smoothing and the sharpening, so its source can stay const.
void SubsampleChannelMskUV(const uint8_t* source, uint8_t* destination, int width, int rows) {
  Reduce2_1HQ_Msk(source, destination, rows, width);
  ByBlock24DispSmoothCnannel(destination, rows / 2, width / 2, FilterAdaptiveTablePost, MaxDispPost);
}

void SubsampleImageMsk(uint8_t* Y, uint8_t* U, uint8_t* V, uint8_t* Yd, uint8_t* Ud, uint8_t* Vd, int width,
                       int rows) {
  SubsampleChannelMsk(Y, Yd, width, rows);
  SubsampleChannelMskUV(U, Ud, width / 2, rows / 2);
  SubsampleChannelMskUV(V, Vd, width / 2, rows / 2);
}

// ---------------------------------------------------------------------------
// Plain resampling.
// ---------------------------------------------------------------------------

void C_SubsampleChannel(const uint8_t* source, uint8_t* destination, int width, int rows) {
  const int outWidth = width / 2;
  for (int y = 0; y < rows / 2; ++y) {
    const uint8_t* a = source + static_cast<size_t>(2 * y) * width;
    const uint8_t* b = a + width;
    uint8_t* d = destination + static_cast<size_t>(y) * outWidth;
    // Adding 1 instead of 2 rounds up only from three quarters: a sum of 6 gives 1, a sum of 7
    // gives 2.
    for (int x = 0; x < outWidth; ++x) d[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 1) >> 2);
  }
}

void C_UpsampleChannel(const uint8_t* source, uint8_t* destination, int width, int rows) {
  // width and rows are the destination's; an odd last column or row repeats
  // the last source sample, so every destination sample is written and no
  // read leaves the (width / 2) x (rows / 2) source.
  const int inWidth = width / 2, inRows = rows / 2;
  if (inWidth <= 0 || inRows <= 0) return;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* s = source + static_cast<size_t>(std::min(y / 2, inRows - 1)) * inWidth;
    uint8_t* d = destination + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) d[x] = s[std::min(x / 2, inWidth - 1)];
  }
}

void SubsampleImage(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* Yd, uint8_t* Ud, uint8_t* Vd,
                    int width, int rows) {
  SubsampleChannel(Y, Yd, width, rows);
  SubsampleChannel(U, Ud, width / 2, rows / 2);
  SubsampleChannel(V, Vd, width / 2, rows / 2);
}

void UpsampleImage(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* Yd, uint8_t* Ud, uint8_t* Vd,
                   int width, int rows) {
  UpsampleChannel(Y, Yd, width, rows);
  UpsampleChannel(U, Ud, width / 2, rows / 2);
  UpsampleChannel(V, Vd, width / 2, rows / 2);
}

// Halves the width and keeps the row count, rounding means up, so 3 and 4 give 4. Output x lies at
// or before its inputs 2x and 2x + 1, so with equal strides a plane can be halved in place.
void Scale_DLH(const uint8_t* source, uint8_t* destination, int width, int rows, int sourceStride,
               int destinationStride) {
  for (int y = 0; y < rows; ++y) {
    const uint8_t* s = source + static_cast<ptrdiff_t>(y) * sourceStride;
    uint8_t* d = destination + static_cast<ptrdiff_t>(y) * destinationStride;
    for (int x = 0; x < width / 2; ++x) d[x] = static_cast<uint8_t>((s[2 * x] + s[2 * x + 1] + 1) >> 1);
  }
}

void Scale_ULH(const uint8_t* source, uint8_t* destination, int width, int rows, int sourceStride,
               int destinationStride) {
  // Sample k goes to 2k, the mean of k and k + 1 to 2k + 1; the last pair
  // repeats the last sample. From the end backwards, so that the widening
  // may happen in place.
  const int half = width / 2;
  if (half <= 0) return;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* s = source + static_cast<ptrdiff_t>(y) * sourceStride;
    uint8_t* d = destination + static_cast<ptrdiff_t>(y) * destinationStride;
    for (int k = half - 1; k >= 0; --k) {
      // Both samples are read before the writes, because in place the targets of k = 0 are s[0]
      // and s[1] themselves.
      const int a = s[k];
      const int b = k + 1 < half ? s[k + 1] : a;
      d[2 * k + 1] = static_cast<uint8_t>((a + b + 1) >> 1);
      d[2 * k] = static_cast<uint8_t>(a);
    }
  }
}

// ---------------------------------------------------------------------------
// Band splits.
// ---------------------------------------------------------------------------

void C_MakeWave(const uint8_t* source, uint8_t* destination, int width, int rows) {
  // Row a of the upper half is paired with row a of the lower half, not with its neighbour; in the
  // layout C_Deinterlace leaves, those are rows 2a and 2a + 1 of the picture.
  const size_t half = static_cast<size_t>(rows / 2) * width;
  for (size_t i = 0; i < half; ++i) {
    const int p = source[i], q = source[half + i];
    destination[i] = static_cast<uint8_t>((p + q + 1) >> 1);
    // The halved difference runs from -128 to 127, so adding 128 just fits it into a byte.
    destination[half + i] = static_cast<uint8_t>(((p - q) >> 1) + 128);
  }
}

void C_InverseWave(const uint8_t* bands, uint8_t* destination, int width, int destinationStride, int rows) {
  const size_t half = static_cast<size_t>(rows / 2) * width;
  for (int a = 0; a < rows / 2; ++a) {
    const uint8_t* low = bands + static_cast<size_t>(a) * width;
    const uint8_t* high = low + half;
    uint8_t* first = destination + static_cast<ptrdiff_t>(a) * destinationStride;
    uint8_t* second = first + half;
    for (int x = 0; x < width; ++x) {
      // Undoes C_MakeWave except for rounding: 100 and 60 are stored as 80 and 148 and return
      // exactly, while 100 and 61 are stored as 81 and 147 and return as 100 and 62.
      first[x] = ClipByte(low[x] + high[x] - 128);
      second[x] = ClipByte(low[x] - high[x] + 128);
    }
  }
}

// Gathers the even rows in the top half and the odd rows below: 0 1 2 3 4 5 becomes 0 2 4 1 3 5.
// The odd rows are saved first, because closing up the even rows overwrites them. A work buffer
// must hold rows / 2 rows of width bytes; null makes the function allocate its own.
void C_Deinterlace(uint8_t* plane, int width, int rows, uint8_t* work) {
  const int half = rows / 2;
  if (half <= 0 || width <= 0) return;
  std::vector<uint8_t> own;
  if (work == nullptr) {
    own.resize(static_cast<size_t>(half) * width);
    work = own.data();
  }
  for (int a = 0; a < half; ++a) {
    std::memcpy(work + static_cast<size_t>(a) * width, plane + static_cast<size_t>(2 * a + 1) * width,
                static_cast<size_t>(width));
  }
  for (int a = 1; a < half; ++a) {
    std::memcpy(plane + static_cast<size_t>(a) * width, plane + static_cast<size_t>(2 * a) * width,
                static_cast<size_t>(width));
  }
  std::memcpy(plane + static_cast<size_t>(half) * width, work, static_cast<size_t>(half) * width);
}

// Restores the row order that C_Deinterlace changed. The lower half is copied first and the upper
// rows spread from the last one backwards, so none is overwritten before it has moved: with 6
// rows, row 2 goes to 4 before row 1 goes to 2.
void C_Interlace(uint8_t* plane, int width, int rows) {
  const int half = rows / 2;
  if (half <= 0 || width <= 0) return;
  const std::vector<uint8_t> lower(plane + static_cast<size_t>(half) * width, plane + static_cast<size_t>(2 * half) * width);
  for (int a = half - 1; a >= 0; --a) {
    // At a = 0 source and target are the same row, which memmove allows and memcpy does not.
    std::memmove(plane + static_cast<size_t>(2 * a) * width, plane + static_cast<size_t>(a) * width,
                 static_cast<size_t>(width));
    std::memcpy(plane + static_cast<size_t>(2 * a + 1) * width, lower.data() + static_cast<size_t>(a) * width,
                static_cast<size_t>(width));
  }
}

// A sample gives way to the median of itself and its two neighbours only if the change is small,
// first along rows, then along columns. With threshold 20 the row limit is 10: in 100, 108, 100
// the middle becomes 100, while 100, 200, 100 keeps its peak.
void ImpulseFilter(uint8_t* plane, int width, int rows, int threshold) {
  if (plane == nullptr || width <= 0 || rows <= 0) return;
  // The working copy comes from the heap, sized from the plane: a 1920x1080
  // plane must not need two megabytes of stack.
  const size_t n = static_cast<size_t>(width) * rows;
  std::vector<uint8_t> copy(plane, plane + n);
  const int halfThreshold = threshold >> 1;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* s = plane + static_cast<size_t>(y) * width;
    uint8_t* d = copy.data() + static_cast<size_t>(y) * width;
    for (int x = 1; x < width - 1; ++x) {
      const int m = Median(s[x - 1], s[x], s[x + 1]);
      if (std::abs(m - s[x]) < halfThreshold) d[x] = static_cast<uint8_t>(m);
    }
  }
  // The column pass reads the finished row pass from copy. It skips the first and last rows, so
  // plane needs the row result before it starts.
  std::memcpy(plane, copy.data(), n);
  for (int y = 1; y < rows - 1; ++y) {
    const uint8_t* s = copy.data() + static_cast<size_t>(y) * width;
    uint8_t* d = plane + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const int m = Median(s[x - width], s[x], s[x + width]);
      if (std::abs(m - s[x]) < threshold) d[x] = static_cast<uint8_t>(m);
    }
  }
}
