// The cubic-spline line scaler and the point sampler, with their per-thread
// coefficient tables.
#include "image/line_scalers.h"

#include <memory>

#include "image/converter_pixels.h"

using namespace image_pixels;

namespace {

// Scales single lines of samples horizontally, either between arbitrary widths or by the fixed
// ratio 15:11. The arbitrary scalers look up source positions in tables that belong to the calling
// thread, so they need no lock, and rebuild them only when the widths change. A table also serves
// a line of exactly half both widths, which lets chroma follow luma without a rebuild. The 15:11
// scalers keep no state and work in whole groups of samples.
constexpr int kTableLength = 8192;

// Tables of the cubic scaler for the widths (sourceWidth, destinationWidth).
struct CubicTables {
  // Width 0 marks empty tables; it matches no request because the scalers refuse widths below 1.
  int sourceWidth = 0;
  int destinationWidth = 0;
  int32_t index[kTableLength];
  int32_t k1[kTableLength];
  int32_t k2[kTableLength];
  int32_t k3[kTableLength];
};

// Table of the point sampler for (destinationWidth, sourceWidth); `wide`
// says which of the two sampling rules filled it.
struct PointTables {
  int destinationWidth = 0;
  int sourceWidth = 0;
  bool wide = false;
  // Twice the length, because the rule for narrow sources fills two entries per destination
  // sample.
  uint16_t index[2 * kTableLength];
};

struct ThreadTables {
  CubicTables cubic;
  PointTables point;
  LineScalerBuilds builds{0, 0};
};

// Allocated on a thread's first scaling and kept for the thread's life.
ThreadTables& Tables() {
  thread_local std::unique_ptr<ThreadTables> tables;
  if (!tables) tables.reset(new ThreadTables());
  return *tables;
}

void BuildCubic(CubicTables& t, int sw, int dw) {
  // Centres the destination samples over the source. When enlarging it is negative: 360 to 720
  // gives -180, so sample 0 gets index 0 and fraction -0.25, a quarter sample before the first.
  const int off = (sw - dw) / 2;
  for (int i = 0; i < dw; ++i) {
    const int pos = off + i * sw;
    t.index[i] = pos / dw;
    const float f = static_cast<float>(pos % dw) / static_cast<float>(dw);
    // The factors are 32768 / 15, / 5 and / 3 cut to whole numbers; they carry the divisors of the
    // cubic's three terms in 15-bit fixed point.
    t.k1[i] = static_cast<int32_t>(f * 2184.0f);
    t.k2[i] = static_cast<int32_t>((f * f) * 6553.0f);
    t.k3[i] = static_cast<int32_t>((f * (f * f)) * 10922.0f);
  }
  // The widths are recorded only once the tables hold them.
  t.sourceWidth = sw;
  t.destinationWidth = dw;
}

}  // namespace

void Super_Scale_Down_Line_XX_CubicSpline(uint8_t* destination, const uint8_t* source, int destinationWidth,
                                          int sourceWidth) {
  const int sw = sourceWidth;
  const int dw = destinationWidth;
  if (sw <= 0 || dw <= 0 || sw > kTableLength || dw > kTableLength) return;
  ThreadTables& all = Tables();
  CubicTables& t = all.cubic;
  // Halving both widths leaves the positions unchanged, apart from rounding of the start offset.
  // For 720 to 360, sample 1 lies at 900 / 360 = 2.5; for 360 to 180 it lies at 450 / 180 = 2.5.
  const bool cached = (t.sourceWidth == sw && t.destinationWidth == dw) ||
                      (t.sourceWidth == 2 * sw && t.destinationWidth == 2 * dw);
  if (!cached) {
    BuildCubic(t, sw, dw);
    ++all.builds.cubic;
  }
  // Wide lines skip the interpolation and take the sample at the whole part of the position.
  if (dw > 720) {
    for (int i = 0; i < dw; ++i) destination[i] = source[Min(t.index[i], sw - 1)];
    return;
  }
  for (int i = 0; i < dw; ++i) {
    const int k = Min(t.index[i], sw - 1);
    const int p1 = source[k];
    // Neighbours beyond either end repeat the nearest sample, so the differences there are 0.
    const int p0 = k > 0 ? source[k - 1] : p1;
    const int p2 = k + 1 < sw ? source[k + 1] : p1;
    const int p3 = k + 2 < sw ? source[k + 2] : p2;
    const int d0 = p1 - p0;
    const int d1 = p2 - p1;
    const int d2 = p3 - p2;
    // The cubic starts at p1 for fraction 0 and reaches p2 at fraction 1. For samples 10, 20, 30,
    // 40 and fraction 0.5, a1 = 150, a2 = a3 = 0 and s = 150 x 1092 = 163800, so delta is 5 and
    // the result 25.
    const int a1 = 7 * d0 + 10 * d1 - 2 * d2;
    const int a2 = 5 * d1 - 4 * d0 - d2;
    const int a3 = d0 - 2 * d1 + d2;
    const int s = a1 * t.k1[i] + a2 * t.k2[i] + a3 * t.k3[i];
    // Negative sums are rounded by magnitude, so rising and falling edges are treated alike.
    const int delta = s >= 0 ? (s + 16384) >> 15 : -((16384 - s) >> 15);
    destination[i] = ClampByte(p1 + delta);
  }
}

void ScaleComp(const uint8_t* source, uint8_t* destination, int sourceWidth, int destinationWidth,
               const uint16_t* table) {
  // The doubled line must fit into the local buffer; otherwise the destination stays unwritten.
  if (sourceWidth <= 0 || sourceWidth > kMaxLine / 2) return;
  uint8_t twice[kMaxLine];
  int previous = source[0];
  for (int j = 0; j < sourceWidth; ++j) {
    // Odd entries are the source samples and even ones lie between neighbours, so the table counts
    // in half samples. The first sample is its own predecessor.
    twice[2 * j] = static_cast<uint8_t>(Avg2(previous, source[j]));
    twice[2 * j + 1] = source[j];
    previous = source[j];
  }
  const int last = 2 * sourceWidth - 1;
  for (int i = 0; i < destinationWidth; ++i) destination[i] = twice[Min(table[i], last)];
}

void ScaleSingleLineYUV(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV,
                        uint8_t* destinationY, uint8_t* destinationU, uint8_t* destinationV, int sourceWidth,
                        int destinationWidth) {
  const int sw = sourceWidth;
  const int dw = destinationWidth;
  if (sw <= 0 || dw <= 0 || sw > kTableLength || dw > kTableLength) return;
  const int h = dw >> 1;
  const bool wide = sw > 720;
  ThreadTables& all = Tables();
  PointTables& t = all.point;
  // The rule must match as well, since one counts whole samples and the other half samples: a
  // table for source width 1440 cannot serve width 720.
  const bool cached = t.wide == wide && ((t.destinationWidth == dw && t.sourceWidth == sw) ||
                                         (t.destinationWidth == 2 * dw && t.sourceWidth == 2 * sw));
  if (!cached) {
    if (wide) {
      // Adding h - 1 rounds to the nearest sample: for 1440 to 720, i = 1 gives (359 + 1440) / 720
      // = 2.
      for (int i = 0; i < dw; ++i) t.index[i] = static_cast<uint16_t>((h - 1 + i * sw) / dw);
    } else {
      for (int i = 0; i < 2 * dw; ++i) t.index[i] = static_cast<uint16_t>((h - 1 + 2 * i * sw) / dw);
    }
    t.wide = wide;
    t.destinationWidth = dw;
    t.sourceWidth = sw;
    ++all.builds.pointSampling;
  }
  if (!wide) {
    ScaleComp(sourceY, destinationY, sw, dw, t.index);
    ScaleComp(sourceU, destinationU, sw >> 1, h, t.index);
    ScaleComp(sourceV, destinationV, sw >> 1, h, t.index);
    return;
  }
  const int lastY = sw - 1;
  const int lastC = (sw >> 1) - 1;
  // Rounding can step past the end when enlarging: 721 to 7210 gives index 721 for the last
  // sample, which is limited to 720.
  for (int i = 0; i < dw; ++i) destinationY[i] = sourceY[Min(t.index[i], lastY)];
  for (int i = 0; i < h; ++i) {
    const int k = Min(t.index[i], lastC);
    destinationU[i] = sourceU[k];
    destinationV[i] = sourceV[k];
  }
}

namespace {

// Groups of 15 source samples a 15:11 scaler converts for a width.
int Groups1115(int width) {
  // Rounds to the nearest multiple of 120 samples, which is 8 groups. Width 720 gives 48 groups,
  // so 528 samples are written; width 700 gives 48 as well, so the buffers must cover the rounded
  // width. Below 60 nothing is written.
  const int rounded = width < 0 ? 0 : (width + 60) / 120;
  return 16 * (rounded / 2) + 8 * (rounded % 2);
}

}  // namespace

void C_ScaleLine_11_15(const uint8_t* source, uint8_t* destination, int width) {
  static constexpr int kOffset[11] = {0, 1, 3, 4, 5, 7, 8, 10, 11, 12, 14};
  const int groups = Groups1115(width);
  for (int g = 0; g < groups; ++g) {
    for (int j = 0; j < 11; ++j) destination[11 * g + j] = source[15 * g + kOffset[j]];
  }
}

void C_ScaleLine_lin_11_15(const uint8_t* source, uint8_t* destination, int width) {
  const int groups = Groups1115(width);
  for (int g = 0; g < groups; ++g) {
    const uint8_t* s = source + 15 * g;
    uint8_t* d = destination + 11 * g;
    // From the second group on, the last sample of the previous group is the left neighbour; the
    // first group has none and uses its own first sample.
    const int p = g == 0 ? s[0] : s[-1];
    d[0] = static_cast<uint8_t>(Avg2(p, s[0]));
    d[1] = s[1];
    d[2] = s[2];
    d[3] = static_cast<uint8_t>(Avg2(s[3], s[4]));
    d[4] = s[5];
    d[5] = static_cast<uint8_t>(Avg2(s[6], s[7]));
    d[6] = static_cast<uint8_t>(Avg2(s[7], s[8]));
    d[7] = s[9];
    d[8] = static_cast<uint8_t>(Avg2(s[10], s[11]));
    d[9] = s[12];
    d[10] = s[13];
  }
}

// Counts the calling thread's builds only; a thread that has not scaled yet gets its tables
// allocated here and reads zeros.
LineScalerBuilds LineScalerTableBuilds() { return Tables().builds; }
