// Dual-fisheye to equirectangular mapping: the lens map and the remaps.
#include "image/fisheye_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/log.h"

// Projects every position of an equirectangular picture into a lens image once per build, keeps
// the source positions in a table, and remaps frames by averaging four table look-ups per output
// sample. The table is shared by the whole process and holds one frame size at a time; these two
// values are its key, so asking for another size refills it. Both remaps first get the table built
// for their size, through SlicedMap or Init_FY_2_EQUI, and then read it without the lock.
// C_ShowParallax does not use the table.
std::atomic<int> YUV420_FY_2_EQUI_inted{0};
std::atomic<int> YUV420_FY_2_EQUI_inted_width{0};

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kLensScale = 0.8888888888888888;  // 8 / 9 of the width
constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;

std::mutex mapLock;
std::unique_ptr<int16_t[]> mapStorage;  // written only under mapLock
std::atomic<int> buildCount{0};

// The row step is the full map width whatever size was built, and nothing is range-checked here.
inline const int16_t* Entry(const int16_t* map, int row, int column) {
  return map + (static_cast<size_t>(row) * kFisheyeMapColumns + static_cast<size_t>(column)) * 2;
}

// Builds for (W, H) unless built already for (height, width); caller holds
// mapLock.
void BuildLocked(int W, int H, int height, int width) {
  // The key is the size asked for, not W and H: widths 1920 and 1921 both give W = 1920 but count
  // as different sizes, so switching between them refills the map.
  if (YUV420_FY_2_EQUI_inted.load(std::memory_order_relaxed) == height &&
      YUV420_FY_2_EQUI_inted_width.load(std::memory_order_relaxed) == width) {
    return;
  }
  if (!mapStorage) {
    // Allocated once at full size, about 71 MB, and reused by later builds, so the address stays
    // the same while the entries change. The memory starts uninitialised.
    mapStorage.reset(new int16_t[static_cast<size_t>(kFisheyeMapRows) * kFisheyeMapColumns * 2]);
  }
  int16_t* map = mapStorage.get();
  for (int i = 0; i < H; ++i) {
    int16_t* row = map + static_cast<size_t>(i) * kFisheyeMapColumns * 2;
    for (int j = 0; j < W; ++j) {
      int a = 0, b = 0;
      Fish2EquiPixel(j, i, a, b, W, H);
      row[2 * j] = static_cast<int16_t>(a);
      row[2 * j + 1] = static_cast<int16_t>(b);
    }
  }
  buildCount.fetch_add(1);
  // The height is stored last, with release, because SlicedMap loads it first, with acquire, and
  // without the lock: a thread that sees the new height also sees the entries and the width
  // written before it.
  YUV420_FY_2_EQUI_inted_width.store(width, std::memory_order_relaxed);
  YUV420_FY_2_EQUI_inted.store(height, std::memory_order_release);
}

// The map for the sliced remap's fixed frame size.
const int16_t* SlicedMap() {
  // Once the map fits, slice threads skip the lock. Those that arrive during the first build wait
  // here, and BuildLocked tests the key again, so only one of them builds.
  if (YUV420_FY_2_EQUI_inted.load(std::memory_order_acquire) != kFrameHeight ||
      YUV420_FY_2_EQUI_inted_width.load(std::memory_order_relaxed) != kFrameWidth) {
    std::lock_guard<std::mutex> hold(mapLock);
    BuildLocked(kFrameWidth, 2 * kFrameHeight, kFrameHeight, kFrameWidth);
  }
  return mapStorage.get();
}

}  // namespace

int FisheyeMapBuildCount() { return buildCount.load(); }

void CopyFrameFisheyeMap(int16_t* out) {
  std::lock_guard<std::mutex> hold(mapLock);
  BuildLocked(kFrameWidth, 2 * kFrameHeight, kFrameHeight, kFrameWidth);
  for (int row = 0; row < 2 * kFrameHeight; ++row) {
    // Map rows are 4096 entries apart but only 1920 are wanted, hence one copy per row.
    std::memcpy(out + static_cast<size_t>(row) * kFrameWidth * 2, Entry(mapStorage.get(), row, 0),
                sizeof(int16_t) * kFrameWidth * 2);
  }
}

const int16_t* FisheyeMapEntry(int row, int column) {
  std::lock_guard<std::mutex> hold(mapLock);
  if (!mapStorage || row < 0 || row >= kFisheyeMapRows || column < 0 || column >= kFisheyeMapColumns) {
    return nullptr;
  }
  return Entry(mapStorage.get(), row, column);
}

void Fish2EquiPixel(int x, int y, int& a, int& b, int W, int H) {
  // Longitude falls from pi at x = 0 towards 0, and latitude rises from 0 at y = 0. W and H must
  // be positive.
  const double lon = (1.0 - static_cast<double>(x) / W) * kPi;
  const double lat = (static_cast<double>(y) / H) * kPi;
  // The angle from the lens axis. Both sines are at least 0 for x in 0..W - 1 and y in 0..H - 1,
  // so theta is at most pi / 2 and r at most 0.5.
  const double theta = std::acos(std::sin(lat) * std::sin(lon));
  const double phi = std::atan2(-std::cos(lat), std::cos(lon) * std::sin(lat));
  const double r = theta / kPi;
  // The distance from the centre grows linearly with the angle, up to 4 / 9 of W. For W = 1920, H
  // = 2160 the position (960, 1080) has r = 0 and gives a = b = round(960.5) = 961; over the whole
  // map a and b stay within 107..1814.
  a = static_cast<int>(std::round(std::cos(phi) * r * W * kLensScale + W * 0.5 + 0.5));
  b = static_cast<int>(std::round(r * std::sin(phi) * W * kLensScale + W * 0.5 + 0.5));
  a = std::clamp(a, 0, W - 1);
  // This limit matters for low, wide frames: 1920 x 540 gives H = 1080, while b could reach 1814.
  b = std::clamp(b, 0, H - 1);
}

void Init_FY_2_EQUI(int width, int height) {
  if (height <= 0 || width <= 1) return;
  const int W = (width / 2) * 2;
  // The map has two rows per picture row, so the height limit is 2172. Width 4097 still passes,
  // being rounded down to 4096.
  if (height > kFisheyeMapRows / 2 || W > kFisheyeMapColumns) {
    PrintLogEcho("Fisheye map: %dx%d is larger than the map holds, not built", width, height);
    return;
  }
  std::lock_guard<std::mutex> hold(mapLock);
  BuildLocked(W, 2 * height, height, width);
}

void C_YUV420_FY_2_EQUI_SLICED(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV,
                               uint8_t* destinationY, uint8_t* destinationU, uint8_t* destinationV, int firstRow,
                               int rows, int, int, int, int) {
  // Written as a subtraction so that a large firstRow plus rows cannot overflow in the test.
  if (firstRow < 0 || rows < 0 || firstRow > kFrameHeight - rows) {
    PrintLogEcho("Fisheye remap: rows %d..%d lie outside the picture, not remapped", firstRow, firstRow + rows - 1);
    return;
  }
  const int16_t* map = SlicedMap();
  constexpr int kLensWidth = kFrameWidth / 2;          // 960
  constexpr int kChromaWidth = kFrameWidth / 2;        // 960 per chroma row
  constexpr int kChromaLensWidth = kChromaWidth / 2;   // 480
  for (int i = 0; i < rows; ++i) {
    const int R = 2 * (firstRow + i);
    uint8_t* outY = destinationY + static_cast<size_t>(i) * kFrameWidth;
    for (int k = 0; k < kLensWidth; ++k) {
      // Map columns are walked backwards, which mirrors the picture: k = 0 reads columns 1918 and
      // 1919, k = 959 reads columns 0 and 1. The two map rows and two columns give the four
      // positions averaged into one sample.
      const int16_t* e[4] = {Entry(map, R, 1918 - 2 * k), Entry(map, R, 1919 - 2 * k), Entry(map, R + 1, 1918 - 2 * k),
                             Entry(map, R + 1, 1919 - 2 * k)};
      unsigned left = 0, right = 0;
      for (const int16_t* entry : e) {
        const int a = entry[0], b = entry[1];
        // Half-pixel units become pixels by rounding up: a = 961 gives row 481.
        left += sourceY[static_cast<size_t>((a + 1) >> 1) * kFrameWidth + ((b + 1) >> 1)];
        // The right lens uses the same entry turned by 180 degrees about the lens centre: a = 961
        // gives row 480, and b = 961 gives column 960 + 480.
        right += sourceY[static_cast<size_t>((1921 - a) >> 1) * kFrameWidth + kLensWidth + ((1921 - b) >> 1)];
      }
      outY[480 + k] = static_cast<uint8_t>(left >> 2);
      // The right lens wraps round the picture edge: k = 479 lands in column 1919, k = 480 in
      // column 0.
      outY[(1440 + k) % kFrameWidth] = static_cast<uint8_t>(right >> 2);
    }
    // Two slice rows share a chroma row, and the later one's samples are the
    // ones that stay: only the last row of each pair is computed.
    if (i % 2 == 0 && i + 1 < rows) continue;
    // The map row follows the position in the picture, the output row the position in the slice.
    // With firstRow = 540 and i = 1, R0 is 1080 and the output is chroma row 0.
    const int R0 = 4 * ((firstRow + i) / 2);
    uint8_t* outU = destinationU + static_cast<size_t>(i / 2) * kChromaWidth;
    uint8_t* outV = destinationV + static_cast<size_t>(i / 2) * kChromaWidth;
    for (int k = 0; k < kLensWidth; k += 2) {
      // One chroma sample covers four map columns, of which the first and third are read: k = 0
      // gives 1916 and 1918, k = 958 gives 0 and 2.
      const int C0 = 4 * ((959 - k) / 2);
      const int16_t* e[4] = {Entry(map, R0, C0), Entry(map, R0, C0 + 2), Entry(map, R0 + 2, C0),
                             Entry(map, R0 + 2, C0 + 2)};
      unsigned leftU = 0, leftV = 0, rightU = 0, rightV = 0;
      for (const int16_t* entry : e) {
        // Halving turns luma half-pixels into chroma half-pixels, so the mirror constant below is
        // 961 instead of 1921.
        const int a = entry[0] >> 1, b = entry[1] >> 1;
        const size_t l = static_cast<size_t>((a + 1) >> 1) * kChromaWidth + ((b + 1) >> 1);
        const size_t r = static_cast<size_t>((961 - a) >> 1) * kChromaWidth + kChromaLensWidth + ((961 - b) >> 1);
        leftU += sourceU[l];
        leftV += sourceV[l];
        rightU += sourceU[r];
        rightV += sourceV[r];
      }
      outU[(480 + k) / 2] = static_cast<uint8_t>(leftU >> 2);
      outV[(480 + k) / 2] = static_cast<uint8_t>(leftV >> 2);
      outU[((1440 + k) % kFrameWidth) / 2] = static_cast<uint8_t>(rightU >> 2);
      outV[((1440 + k) % kFrameWidth) / 2] = static_cast<uint8_t>(rightV >> 2);
    }
  }
}

void C_YUV420_FY_2_EQUI(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV,
                        uint8_t* destinationY, uint8_t* destinationU, uint8_t* destinationV, int width, int height,
                        int sourceStride) {
  // The minimum size leaves at least one chroma row and one chroma column per lens, so the upper
  // limits used below never become negative.
  if (width < 4 || height < 2 || sourceStride < width) return;
  Init_FY_2_EQUI(width, height);
  const int16_t* map = nullptr;
  {
    std::lock_guard<std::mutex> hold(mapLock);
    // The size may have been refused, or another thread may have built a different one since the
    // call above; in both cases nothing is written.
    if (YUV420_FY_2_EQUI_inted.load() != height || YUV420_FY_2_EQUI_inted_width.load() != width) return;
    map = mapStorage.get();
  }
  // Map positions are clamped into each lens image, so sizes whose lens is
  // not a square half-frame still read only inside the source.
  const int half = width / 2;
  for (int i = 0; i < height; ++i) {
    for (int k = 0; k < half; ++k) {
      unsigned left = 0, right = 0;
      for (int n = 0; n < 4; ++n) {
        // Unlike the sliced remap, this one neither mirrors nor shifts: both lenses use the same
        // entry, and each stays in its own half of the picture.
        const int16_t* e = Entry(map, 2 * i + (n >> 1), 2 * k + (n & 1));
        const int row = std::min(e[0] >> 1, height - 1);
        const int column = std::min(e[1] >> 1, half - 1);
        left += sourceY[static_cast<size_t>(row) * sourceStride + column];
        right += sourceY[static_cast<size_t>(row) * sourceStride + half + column];
      }
      destinationY[static_cast<size_t>(i) * width + k] = static_cast<uint8_t>(left >> 2);
      destinationY[static_cast<size_t>(i) * width + half + k] = static_cast<uint8_t>(right >> 2);
    }
  }
  const int chromaStride = sourceStride / 2;
  const int chromaWidth = width / 2;
  const int chromaHalf = chromaWidth / 2;
  for (int i = 0; i < height / 2; ++i) {
    for (int k = 0; k < chromaHalf; ++k) {
      unsigned lu = 0, lv = 0, ru = 0, rv = 0;
      for (int n = 0; n < 4; ++n) {
        const int16_t* e = Entry(map, 4 * i + 2 * (n >> 1), 4 * k + 2 * (n & 1));
        // Shifting by 2 goes from luma half-pixels straight to whole chroma pixels: 961 becomes
        // 240.
        const int row = std::min(e[0] >> 2, height / 2 - 1);
        const int column = std::min(e[1] >> 2, chromaHalf - 1);
        const size_t at = static_cast<size_t>(row) * chromaStride + column;
        lu += sourceU[at];
        lv += sourceV[at];
        ru += sourceU[at + chromaHalf];
        rv += sourceV[at + chromaHalf];
      }
      const size_t out = static_cast<size_t>(i) * chromaWidth + k;
      destinationU[out] = static_cast<uint8_t>(lu >> 2);
      destinationV[out] = static_cast<uint8_t>(lv >> 2);
      destinationU[out + chromaHalf] = static_cast<uint8_t>(ru >> 2);
      destinationV[out + chromaHalf] = static_cast<uint8_t>(rv >> 2);
    }
  }
}

void C_ShowParallax(uint8_t* y, uint8_t* u, uint8_t* v, int width, int height, int chromaFlag) {
  if (width <= 0 || height <= 0) return;
  // A quarter of the luma size for flag 0, half of it for flag 1; the value 128 in both planes
  // means no colour.
  const size_t chroma = static_cast<size_t>(chromaFlag + 1) * (static_cast<size_t>(width) * height / 4);
  std::memset(u, 128, chroma);
  std::memset(v, 128, chroma);
  if (height <= 1) return;
  const int half = height / 2;
  const size_t w = static_cast<size_t>(width);
  for (int r = 0; r < half; ++r) {
    uint8_t* upper = y + r * w;
    const uint8_t* lower = y + (half + r) * w;
    // The mean replaces the upper view, so the lower half of the plane is free for the stretching
    // below.
    for (size_t x = 0; x < w; ++x) upper[x] = static_cast<uint8_t>((upper[x] + lower[x]) >> 1);
  }
  // From the bottom up, so that no row is overwritten before it is copied.
  for (int j = half - 1; j >= 0; --j) {
    // Row j goes to rows 2 j + 1 and 2 j. With height 4, row 1 fills rows 3 and 2, then row 0
    // fills rows 1 and 0. That last copy is onto itself, which memmove allows.
    std::memmove(y + (2 * j + 1) * w, y + j * w, w);
    std::memmove(y + (2 * j) * w, y + j * w, w);
  }
}

// Pairs each dispatch pointer with its portable kernel. The pointer definitions, the installer and
// the family description all expand this list, so a new kernel is entered here once.
#define FISHEYE_KERNELS(X)                                   \
  X(YUV420_FY_2_EQUI_SLICED, C_YUV420_FY_2_EQUI_SLICED)      \
  X(YUV420_FY_2_EQUI, C_YUV420_FY_2_EQUI)                    \
  X(ShowParallax, C_ShowParallax)
// Empty, as this family lists no vector kernels, but the macros below still take it as an
// argument.
#define FISHEYE_VECTOR_KERNELS(X)

FISHEYE_KERNELS(KLV_DEFINE_POINTER)

void FisheyeKernelsInit(uint32_t mask) { KLV_INSTALL_FAMILY(mask, FISHEYE_KERNELS, FISHEYE_VECTOR_KERNELS) }

KLV_DEFINE_KERNEL_FAMILY(FisheyeKernelFamily, "fisheye", FISHEYE_KERNELS, FISHEYE_VECTOR_KERNELS, FisheyeKernelsInit)
