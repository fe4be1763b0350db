// Packed 4:2:2 (UYVY, YUY2, 10-bit CrYCbY) to planar 4:2:0 and 4:2:2, at
// one size, and the line kernels the scaling converters build on.
//
// Every kernel converts exactly the pixels and lines it is asked for: the
// codec's planes end at their last row, so a line is never finished in
// whole vector-sized steps, and the rows converted never exceed the rows of
// the source or of the destination.
#include "base/little_endian.h"
#include "image/converter_pixels.h"
#include "image/converters.h"

using namespace image_pixels;

namespace {

// The twelve 10-bit fields of one CrYCbY group (four little-endian words)
// in memory order.
void ReadGroupFields(const uint8_t* group, uint32_t fields[12]) {
  for (int w = 0; w < 4; ++w) {
    const uint32_t word = static_cast<uint32_t>(GetLE_INT(group + 4 * w));
    fields[3 * w] = word & 0x3FF;
    fields[3 * w + 1] = (word >> 10) & 0x3FF;
    fields[3 * w + 2] = (word >> 20) & 0x3FF;
  }
}

// Field positions of a group's six luma samples and three Cb, Cr pairs.
constexpr int kGroupLuma[6] = {1, 3, 5, 7, 9, 11};
constexpr int kGroupCb[3] = {0, 4, 8};
constexpr int kGroupCr[3] = {2, 6, 10};

// One CrYCbY line: `width` luma samples and, unless u is null, width / 2
// chroma samples of each plane.
void CrYCbYLine(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  const int chromaCount = width / 2;
  for (int g = 0; 6 * g < width; ++g) {
    uint32_t f[12];
    ReadGroupFields(source + 16 * g, f);
    const int pixels = Min(6, width - 6 * g);
    for (int i = 0; i < pixels; ++i) y[6 * g + i] = Luma10To8(f[kGroupLuma[i]]);
    if (u == nullptr) continue;
    for (int k = 0; k < 3 && 3 * g + k < chromaCount; ++k) {
      u[3 * g + k] = Chroma10To8(f[kGroupCb[k]]);
      v[3 * g + k] = Chroma10To8(f[kGroupCr[k]]);
    }
  }
}

// One UYVY (uOffset 0, yOffset 1) or YUY2 (uOffset 1, yOffset 0) line:
// `width` luma samples and, unless u is null, width / 2 chroma pairs.
void PackedLine(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int width, int yOffset,
                int uOffset) {
  const int pairs = width / 2;
  for (int j = 0; j < pairs; ++j) {
    const uint8_t* p = source + 4 * j;
    y[2 * j] = p[yOffset];
    y[2 * j + 1] = p[yOffset + 2];
  }
  if (width & 1) y[width - 1] = source[4 * pairs + yOffset];
  if (u == nullptr) return;
  for (int j = 0; j < pairs; ++j) {
    u[j] = source[4 * j + uOffset];
    v[j] = source[4 * j + uOffset + 2];
  }
}

bool SizesDiffer(int sw, int sh, int dw, int dh) { return sw != dw || sh != dh; }

// UYVY or YUY2 (offsets as PackedLine) to planar 4:2:2: every line keeps
// its own chroma row.
void PackedTo422(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int lines, int width, int pitch,
                 int yOffset, int uOffset) {
  const int chromaStride = sw / 2;
  for (int r = 0; r < lines; ++r)
    PackedLine(Row(packed, r, pitch), Row(y, r, sw), Row(u, r, chromaStride), Row(v, r, chromaStride),
               width, yOffset, uOffset);
}

}  // namespace

void C_UYVYToYUV420_line(const uint8_t* row, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  PackedLine(row, y, u, v, width, 1, 0);
}

void C_UYVYToYUV420_line420(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int stride,
                            int width) {
  const uint8_t* second = source + stride;
  PackedLine(source, y, nullptr, nullptr, width, 1, 0);
  PackedLine(second, y + width, nullptr, nullptr, width, 1, 0);
  for (int j = 0; 2 * j + 1 < width; ++j) {
    u[j] = static_cast<uint8_t>(Avg2(source[4 * j], second[4 * j]));
    v[j] = static_cast<uint8_t>(Avg2(source[4 * j + 2], second[4 * j + 2]));
  }
}

void C_CrYCbYToYUV420_line(const uint8_t* row, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  CrYCbYLine(row, y, u, v, width);
}

void C_CrYCbYToYUV420_line420(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int stride,
                              int width) {
  CrYCbYLine(source, y, u, v, width);
  CrYCbYLine(source + stride, y + width, nullptr, nullptr, width);
}

void C_YUY2ToUYVY(const uint8_t* source, uint8_t* destination, int bytes) {
  // Pair by pair, so that a count that is not a multiple of four never
  // writes past the buffer; a last odd byte is copied.
  for (int i = 0; i + 1 < bytes; i += 2) {
    const uint8_t a = source[i];
    const uint8_t b = source[i + 1];
    destination[i] = b;
    destination[i + 1] = a;
  }
  if (bytes > 0 && (bytes & 1)) destination[bytes - 1] = source[bytes - 1];
}

// The chroma of each line pair is the upper line's; an odd last line is
// not converted.
void C_UYVYToYUV420(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                    int pitch) {
  if (SizesDiffer(sw, sh, dw, dh)) Clear420(y, u, v, sw, dh);
  const int lines = Min(sh, dh);
  const int chromaStride = sw / 2;
  for (int p = 0; 2 * p + 1 < lines; ++p) {
    UYVYToYUV420_line(Row(packed, 2 * p, pitch), Row(y, 2 * p, sw), Row(u, p, chromaStride),
                      Row(v, p, chromaStride), sw);
    UYVYToYUV420_line(Row(packed, 2 * p + 1, pitch), Row(y, 2 * p + 1, sw), nullptr, nullptr, sw);
  }
}

// Chroma sample j of a row is the rounded-up mean of two neighbouring
// chroma samples of one line: even j from the upper line, odd j from the
// lower.
void C_UYVYToYUV420_Quasi(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw,
                          int dh, int pitch) {
  if (SizesDiffer(sw, sh, dw, dh)) Clear420(y, u, v, sw, dh);
  const int lines = Min(sh, dh);
  const int n = Min(sw, dw) / 2;
  const int chromaStride = sw / 2;
  for (int p = 0; 2 * p + 1 < lines; ++p) {
    const uint8_t* a = Row(packed, 2 * p, pitch);
    const uint8_t* b = Row(packed, 2 * p + 1, pitch);
    uint8_t* ya = Row(y, 2 * p, sw);
    uint8_t* yb = Row(y, 2 * p + 1, sw);
    uint8_t* ur = Row(u, p, chromaStride);
    uint8_t* vr = Row(v, p, chromaStride);
    for (int j = 0; j < n; j += 2) {
      const int next = j + 1 < n ? j + 1 : j;  // an odd last pair pairs with itself
      for (int k = j; k <= next; ++k) {
        ya[2 * k] = a[4 * k + 1];
        ya[2 * k + 1] = a[4 * k + 3];
        yb[2 * k] = b[4 * k + 1];
        yb[2 * k + 1] = b[4 * k + 3];
      }
      ur[j] = static_cast<uint8_t>(Avg2(a[4 * j], a[4 * next]));
      vr[j] = static_cast<uint8_t>(Avg2(a[4 * j + 2], a[4 * next + 2]));
      if (j + 1 < n) {
        ur[j + 1] = static_cast<uint8_t>(Avg2(b[4 * j], b[4 * next]));
        vr[j + 1] = static_cast<uint8_t>(Avg2(b[4 * j + 2], b[4 * next + 2]));
      }
    }
  }
}

// Both lines of a pair write the chroma row; the lower line's remains.
void C_YUY2ToYUV420(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                    int pitch) {
  if (SizesDiffer(sw, sh, dw, dh)) Clear420(y, u, v, sw, dh);
  const int lines = Min(sh, dh);
  const int width = Min(sw, dw);
  const int chromaStride = sw / 2;
  for (int r = 0; r < lines; ++r) {
    // An odd last line has no chroma row of its own.
    const bool chroma = r / 2 < dh / 2;
    PackedLine(Row(packed, r, pitch), Row(y, r, sw), chroma ? Row(u, r / 2, chromaStride) : nullptr,
               Row(v, r / 2, chromaStride), width, 0, 1);
  }
}

// Sizes that differ clear the destination first, like every unpacker here,
// so rows a shorter source does not reach hold no older picture.
void C_UYVYToYUV422(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                    int pitch) {
  if (SizesDiffer(sw, sh, dw, dh)) Clear422(y, u, v, sw, dh);
  PackedTo422(packed, y, u, v, sw, Min(sh, dh), Min(sw, dw), pitch, 1, 0);
}

void C_YUY2ToYUV422(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                    int pitch) {
  if (SizesDiffer(sw, sh, dw, dh)) Clear422(y, u, v, sw, dh);
  PackedTo422(packed, y, u, v, sw, Min(sh, dh), Min(sw, dw), pitch, 0, 1);
}

// The chroma of each pair is the upper line's.
void C_CrYCbYToYUV420(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                      int pitch) {
  const int m = Min(sh, dh);
  if (SizesDiffer(sw, sh, dw, dh)) Clear420(y, u, v, sw, dh);
  const int width = Min(sw, dw);
  const int chromaStride = sw / 2;
  for (int p = 0; 2 * p + 1 < m; ++p) {
    CrYCbYLine(Row(packed, 2 * p, pitch), Row(y, 2 * p, sw), Row(u, p, chromaStride),
               Row(v, p, chromaStride), width);
    CrYCbYLine(Row(packed, 2 * p + 1, pitch), Row(y, 2 * p + 1, sw), nullptr, nullptr, width);
  }
}

void C_CrYCbYToYUV422(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                      int pitch) {
  const int m = Min(sh, dh);
  if (SizesDiffer(sw, sh, dw, dh)) Clear422(y, u, v, sw, dh);
  const int width = Min(sw, dw);
  const int chromaStride = sw / 2;
  for (int r = 0; r < m; ++r)
    CrYCbYLine(Row(packed, r, pitch), Row(y, r, sw), Row(u, r, chromaStride), Row(v, r, chromaStride),
               width);
}

// The two fields one above the other: the first field's lines in the upper
// half of each plane, the second field's in the lower half. Consecutive
// pairs share a chroma row, the later pair's chroma remains.
void C_UYVYToYUV420I(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                     int pitch) {
  if (SizesDiffer(sw, sh, dw, dh)) Clear420(y, u, v, sw, dh);
  const int lines = Min(sh, dh) & ~1;
  const int width = Min(sw, dw);
  const int chromaStride = sw / 2;
  uint8_t* lowerY = Row(y, lines / 2, sw);
  uint8_t* lowerU = Row(u, lines / 4, chromaStride);
  uint8_t* lowerV = Row(v, lines / 4, chromaStride);
  for (int p = 0; 2 * p + 1 < lines; ++p) {
    PackedLine(Row(packed, 2 * p, pitch), Row(y, p, sw), Row(u, p / 2, chromaStride),
               Row(v, p / 2, chromaStride), width, 1, 0);
    PackedLine(Row(packed, 2 * p + 1, pitch), Row(lowerY, p, sw), Row(lowerU, p / 2, chromaStride),
               Row(lowerV, p / 2, chromaStride), width, 1, 0);
  }
}
