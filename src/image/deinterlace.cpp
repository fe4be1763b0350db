// De-interlacer family: the portable kernels, the pointers and the init.
#include "image/deinterlace.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "simd/deinterlace_sse2.h"

namespace {

// A skipped de-interlacing is reported once, not for every plane of every
// frame; a successful set-up arms the report again.
std::atomic<bool> skipReported{false};

// Both factors are widened before the product, so it is not computed in int. Callers rule out
// negative sizes first, as the cast would turn them into huge values.
size_t Pixels(int w, int h) { return static_cast<size_t>(w) * static_cast<size_t>(h); }

// True when w x h is a positive size whose work allocation fits in size_t.
bool WorkSizeFits(int w, int h, size_t slack) {
  if (w <= 0 || h <= 0) return false;
  const size_t n = Pixels(w, h);
  // Dividing the limit instead of multiplying n keeps the test itself from overflowing; it holds
  // exactly when 7 * n + slack fits.
  return n <= (SIZE_MAX - slack) / 7;
}

// Frees nothing. The release functions free the memory before they call this, and a record still
// holding memory must be released before it is set up again, or that memory leaks.
void ClearRecord(QvdilWorkData* work) { *work = QvdilWorkData{}; }

// Every pointer set here lies inside one allocation, so none of them may be freed by itself. The
// de-interlacers read their input from currentPlane, which starts out as planeBuffer0.
void LayFields(QvdilWorkData* work, uint8_t* start, int w, int h) {
  const DeinterlaceLayout layout = DeinterlaceLayoutFor(w, h);
  work->planeBuffer0 = start + layout.planeBuffer[0];
  work->planeBuffer1 = start + layout.planeBuffer[1];
  work->planeBuffer2 = start + layout.planeBuffer[2];
  work->currentPlane = work->planeBuffer0;
  work->firstField = start + layout.firstField;
  work->secondField = start + layout.secondField;
  work->combMask = start + layout.combMask;
  work->widenedMask = start + layout.widenedMask;
  work->maskCopy = start + layout.maskCopy;
}

bool RecordReady(const QvdilWorkData* work) {
  if (work != nullptr && work->rawAllocation != nullptr && work->currentPlane != nullptr) return true;
  // exchange returns the old value, so when several threads fail at once just one of them prints.
  if (!skipReported.exchange(true)) PrintLogEcho("De-interlacing skipped: no work memory");
  return false;
}

// Steps shared by both forms: split the fields, detect combing, drop
// isolated detections. Only whole line pairs go to the fields.
void SplitAndDetect(const uint8_t* plane, int w, int h, int t, QvdilWorkData* work) {
  const size_t stride = static_cast<size_t>(w);
  const int fieldRows = h / 2;
  for (int j = 0; j < fieldRows; ++j) {
    std::memcpy(work->firstField + j * stride, plane + (2 * j) * stride, stride);
    std::memcpy(work->secondField + j * stride, plane + (2 * j + 1) * stride, stride);
  }

  uint8_t* mask = work->combMask;
  // Rows 0 and 1 have no line pair to test against: no comb there.
  std::memset(mask, 0, std::min<size_t>(2, static_cast<size_t>(h)) * stride);
  for (int r = 2; r < h; ++r) {
    const uint8_t* a = plane + (r - 2) * stride;
    const uint8_t* m = plane + (r - 1) * stride;
    const uint8_t* b = plane + r * stride;
    uint8_t* out = mask + r * stride;
    for (int x = 0; x < w; ++x) {
      const int lo = std::min(a[x], b[x]);
      const int hi = std::max(a[x], b[x]);
      // The line tested is r - 1, but the mark goes to row r, the lowest of the three lines. With
      // t = 10, neighbours 100 and 110 and a middle of 130, 130 > 120 sets the mark; a middle of
      // 118 does not.
      out[x] = (m[x] < lo - t || m[x] > hi + t) ? 1 : 0;
    }
  }

  // A detection with neither vertical neighbour set is dropped.
  std::memcpy(work->maskCopy, mask, Pixels(w, h));
  const uint8_t* copy = work->maskCopy;
  // Neighbours are read from the copy because the mask changes in place; otherwise a mark dropped
  // in one row would take the support from the row below. The first and last rows keep their
  // marks, having a neighbour on one side only.
  for (int r = 1; r + 1 < h; ++r) {
    uint8_t* row = mask + r * stride;
    for (int x = 0; x < w; ++x) {
      if (row[x] != 0) row[x] = copy[(r - 1) * stride + x] | copy[(r + 1) * stride + x];
    }
  }
}

// The first-field line below second-field row j (line 2j + 2), or null when
// the picture ends before it.
const uint8_t* FirstFieldBelow(const uint8_t* plane, int w, int h, int j, const QvdilWorkData* work) {
  const size_t stride = static_cast<size_t>(w);
  if (j + 1 < h / 2) return work->firstField + (j + 1) * stride;
  if (2 * j + 2 < h) return plane + (2 * j + 2) * stride;
  return nullptr;
}

// Min/max repair of columns [c, end) of line 2j + 1.
void ClampGroup(uint8_t* plane, int w, int h, int j, int c, int end, int t, const QvdilWorkData* work) {
  const size_t stride = static_cast<size_t>(w);
  const uint8_t* above = work->firstField + j * stride;
  const uint8_t* below = FirstFieldBelow(plane, w, h, j, work);
  if (below == nullptr) below = above;  // the last line has only a line above it
  // Input comes from the field copy and output goes to the plane. A pixel within the tolerance is
  // not written and keeps its value: with neighbours 100 and 110 and t = 10, 130 becomes 110 while
  // 118 stays.
  const uint8_t* middle = work->secondField + j * stride;
  uint8_t* out = plane + (2 * j + 1) * stride;
  for (int x = c; x < end; ++x) {
    const int lo = std::min(above[x], below[x]);
    const int hi = std::max(above[x], below[x]);
    if (middle[x] > hi + t) {
      out[x] = static_cast<uint8_t>(hi);
    } else if (middle[x] < lo - t) {
      out[x] = static_cast<uint8_t>(lo);
    }
  }
}

bool MaskSetInGroup(const uint8_t* mask, int w, int h, int row, int c, int end) {
  // A row outside the picture counts as unmarked, so callers may ask for 2j + 2 at the bottom
  // edge. Columns are not checked: the caller keeps [c, end) within the width.
  if (row < 0 || row >= h) return false;
  const uint8_t* m = mask + static_cast<size_t>(row) * w;
  for (int x = c; x < end; ++x) {
    if (m[x] != 0) return true;
  }
  return false;
}

// Widens the mask into the widened mask and smooths into destination.
void WidenAndSmooth(uint8_t* destination, int w, int h, QvdilWorkData* work) {
  const size_t stride = static_cast<size_t>(w);
  const uint8_t* mask = work->combMask;
  uint8_t* wide = work->widenedMask;
  std::memcpy(wide, mask, Pixels(w, h));
  for (int r = 1; r + 1 < h; ++r) {
    for (int x = 1; x + 1 < w; ++x) {
      // Tests the original mask, not the one being widened; otherwise new marks would spread on
      // across the picture. The loop bounds leave out the border, so the 3 x 3 writes stay inside.
      if (mask[r * stride + x] == 0) continue;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (dy != 0 || dx != 0) wide[(r + dy) * stride + x + dx] = 255;
        }
      }
    }
  }
  // Goes through the dispatch pointer, so the portable de-interlacers also use the vector smoother
  // when it is installed. The repaired picture stays in currentPlane, the smoothed one goes to
  // destination.
  smoothImageBy5x5(work->currentPlane, w, h, wide, destination);
}

}  // namespace

// Offsets are in bytes from the start of the work area: three planes, two half-size fields, three
// masks. For 720 x 576, n is 414720, the second field starts at 1451520 and the total is 2905088.
// The extra 2048 bytes leave room for moving the start up to a 1024-byte boundary.
DeinterlaceLayout DeinterlaceLayoutFor(int w, int h) {
  const size_t n = Pixels(std::max(w, 0), std::max(h, 0));
  DeinterlaceLayout layout{};
  layout.planeBuffer[0] = 0;
  layout.planeBuffer[1] = n;
  layout.planeBuffer[2] = 2 * n;
  layout.firstField = 3 * n;
  layout.secondField = 3 * n + n / 2;
  layout.combMask = 4 * n;
  layout.widenedMask = 5 * n;
  layout.maskCopy = 6 * n;
  layout.allocationBytes = 7 * n + 2048;
  return layout;
}

int C_dil_init_minmax(QvdilWorkData* work, int w, int h) {
  if (work == nullptr) return 0;
  // Clearing first means a failed set-up leaves null pointers, which RecordReady rejects and the
  // release function accepts.
  ClearRecord(work);
  void* raw = WorkSizeFits(w, h, 2048) ? std::malloc(DeinterlaceLayoutFor(w, h).allocationBytes) : nullptr;
  if (raw == nullptr) {
    PrintLogEcho("De-interlacer: no work memory for %dx%d, de-interlacing is skipped", w, h);
    return 0;
  }
  const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
  // An address 1000 bytes past a boundary moves up by 24. The outer remainder turns the 1024 of an
  // already aligned address into 0. The unshifted pointer is kept, since free needs it.
  uint8_t* start = static_cast<uint8_t*>(raw) + ((1024 - address % 1024) % 1024);
  work->rawAllocation = raw;
  LayFields(work, start, w, h);
  skipReported.store(false);
  return 1;
}

void C_dil_deinit_minmax(QvdilWorkData* work) {
  if (work == nullptr) return;
  std::free(work->rawAllocation);
  ClearRecord(work);
}

// Repairs currentPlane in place, so the caller's picture there is changed, and writes the smoothed
// result to destination.
void C_dil_minmax(uint8_t* destination, int w, int h, int threshold, QvdilWorkData* work) {
  if (!RecordReady(work) || w <= 0 || h <= 0) return;
  uint8_t* plane = work->currentPlane;
  SplitAndDetect(plane, w, h, threshold, work);
  const int fieldRows = h / 2;
  for (int c = 0; c < w; c += 4) {
    const int end = std::min(c + 4, w);
    for (int j = 0; j < fieldRows; ++j) {
      if (MaskSetInGroup(work->combMask, w, h, 2 * j, c, end) ||
          MaskSetInGroup(work->combMask, w, h, 2 * j + 1, c, end) ||
          MaskSetInGroup(work->combMask, w, h, 2 * j + 2, c, end)) {
        ClampGroup(plane, w, h, j, c, end, threshold, work);
      }
    }
  }
  WidenAndSmooth(destination, w, h, work);
}

void C_smoothImageBy5x5(const uint8_t* source, int w, int h, const uint8_t* mask, uint8_t* destination) {
  if (w <= 0 || h <= 0) return;
  const ptrdiff_t s = w;
  // The full copy lets unmasked pixels, low-contrast spots and the two-pixel border pass through
  // unchanged. Source and destination must not overlap: the sums below need unsmoothed neighbours.
  std::memcpy(destination, source, Pixels(w, h));
  for (int r = 2; r + 2 < h; ++r) {
    for (int x = 2; x + 2 < w; ++x) {
      const ptrdiff_t at = r * s + x;
      if (mask[at] == 0) continue;
      const uint8_t* p = source + at;
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) sum += p[dy * s + dx];
      }
      // Adding 8 rounds the mean up: a sum of 901 gives 101.
      const int mean = (sum + 8) / 9;
      int spread = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) spread += std::abs(p[dy * s + dx] - mean);
      }
      // The spread adds nine absolute differences, so smoothing starts when they average more than
      // 10; flatter areas keep their detail.
      if (spread <= 90) continue;
      // The weights add up to 3 + 8 + 4 - 4 = 11, so a flat area of 100 stays 100. A lone 255 on
      // black becomes (765 + 10) / 11 = 70. The negative outer weights can push the result out of
      // range, hence the clamp.
      const int weighted = 3 * p[0] + 2 * (p[-1] + p[1] + p[-s] + p[s]) + (p[-s - 1] + p[-s + 1] + p[s - 1] + p[s + 1]) -
                           (p[-2] + p[2] + p[-2 * s] + p[2 * s]);
      destination[at] = static_cast<uint8_t>(std::clamp((weighted + 10) / 11, 0, 255));
    }
  }
}

// ---------------------------------------------------------------------------
// Motion-compensated form.
// ---------------------------------------------------------------------------

// The table is kept behind a two-entry header holding its length.
int32_t* C_orderInit(int a, int b, int c, int d) {
  // Builds (dy, dx) pairs for a search range of a x b and a block of c x d, nearest ring first.
  // Ranges 16 and 9 with a 4 x 1 block give limits 6 and 4, and 13 * 9 = 117 pairs, exactly the
  // capacity.
  const long capacity = std::max(1L, static_cast<long>(a - c + 1) * static_cast<long>(b - d + 1));
  if (capacity > (1L << 24)) return nullptr;
  int32_t* base = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (2 + 2 * static_cast<size_t>(capacity))));
  if (base == nullptr) return nullptr;
  int32_t* table = base + 2;
  const int limitX = std::max(0, (a - c) / 2);
  const int limitY = std::max(0, (b - d) / 2);
  long count = 0;
  auto add = [&](int dy, int dx) {
    // Rings grow to the larger limit, so on the shorter axis the offsets beyond its own limit are
    // dropped here.
    if (count >= capacity || std::abs(dx) > limitX || std::abs(dy) > limitY) return;
    table[2 * count] = dy;
    table[2 * count + 1] = dx;
    ++count;
  };
  add(0, 0);
  for (int ring = 1; ring <= std::max(limitX, limitY); ++ring) {
    for (int dx = -ring; dx <= ring; ++dx) add(-ring, dx);           // top, left to right
    for (int dy = -ring + 1; dy <= ring; ++dy) add(dy, ring);        // right, downwards
    for (int dx = ring - 1; dx >= -ring; --dx) add(ring, dx);        // bottom, right to left
    for (int dy = ring - 1; dy >= -ring + 1; --dy) add(dy, -ring);   // left, upwards
  }
  base[0] = static_cast<int32_t>(count);
  base[1] = 0;
  // The result points past the header, so it must be released with C_orderFree, not free.
  return table;
}

int C_orderLength(const int32_t* table) { return table == nullptr ? 0 : table[-2]; }

void C_orderFree(int32_t* table) {
  if (table != nullptr) std::free(table - 2);
}

int C_dil_init_mvector(QvdilWorkData* work, int w, int h, int rangeX, int rangeY) {
  if (work == nullptr) return 0;
  ClearRecord(work);
  // No slack is needed, as this form does not align the start of its work area.
  void* raw = WorkSizeFits(w, h, 0) ? std::malloc(7 * Pixels(w, h)) : nullptr;
  int32_t* table = raw != nullptr ? C_orderInit(rangeX, rangeY, 4, 1) : nullptr;
  if (table == nullptr) {
    std::free(raw);
    PrintLogEcho("De-interlacer: no work memory for %dx%d, de-interlacing is skipped", w, h);
    return 0;
  }
  work->rawAllocation = raw;
  LayFields(work, static_cast<uint8_t*>(raw), w, h);
  work->candidateTable = table;
  skipReported.store(false);
  return 1;
}

// A record set up by C_dil_init_mvector needs this release; C_dil_deinit_minmax would leave the
// candidate table allocated.
void C_dil_deinit_mvector(QvdilWorkData* work) {
  if (work == nullptr) return;
  C_orderFree(work->candidateTable);
  std::free(work->rawAllocation);
  ClearRecord(work);
}

void C_fix1x4_mvector(uint8_t* plane, int w, int h, int column, int fieldRow, const uint8_t* firstField,
                      const uint8_t* secondField, const uint8_t* mask, const int32_t* table, int tableLength,
                      int goodLimit, int fairLimit, int threshold) {
  const size_t stride = static_cast<size_t>(w);
  const int j = fieldRow;
  const int end = column + 4;
  if (!MaskSetInGroup(mask, w, h, 2 * j - 1, column, end) && !MaskSetInGroup(mask, w, h, 2 * j, column, end) &&
      !MaskSetInGroup(mask, w, h, 2 * j + 1, column, end)) {
    return;
  }
  const uint8_t* above = firstField + j * stride + column;
  const uint8_t* below = firstField + (j + 1) * stride + column;
  uint8_t* out = plane + (2 * j + 1) * stride + column;

  int bestD = 1 << 30;
  int bestRow = -1;
  int bestColumn = -1;
  int fairCount = 0;
  bool taken = false;
  bool giveUp = false;
  for (int i = 0; i < tableLength; ++i) {
    const int row = j + table[2 * i];
    const int col = column + table[2 * i + 1];
    if (col < 0 || col > w - 5 || row < 0 || row > h / 2 - 2) continue;
    if (!MaskSetInGroup(mask, w, h, 2 * row, col, col + 4)) continue;
    // Past the first 43 table entries the search goes on only if 20 fair matches have turned up.
    // Giving up also discards the best match so far and leads to the clamp.
    if (i > 42 && fairCount < 20) {
      giveUp = true;
      break;
    }
    const uint8_t* candidate = secondField + row * stride + col;
    int d = 0;
    for (int k = 0; k < 4; ++k) d += std::abs(above[k] - candidate[k]);
    if (d <= fairLimit) ++fairCount;
    // The strict comparison lets the earlier entry, from the same or a nearer ring, win a tie.
    if (d < bestD) {
      bestD = d;
      bestRow = row;
      bestColumn = col;
      if (d <= goodLimit) {
        taken = true;
        break;
      }
    }
  }
  if (!giveUp && !taken && bestRow >= 0 && bestD <= fairLimit) taken = true;
  if (taken) {
    std::memcpy(out, secondField + bestRow * stride + bestColumn, 4);
    return;
  }
  const uint8_t* middle = secondField + j * stride + column;
  for (int k = 0; k < 4; ++k) {
    const int lo = std::min(above[k], below[k]);
    const int hi = std::max(above[k], below[k]);
    if (middle[k] > hi + threshold) {
      out[k] = static_cast<uint8_t>(hi);
    } else if (middle[k] < lo - threshold) {
      out[k] = static_cast<uint8_t>(lo);
    }
  }
}

void C_dil_mvector(uint8_t* destination, int w, int h, int goodThreshold, int fairThreshold, int threshold,
                   QvdilWorkData* work, int candidateFactor, int candidateCount) {
  if (!RecordReady(work) || w <= 0 || h <= 0) return;
  uint8_t* plane = work->currentPlane;
  SplitAndDetect(plane, w, h, threshold, work);
  // A count of 50 with factor 5 tries 100 entries. A factor of 3 or less gives length 0, so every
  // marked group is clamped. The upper bound keeps the search inside the table.
  const long wanted = static_cast<long>(candidateCount) * (candidateFactor - 3);
  const int length = static_cast<int>(std::clamp<long>(wanted, 0, C_orderLength(work->candidateTable)));
  // The first and last field rows are left out, as are up to three columns at the right when the
  // width is no multiple of 4. They still go through the smoothing.
  for (int j = 1; j <= h / 2 - 2; ++j) {
    for (int c = 0; c + 4 <= w; c += 4) {
      C_fix1x4_mvector(plane, w, h, c, j, work->firstField, work->secondField, work->combMask,
                       work->candidateTable, length, 4 * goodThreshold, 4 * fairThreshold, threshold);
    }
  }
  WidenAndSmooth(destination, w, h, work);
}

// ---------------------------------------------------------------------------
// Family.
// ---------------------------------------------------------------------------

#define DEINTERLACE_KERNELS(X)                 \
  X(dil_init_minmax, C_dil_init_minmax)         \
  X(dil_minmax, C_dil_minmax)                   \
  X(dil_deinit_minmax, C_dil_deinit_minmax)     \
  X(smoothImageBy5x5, C_smoothImageBy5x5)

// The work record's set-up and release stay portable: they only allocate
// and free (no work for vectors; bench_simd times SSE2_dil_init_minmax
// and its release level with their twins), and the SSE2 de-interlacer
// works on the portable record's layout, which is its own.
#define DEINTERLACE_VECTOR_KERNELS(X)                          \
  X(KLV_CPU_SSE2, dil_minmax, SSE2_dil_minmax)                 \
  X(KLV_CPU_SSE2, smoothImageBy5x5, SSE2_smoothImageBy5x5)

// The motion-compensated functions have no pointer in this family and are called by name.
DEINTERLACE_KERNELS(KLV_DEFINE_POINTER)

void DeinterlaceKernelsInit(uint32_t mask) {
  KLV_INSTALL_FAMILY(mask, DEINTERLACE_KERNELS, DEINTERLACE_VECTOR_KERNELS)
}

KLV_DEFINE_KERNEL_FAMILY(DeinterlaceKernelFamily, "deinterlace", DEINTERLACE_KERNELS, DEINTERLACE_VECTOR_KERNELS,
                         DeinterlaceKernelsInit)
