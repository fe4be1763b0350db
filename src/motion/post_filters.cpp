// Adaptive smoothing by dispersion and the post-filters of 10x10 blocks
// (see post_filters.h).
#include "motion/post_filters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "motion/edge_filter_kernels.h"
#include "motion/pixel_tables.h"

// Smooths picture samples with 3x3 weights chosen by how much a 4x4 area varies, and also derings,
// deblocks and dithers 10x10 blocks. An init call turns a strength into a weight table and its
// length; a filter then measures the dispersion D of an area, takes entry D, and leaves the area
// alone when D reaches the length. The three table sets (pre-filter, post-filter, deringing) are
// process-wide and read without a lock, so an init must not overlap a filter on another thread.
// The deblocking and the fixed deringing need no table, while the dithering carries state from
// block to block.
int32_t FilterAdaptiveTableY[kAdaptiveTableWords];
int32_t FilterAdaptiveTableUV[kAdaptiveTableWords];
// Number of valid entries in the table beside it. It is 0 until the init runs, and a length of 0
// makes the filters leave every sample as it is.
int MaxDispY = 0;
int MaxDispUV = 0;
int32_t PostFilterAdaptiveTableY[kAdaptiveTableWords];
int32_t PostFilterAdaptiveTableUV[kAdaptiveTableWords];
int PostMaxDispY = 0;
int PostMaxDispUV = 0;
int32_t DrFilterAdaptiveTableY[kAdaptiveTableWords];
int32_t DrFilterAdaptiveTableUV[kAdaptiveTableWords];
int DrMaxDispY = 0;
int DrMaxDispUV = 0;

// Corrections indexed by the capped bend at an edge: Padd1 for the edge sample, Padd2 and Padd3
// for the next two inward, so the change fades with distance. Entries 0 to 2 are 0 in all three,
// so a slight bend moves nothing.
const uint8_t Padd1[32] = {0, 0, 0, 1, 2, 2, 3, 3, 3, 4, 4, 5, 5, 6, 6, 6,
                           7, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 12, 13, 13};
const uint8_t Padd2[32] = {0, 0, 0, 0, 1, 1, 2, 2, 2, 2, 2, 3, 3, 4, 4, 4,
                           4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 7, 7};
const uint8_t Padd3[32] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                           1, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3};

// Limits for the sum of eight probe samples, so 448 is a mean of 56 and 568 a mean of 71. Entry 0
// is not read, because index 0 skips the probe test.
const int32_t ThresholdBrightness[3] = {0, 448, 568};
int32_t DitheringCarry[8] = {0, 1, 1, 0, 1, 1, 1, 0};

namespace {

// Guards the table's usable span: a value of 700 would land on entry 1212, which holds 0, so
// anything above 639 returns 255 without a lookup.
inline uint8_t ClipByte(int v) { return v < -512 ? 0 : v > 639 ? 255 : CLIP_BYTE[512 + v]; }

// The 3x3 weighted sum of entry weights around b[at] (row length stride).
inline int WeightedSum(const uint8_t* b, int at, int stride, const int32_t* entry) {
  // The caller must provide a readable sample on all eight sides of at; the functions here do so
  // with a border row and column.
  const int direct = b[at - 1] + b[at + 1] + b[at - stride] + b[at + stride];
  const int diagonal = b[at - stride - 1] + b[at - stride + 1] + b[at + stride - 1] + b[at + stride + 1];
  return entry[0] * direct + entry[1] * diagonal + entry[2] * b[at];
}

// Weights are in 1/4096, so adding 2048 before the shift by 12 rounds to nearest. The table's
// weights are truncated and sum to at most 4096, so the result cannot exceed the brightest input.
inline uint8_t Smoothed(const uint8_t* b, int at, int stride, const int32_t* entry) {
  return ClipByte((WeightedSum(b, at, stride, entry) + 2048) >> 12);
}

// Top-left corners of the four inner quadrants of a 10x10 block.
constexpr int kQuadrantRow[4] = {1, 1, 5, 5};
// Indexed together with kQuadrantRow: 0 is top left, 1 top right, 2 bottom left, 3 bottom right.
// The four 4x4 areas tile rows and columns 1 to 8 exactly, so the border at 0 and 9 is read but
// not filtered.
constexpr int kQuadrantColumn[4] = {1, 5, 1, 5};

// S is the sum of the samples and Q the sum of their squares. For n samples, n * Q - S * S is n
// squared times the variance, which gives a dispersion in whole numbers. With 24 samples of 255
// both terms are about 37.5 million, well inside an int.
struct QuadrantStats {
  int S = 0;
  int Q = 0;
};

QuadrantStats Quadrant16(const uint8_t* b, int q) {
  QuadrantStats s;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const int v = b[10 * (kQuadrantRow[q] + r) + kQuadrantColumn[q] + c];
      s.S += v;
      s.Q += v * v;
    }
  }
  return s;
}

// The quadrant's 16 samples and the two middle samples just outside each
// of its four sides.
QuadrantStats Quadrant24(const uint8_t* b, int q) {
  QuadrantStats s = Quadrant16(b, q);
  const int r0 = kQuadrantRow[q], c0 = kQuadrantColumn[q];
  // For quadrant 0 these are offsets 2, 3, 52, 53, 20, 30, 25 and 35. Quadrants start at 1 or 5,
  // so the outermost row or column touched is 0 or 9 and the reads stay inside the 100 bytes.
  const int outside[8] = {10 * (r0 - 1) + c0 + 1, 10 * (r0 - 1) + c0 + 2, 10 * (r0 + 4) + c0 + 1,
                          10 * (r0 + 4) + c0 + 2, 10 * (r0 + 1) + c0 - 1, 10 * (r0 + 2) + c0 - 1,
                          10 * (r0 + 1) + c0 + 4, 10 * (r0 + 2) + c0 + 4};
  for (int at : outside) {
    s.S += b[at];
    s.Q += b[at] * b[at];
  }
  return s;
}

// Deringing selection shared by the table-driven and the fixed filters.
struct RingingChoice {
  // Dispersion of each quadrant, in the order of kQuadrantRow and kQuadrantColumn.
  int D[4];
  int smallestS, largestS, smallestD, largestD;
};

RingingChoice Quadrants(const uint8_t* b, int cap) {
  RingingChoice r{};
  for (int q = 0; q < 4; ++q) {
    const QuadrantStats s = Quadrant16(b, q);
    // This is 256 times the variance, so the division by 384 below makes D two thirds of the
    // variance.
    const int spread = 16 * s.Q - s.S * s.S;
    // 153984 / 384 is 401, so with a cap of 400 the test catches exactly the quotients above it. A
    // cap of 0 turns the limit off.
    r.D[q] = cap > 0 && spread > 153983 ? cap : spread / 384;
    r.smallestS = q == 0 ? s.S : std::min(r.smallestS, s.S);
    r.largestS = q == 0 ? s.S : std::max(r.largestS, s.S);
    r.smallestD = q == 0 ? r.D[q] : std::min(r.smallestD, r.D[q]);
    r.largestD = q == 0 ? r.D[q] : std::max(r.largestD, r.D[q]);
  }
  return r;
}

void RingingMask(const uint8_t* b, uint8_t* mask, int mode, const RingingChoice& r, int sum) {
  if (mode != 0) {
    Block10x10DeringingMakeMask2(b, mask);
  } else {
    // The threshold grows with the brightness gap between quadrants and falls as the summed
    // activity rises against the busiest quadrant. With quadrant sums of 3200 and 640, an activity
    // sum of 500 and a largest D of 400, t is 20 + 16 - 3 = 33. The max keeps the divisor above
    // zero.
    const int t = (r.largestS - r.smallestS) / 128 + 16 - 3 * sum / std::max(r.largestD, 1);
    Block10x10DeringingMakeMask(b, mask, t);
  }
}

// Edge rule of the masks: marked when either difference is large or both
// are moderate.
inline bool OnEdge(int e, int previous, int t) { return e > 2 * t || previous > 2 * t || (e > t && previous > t); }

}  // namespace

// Neighbour weights decay exponentially with D, the diagonal ones twice as fast, and each entry is
// normalised by its own total g. At D = 0 all nine weights are 455, close to a plain mean; as D
// grows the centre takes over. Entries from the returned length onward keep their old contents, so
// the length must travel with the table.
int InitFilterAdaptiveBlock4x4Smooth(double sigma, int32_t* table) {
  if (sigma < 0.01) return 0;
  const double a = 0.64 * sigma;
  int D = 0;
  for (; D < kAdaptiveTableEntries; ++D) {
    const double e = std::ceil(8192.0 * std::exp(-D / a) - 0.5);
    const double c = std::ceil(8192.0 * std::exp(-2.0 * D / a) - 0.5);
    const long long f = static_cast<long long>(e) + static_cast<long long>(c);
    const long long g = 4 * f + 8192;
    // 1020 is 4 * 255, so the quotient is the most the eight neighbours together can add to a
    // sample. Once that is half a level or less, further entries would change nothing worth
    // storing. A sigma of 10 stops at D = 49.
    if (1020.0 * static_cast<double>(f) / static_cast<double>(g) <= 0.5) break;
    table[4 * D] = static_cast<int32_t>(static_cast<long long>(e) * 4096 / g);
    table[4 * D + 1] = static_cast<int32_t>(static_cast<long long>(c) * 4096 / g);
    // 33554432 is 8192 * 4096, the centre's fixed weight before normalising.
    table[4 * D + 2] = static_cast<int32_t>(33554432LL / g);
    table[4 * D + 3] = 0;
  }
  return D;
}

int GetMemSizeSmooth4x4Block8x8_Ex() { return kAdaptiveTableWords * static_cast<int>(sizeof(int32_t)); }

void ByBlock24DispSmoothCnannel(uint8_t* plane, int height, int width, const int32_t* table, int length) {
  // A length of 0 is the state before any init or after one with a tiny strength, so the plane
  // stays untouched.
  if (plane == nullptr || height <= 0 || width <= 0 || length <= 0) return;
  // The unfiltered plane with one repeated sample on every side, sized from
  // the arguments (any width).
  const int stride = width + 2;
  std::vector<uint8_t> copy(static_cast<size_t>(stride) * (height + 2));
  for (int y = -1; y <= height; ++y) {
    // Clamping y makes the rows at -1 and height copies of the first and last rows, so blocks on
    // the border need no special case.
    const uint8_t* row = plane + static_cast<size_t>(std::clamp(y, 0, height - 1)) * width;
    uint8_t* line = copy.data() + static_cast<size_t>(y + 1) * stride;
    line[0] = row[0];
    std::memcpy(line + 1, row, static_cast<size_t>(width));
    line[width + 1] = row[width - 1];
  }
  // Maps plane coordinates, including -1 and the far border, to an index in the padded copy.
  auto at = [stride](int y, int x) { return (y + 1) * stride + x + 1; };
  // Whole 4x4 blocks only: a part block at the right or bottom edge stays.
  for (int by = 0; by + 4 <= height; by += 4) {
    for (int bx = 0; bx + 4 <= width; bx += 4) {
      int S = 0, Q = 0;
      auto add = [&](int y, int x) {
        const int v = copy[static_cast<size_t>(at(y, x))];
        S += v;
        Q += v * v;
      };
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) add(by + r, bx + c);
      }
      // The two middle samples beyond each side of the block join its own 16, so a step just
      // outside raises D and weakens the smoothing there.
      add(by - 1, bx + 1);
      add(by - 1, bx + 2);
      add(by + 4, bx + 1);
      add(by + 4, bx + 2);
      add(by + 1, bx - 1);
      add(by + 2, bx - 1);
      add(by + 1, bx + 4);
      add(by + 2, bx + 4);
      // 576 is 24 squared, so D is the variance, truncated. Twelve samples of 100 and twelve of
      // 110 give (6364800 - 6350400) / 576 = 25.
      const int D = (24 * Q - S * S) / 576;
      if (D >= length) continue;
      const int32_t* entry = table + 4 * D;
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
          plane[static_cast<size_t>(by + r) * width + bx + c] = Smoothed(copy.data(), at(by + r, bx + c), stride, entry);
        }
      }
    }
  }
}

// Works in three stages: mark edges, compute weighted sums for each quadrant, then write back.
// Nothing is stored in block before the last stage, because sample reads the live block and an
// early write would leak into later quadrants.
void Smooth4x4Block8x8_Ex(int16_t* block, const int32_t* table, int length) {
  if (length <= 0) return;
  // Samples outside the block mirror into it (index -1 reads 1, 8 reads 6).
  auto sample = [block](int r, int c) {
    r = r < 0 ? -r : r > 7 ? 14 - r : r;
    c = c < 0 ? -c : c > 7 ? 14 - c : c;
    return static_cast<int>(block[8 * r + c]);
  };
  // Edge mask over rows and columns 1..6.
  uint8_t mask[64] = {};
  for (int r = 1; r <= 6; ++r) {
    // Reset for each row so that a step at the end of one row does not mark the start of the next.
    int previous = 0;
    for (int c = 1; c <= 6; ++c) {
      const int d = std::abs(sample(r, c) - sample(r, c + 1));
      // Looking at the previous difference as well marks the sample after a strong step, so both
      // sides of the edge stay sharp. At 70, a single difference must exceed 140, or two in a row
      // must each exceed 70.
      if (OnEdge(d, previous, 70)) mask[8 * r + c] = 1;
      previous = d;
    }
  }
  for (int c = 1; c <= 6; ++c) {
    int previous = 0;
    for (int r = 1; r <= 6; ++r) {
      const int d = std::abs(sample(r, c) - sample(r + 1, c));
      if (OnEdge(d, previous, 70)) mask[8 * r + c] = 1;
      previous = d;
    }
  }
  int32_t sums[64];
  bool smoothed[64] = {};
  for (int qy = 0; qy < 2; ++qy) {
    for (int qx = 0; qx < 2; ++qx) {
      const int r0 = 4 * qy, c0 = 4 * qx;
      // Samples are 16-bit, so 22 * Q can far exceed an int.
      long long S = 0, Q = 0;
      auto add = [&](int r, int c) {
        const long long v = sample(r, c);
        S += v;
        Q += v * v;
      };
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) add(r0 + r, c0 + c);
      }
      // The six samples of the neighbouring quadrants along the inner
      // corner: three beyond the quadrant's inner row, three beyond its
      // inner column.
      const int innerRow = qy == 0 ? 4 : 3, innerColumn = qx == 0 ? 4 : 3;
      // The top left quadrant takes row 4, columns 1 to 3, and column 4, rows 1 to 3; the others
      // mirror this. With its own 16 samples that makes 22.
      const int firstColumn = qx == 0 ? 1 : 4, firstRow = qy == 0 ? 1 : 4;
      for (int t = 0; t < 3; ++t) {
        add(innerRow, firstColumn + t);
        add(firstRow + t, innerColumn);
      }
      // 484 is 22 squared and 242 is half of it, so D is the variance rounded to nearest.
      const long long D = (22 * Q - S * S + 242) / 484;
      if (D >= length) continue;
      const int32_t* entry = table + 4 * D;
      for (int r = r0; r < r0 + 4; ++r) {
        for (int c = c0; c < c0 + 4; ++c) {
          if (mask[8 * r + c] != 0) continue;
          const int direct = sample(r - 1, c) + sample(r + 1, c) + sample(r, c - 1) + sample(r, c + 1);
          const int diagonal =
              sample(r - 1, c - 1) + sample(r - 1, c + 1) + sample(r + 1, c - 1) + sample(r + 1, c + 1);
          sums[8 * r + c] = entry[0] * direct + entry[1] * diagonal + entry[2] * sample(r, c);
          smoothed[8 * r + c] = true;
        }
      }
    }
  }
  for (int k = 0; k < 64; ++k) {
    if (!smoothed[k]) continue;
    // Samples may be negative, and integer division truncates towards zero, so the half is added
    // with the sum's sign: 6144 becomes 2 and -6144 becomes -2.
    block[k] = static_cast<int16_t>(sums[k] > 0 ? (sums[k] + 2048) / 4096 : (sums[k] - 2048) / 4096);
  }
}

// Must run before PrefilterSmooth24Msk has any effect. The return value is the chroma length
// alone; the luma length is found in MaxDispY.
int InitPrefilterSmooth24Msk(int sigmaLuma, int sigmaChroma) {
  MaxDispY = InitFilterAdaptiveBlock4x4Smooth(sigmaLuma, FilterAdaptiveTableY);
  MaxDispUV = InitFilterAdaptiveBlock4x4Smooth(sigmaChroma, FilterAdaptiveTableUV);
  return MaxDispUV;
}

// The tables are static arrays, so there is nothing to free. The lengths stay set, and the filter
// keeps working after this call.
void ReleasePrefilterSmooth24Msk() {}

void PrefilterSmooth24Msk(uint8_t* Y, uint8_t* U, uint8_t* V, int width, int height) {
  ByBlock24DispSmoothCnannel(Y, height, width, FilterAdaptiveTableY, MaxDispY);
  // Chroma planes are half size in both directions, rounded down, and their stride is width / 2
  // with no padding.
  ByBlock24DispSmoothCnannel(U, height / 2, width / 2, FilterAdaptiveTableUV, MaxDispUV);
  ByBlock24DispSmoothCnannel(V, height / 2, width / 2, FilterAdaptiveTableUV, MaxDispUV);
}

int InitPostfilterSmooth24Msk(int strengthLuma, int strengthChroma) {
  PostMaxDispY = InitFilterAdaptiveBlock4x4Smooth(strengthLuma, PostFilterAdaptiveTableY);
  PostMaxDispUV = InitFilterAdaptiveBlock4x4Smooth(strengthChroma, PostFilterAdaptiveTableUV);
  return PostMaxDispUV;
}

// Fills its own tables, so the deringing strength can differ from the plain post-filter's and
// either init leaves the other's tables alone.
int InitPostfilterSmooth24MskDering(int strengthLuma, int strengthChroma) {
  DrMaxDispY = InitFilterAdaptiveBlock4x4Smooth(strengthLuma, DrFilterAdaptiveTableY);
  DrMaxDispUV = InitFilterAdaptiveBlock4x4Smooth(strengthChroma, DrFilterAdaptiveTableUV);
  return DrMaxDispUV;
}

void ReleasePostfilterSmooth24Msk() {}

// All four luma blocks share one table and the chroma blocks another; only the q bytes vary the
// strength from block to block.
void PostfilterSmooth24Msk(uint8_t* Y0, uint8_t* Y1, uint8_t* Y2, uint8_t* Y3, uint8_t* U, uint8_t* V, int q0,
                           int q1, int q2, int q3, int q4, int q5) {
  Smooth24BlockMsk(Y0, PostFilterAdaptiveTableY, PostMaxDispY, q0);
  Smooth24BlockMsk(Y1, PostFilterAdaptiveTableY, PostMaxDispY, q1);
  Smooth24BlockMsk(Y2, PostFilterAdaptiveTableY, PostMaxDispY, q2);
  Smooth24BlockMsk(Y3, PostFilterAdaptiveTableY, PostMaxDispY, q3);
  Smooth24BlockMsk(U, PostFilterAdaptiveTableUV, PostMaxDispUV, q4);
  Smooth24BlockMsk(V, PostFilterAdaptiveTableUV, PostMaxDispUV, q5);
}

void PostfilterSmooth24MskDering(uint8_t* Y0, uint8_t* Y1, uint8_t* Y2, uint8_t* Y3, uint8_t* U, uint8_t* V, int q0,
                                 int q1, int q2, int q3, int q4, int q5) {
  Smooth24BlockMskDering(Y0, DrFilterAdaptiveTableY, DrMaxDispY, q0);
  Smooth24BlockMskDering(Y1, DrFilterAdaptiveTableY, DrMaxDispY, q1);
  Smooth24BlockMskDering(Y2, DrFilterAdaptiveTableY, DrMaxDispY, q2);
  Smooth24BlockMskDering(Y3, DrFilterAdaptiveTableY, DrMaxDispY, q3);
  Smooth24BlockMskDering(U, DrFilterAdaptiveTableUV, DrMaxDispUV, q4);
  Smooth24BlockMskDering(V, DrFilterAdaptiveTableUV, DrMaxDispUV, q5);
}

void C_Smooth24BlockMsk(uint8_t* block, const int32_t* table, int length, int q) {
  uint8_t copy[100];
  std::memcpy(copy, block, sizeof copy);
  // A larger q shrinks D, which selects a stronger entry and lets busier quadrants be filtered.
  // For a variance of 25 the spread is 14400: q = 0 gives D = 252, while q = 10 divides by 41 and
  // then 57 and gives 6.
  const int divisor = 4 * (q & 255) + 1;
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    const QuadrantStats s = Quadrant24(copy, quadrant);
    const int D = ((24 * s.Q - s.S * s.S) / divisor) / 57;
    if (D >= length) continue;
    const int32_t* entry = table + 4 * D;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        const int at = 10 * (kQuadrantRow[quadrant] + r) + kQuadrantColumn[quadrant] + c;
        // Reads come from the copy, so quadrants do not see each other's output and their order
        // does not matter.
        block[at] = Smoothed(copy, at, 10, entry);
      }
    }
  }
}

void Block10x10DeringingMakeMask(const uint8_t* block, uint8_t* mask, int t) {
  std::memset(mask, 0, 100);
  int previous = 0;
  // The scan runs through the rows as one line. Differences that straddle a row end affect only
  // the marks of columns 9 and 0, which the filters here do not read. Column 0 is included so that
  // column 1 has a previous difference from the border.
  for (int i = 10; i <= 91; ++i) {
    const int e = std::abs(block[i] - block[i + 1]);
    mask[i] = OnEdge(e, previous, t) ? 1 : 0;
    previous = e;
  }
  for (int c = 1; c <= 8; ++c) {
    previous = 0;
    for (int r = 0; r <= 8; ++r) {
      const int e = std::abs(block[10 * r + c] - block[10 * (r + 1) + c]);
      // This vertical pass only adds marks, so those of the horizontal pass survive.
      if (OnEdge(e, previous, t)) mask[10 * r + c] = 1;
      previous = e;
    }
  }
}

void Block10x10DeringingMakeMask2(const uint8_t* block, uint8_t* mask) {
  int largest = 0, smallest = 255;
  for (int r = 1; r <= 8; ++r) {
    for (int c = 1; c <= 8; ++c) {
      largest = std::max<int>(largest, block[10 * r + c]);
      smallest = std::min<int>(smallest, block[10 * r + c]);
    }
  }
  // Midpoint of the range of the inner 8x8 samples: extremes of 20 and 200 give 110. The border
  // does not count towards the range, though it does count in the neighbourhoods below.
  const int m = (largest + smallest + 1) >> 1;
  std::memset(mask, 0, 100);
  for (int r = 1; r <= 8; ++r) {
    for (int c = 1; c <= 8; ++c) {
      int high = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) high += block[10 * (r + dy) + c + dx] > m ? 1 : 0;
      }
      // A count of 0 or 9 means the whole 3x3 neighbourhood lies on one side of the midpoint.
      // Anything between means the sample touches a boundary and is kept.
      mask[10 * r + c] = high >= 1 && high <= 8 ? 1 : 0;
    }
  }
}

void C_Smooth24BlockMskDering(uint8_t* block, const int32_t* table, int length, int mode) {
  const RingingChoice r = Quadrants(block, 0);
  int sum = 0;
  // The dispersions are uncapped here, so each is limited to length before it enters the activity
  // sum.
  for (int q = 0; q < 4; ++q) sum += std::min(r.D[q], length);
  // Ringing shows where a quiet area lies beside a busy one, so one quadrant must exceed 149 and
  // another lie at least 100 below it. Dispersions of 160 and 30 qualify when the length allows
  // it; 160 and 90 do not. Uniformly flat or busy blocks return unchanged.
  if (!(r.largestD > 149 && r.smallestD <= length && r.largestD - r.smallestD > 99)) return;
  uint8_t mask[100];
  RingingMask(block, mask, mode, r, sum);
  uint8_t copy[100];
  std::memcpy(copy, block, sizeof copy);
  for (int q = 0; q < 4; ++q) {
    if (r.D[q] >= length) continue;
    const int32_t* entry = table + 4 * r.D[q];
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const int at = 10 * (kQuadrantRow[q] + y) + kQuadrantColumn[q] + x;
        if (mask[at] == 0) block[at] = Smoothed(copy, at, 10, entry);
      }
    }
  }
}

// Same selection as C_Smooth24BlockMskDering, but with two fixed kernels in place of a table.
// activityStart is added to the activity sum; a larger one lowers the mask threshold and protects
// more samples, and only when mode is 0.
void C_Block10x10DeringingCombo(uint8_t* block, int activityStart, int mode) {
  const RingingChoice r = Quadrants(block, 400);
  int sum = activityStart;
  for (int q = 0; q < 4; ++q) sum += r.D[q];
  if (!(r.largestD > 149 && r.smallestD < 401 && r.largestD - r.smallestD > 99)) return;
  uint8_t mask[100];
  RingingMask(block, mask, mode, r, sum);
  uint8_t copy[100];
  std::memcpy(copy, block, sizeof copy);
  for (int q = 0; q < 4; ++q) {
    // 400 is the cap given to Quadrants, so this skips the quadrants that reached it.
    if (r.D[q] >= 400) continue;
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const int at = 10 * (kQuadrantRow[q] + y) + kQuadrantColumn[q] + x;
        if (mask[at] != 0) continue;
        const int direct = copy[at - 1] + copy[at + 1] + copy[at - 10] + copy[at + 10];
        // Quieter quadrants get the full 3x3 kernel, whose weights 4, 2 and 1 total 16. From 200
        // up the diagonals drop out and the centre keeps half the weight, 4 of 8.
        if (r.D[q] < 200) {
          const int diagonal = copy[at - 11] + copy[at - 9] + copy[at + 9] + copy[at + 11];
          block[at] = ClipByte((4 * copy[at] + 2 * direct + diagonal + 8) >> 4);
        } else {
          block[at] = ClipByte((4 * copy[at] + direct + 4) >> 3);
        }
      }
    }
  }
}

namespace {

// One edge of the plain deblocking: lines i and i + 1 across the edge,
// sample positions outer, edge and inner for each line (outer + 2 x edge +
// inner second difference).
void SmoothEdgePair(uint8_t* b, const int (&outer)[2], const int (&edge)[2], const int (&inner)[2]) {
  const int d0 = b[outer[0]] - 2 * b[edge[0]] + b[inner[0]];
  const int d1 = b[outer[1]] - 2 * b[edge[1]] + b[inner[1]];
  const int product = d0 * d1;
  // Both lines must bend the same way, or one not at all, and only moderately: bends of 31 and 31
  // give 961 and pass, 32 and 32 give 1024 and are taken for real picture detail.
  if (product < 0 || product > 1023) return;
  // Only the edge sample changes: 100, 108, 104 turns the 108 into 420 >> 2 = 105.
  for (int i = 0; i < 2; ++i) b[edge[i]] = static_cast<uint8_t>((b[outer[i]] + 2 * b[edge[i]] + b[inner[i]]) >> 2);
}

// The four-sample form: the edge sample and the next two inward move by the
// Padd tables, up for a positive second difference and down for a negative.
void CorrectEdgePair(uint8_t* b, const int (&outer)[2], const int (&edge)[2], const int (&inner)[2], int step) {
  int d[2];
  for (int i = 0; i < 2; ++i) d[i] = b[outer[i]] - 2 * b[edge[i]] + b[inner[i]];
  // Opposite bends, or a zero in either line, leave both lines untouched.
  if (d[0] * d[1] <= 0) return;
  for (int i = 0; i < 2; ++i) {
    // The cap keeps the index inside the 32-entry tables. A bend of 12 moves the three samples by
    // 5, 3 and 1.
    const int k = std::min(std::abs(d[i]), 30);
    const int sign = d[i] > 0 ? 1 : -1;
    b[edge[i]] = ClipByte(b[edge[i]] + sign * Padd1[k]);
    b[edge[i] + step] = ClipByte(b[edge[i] + step] + sign * Padd2[k]);
    b[edge[i] + 2 * step] = ClipByte(b[edge[i] + 2 * step] + sign * Padd3[k]);
  }
}

// Visits the four edges of a 10x10 block pair by pair: top and bottom
// first, then left and right. f(outer, edge, inner, inward step).
template <typename F>
void ForEachEdgePair(F f) {
  // Steps of 2 pair up samples 1 to 8 along each edge, so the block's corner samples are not used.
  // The inward step is 10 for rows and 1 for columns, negative from the far side.
  for (int c = 1; c <= 7; c += 2) {
    f({c, c + 1}, {10 + c, 10 + c + 1}, {20 + c, 20 + c + 1}, 10);  // top
    f({90 + c, 91 + c}, {80 + c, 81 + c}, {70 + c, 71 + c}, -10);   // bottom
  }
  for (int r = 1; r <= 7; r += 2) {
    f({10 * r, 10 * r + 10}, {10 * r + 1, 10 * r + 11}, {10 * r + 2, 10 * r + 12}, 1);       // left
    f({10 * r + 9, 10 * r + 19}, {10 * r + 8, 10 * r + 18}, {10 * r + 7, 10 * r + 17}, -1);  // right
  }
}

}  // namespace

void C_Block10x10Deblocking(uint8_t* block) {
  // Top and bottom edges first; the left and right ones then work on the
  // values those left.
  for (int c = 1; c <= 7; c += 2) {
    SmoothEdgePair(block, {c, c + 1}, {10 + c, 11 + c}, {20 + c, 21 + c});
    SmoothEdgePair(block, {90 + c, 91 + c}, {80 + c, 81 + c}, {70 + c, 71 + c});
  }
  for (int r = 1; r <= 7; r += 2) {
    SmoothEdgePair(block, {10 * r, 10 * r + 10}, {10 * r + 1, 10 * r + 11}, {10 * r + 2, 10 * r + 12});
    SmoothEdgePair(block, {10 * r + 9, 10 * r + 19}, {10 * r + 8, 10 * r + 18}, {10 * r + 7, 10 * r + 17});
  }
}

void __C_Block10x10Deblocking(uint8_t* block) {
  // The step goes unused because SmoothEdgePair changes the edge sample alone.
  ForEachEdgePair([block](const int(&outer)[2], const int(&edge)[2], const int(&inner)[2], int) {
    SmoothEdgePair(block, outer, edge, inner);
  });
}

void C_Block10x10Deblocking4(uint8_t* block) {
  ForEachEdgePair([block](const int(&outer)[2], const int(&edge)[2], const int(&inner)[2], int step) {
    CorrectEdgePair(block, outer, edge, inner, step);
  });
}

// index must be 0 to 2, since it selects an entry of ThresholdBrightness. Dark blocks drop one bit
// less, as coarse steps are easier to see there.
void C_Block10x10DitheringHor(uint8_t* block, int index) {
  int shift = index;
  if (index > 0) {
    const uint8_t* b = block;
    const int probes = b[11] + b[18] + b[33] + b[36] + b[63] + b[66] + b[81] + b[88];
    if (probes < ThresholdBrightness[index]) --shift;
  }
  for (int r = 1; r <= 8; ++r) {
    for (int c = 1; c <= 8; ++c) {
      // The carry moves down the column, then on to row 1 of the next block dithered, so the order
      // of calls affects the output.
      int32_t& carry = DitheringCarry[c - 1];
      const int v = std::min(block[10 * r + c] + carry, 255);
      // At shift 1, odd columns keep the bits of 254 and even ones those of 252. An even-column
      // sample of 103 with a carry of 3 becomes 106, is stored as 104 and leaves a carry of 2.
      const int keep = (255 << ((c & 1) != 0 ? shift : shift + 1)) & 255;
      block[10 * r + c] = static_cast<uint8_t>(v & keep);
      carry = v & ~keep & 255;
    }
  }
}

void C_PostfilterDitheringHor(uint8_t* y0, uint8_t* y1, uint8_t* y2, uint8_t* y3, int level) {
  // Levels up to 1 map to index 0, level 2 to 1, and 3 or more to 2.
  const int index = level < 1 ? 0 : std::min(level - 1, 2);
  for (uint8_t* b : {y0, y1, y2, y3}) C_Block10x10DitheringHor(b, index);
}
