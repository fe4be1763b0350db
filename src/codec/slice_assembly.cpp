#include "codec/slice_assembly.h"

#include <algorithm>
#include <cstring>

void BCopy_pixels(uint8_t* dst, const uint8_t* src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>((src[2 * i] + src[2 * i + 1]) >> 1);
}

void ACopy_pixels(uint8_t* dst, const uint8_t* src, int n) {
  if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n));
}

namespace {

// Where and how much to copy into one destination plane.
struct PlaneCopy {
  uint8_t* dst;
  const uint8_t* src;
  int dstStride;
  int srcStride;
  int rows;
  int rowBytes;  // bytes written per destination row
};

void CopyRows(const PlaneCopy& p, bool reduce) {
  for (int r = 0; r < p.rows; ++r) {
    uint8_t* d = p.dst + static_cast<long>(r) * p.dstStride;
    const uint8_t* s = p.src + static_cast<long>(r) * p.srcStride;
    if (reduce) {
      BCopy_pixels(d, s, p.rowBytes);
    } else {
      ACopy_pixels(d, s, p.rowBytes);
    }
  }
}

}  // namespace

int Put2Slice(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* srcY, const uint8_t* srcU,
              const uint8_t* srcV, int dstStride, int dstHeight, int srcWidth, int srcHeight, int colorFormat,
              int sliceIndex, int sliceCount, int halfWidth, int fixedOffset, int paired) {
  const int f = paired ? sliceCount / 2 : sliceCount;
  if ((f != 2 && f != 4 && f != 8) || sliceIndex < 0 || sliceIndex >= sliceCount) return 0;
  if (dstStride <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return 0;
  // A slice row wider than the destination row would spill into the next
  // row and past the end of the picture.
  if (srcWidth > dstStride) return 0;
  const bool secondPicture = paired && sliceIndex >= f;
  const int k = secondPicture ? sliceIndex - f : sliceIndex;
  const int R = (dstHeight / f + 15) & ~15;
  const int firstRow = k * R;
  // A slice that starts at or below the picture's last row has nothing to
  // place (the count would be negative).
  const int rows = std::min(srcHeight, dstHeight - firstRow);
  if (rows <= 0) return 1;

  const bool is420 = colorFormat == 0;
  const int chromaStride = dstStride / 2;
  long lumaOffset = static_cast<long>(firstRow) * dstStride;
  long chromaOffset = static_cast<long>(is420 ? firstRow / 2 : firstRow) * chromaStride;
  if (secondPicture) {
    if (halfWidth) {
      lumaOffset += dstStride / 2;
      chromaOffset += dstStride / 4;
    } else {
      const long shift = fixedOffset ? 4147200L : 2L * dstStride * dstHeight;
      lumaOffset += shift;
      chromaOffset += shift;
    }
  }
  const int chromaRows = is420 ? rows / 2 : rows;
  const bool reduce = paired && halfWidth;
  // Bytes per row: the source width, halved when reducing 2:1.
  const int lumaBytes = reduce ? srcWidth / 2 : srcWidth;
  const int chromaBytes = reduce ? srcWidth / 4 : srcWidth / 2;
  const PlaneCopy planes[3] = {
      {dstY + lumaOffset, srcY, dstStride, srcWidth, rows, lumaBytes},
      {dstU + chromaOffset, srcU, chromaStride, srcWidth / 2, chromaRows, chromaBytes},
      {dstV + chromaOffset, srcV, chromaStride, srcWidth / 2, chromaRows, chromaBytes}};
  for (const PlaneCopy& p : planes) CopyRows(p, reduce);
  return 1;
}
