// High-definition to standard-definition down-scaling, the bilinear
// doubler, field alignment and the line operations.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "image/scale_up.h"

namespace {

// Halves round up, so Avg(1, 2) gives 2, and nested calls can land above the true mean.
inline int Avg(int a, int b) { return (a + b + 1) >> 1; }

using Plane = std::vector<uint8_t>;

// The shrinking loops alternate between two planes, so the one resized here is not the one being
// read. A resize may reallocate, which ends the life of pointers taken earlier from the same
// plane.
Plane& Reuse(Plane& plane, size_t bytes) {
  plane.resize(bytes);
  return plane;
}

}  // namespace

// Output rows are packed at sourceWidth / 2, and an odd last column or row is dropped. Each pair
// is rounded before the pairs are combined: 0, 1 over 0, 0 gives Avg(1, 0) = 1, although the mean
// is 0.25.
void ScaleDown_Average2x2(uint8_t* destination, const uint8_t* source, int sourceWidth, int sourceHeight,
                          int sourceStride) {
  const int w = sourceWidth / 2, h = sourceHeight / 2;
  for (int i = 0; i < h; ++i) {
    const uint8_t* a = source + static_cast<ptrdiff_t>(2 * i) * sourceStride;
    const uint8_t* b = a + sourceStride;
    uint8_t* out = destination + static_cast<ptrdiff_t>(i) * w;
    for (int j = 0; j < w; ++j) {
      out[j] = static_cast<uint8_t>(Avg(Avg(a[2 * j], a[2 * j + 1]), Avg(b[2 * j], b[2 * j + 1])));
    }
  }
}

// The spline reads four neighbouring rows and would skip rows at steep ratios, so whole groups of
// rows are averaged first. From 1080 to 240 rows the ratio is 45 tenths: groups of four leave 270
// rows, 11 tenths ends the loop, and the spline does the rest. The offset is passed on unscaled
// and so applies to the reduced rows.
void Vertical_Super_Scale_XX_CubicSpline2_Slide(uint8_t* destination, const uint8_t* source, int width,
                                                int destinationStride, int sourceStride, int destinationHeight,
                                                int sourceHeight, int offset) {
  if (width < 1 || destinationHeight < 1 || sourceHeight < 1) return;
  Plane passes[2];
  int which = 0;
  const uint8_t* current = source;
  int stride = sourceStride;
  int H = sourceHeight;
  const size_t w = static_cast<size_t>(width);
  while (H * 10 / destinationHeight > 20) {
    // Fours are used from a ratio of 4.0 and pairs from 2.1, so the reduced height cannot fall
    // below destinationHeight.
    const int group = H * 10 / destinationHeight > 39 ? 4 : 2;
    const int rows = H / group;
    Plane& out = Reuse(passes[which], w * rows);
    for (int r = 0; r < rows; ++r) {
      const uint8_t* s = current + static_cast<ptrdiff_t>(group * r) * stride;
      uint8_t* o = out.data() + r * w;
      for (size_t x = 0; x < w; ++x) {
        o[x] = group == 4 ? static_cast<uint8_t>((s[x] + s[x + stride] + s[x + 2 * stride] + s[x + 3 * stride] + 2) >> 2)
                          : static_cast<uint8_t>(Avg(s[x], s[x + stride]));
      }
    }
    // The next input is the packed plane just written; flipping the index keeps the next output
    // out of it.
    current = out.data();
    stride = width;
    H = rows;
    which ^= 1;
  }
  Vertical_Super_Scale_XX_CubicSpline2(destination, current, width, destinationStride, stride, destinationHeight, H,
                                       offset);
}

// Same reduction along the rows, which must be packed at sourceWidth because there is no source
// stride. 1920 to 352 samples is 54 tenths, so fours give 480, and at 13 tenths the spline takes
// over.
void Horizontal_Super_Scale_XX_CubicSpline_Slide(uint8_t* destination, const uint8_t* source, int destinationWidth,
                                                 int sourceWidth, int offset, int height, int destinationStride) {
  if (destinationWidth < 1 || sourceWidth < 1 || height < 1) return;
  Plane passes[2];
  int which = 0;
  const uint8_t* current = source;
  int W = sourceWidth;
  while (W * 10 / destinationWidth > 20) {
    const int group = W * 10 / destinationWidth > 39 ? 4 : 2;
    const int columns = W / group;
    Plane& out = Reuse(passes[which], static_cast<size_t>(columns) * height);
    for (int r = 0; r < height; ++r) {
      const uint8_t* s = current + static_cast<ptrdiff_t>(r) * W;
      uint8_t* o = out.data() + static_cast<ptrdiff_t>(r) * columns;
      for (int c = 0; c < columns; ++c) {
        const uint8_t* g = s + group * c;
        o[c] = group == 4 ? static_cast<uint8_t>((g[0] + g[1] + g[2] + g[3] + 2) >> 2)
                          : static_cast<uint8_t>(Avg(g[0], g[1]));
      }
    }
    current = out.data();
    W = columns;
    which ^= 1;
  }
  Horizontal_Super_Scale_XX_CubicSpline(destination, current, destinationWidth, W, offset, height, destinationStride);
}

// Averages 2 x 2 while both directions are too steep, then finishes each direction on its own.
// 1920 x 540 to 720 x 240 starts at 26 and 22 tenths, becomes 960 x 270 and stops. When one
// direction alone is still steep, its slide function averages further.
void Super_Scale_HD_To_SD_Z_HorVerDown(uint8_t*, uint8_t* destination, const uint8_t* source, int dw, int dh,
                                       int sw, int sh, int sourceStride, int destinationStride) {
  if (dw < 1 || dh < 1 || sw < 1 || sh < 1) return;
  Plane averaged[2];
  int which = 0;
  const uint8_t* current = source;
  int stride = sourceStride;
  while (sh * 10 / dh > 20 && sw * 10 / dw > 20) {
    Plane& out = Reuse(averaged[which], static_cast<size_t>(sw / 2) * (sh / 2));
    ScaleDown_Average2x2(out.data(), current, sw, sh, stride);
    // The sizes are halved only after the averaging call, which needs the old ones; the new stride
    // is the halved width.
    sw /= 2;
    sh /= 2;
    stride = sw;
    current = out.data();
    which ^= 1;
  }
  if (sw < 1 || sh < 1) return;
  // The temporary between the passes holds (reduced source width) x
  // (destination height) samples.
  Plane temporary(static_cast<size_t>(sw) * dh);
  // The vertical pass goes first because it accepts a source stride; it leaves rows packed at sw,
  // as the horizontal pass requires.
  Vertical_Super_Scale_XX_CubicSpline2_Slide(temporary.data(), current, sw, sw, stride, dh, sh, 0);
  Horizontal_Super_Scale_XX_CubicSpline_Slide(destination, temporary.data(), dw, sw, 0, dh, destinationStride);
}

// Scales the two fields of an interlaced frame separately, so lines of different fields are not
// blended: doubled strides skip the other field, and the second call starts one line down in both
// buffers. The crop is taken from both sides, so 1920 samples with a crop of 240 leave 1440.
void Super_Scale_HD_To_SD_Z(uint8_t* temporary, uint8_t* destination, const uint8_t* source, int dw, int dh, int sw,
                            int sh, int crop) {
  if (sw - 2 * crop < 1 || crop < 0) return;
  Super_Scale_HD_To_SD_Z_HorVerDown(temporary, destination, source + crop, dw, dh / 2, sw - 2 * crop, sh / 2, 2 * sw,
                                    2 * dw);
  Super_Scale_HD_To_SD_Z_HorVerDown(temporary, destination + dw, source + sw + crop, dw, dh / 2, sw - 2 * crop,
                                    sh / 2, 2 * sw, 2 * dw);
}

void Super_Scale_HD_To_SD_Z_Progress(uint8_t* temporary, uint8_t* destination, const uint8_t* source, int dw,
                                     int dh, int sw, int sh, int crop, int sourceStride) {
  if (sw - 2 * crop < 1 || crop < 0) return;
  Super_Scale_HD_To_SD_Z_HorVerDown(temporary, destination, source + crop, dw, dh, sw - 2 * crop, sh, sourceStride,
                                    dw);
}

// A source of 720 rows is scaled as whole frames. Other heights count as interlaced: below 480
// output rows the first luma field alone fills the picture, otherwise each luma field is scaled
// into its own output lines.
void Super_Scale_HD_To_SD(uint8_t* dy, uint8_t* du, uint8_t* dv, const uint8_t* sy, const uint8_t* su,
                          const uint8_t* sv, int dw, int dh, int sw, int sh, int is422) {
  uint8_t* temporary = nullptr;  // sized inside each pass
  const int cw = sw / 2, cdw = dw / 2;
  if (sh == 720) {
    Super_Scale_HD_To_SD_Z_HorVerDown(temporary, dy, sy, dw, dh, sw, 720, sw, dw);
    const int chromaRows = is422 != 0 ? 720 : 360;
    const int chromaOut = is422 != 0 ? dh : dh / 2;
    Super_Scale_HD_To_SD_Z_HorVerDown(temporary, du, su, cdw, chromaOut, cw, chromaRows, cw, cdw);
    Super_Scale_HD_To_SD_Z_HorVerDown(temporary, dv, sv, cdw, chromaOut, cw, chromaRows, cw, cdw);
    return;
  }
  if (dh < 480) {
    Super_Scale_HD_To_SD_Z_HorVerDown(temporary, dy, sy, dw, dh, sw, sh / 2, 2 * sw, dw);
    for (int n = 0; n < 2; ++n) {
      uint8_t* d = n == 0 ? du : dv;
      const uint8_t* s = n == 0 ? su : sv;
      if (is422 != 0) {
        Super_Scale_HD_To_SD_Z_HorVerDown(temporary, d, s, cdw, dh, cw, sh / 2, sw, cdw);
      } else {
        // Without 4:2:2 a chroma plane has sh / 2 rows in all, so every row is used at the plain
        // stride cw, not split into fields.
        Super_Scale_HD_To_SD_Z_HorVerDown(temporary, d, s, cdw, dh / 2, cw, sh / 2, cw, cdw);
      }
    }
    return;
  }
  Super_Scale_HD_To_SD_Z_HorVerDown(temporary, dy, sy, dw, dh / 2, sw, sh / 2, 2 * sw, 2 * dw);
  Super_Scale_HD_To_SD_Z_HorVerDown(temporary, dy + dw, sy + sw, dw, dh / 2, sw, sh / 2, 2 * sw, 2 * dw);
  for (int n = 0; n < 2; ++n) {
    uint8_t* d = n == 0 ? du : dv;
    const uint8_t* s = n == 0 ? su : sv;
    if (is422 != 0) {
      // For even widths sw and dw are twice the chroma widths, so as strides they step over the
      // other field's line.
      Super_Scale_HD_To_SD_Z_HorVerDown(temporary, d, s, cdw, dh / 2, cw, sh / 2, sw, dw);
      Super_Scale_HD_To_SD_Z_HorVerDown(temporary, d + cdw, s + cw, cdw, dh / 2, cw, sh / 2, sw, dw);
    } else {
      Super_Scale_HD_To_SD_Z_HorVerDown(temporary, d, s, cdw, dh / 2, cw, sh / 2, cw, cdw);
    }
  }
}

// Output samples lie a quarter and three quarters of the way between neighbours. The last row and
// column serve as their own neighbours, and the output is packed at twice the width.
void Scale_2x2(uint8_t* destination, const uint8_t* source, int width, int height) {
  if (width < 1 || height < 1) return;
  const ptrdiff_t out = 2 * static_cast<ptrdiff_t>(width);
  for (int c = 0; c < height; ++c) {
    const uint8_t* r0 = source + static_cast<ptrdiff_t>(c) * width;
    const uint8_t* r1 = source + static_cast<ptrdiff_t>(std::min(c + 1, height - 1)) * width;
    uint8_t* d0 = destination + 2 * c * out;
    uint8_t* d1 = d0 + out;
    for (int j = 0; j < width; ++j) {
      const int j1 = std::min(j + 1, width - 1);
      const int p00 = r0[j], p01 = r0[j1], p10 = r1[j], p11 = r1[j1];
      // Bilinear terms relative to the lower left sample: v is weighted by nearness to the upper
      // row, h is the cross term. With 0 and 16 in both rows, g is 16 and v and h are 0, so the
      // outputs are 72 >> 4 = 4 and 200 >> 4 = 12.
      const int f = p10, g = p11 - p10, v = p00 - p10, h = p01 - p00 - p11 + p10;
      auto clip = [](int x) { return static_cast<uint8_t>(std::clamp(x, 0, 255)); };
      d0[2 * j] = clip(f + ((4 * g + 12 * v + 3 * h + 8) >> 4));
      d0[2 * j + 1] = clip(f + ((12 * g + 12 * v + 9 * h + 8) >> 4));
      d1[2 * j] = clip(f + ((4 * g + 4 * v + h + 8) >> 4));
      d1[2 * j + 1] = clip(f + ((12 * g + 4 * v + 3 * h + 8) >> 4));
    }
  }
}

// Doubles first, then runs the spline only in the directions where twice the source size is not
// yet the wanted size.
void Scale_QVGA_Z(uint8_t* destination, const uint8_t* source, int dw, int dh, int sw, int sh,
                  int destinationStride) {
  if (dw < 1 || dh < 1 || sw < 1 || sh < 1) return;
  const int w2 = 2 * sw, h2 = 2 * sh;
  Plane doubled(static_cast<size_t>(w2) * h2);
  Scale_2x2(doubled.data(), source, sw, sh);
  const uint8_t* last = doubled.data();
  Plane vertical;
  if (dh != h2) {
    if (dw == w2) {
      Vertical_Super_Scale_XX_CubicSpline2(destination, doubled.data(), w2, destinationStride, w2, dh, h2, 0);
      return;
    }
    vertical.resize(static_cast<size_t>(w2) * dh);
    Vertical_Super_Scale_XX_CubicSpline2(vertical.data(), doubled.data(), w2, w2, w2, dh, h2, 0);
    last = vertical.data();
  }
  if (dw != w2) {
    Horizontal_Super_Scale_XX_CubicSpline(destination, last, dw, w2, 0, dh, destinationStride);
    return;
  }
  // Reached only when both doubled sizes already match; the copy goes row by row because
  // destinationStride may differ from w2.
  for (int r = 0; r < dh; ++r) {
    std::memcpy(destination + static_cast<ptrdiff_t>(r) * destinationStride, last + static_cast<ptrdiff_t>(r) * w2, w2);
  }
}

// ---------------------------------------------------------------------------
// Field alignment and line operations.
// ---------------------------------------------------------------------------

int FirstField = 0;

namespace {
// The kept field of the previous call, row i at i x W; grown (with zeros)
// to the size a call needs.
std::vector<uint8_t> Clip;
constexpr int kMaxFieldWidth = 1920;

// Limits a to the range between b and c, whichever of them is larger: Median(200, 100, 120) is
// 120.
inline int Median(int a, int b, int c) { return std::max(std::min(a, std::max(b, c)), std::min(b, c)); }
}  // namespace

// Each source row holds two field lines side by side, W samples each. The half picked by
// FirstField is rebuilt in place at the other half's position, then the whole source is scaled, so
// the caller's source is modified. Clip carries the kept lines to the next call.
void Vertical_Super_Scale_XX_CubicSpline_Progressive(uint8_t* destination, uint8_t* source, int rowWidth,
                                                     int stride, int destinationRows, int sourceRows, int offset) {
  const int W = rowWidth / 2;
  if (W > kMaxFieldWidth) {
    std::printf("Vertical_Super_Scale_XX_CubicSpline_Progressive error, W=%d max_w=%d\n", W, kMaxFieldWidth);
    std::fflush(stdout);
    return;
  }
  const int N = sourceRows;
  const int F = FirstField != 0 ? 1 : 0;
  if (W > 0 && N > F) {
    if (Clip.size() < static_cast<size_t>(W) * N) Clip.resize(static_cast<size_t>(W) * N, 0);
    const size_t w = static_cast<size_t>(W);
    auto moved = [&](int row) { return source + static_cast<ptrdiff_t>(row) * stride + F * W; };
    auto kept = [&](int row) { return source + static_cast<ptrdiff_t>(row) * stride + (1 - F) * W; };
    std::vector<uint8_t> l0(moved(0), moved(0) + w), l1(w), l2(w), l3(w), line(w);
    // With F at 1 the target is row i + 1, so the loop stops one row early to stay inside the
    // source.
    for (int i = 0; i < N - F; ++i) {
      std::memcpy(l1.data(), moved(i), w);
      if (i + 1 < N) {
        std::memcpy(l2.data(), moved(i + 1), w);
      } else {
        l2 = l1;
      }
      if (i + 2 < N) {
        std::memcpy(l3.data(), moved(i + 2), w);
      } else {
        l3 = l2;
      }
      // The remainder is N / 2 for each row, hence a point about halfway between rows i and i + 1;
      // 64 bits keep the product from overflowing.
      const SplineWeights sw = SplineWeightsFor(static_cast<int>((static_cast<int64_t>(N) * i + N / 2) % N), N);
      uint8_t* target = moved(i + F);
      const uint8_t* keep = kept(i + F);
      uint8_t* history = Clip.data() + static_cast<size_t>(i) * w;
      for (size_t x = 0; x < w; ++x) {
        const int interpolated = CubicSplineStep(l0[x], l1[x], l2[x], l3[x], sw);
        // Where the kept line has not changed since the previous call, history equals keep and the
        // result is that value. With history 60 and keep 140, an interpolated 110 passes
        // unchanged. Zeroed history yields the smaller of the other two.
        line[x] = static_cast<uint8_t>(Median(interpolated, history[x], keep[x]));
        history[x] = keep[x];
      }
      std::memcpy(target, line.data(), w);
      // With F at 0 row i has just been overwritten in the source, so its earlier samples survive
      // only in this copy.
      l0.swap(l1);  // this step's copy is the next step's L0
    }
  }
  Vertical_Super_Scale_XX_CubicSpline(destination, source, rowWidth, stride, destinationRows, sourceRows, offset);
}

// The same median with q as the history: p 130, q 100 and s 110 leave 110 in both p and q. All
// three are read before either write.
void Clip_Line(uint8_t* p, uint8_t* q, const uint8_t* s, int count) {
  for (int i = 0; i < count; ++i) {
    const int a = p[i], b = q[i], c = s[i];
    q[i] = static_cast<uint8_t>(c);
    p[i] = static_cast<uint8_t>(Median(a, b, c));
  }
}

void Pal2NTSC_Fix_memcpy(uint8_t* p, const uint8_t* q, const uint8_t* s, int count) {
  for (int i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(Median(p[i], q[i], s[i]));
}

// Only whole groups of 16 are mixed: a count of 40 changes 32 samples and leaves the last 8 of p
// alone.
void MIX_Buffers(uint8_t* p, const uint8_t* q, int count) {
  const int n = count > 0 ? count / 16 * 16 : 0;
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(Avg(p[i], q[i]));
}

int Scale_One(int a, int b, int c, int d) { return ((a + b + c + d + 2) >> 2) & 255; }

// Lets b go at most one step outside the range of its neighbours: with 10 and 20 around it, 40
// becomes 21.
int Filter(int a, int b, int c) { return std::clamp(b, std::min(a, c) - 1, std::max(a, c) + 1); }
