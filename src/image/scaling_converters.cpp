// Converters that scale while they convert: horizontally by the line
// scalers, vertically by choosing source lines (the nearest line at or
// above the position, or the next line of the same field when the source
// has twice the destination's lines).
//
// Every destination row below the destination height is written at most
// once and never beyond: an odd last row gets luma only (the 4:2:0 chroma
// plane has no row for it), and a chosen source line never lies beyond the
// source's last line.
#include "image/converter_pixels.h"
#include "image/converters.h"
#include "image/line_scalers.h"

using namespace image_pixels;

namespace {

// Source line (in lines of `stride`) of destination line r.
int NearestLine(int r, int sh, int dh) { return static_cast<int>((1LL * r * sh) / dh); }

bool WidthsFit(int sw, int dw) { return sw > 0 && dw > 0 && sw <= kMaxLine && dw <= kMaxLine; }

// Destination rows from `first` on filled with luma 0 and chroma 128
// (4:2:0: one chroma row per pair of rows).
void FillRows420(uint8_t* y, uint8_t* u, uint8_t* v, int dw, int first, int dh) {
  if (first >= dh) return;
  Fill(Row(y, first, dw), 0, 1LL * (dh - first) * dw);
  const int chromaFirst = (first + 1) / 2;
  Fill(Row(u, chromaFirst, dw / 2), 128, 1LL * (dh / 2 - chromaFirst) * (dw / 2));
  Fill(Row(v, chromaFirst, dw / 2), 128, 1LL * (dh / 2 - chromaFirst) * (dw / 2));
}

void FillRows422(uint8_t* y, uint8_t* u, uint8_t* v, int dw, int first, int dh) {
  if (first >= dh) return;
  Fill(Row(y, first, dw), 0, 1LL * (dh - first) * dw);
  Fill(Row(u, first, dw / 2), 128, 1LL * (dh - first) * (dw / 2));
  Fill(Row(v, first, dw / 2), 128, 1LL * (dh - first) * (dw / 2));
}

// The 4:2:0 form for 720-wide UYVY sources and for every CrYCbY source:
// each pair of lines is unpacked by `pairKernel`; the first luma line is
// cubic-scaled, the second and the chroma point-sampled. Rows below the
// source's lines are filled; an odd last row gets its luma from
// `lineKernel`.
void Scale420ByPairs(LinePairSplitFn* pairKernel, LineSplitFn* lineKernel, const uint8_t* packed, uint8_t* y,
                     uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh, int pitch) {
  if (!WidthsFit(sw, dw) || sh <= 0 || dh <= 0) return;
  const int stride = sh == 2 * dh ? 2 * pitch : pitch;
  const int pairs = Min(sh, dh) >> 1;
  const int chromaStride = dw / 2;
  uint8_t lumaPair[2 * kMaxLine / 2];
  uint8_t chromaU[kMaxLine / 4];
  uint8_t chromaV[kMaxLine / 4];
  const bool fitsTemporaries = sw <= kMaxLine / 2;
  for (int p = 0; p < pairs; ++p) {
    const uint8_t* line = Row(packed, 2 * p, stride);
    if (sw == dw) {
      pairKernel(line, Row(y, 2 * p, dw), Row(u, p, chromaStride), Row(v, p, chromaStride), stride, sw);
      continue;
    }
    if (!fitsTemporaries) return;
    pairKernel(line, lumaPair, chromaU, chromaV, stride, sw);
    Super_Scale_Down_Line_XX_CubicSpline(Row(y, 2 * p, dw), lumaPair, dw, sw);
    ScaleSingleLineYUV(lumaPair + sw, chromaU, chromaV, Row(y, 2 * p + 1, dw), Row(u, p, chromaStride),
                       Row(v, p, chromaStride), sw, dw);
  }
  if (sh < dh) {
    FillRows420(y, u, v, dw, 2 * pairs, dh);
  } else if (dh & 1) {
    // An odd last row: luma only, from the next line of the source.
    uint8_t* last = Row(y, dh - 1, dw);
    const uint8_t* line = Row(packed, 2 * pairs, stride);
    if (sw == dw) {
      lineKernel(line, last, nullptr, nullptr, sw);
    } else if (fitsTemporaries) {
      lineKernel(line, lumaPair, nullptr, nullptr, sw);
      Super_Scale_Down_Line_XX_CubicSpline(last, lumaPair, dw, sw);
    }
  }
}

// The 4:2:2 form: every line unpacked by `lineKernel`, then point-sampled.
void Scale422ByLines(LineSplitFn* lineKernel, const uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v,
                     int sw, int sh, int dw, int dh, int pitch) {
  if (!WidthsFit(sw, dw) || sh <= 0 || dh <= 0) return;
  const int stride = sh == 2 * dh ? 2 * pitch : pitch;
  const int lines = Min(sh, dh);
  const int chromaStride = dw / 2;
  uint8_t luma[kMaxLine / 2];
  uint8_t chromaU[kMaxLine / 4];
  uint8_t chromaV[kMaxLine / 4];
  for (int r = 0; r < lines; ++r) {
    const uint8_t* line = Row(packed, r, stride);
    if (sw == dw) {
      lineKernel(line, Row(y, r, dw), Row(u, r, chromaStride), Row(v, r, chromaStride), sw);
      continue;
    }
    if (sw > kMaxLine / 2) return;
    lineKernel(line, luma, chromaU, chromaV, sw);
    ScaleSingleLineYUV(luma, chromaU, chromaV, Row(y, r, dw), Row(u, r, chromaStride), Row(v, r, chromaStride),
                       sw, dw);
  }
  if (sh < dh) FillRows422(y, u, v, dw, lines, dh);
}

// One UYVY line unpacked and cubic-scaled into a 4:2:2 row.
void ScaleUYVYLine(const uint8_t* line, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int dw) {
  uint8_t luma[kMaxLine];
  uint8_t chromaU[kMaxLine / 2];
  uint8_t chromaV[kMaxLine / 2];
  C_UYVYToYUV420_line(line, luma, chromaU, chromaV, sw);
  C_YUV422ToYUV422S_Line_XX(luma, chromaU, chromaV, y, u, v, sw, dw);
}

}  // namespace

void C_UYVYToYUV420S_2Lines_XX(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sourceWidth,
                               int destinationWidth, int stride) {
  const int sw = sourceWidth;
  const int dw = destinationWidth;
  if (!WidthsFit(sw, dw)) return;
  // The pair kernel writes the second luma line right after the first.
  uint8_t lumaPair[2 * kMaxLine];
  uint8_t chromaU[kMaxLine / 2];
  uint8_t chromaV[kMaxLine / 2];
  C_UYVYToYUV420_line420(source, lumaPair, chromaU, chromaV, stride, sw);
  C_YUV420ToYUV420S_2Lines_XX(lumaPair, chromaU, chromaV, y, u, v, sw, dw);
}

void C_UYVYToYUV422S_Line_XX(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sourceWidth,
                             int destinationWidth) {
  if (!WidthsFit(sourceWidth, destinationWidth)) return;
  ScaleUYVYLine(source, y, u, v, sourceWidth, destinationWidth);
}

void C_YUV420ToYUV420S_2Lines_XX(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV,
                                 uint8_t* y, uint8_t* u, uint8_t* v, int sourceWidth, int destinationWidth) {
  Super_Scale_Down_Line_XX_CubicSpline(y, sourceY, destinationWidth, sourceWidth);
  Super_Scale_Down_Line_XX_CubicSpline(y + destinationWidth, sourceY + sourceWidth, destinationWidth,
                                       sourceWidth);
  Super_Scale_Down_Line_XX_CubicSpline(u, sourceU, destinationWidth / 2, sourceWidth / 2);
  Super_Scale_Down_Line_XX_CubicSpline(v, sourceV, destinationWidth / 2, sourceWidth / 2);
}

void C_YUV422ToYUV422S_Line_XX(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV,
                               uint8_t* y, uint8_t* u, uint8_t* v, int sourceWidth, int destinationWidth) {
  Super_Scale_Down_Line_XX_CubicSpline(y, sourceY, destinationWidth, sourceWidth);
  Super_Scale_Down_Line_XX_CubicSpline(u, sourceU, destinationWidth / 2, sourceWidth / 2);
  Super_Scale_Down_Line_XX_CubicSpline(v, sourceV, destinationWidth / 2, sourceWidth / 2);
}

// Destination pair r takes source lines r and r + 1 (equal heights), 2r
// and 2r + 2 (one field of a source with twice the lines), or else the
// nearest line k = r x sh / dh and the one below it.
void C_UYVYToYUV420S(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                     int pitch) {
  if (sw == 720 && dw > 320) {
    C_UYVYToYUV420S_Ex(packed, y, u, v, sw, sh, dw, dh, pitch);
    return;
  }
  if (!WidthsFit(sw, dw) || sh <= 0 || dh <= 0) return;
  const int chromaStride = dw / 2;
  for (int r = 0; r < dh; r += 2) {
    int first;
    int second;
    if (sh == dh) {
      first = r;
      second = r + 1;
    } else if (sh == 2 * dh) {
      first = 2 * r;
      second = 2 * r + 2;
    } else {
      first = NearestLine(r, sh, dh);
      second = first + 1;
    }
    second = Min(second, sh - 1);
    const uint8_t* line = Row(packed, first, pitch);
    if (r + 1 < dh) {
      C_UYVYToYUV420S_2Lines_XX(line, Row(y, r, dw), Row(u, r / 2, chromaStride), Row(v, r / 2, chromaStride),
                                sw, dw, (second - first) * pitch);
    } else {
      // An odd last row: luma only.
      uint8_t luma[kMaxLine];
      C_UYVYToYUV420_line(line, luma, nullptr, nullptr, sw);
      Super_Scale_Down_Line_XX_CubicSpline(Row(y, r, dw), luma, dw, sw);
    }
  }
}

void C_UYVYToYUV420S_Ex(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                        int pitch) {
  // The pair kernel stays on the portable kernel here.
  Scale420ByPairs(C_UYVYToYUV420_line420, C_UYVYToYUV420_line, packed, y, u, v, sw, sh, dw, dh, pitch);
}

// Every destination row r takes source line r (equal heights), 2r (one
// field of a source with twice the lines) or the nearest line r x sh / dh.
void C_UYVYToYUV422S(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                     int pitch) {
  if (sw == 720 && dw > 320) {
    C_UYVYToYUV422S_Ex(packed, y, u, v, sw, sh, dw, dh, pitch);
    return;
  }
  if (!WidthsFit(sw, dw) || sh <= 0 || dh <= 0) return;
  const int chromaStride = dw / 2;
  for (int r = 0; r < dh; ++r) {
    const int line = sh == dh ? r : (sh == 2 * dh ? 2 * r : NearestLine(r, sh, dh));
    ScaleUYVYLine(Row(packed, line, pitch), Row(y, r, dw), Row(u, r, chromaStride), Row(v, r, chromaStride), sw,
                  dw);
  }
}

void C_UYVYToYUV422S_Ex(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                        int pitch) {
  Scale422ByLines(UYVYToYUV420_line, packed, y, u, v, sw, sh, dw, dh, pitch);
}

// The chroma of each pair is its first line's.
void C_CrYCbYToYUV420S(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                       int pitch) {
  Scale420ByPairs(CrYCbYToYUV420_line420, CrYCbYToYUV420_line, packed, y, u, v, sw, sh, dw, dh, pitch);
}

void C_CrYCbYToYUV422S(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                       int pitch) {
  Scale422ByLines(CrYCbYToYUV420_line, packed, y, u, v, sw, sh, dw, dh, pitch);
}

void C_YUV420ToYUV420S(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* y, uint8_t* u,
                       uint8_t* v, int sw, int sh, int dw, int dh) {
  if (!WidthsFit(sw, dw) || sh <= 0 || dh <= 0) return;
  const int chromaStride = dw / 2;
  const int sourceChromaStride = sw / 2;
  const int sourceChromaRows = sh / 2;
  for (int r = 0; r < dh; r += 2) {
    const int k = NearestLine(r, sh, dh);
    Super_Scale_Down_Line_XX_CubicSpline(Row(y, r, dw), Row(sy, k, sw), dw, sw);
    if (r + 1 >= dh) break;  // an odd last row: luma only
    Super_Scale_Down_Line_XX_CubicSpline(Row(y, r + 1, dw), Row(sy, Min(k + 1, sh - 1), sw), dw, sw);
    if (sourceChromaRows == 0) continue;
    const int kc = Min(NearestLine(r / 2, sh, dh), sourceChromaRows - 1);
    Super_Scale_Down_Line_XX_CubicSpline(Row(u, r / 2, chromaStride), Row(su, kc, sourceChromaStride), dw / 2,
                                         sw / 2);
    Super_Scale_Down_Line_XX_CubicSpline(Row(v, r / 2, chromaStride), Row(sv, kc, sourceChromaStride), dw / 2,
                                         sw / 2);
  }
}

void C_YUV422ToYUV422S(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* y, uint8_t* u,
                       uint8_t* v, int sw, int sh, int dw, int dh) {
  if (!WidthsFit(sw, dw) || sh <= 0 || dh <= 0) return;
  for (int r = 0; r < dh; ++r) {
    const int k = NearestLine(r, sh, dh);
    C_YUV422ToYUV422S_Line_XX(Row(sy, k, sw), Row(su, k, sw / 2), Row(sv, k, sw / 2), Row(y, r, dw),
                              Row(u, r, dw / 2), Row(v, r, dw / 2), sw, dw);
  }
}

// Planar to planar with one field taken when the source has twice the
// destination's lines. Rows are taken one for one unless the destination
// has more than 16 lines more than the source, then by the nearest line;
// a row beyond the source's last is taken from its last.
void C_YUV420ToYUV420H(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* y, uint8_t* u,
                       uint8_t* v, int sw, int sh, int dw, int dh, int pitch) {
  if (!WidthsFit(sw, dw) || sh <= 0 || dh <= 0) return;
  int stride = pitch;
  if (sh == 2 * dh) {
    stride *= 2;
    sh /= 2;
  }
  const int chromaStride = stride / 2;
  const bool nearest = sh + 16 < dh;
  const int lastChroma = Max(sh / 2 - 1, 0);
  for (int p = 0; p < dh / 2; ++p) {
    int first = 2 * p;
    int second = 2 * p + 1;
    int chroma = p;
    if (nearest) {
      first = NearestLine(2 * p, sh, dh);
      second = NearestLine(2 * p + 1, sh, dh);
      chroma = NearestLine(p, sh, dh);
    }
    first = Min(first, sh - 1);
    second = Min(second, sh - 1);
    chroma = Min(chroma, lastChroma);
    Super_Scale_Down_Line_XX_CubicSpline(Row(y, 2 * p, dw), Row(sy, first, stride), dw, sw);
    Super_Scale_Down_Line_XX_CubicSpline(Row(y, 2 * p + 1, dw), Row(sy, second, stride), dw, sw);
    Super_Scale_Down_Line_XX_CubicSpline(Row(u, p, dw / 2), Row(su, chroma, chromaStride), dw / 2, sw / 2);
    Super_Scale_Down_Line_XX_CubicSpline(Row(v, p, dw / 2), Row(sv, chroma, chromaStride), dw / 2, sw / 2);
  }
}

void C_YUV422ToYUV422H(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* y, uint8_t* u,
                       uint8_t* v, int sw, int sh, int dw, int dh, int pitch) {
  if (!WidthsFit(sw, dw) || sh <= 0 || dh <= 0) return;
  int stride = pitch;
  if (sh == 2 * dh) {
    stride *= 2;
    sh /= 2;
  }
  const int chromaStride = stride / 2;
  for (int r = 0; r < dh; ++r) {
    const int k = sh == dh ? r : Min(NearestLine(r, sh, dh), sh - 1);
    C_YUV422ToYUV422S_Line_XX(Row(sy, k, stride), Row(su, k, chromaStride), Row(sv, k, chromaStride),
                              Row(y, r, dw), Row(u, r, dw / 2), Row(v, r, dw / 2), sw, dw);
  }
}

namespace {

// The line pairs a half-width stacked-field kernel converts, after it has
// cleared a destination of another size; none where a size is empty.
int HalfFieldPairs(uint8_t* y, uint8_t* u, uint8_t* v, int a, int b, int c, int d) {
  if (a <= 0 || b <= 0 || d <= 0) return 0;
  if (a != c || b != d) Clear420(y, u, v, a, d);
  return Min(b, d) / 2;
}

// One UYVY line thinned to half width: luma of pixels 0 and 2 of every
// four, chroma of the first pair of every two.
void ThinUYVYLine(const uint8_t* line, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  for (int q = 0; 4 * q + 3 < width; ++q) {
    const uint8_t* p = line + 8 * q;
    y[2 * q] = p[1];
    y[2 * q + 1] = p[5];
    u[q] = p[0];
    v[q] = p[2];
  }
}

}  // namespace

// Half width, the fields stacked: the first field in the upper half of
// each plane, the second (only at equal sizes) in the lower half.
void C_UYVYToYUV420IH(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int a, int b, int c, int d,
                      int pitch) {
  const int pairs = HalfFieldPairs(y, u, v, a, b, c, d);
  const int chromaStride = a / 2;
  for (int p = 0; p < pairs; ++p) {
    ThinUYVYLine(Row(packed, 2 * p, pitch), Row(y, p, a), Row(u, p / 2, chromaStride),
                 Row(v, p / 2, chromaStride), a);
    if (b == d)
      ThinUYVYLine(Row(packed, 2 * p + 1, pitch), Row(y, b / 2 + p, a), Row(u, b / 4 + p / 2, chromaStride),
                   Row(v, b / 4 + p / 2, chromaStride), a);
  }
}

namespace {

// One bottom-up BMP24 row thinned to half width: pixels 0 and 2 of every
// four, each channel filtered (left + 2 centre + right) / 4; the first and
// last pixel of the row stand in for their missing neighbours.
void ThinBmpLine(const uint8_t* line, uint8_t* y, uint8_t* u, uint8_t* v, int width) {
  auto channel = [&](int x, int c) {
    const int left = line[3 * Max(x - 1, 0) + c];
    const int right = line[3 * Min(x + 1, width - 1) + c];
    return (left + 2 * line[3 * x + c] + right) >> 2;
  };
  for (int q = 0; 4 * q + 3 < width; ++q) {
    int uSum = 0;
    int vSum = 0;
    for (int k = 0; k < 2; ++k) {
      const int x = 4 * q + 2 * k;
      const int bl = channel(x, 0);
      const int gr = channel(x, 1);
      const int rd = channel(x, 2);
      y[2 * q + k] = RgbToY(rd, gr, bl);
      uSum += RgbToUDiff(rd, gr, bl);
      vSum += RgbToVDiff(rd, gr, bl);
    }
    if (u != nullptr) {
      u[q] = ClampByte((uSum + 257) >> 1);
      v[q] = ClampByte((vSum + 257) >> 1);
    }
  }
}

}  // namespace

// Bottom-up BMP24 to half-width stacked fields; the second row of each
// pair supplies the chroma.
void C_BMP24ToYUV420IH(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int a, int b, int c, int d,
                       int pitch) {
  const int pairs = HalfFieldPairs(y, u, v, a, b, c, d);
  const int chromaStride = a / 2;
  for (int p = 0; p < pairs; ++p) {
    // Picture row r is the memory row b - 1 - r.
    const uint8_t* first = Row(packed, b - 1 - 2 * p, pitch);
    const uint8_t* second = Row(packed, b - 2 - 2 * p, pitch);
    ThinBmpLine(first, Row(y, p, a), nullptr, nullptr, a);
    uint8_t* lowerY = b == d ? Row(y, b / 2 + p, a) : nullptr;
    if (lowerY != nullptr) {
      ThinBmpLine(second, lowerY, Row(u, p / 2, chromaStride), Row(v, p / 2, chromaStride), a);
    } else {
      uint8_t scratch[kMaxLine / 2];
      if (a / 2 > kMaxLine / 2) return;
      ThinBmpLine(second, scratch, Row(u, p / 2, chromaStride), Row(v, p / 2, chromaStride), a);
    }
  }
}
