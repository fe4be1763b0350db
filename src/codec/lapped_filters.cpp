/*
 * Softens noise in an 8-bit plane by cutting it into overlapping 8x8 windows, transforming each,
 * shrinking all coefficients but the first by a smooth gain and transforming back. The two
 * Hadamard filters share ShrinkHadamard; the HLBT filter uses the 2-D transforms, which run the
 * 1-D ones over rows and columns. Results gather in arena buffers and reach the plane only after
 * the last window, so each window reads unfiltered samples. CLIP_BYTE must be filled before a
 * filter runs, since the final values are read through it.
 */
#include "codec/lapped_filters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "codec/codec_instance.h"
#include "motion/noise_prefilter.h"
#include "motion/pixel_tables.h"

const int32_t Hadamard[64] = {
    1, 1,  1,  1,  1,  1,  1,  1,   //
    1, -1, 1,  -1, 1,  -1, 1,  -1,  //
    1, 1,  -1, -1, 1,  1,  -1, -1,  //
    1, -1, -1, 1,  1,  -1, -1, 1,   //
    1, 1,  1,  1,  -1, -1, -1, -1,  //
    1, -1, 1,  -1, -1, 1,  -1, 1,   //
    1, 1,  -1, -1, -1, -1, 1,  1,   //
    1, -1, -1, 1,  -1, 1,  1,  -1,
};
const int32_t HadamarIndex[8] = {0, 4, 6, 2, 1, 3, 5, 7};
const int16_t HadamarWeigth[8] = {1, 3, 5, 5, 8, 8, 8, 8};
const int32_t Cross8x8[64] = {
    1, 2, 3, 4,  4,  3,  2, 1,  //
    2, 4, 6, 8,  8,  6,  4, 2,  //
    3, 6, 9, 12, 12, 9,  6, 3,  //
    4, 8, 12, 16, 16, 12, 8, 4,  //
    4, 8, 12, 16, 16, 12, 8, 4,  //
    3, 6, 9, 12, 12, 9,  6, 3,  //
    2, 4, 6, 8,  8,  6,  4, 2,  //
    1, 2, 3, 4,  4,  3,  2, 1,
};
const int16_t HLBTWeigth[8] = {1, 2, 3, 4, 5, 6, 7, 8};

namespace {

// Table entries from 1152 up hold 0, so looking up 640 directly would turn a bright sample black;
// the guards keep the index 512 + v within 0..1151.
inline uint8_t ClipByte(int v) { return v < -512 ? 0 : v > 639 ? 255 : CLIP_BYTE[512 + v]; }
inline int RoundAway(float v) { return static_cast<int>(v < 0 ? v - 0.5f : v + 0.5f); }
inline int16_t Round16(float v) { return static_cast<int16_t>(RoundAway(v)); }

// A block of the instance's arena for the length of one call.
class ArenaBlock {
 public:
  // A null instance, a null arena or a size outside 1..2^30 - 1 gives a null block, so callers
  // need only test the pointer from as().
  ArenaBlock(_CodecInstanceStruct* instance, long long bytes)
      : arena_(instance != nullptr ? instance->arena : nullptr),
        block_(arena_ != nullptr && bytes > 0 && bytes < (1LL << 30) ? CodecAlloc(arena_, static_cast<int>(bytes))
                                                                   : nullptr) {}
  ~ArenaBlock() { CodecFree(arena_, block_); }
  ArenaBlock(const ArenaBlock&) = delete;
  ArenaBlock& operator=(const ArenaBlock&) = delete;
  template <typename T>
  T* as() const {
    return static_cast<T*>(block_);
  }

 private:
  CodecMemoryArena* arena_;
  void* block_;
};

// Window of 8x8 samples around (c, r) with the given offset, coordinates
// clamped into the plane.
void ClampedPositions(int c, int r, int before, int width, int height, int* xs, int* ys) {
  for (int t = 0; t < 8; ++t) {
    // At an edge the border sample repeats: c = 0 with before = 1 gives columns 0, 0, 1, 2, 3, 4,
    // 5, 6, so several window cells can map to one plane sample.
    xs[t] = std::clamp(c - before + t, 0, width - 1);
    ys[t] = std::clamp(r - before + t, 0, height - 1);
  }
}

// Weighted spread of a window around its plain mean (double precision).
template <typename W>
double Spread(const int16_t* p, const W* w) {
  // Equal samples give a mean without rounding error, so a flat window returns exactly 0, the
  // value the callers test for.
  double m = 0;
  for (int k = 0; k < 64; ++k) m += p[k];
  m /= 64;
  double num = 0, den = 0;
  for (int k = 0; k < 64; ++k) {
    num += w[k] * (m - p[k]) * (m - p[k]);
    den += w[k];
  }
  return std::sqrt(num / den);
}

// Hadamard-domain shrink of one window in place.
template <typename W>
void ShrinkHadamard(int16_t* p, float T, bool adaptive, const W* activityWeights) {
  alignas(16) int16_t c[64], work[64];
  const double s = adaptive ? Spread(p, activityWeights) : 1.0;
  PerformHadamardBlock(p, c, work);
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      // The first coefficient is the sum of the 64 samples; leaving it alone keeps the window's
      // average brightness.
      if (u == 0 && v == 0) continue;
      if (adaptive && s == 0) {
        c[8 * v + u] = 0;  // a flat window has no detail to keep
        continue;
      }
      // The gain is 1 / (t * t + 1), so heavier weights shrink more and a larger T shrinks less.
      // For u = v = 1 the index is 4 and the weight 8: T = 200 gives t = 64 / 200 = 0.32 and a
      // gain of about 0.907.
      float t = static_cast<float>(HadamarWeigth[HadamarIndex[u]] * HadamarWeigth[HadamarIndex[v]]) / T;
      // Dividing by the spread spares busy windows: with T = 30, s = 8 turns t = 2.13 into 0.27, a
      // gain of about 0.93 instead of 0.18.
      if (adaptive) t = static_cast<float>(t / s);
      c[8 * v + u] = Round16(c[8 * v + u] * (1.0f / (t * t + 1.0f)));
    }
  }
  PerformIHadamardBlock(c, p, work);
}

void LoadWindow(const uint8_t* plane, int width, const int* xs, const int* ys, int16_t* p) {
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) p[8 * i + j] = plane[static_cast<size_t>(ys[i]) * width + xs[j]];
  }
}

// The boundary stage of the HLBT on four values.
void BoundaryForward(const float* A, float* c) {
  // Sums and differences of mirrored pairs give an even part (c[0], c[2]) and an odd part (c[1],
  // c[3]). A symmetric group has a zero odd part, which the 1-D transforms rely on at both ends.
  const float s0 = A[0] + A[3], d0 = A[0] - A[3], s1 = A[1] + A[2], d1 = A[1] - A[2];
  c[0] = (s0 + s1) * 0.5f;
  c[1] = (0.6532815f * d0 + 0.27059805f * d1) * 1.4142135f;
  c[2] = (s0 - s1) * 0.5f;
  c[3] = 0.27059805f * d0 - 0.6532815f * d1;
}

void BoundaryInverse(const float* c, float* A) {
  const float e = (c[0] + c[2]) * 0.5f, f = (c[0] - c[2]) * 0.5f;
  // 0.70710677 cancels the forward 1.4142135, and the squares of the other two constants sum to
  // 0.5, so t3 is d0 / 2 and t1 is d1 / 2.
  const float t1 = 0.70710677f * 0.27059805f * c[1] - 0.6532815f * c[3];
  const float t3 = 0.70710677f * 0.6532815f * c[1] + 0.27059805f * c[3];
  A[0] = e + t3;
  A[1] = f + t1;
  A[2] = f - t1;
  A[3] = e - t3;
}

}  // namespace

// Rows go into work and columns are then taken from it, so work must overlap neither other block.
// Byte samples stay within int16_t: at most 8 * 255 = 2040 after the first pass and 16320 after
// the second.
void PerformHadamardBlock(const int16_t* samples, int16_t* coefficients, int16_t* work) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      int32_t v = 0;
      for (int k = 0; k < 8; ++k) v += samples[8 * r + k] * Hadamard[8 * k + c];
      work[8 * r + c] = static_cast<int16_t>(v);
    }
  }
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      int32_t v = 0;
      for (int k = 0; k < 8; ++k) v += Hadamard[8 * r + k] * work[8 * k + c];
      coefficients[8 * r + c] = static_cast<int16_t>(v);
    }
  }
}

void PerformIHadamardBlock(const int16_t* coefficients, int16_t* samples, int16_t* work) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      int32_t v = 0;
      for (int k = 0; k < 8; ++k) v += Hadamard[8 * r + k] * coefficients[8 * k + c];
      work[8 * r + c] = static_cast<int16_t>(v);
    }
  }
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      int32_t v = 0;
      for (int k = 0; k < 8; ++k) v += work[8 * r + k] * Hadamard[8 * k + c];
      // The matrix is symmetric and its square is 8 times the identity, so the two passes leave 64
      // times the sample; dividing once at the end keeps the rounding to one step.
      samples[8 * r + c] = Round16(static_cast<float>(v) / 64.0f);
    }
  }
}

// Windows start at c - 1 and step by 6, so neighbours share two columns or rows, and the later
// window overwrites the shared samples without blending: columns 5 and 6 come from the window at c
// = 6.
void FilterCrossBorderLHadamard(_CodecInstanceStruct* instance, uint8_t* plane, int height, int width, int strength,
                                int adaptive) {
  if (plane == nullptr || height <= 0 || width <= 0) return;
  ArenaBlock values(instance, 2LL * height * width);
  int16_t* out = values.as<int16_t>();
  if (out == nullptr) return;
  const float T = static_cast<float>((adaptive != 0 ? 300.0 : 12000.0) / (strength + 1));
  for (int r = 0; r < height; r += 6) {
    for (int c = 0; c < width; c += 6) {
      int xs[8], ys[8];
      ClampedPositions(c, r, 1, width, height, xs, ys);
      alignas(16) int16_t p[64];
      LoadWindow(plane, width, xs, ys, p);
      ShrinkHadamard(p, T, adaptive != 0, CrossBorder8x8);
      for (int i = 0; i < 8; ++i) {
        // The windows together reach every sample, which is why out needs no clearing beforehand.
        for (int j = 0; j < 8; ++j) out[static_cast<size_t>(ys[i]) * width + xs[j]] = p[8 * i + j];
      }
    }
  }
  for (size_t i = 0; i < static_cast<size_t>(height) * width; ++i) plane[i] = ClipByte(out[i]);
}

// Steps of 4 put an inner sample in two windows per direction, four in all; their results are
// averaged with the Cross8x8 weights, which favour the window centre.
void FilterCrossLHadamard(_CodecInstanceStruct* instance, uint8_t* plane, int height, int width, int strength,
                          int adaptive) {
  if (plane == nullptr || height <= 0 || width <= 0) return;
  const size_t n = static_cast<size_t>(height) * width;
  ArenaBlock valueBlock(instance, 4LL * static_cast<long long>(n));
  ArenaBlock weightBlock(instance, 4LL * static_cast<long long>(n));
  int32_t* value = valueBlock.as<int32_t>();
  int32_t* weight = weightBlock.as<int32_t>();
  if (value == nullptr || weight == nullptr) return;
  std::memset(value, 0, n * sizeof(int32_t));
  std::memset(weight, 0, n * sizeof(int32_t));
  const float T = static_cast<float>((adaptive != 0 ? 300.0 : 12000.0) / (strength + 1));
  for (int r = 0; r < height; r += 4) {
    for (int c = 0; c < width; c += 4) {
      int xs[8], ys[8];
      ClampedPositions(c, r, 2, width, height, xs, ys);
      alignas(16) int16_t p[64];
      LoadWindow(plane, width, xs, ys, p);
      ShrinkHadamard(p, T, adaptive != 0, Cross8x8);
      for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
          const size_t at = static_cast<size_t>(ys[i]) * width + xs[j];
          value[at] += p[8 * i + j] * Cross8x8[8 * i + j];
          weight[at] += Cross8x8[8 * i + j];
        }
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    // Rounded weighted mean in integers: value 1010 and weight 30 give (30 + 2020) / 2 = 1025,
    // then 1025 / 30 = 34 for 33.67. The test avoids a division by zero.
    if (weight[i] != 0) plane[i] = ClipByte(((weight[i] + 2 * value[i]) / 2) / weight[i]);
  }
}

// Mirrors two values at each end, transforms groups of four that straddle the four-sample blocks,
// then combines neighbouring groups block by block. A constant vector of 100 yields 283 at the
// start of each eight and 0 elsewhere. With n below 8, x stays unchanged; otherwise n must be a
// multiple of 8, as the last loop works in eights.
void hlbtvec_msk(int16_t* x, int n, float* A, float* B) {
  if (n < 8) return;
  A[0] = x[1];
  A[1] = x[0];
  for (int i = 0; i < n; ++i) A[2 + i] = x[i];
  A[n + 2] = x[n - 1];
  A[n + 3] = x[n - 2];
  const int groups = n / 4 + 1;
  // Boundary stage in place on the groups of A, then the regrouping into B.
  for (int k = 0; k < groups; ++k) {
    float c[4];
    BoundaryForward(A + 4 * k, c);
    std::memcpy(A + 4 * k, c, sizeof c);
  }
  // The end groups are symmetric (x[1], x[0], x[0], x[1]), so their c[1] and c[3] are 0 and two
  // values suffice: 2 + 4 * (n / 4 - 1) + 2 = n values in B.
  B[0] = A[0];
  B[1] = A[2];
  int at = 2;
  for (int k = 1; k < groups - 1; ++k) {
    const float* c = A + 4 * k;
    B[at++] = c[0] + c[1];
    B[at++] = c[2] + c[3];
    B[at++] = c[0] - c[1];
    B[at++] = c[2] - c[3];
  }
  B[at++] = A[4 * (groups - 1)];
  B[at++] = A[4 * (groups - 1) + 2];
  for (int b = 0; b < n; b += 4) {
    float* q = B + b;
    const float p0 = q[0] + q[2], p1 = q[1] + q[3], p2 = q[0] - q[2], p3 = q[1] - q[3];
    q[0] = p0;
    q[1] = 0.955793f * p2 - 0.29404032f * p3;
    q[2] = p1;
    q[3] = 0.955793f * p3 + 0.29404032f * p2;
  }
  for (int b = 0; b < n; b += 8) {
    const float* u = B + b;
    const float* w = B + b + 4;
    int16_t* y = x + b;
    y[0] = Round16((u[0] + w[0]) * 0.35355338f);
    y[1] = Round16((u[0] - w[0]) * 0.35355338f);
    y[2] = Round16(u[1] / 2);
    y[4] = Round16(u[2] / 2);
    y[6] = Round16(u[3] / 2);
    y[3] = Round16(w[1] / 2);
    y[5] = Round16(w[2] / 2);
    y[7] = Round16(w[3] / 2);
  }
}

void ihlbtvec_msk(int16_t* x, int n, float* A, float* B) {
  if (n < 8) return;
  for (int b = 0; b < n; b += 8) {
    const int16_t* y = x + b;
    float* u = B + b;
    float* w = B + b + 4;
    // These factors give a quarter of the forward values; the butterflies below double that,
    // leaving B at half its forward size.
    u[0] = (y[0] + y[1]) * 0.35355338f;
    w[0] = (y[0] - y[1]) * 0.35355338f;
    u[1] = y[2] / 2.0f;
    u[2] = y[4] / 2.0f;
    u[3] = y[6] / 2.0f;
    w[1] = y[3] / 2.0f;
    w[2] = y[5] / 2.0f;
    w[3] = y[7] / 2.0f;
  }
  for (int b = 0; b < n; b += 4) {
    float* q = B + b;
    // The transposed rotation, then the butterflies again.
    const float a0 = q[0], a1 = q[2], a2 = 0.955793f * q[1] + 0.29404032f * q[3],
                a3 = 0.955793f * q[3] - 0.29404032f * q[1];
    q[0] = a0 + a2;
    q[1] = a1 + a3;
    q[2] = a0 - a2;
    q[3] = a1 - a3;
  }
  const int groups = n / 4 + 1;
  float c[4];
  // Doubling makes up for the halved B; inner groups get the same factor by adding or subtracting
  // two halves. The odd coefficients are 0 because the forward pass mirrored the ends.
  c[0] = 2 * B[0];
  c[1] = 0;
  c[2] = 2 * B[1];
  c[3] = 0;
  BoundaryInverse(c, A);
  for (int k = 1; k < groups - 1; ++k) {
    c[0] = B[4 * k - 2] + B[4 * k];
    c[1] = B[4 * k - 2] - B[4 * k];
    c[2] = B[4 * k - 1] + B[4 * k + 1];
    c[3] = B[4 * k - 1] - B[4 * k + 1];
    BoundaryInverse(c, A + 4 * k);
  }
  c[0] = 2 * B[n - 2];
  c[1] = 0;
  c[2] = 2 * B[n - 1];
  c[3] = 0;
  BoundaryInverse(c, A + 4 * (groups - 1));
  for (int i = 0; i < n; ++i) x[i] = Round16(A[2 + i]);
}

int forward_hlbt_msk(_CodecInstanceStruct* instance, const uint8_t* bytes, int16_t* coefficients, int rows,
                     int columns) {
  if (rows < 8 || columns < 8 || rows % 8 != 0 || columns % 8 != 0) return 0;
  const int longest = std::max(rows, columns);
  ArenaBlock column(instance, 2LL * rows);
  ArenaBlock workA(instance, 4LL * longest + 16), workB(instance, 4LL * longest + 16);
  int16_t* col = column.as<int16_t>();
  float* A = workA.as<float>();
  float* B = workB.as<float>();
  if (col == nullptr || A == nullptr || B == nullptr) return 0;
  for (size_t i = 0; i < static_cast<size_t>(rows) * columns; ++i) {
    // Centres and scales the bytes: 0 becomes -1024, 128 becomes 0 and 255 becomes 1016.
    coefficients[i] = static_cast<int16_t>(8 * bytes[i] - 1024);
  }
  for (int r = 0; r < rows; ++r) hlbtvec_msk(coefficients + static_cast<size_t>(r) * columns, columns, A, B);
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) col[r] = coefficients[static_cast<size_t>(r) * columns + c];
    hlbtvec_msk(col, rows, A, B);
    for (int r = 0; r < rows; ++r) coefficients[static_cast<size_t>(r) * columns + c] = col[r];
  }
  return 1;
}

// Undoes the passes in reverse order, columns before rows, and works inside coefficients, which
// end up holding scaled samples. A return of 0 comes before either array is touched.
int inverse_hlbt_msk(_CodecInstanceStruct* instance, int16_t* coefficients, uint8_t* bytes, int rows, int columns) {
  if (rows < 8 || columns < 8 || rows % 8 != 0 || columns % 8 != 0) return 0;
  const int longest = std::max(rows, columns);
  ArenaBlock column(instance, 2LL * rows);
  ArenaBlock workA(instance, 4LL * longest + 32), workB(instance, 4LL * longest + 32);
  int16_t* col = column.as<int16_t>();
  float* A = workA.as<float>();
  float* B = workB.as<float>();
  if (col == nullptr || A == nullptr || B == nullptr) return 0;
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) col[r] = coefficients[static_cast<size_t>(r) * columns + c];
    ihlbtvec_msk(col, rows, A, B);
    for (int r = 0; r < rows; ++r) coefficients[static_cast<size_t>(r) * columns + c] = col[r];
  }
  for (int r = 0; r < rows; ++r) ihlbtvec_msk(coefficients + static_cast<size_t>(r) * columns, columns, A, B);
  for (size_t i = 0; i < static_cast<size_t>(rows) * columns; ++i) {
    const int v = coefficients[i];
    bytes[i] = v >= 1024 ? 255 : static_cast<uint8_t>((std::max(v, -1024) >> 3) + 128);
  }
  return 1;
}

void FilterCrossBorderHLBT(_CodecInstanceStruct* instance, uint8_t* plane, int height, int width, int strength) {
  if (plane == nullptr || height <= 0 || width <= 0) return;
  const size_t n = static_cast<size_t>(height) * width;
  ArenaBlock valueBlock(instance, 4LL * static_cast<long long>(n) + 200);
  ArenaBlock weightBlock(instance, 4LL * static_cast<long long>(n) + 200);
  int32_t* value = valueBlock.as<int32_t>();
  int32_t* weight = weightBlock.as<int32_t>();
  if (value == nullptr || weight == nullptr) return;
  std::memset(value, 0, n * sizeof(int32_t));
  std::memset(weight, 0, n * sizeof(int32_t));
  const float T = 300.0f / static_cast<float>(2 * strength + 1);
  for (int r = 0; r < height; r += 6) {
    for (int c = 0; c < width; c += 6) {
      int xs[8], ys[8];
      ClampedPositions(c, r, 1, width, height, xs, ys);
      uint8_t window[64];
      alignas(16) int16_t p[64];
      for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) window[8 * i + j] = plane[static_cast<size_t>(ys[i]) * width + xs[j]];
      }
      for (int k = 0; k < 64; ++k) p[k] = window[k];
      const float s = static_cast<float>(Spread(p, CrossBorder8x8));
      alignas(16) int16_t coefficients[64];
      // The transforms take arena blocks of their own for each window and may fail midway; the
      // plane has not been written yet, so returning here leaves it unchanged.
      if (forward_hlbt_msk(instance, window, coefficients, 8, 8) == 0) return;
      for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
          if (u == 0 && v == 0) continue;
          if (s == 0) {
            coefficients[8 * v + u] = 0;
            continue;
          }
          // With strength 7, T is 300 / 15 = 20. At a spread of 2, u = v = 1 gives t = 4 / 20 / 2
          // = 0.1 and a gain of 0.99, while u = v = 7 gives 1.6 and about 0.28.
          const float t = static_cast<float>(HLBTWeigth[u] * HLBTWeigth[v]) / T / s;
          coefficients[8 * v + u] = Round16(coefficients[8 * v + u] * (1.0f / (t * t + 1.0f)));
        }
      }
      if (inverse_hlbt_msk(instance, coefficients, window, 8, 8) == 0) return;
      for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
          const size_t at = static_cast<size_t>(ys[i]) * width + xs[j];
          value[at] += window[8 * i + j] * CrossBorder8x8[8 * i + j];
          weight[at] += CrossBorder8x8[8 * i + j];
        }
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (weight[i] != 0) plane[i] = ClipByte(((weight[i] + 2 * value[i]) / 2) / weight[i]);
  }
}
