// Search windows with replicated borders (vertical-lag buffers), window
// fetches, the half-sample grid, six-tap prediction and the 8x8 searches of
// the older search tools (see search_window_kernels.h).
#include "motion/search_window_kernels.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "motion/block_error_kernels.h"
#include "motion/block_transfer_kernels.h"
#include "motion/edge_filter_kernels.h"
#include "motion/motion_search_kernels.h"
#include "motion/pixel_tables.h"

// Builds bordered search windows from a plane and finds the best 8x8 match in a 56-wide window, in
// stages. The integer searches scan a half-size copy of the window, then test the winner and its
// eight neighbours at full size. The refinements interpolate a grid around that position and try
// the eight half-sample neighbours, after which positions count half samples. FindMVector and
// FindMVectorB chain the two stages. These two offset tables drive both neighbour scans, and their
// order decides ties. The six-tap functions stand apart from the searches.
const int32_t xx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
const int32_t yy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

namespace {

constexpr int kWindow = 56;
constexpr int kLastPosition = 47;
constexpr int kCentre = 24;

// The table is indexed only from 0 to 1151, for v from -512 to 639. Values beyond that are
// answered directly, so no v can index outside this range.
inline uint8_t ClipByte(int v) { return v < -512 ? 0 : v > 639 ? 255 : CLIP_BYTE[512 + v]; }

// Vertical-lag buffer of a window width (32 or 56) with margin samples of
// border (12 or 24): rows of margin copies of the row's first sample, then
// plane columns from `first` on (copies of the last sample past the edge).
void FillLagRow(uint8_t* out, const uint8_t* row, int stride, int first, int count) {
  // The clamp repeats the last sample once first + i passes the plane's right edge, and the first
  // sample for negative columns.
  for (int i = 0; i < count; ++i) out[i] = row[std::clamp(first + i, 0, stride - 1)];
}

// Copies whole rows, side borders included, so the corners are filled too. The rows in between
// must therefore be complete before this runs. The buffer has to hold rows + 2 x margin rows.
void RepeatBorderRows(uint8_t* lag, int width, int margin, int rows) {
  const uint8_t* top = lag + static_cast<size_t>(margin) * width;
  const uint8_t* bottom = lag + static_cast<size_t>(margin + rows - 1) * width;
  for (int i = 0; i < margin; ++i) {
    std::memcpy(lag + static_cast<size_t>(i) * width, top, static_cast<size_t>(width));
    std::memcpy(lag + static_cast<size_t>(margin + rows + i) * width, bottom, static_cast<size_t>(width));
  }
}

// Plane column 0 lands at lag column margin, so a 56-wide window with margin 24 shows plane
// columns 0 to 31 after its left border. An empty plane leaves the buffer untouched.
void FillLag(const uint8_t* plane, uint8_t* lag, int stride, int rows, int width, int margin) {
  if (rows <= 0 || stride <= 0) return;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = plane + static_cast<size_t>(r) * stride;
    uint8_t* out = lag + static_cast<size_t>(margin + r) * width;
    std::memset(out, row[0], static_cast<size_t>(margin));
    FillLagRow(out + margin, row, stride, 0, width - margin);
  }
  RepeatBorderRows(lag, width, margin, rows);
}

// Slides the window 8 columns to the right and fetches only the 8 that enter. The buffer must hold
// the window for index - 1, with FillLag giving index 0. With width 56 and margin 24, index 1
// starts at plane column 8 + 56 - 24 - 8 = 32, just after the last column FillLag wrote.
void NextLag(int index, const uint8_t* plane, uint8_t* lag, int stride, int rows, int width, int margin) {
  if (rows <= 0 || stride <= 0) return;
  for (int r = 0; r < rows; ++r) {
    uint8_t* out = lag + static_cast<size_t>(margin + r) * width;
    // Source and destination overlap within the row, which memcpy does not allow.
    std::memmove(out, out + 8, static_cast<size_t>(width - 8));
    FillLagRow(out + width - 8, plane + static_cast<size_t>(r) * stride, stride, 8 * index + width - margin - 8, 8);
  }
  // The border rows still show the previous position, so they are copied again from the shifted
  // rows.
  RepeatBorderRows(lag, width, margin, rows);
}

// 2x2 means ((sum + 1) >> 2) of an 8x8 block into a 4x4 one.
void Subsample8x8(const uint8_t* b, uint8_t* out) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const uint8_t* s = b + 16 * r + 2 * c;
      // Adding 1 rather than 2 rounds an exact half down: a sum of 6 gives 1, a sum of 7 gives 2.
      out[4 * r + c] = static_cast<uint8_t>((s[0] + s[1] + s[8] + s[9] + 1) >> 2);
    }
  }
}

// 2x2 means of the 56x56 window into 28x28.
void SubsampleWindow(const uint8_t* w, uint8_t* out) {
  for (int r = 0; r < 28; ++r) {
    for (int c = 0; c < 28; ++c) {
      const uint8_t* s = w + 2 * r * kWindow + 2 * c;
      out[28 * r + c] = static_cast<uint8_t>((s[0] + s[1] + s[kWindow] + s[kWindow + 1] + 1) >> 2);
    }
  }
}

// j is the column and i the row in the 28-wide coarse window; one step there equals two samples of
// the full window.
int CoarseError(const uint8_t* small, const uint8_t* coarse, int j, int i) {
  int sum = 0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) sum += std::abs(small[4 * r + c] - coarse[28 * (i + r) + j + c]);
  }
  return sum;
}

// The candidate is first averaged with the second prediction, halves rounding up, and that average
// is compared with the target.
int CoarseErrorB(const uint8_t* target, const uint8_t* second, const uint8_t* coarse, int j, int i) {
  int sum = 0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      sum += std::abs(((coarse[28 * (i + r) + j + c] + second[4 * r + c] + 1) >> 1) - target[4 * r + c]);
    }
  }
  return sum;
}

// The eight neighbours of a fixed centre: each is taken when strictly
// better than the best so far.
template <typename Error>
int Neighbours(int cx, int cy, int best, int* x, int* y, Error error) {
  *x = cx;
  *y = cy;
  for (int k = 0; k < 8; ++k) {
    // Offsets are added to the original centre, not to the best position so far, so the scan never
    // wanders further than one sample.
    const int nx = cx + xx[k], ny = cy + yy[k];
    // Position 47 is the last one tried: its block ends at sample 54, inside the 56-wide window.
    if (nx < 0 || nx > kLastPosition || ny < 0 || ny > kLastPosition) continue;
    const int e = error(nx, ny);
    if (e < best) {
      best = e;
      *x = nx;
      *y = ny;
    }
  }
  return best;
}

// Six-tap half value between positions -1 and 0 along step.
inline int SixTap(const uint8_t* p, ptrdiff_t step) {
  // The weights add up to 32, hence the rounding 16 and the shift by 5. Three samples of 0
  // followed by three of 255 give (4080 + 16) >> 5 = 128. The negative weights let the result run
  // from -80 to 335, so it needs clipping.
  const int t = p[-3 * step] - 5 * p[-2 * step] + 20 * p[-step] + 20 * p[0] - 5 * p[step] + p[2 * step];
  return ClipByte((t + 16) >> 5);
}

// Averages eight values around the diagonal point: the four surrounding samples and the six-tap
// half values on the top, bottom, left and right sides of their square. Those half values are
// already clipped to bytes when they are added.
inline int DiagonalSixTap(const uint8_t* p, int stride) {
  const int s = p[-stride - 1] + p[-stride] + p[-1] + p[0];
  return ClipByte((s + SixTap(p - stride, 1) + SixTap(p, 1) + SixTap(p - 1, stride) + SixTap(p, stride) + 4) >> 3);
}

// value receives a pointer to the reference sample at the rounded-up position and reads the
// neighbours it needs from there.
template <typename Value>
void Store6(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride, Value value) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) dst[r * dstStride + c] = static_cast<uint8_t>(value(ref + r * refStride + c));
  }
}

// Walks the block exactly as Store6 does, so with the same value rule it yields the error of the
// prediction that Store6 would write, without a buffer.
template <typename Value>
int Error6(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, Value value) {
  int sum = 0;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) sum += std::abs(target[r * targetStride + c] - value(ref + r * refStride + c));
  }
  return sum;
}

// The refinement around (x, y): clamp, build the grid, try the eight
// half-sample neighbours.
template <typename GridError>
int Refine(const uint8_t* window, int* x, int* y, int best, bool earlyStop, GridError error) {
  *x = std::clamp(*x, 1, kLastPosition - 1);
  *y = std::clamp(*y, 1, kLastPosition - 1);
  // Building the grid reads from one sample before the position to eight after it. The clamp above
  // keeps this inside the window: 1 - 1 = 0 and 46 + 8 = 54.
  alignas(16) uint8_t grid[17 * 17];
  GetInterpolated17x17(window + *x + kWindow * *y, grid, kWindow);
  // The offset is kept apart from *x and *y because each pass still computes its candidate from
  // the unchanged centre. It stays 0 when no neighbour is better. A centre of 24 with offset -1
  // becomes 47, which is position 23.5.
  int bx = 0, by = 0;
  for (int k = 0; k < 8; ++k) {
    const int hx = 2 * *x + xx[k], hy = 2 * *y + yy[k];
    if (hx < 0 || hx > 95 || hy < 0 || hy > 95) continue;
    const int e = error(grid, xx[k], yy[k]);
    if (e < best) {
      best = e;
      bx = xx[k];
      by = yy[k];
      // With earlyStop the first improvement below 10 ends the scan, even if a later neighbour
      // would be better still.
      if (earlyStop && e < 10) break;
    }
  }
  *x = 2 * *x + bx;
  *y = 2 * *y + by;
  return best;
}

}  // namespace

// ---------------------------------------------------------------------------
// Windows and the half-sample grid.
// ---------------------------------------------------------------------------

void C_FillVerticalLag(const uint8_t* plane, uint8_t* lag, int stride, int rows) {
  // The margins centre an 8-wide block: 12 + 8 + 12 = 32 here, and 24 + 8 + 24 = 56 in the larger
  // window.
  FillLag(plane, lag, stride, rows, 32, 12);
}
void C_FillVerticalLag56x56(const uint8_t* plane, uint8_t* lag, int stride, int rows) {
  FillLag(plane, lag, stride, rows, 56, 24);
}
void C_NextVerticalLag(int index, const uint8_t* plane, uint8_t* lag, int stride, int rows) {
  NextLag(index, plane, lag, stride, rows, 32, 12);
}
void C_NextVerticalLag56x56(int index, const uint8_t* plane, uint8_t* lag, int stride, int rows) {
  NextLag(index, plane, lag, stride, rows, 56, 24);
}

// The output is packed in rows of 8. x may be at most 24, or the copy runs on into the next window
// row.
void C_Get8x8From32x32BlockNew(const uint8_t* window, uint8_t* out, int x, int y) {
  for (int r = 0; r < 8; ++r) std::memcpy(out + 8 * r, window + (y + r) * 32 + x, 8);
}

void C_Get8x8From56x56BlockNew(const uint8_t* window, uint8_t* out, int x, int y) {
  for (int r = 0; r < 8; ++r) std::memcpy(out + 8 * r, window + (y + r) * kWindow + x, 8);
}

// Entry (1 + 2r, 1 + 2c) holds whole sample (r, c). Even columns hold the half value to its left,
// even rows the one above, and entries even in both the diagonal. The source must be readable from
// row and column -1 to 8.
void C_GetInterpolated17x17(const uint8_t* p, uint8_t* grid, int stride) {
  auto at = [p, stride](int y, int x) { return static_cast<int>(p[static_cast<ptrdiff_t>(y) * stride + x]); };
  auto half = [&](int y, int x) { return (at(y, x - 1) + at(y, x) + 1) >> 1; };  // between x - 1 and x
  for (int i = 0; i < 17; ++i) {
    for (int j = 0; j < 17; ++j) {
      const int k = i / 2, m = j / 2;
      int v;
      if (i % 2 == 1) {
        v = j % 2 == 1 ? at(k, m) : half(k, m);
      } else {
        // The diagonal rounds twice. With 0, 1 above and 0, 0 below, the horizontal halves are 1
        // and 0 and the result is 1, where a single rounded mean of the four samples would be 0.
        // Changing this would alter the errors measured on the grid.
        v = j % 2 == 1 ? (at(k - 1, m) + at(k, m) + 1) >> 1 : (half(k - 1, m) + half(k, m) + 1) >> 1;
      }
      grid[17 * i + j] = static_cast<uint8_t>(v);
    }
  }
}

// ---------------------------------------------------------------------------
// Six-tap prediction.
// ---------------------------------------------------------------------------

void C_GetInter8x8_x6(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride) {
  // Columns -3 to 9 of the reference must be readable, as the filter reaches three samples back
  // and two forward.
  Store6(reference, destination, referenceStride, destinationStride, [](const uint8_t* p) { return SixTap(p, 1); });
}
void C_GetInter8x8_y6(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride) {
  // The same filter stepping by rows, so rows -3 to 9 must be readable.
  Store6(reference, destination, referenceStride, destinationStride,
         [referenceStride](const uint8_t* p) { return SixTap(p, referenceStride); });
}
void C_GetInter8x8_x_y6(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride) {
  // Filters along both axes, so it needs both margins.
  Store6(reference, destination, referenceStride, destinationStride,
         [referenceStride](const uint8_t* p) { return DiagonalSixTap(p, referenceStride); });
}
int C_GetInter8x8_x_E6(const uint8_t* reference, const uint8_t* target, int referenceStride, int targetStride) {
  return Error6(reference, target, referenceStride, targetStride, [](const uint8_t* p) { return SixTap(p, 1); });
}
int C_GetInter8x8_y_E6(const uint8_t* reference, const uint8_t* target, int referenceStride, int targetStride) {
  return Error6(reference, target, referenceStride, targetStride,
                [referenceStride](const uint8_t* p) { return SixTap(p, referenceStride); });
}
int C_GetInter8x8_x_y_E6(const uint8_t* reference, const uint8_t* target, int referenceStride, int targetStride) {
  return Error6(reference, target, referenceStride, targetStride,
                [referenceStride](const uint8_t* p) { return DiagonalSixTap(p, referenceStride); });
}

// ---------------------------------------------------------------------------
// Searches.
// ---------------------------------------------------------------------------

int C_FindMVector8x8(const uint8_t* block, const uint8_t* window, int* x, int* y) {
  const int e0 = Get8x8in56x56Error(block, window + kCentre * kWindow + kCentre);
  // A centre match this close is taken at once, without the coarse search or the neighbours.
  if (e0 < 15) {
    *x = *y = kCentre;
    return e0;
  }
  uint8_t coarse[28 * 28], small[16];
  SubsampleWindow(window, coarse);
  Subsample8x8(block, small);
  int best = INT_MAX, bj = 0, bi = 0;
  // The break below leaves only the inner loop; the test on best here ends the outer one. The scan
  // thus stops at the first coarse error under 16, an average below 1 per coarse sample.
  for (int i = 0; i < 24 && best >= 16; ++i) {
    for (int j = 0; j < 24; ++j) {
      const int e = CoarseError(small, coarse, j, i);
      if (e < best) {
        best = e;
        bj = j;
        bi = i;
        if (best < 16) break;
      }
    }
  }
  int cx = std::min(2 * bj, kLastPosition), cy = std::min(2 * bi, kLastPosition);
  const int e1 = Get8x8in56x56Error(block, window + cy * kWindow + cx);
  int e = e1;
  // The centre is preferred unless the coarse winner is at least 5 better: with e1 = 100, an e0 of
  // 104 keeps the centre and 105 does not.
  if (e0 < e1 + 5) {
    cx = cy = kCentre;
    e = e0;
  }
  // Coarse positions map to even coordinates only, so this step is what reaches the odd ones next
  // to the chosen centre.
  return Neighbours(cx, cy, e, x, y,
                    [&](int nx, int ny) { return Get8x8in56x56Error(block, window + ny * kWindow + nx); });
}

// Unlike C_FindMVector8x8, this scans all 576 coarse positions and gives the window centre no
// preference or early exit.
int C_FindMVector8x8B(const uint8_t* target, const uint8_t* window, const uint8_t* second, int* x, int* y) {
  uint8_t coarse[28 * 28], t[16], s[16];
  SubsampleChannel(window, coarse, kWindow, kWindow);
  Subsample8x8(target, t);
  Subsample8x8(second, s);
  int best = INT_MAX, bj = 0, bi = 0;
  for (int i = 0; i < 24; ++i) {
    for (int j = 0; j < 24; ++j) {
      const int e = CoarseErrorB(t, s, coarse, j, i);
      if (e < best) {
        best = e;
        bj = j;
        bi = i;
      }
    }
  }
  const int cx = std::min(2 * bj, kLastPosition), cy = std::min(2 * bi, kLastPosition);
  auto error = [&](int nx, int ny) { return Get8x8in56x56ErrorB(target, window + ny * kWindow + nx, second); };
  // The centre is scored again at full size because coarse errors cover only 16 averaged samples
  // and cannot be compared with 8x8 errors.
  return Neighbours(cx, cy, error(cx, cy), x, y, error);
}

// best has to be an 8x8 error for the incoming position, since the grid errors are compared with
// it directly. The position comes in as whole samples and leaves as half samples.
int FindMVector8x8Ex(const uint8_t* block, const uint8_t* window, int* x, int* y, int best) {
  return Refine(window, x, y, best, true,
                [block](const uint8_t* grid, int dx, int dy) { return Get17x17in8x8Error(grid, block, dx, dy); });
}

// Tries all eight neighbours, with no early stop.
int FindMVector8x8ExB(const uint8_t* target, const uint8_t* window, const uint8_t* second, int* x, int* y, int best) {
  return Refine(window, x, y, best, false, [target, second](const uint8_t* grid, int dx, int dy) {
    return Get17x17in8x8ErrorB(grid, target, second, dx, dy);
  });
}

int FindMVector(const uint8_t* block, const uint8_t* window, int* x, int* y) {
  const int e = FindMVector8x8(block, window, x, y);
  // A match this good skips the refinement, but the position is still doubled so that both paths
  // return half samples. It is not clamped here, so position 47 yields 94, while the refinement
  // ends at 93 at most.
  if (e <= 10) {
    *x *= 2;
    *y *= 2;
    return e;
  }
  return FindMVector8x8Ex(block, window, x, y, e);
}

// Always refines, however small the integer error is.
int FindMVectorB(const uint8_t* target, const uint8_t* window, const uint8_t* second, int* x, int* y) {
  const int e = FindMVector8x8B(target, window, second, x, y);
  return FindMVector8x8ExB(target, window, second, x, y, e);
}

// Picks a winner in each pair, then compares the two. For 5, 3, 3, 9 the pairs give index 1 and
// index 2, both with value 3, and the <= returns 1.
int GetMinNumber(int a, int b, int c, int d) {
  const int i1 = b < a ? 1 : 0;
  const int m1 = i1 == 0 ? a : b;
  const int i2 = d < c ? 3 : 2;
  const int m2 = i2 == 2 ? c : d;
  return m1 <= m2 ? i1 : i2;
}
