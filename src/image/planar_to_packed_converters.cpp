// Planar 4:2:0 and 4:2:2 to packed 4:2:2, 10-bit CrYCbY, RGB and bottom-up
// BMP pictures, and RGB pictures to planar YUV.
//
// Packing kernels take: plane width (the luma row stride of the planes;
// chroma rows are half of it), source height (used only by the bottom-up
// writers), pixels per line, lines, and the packed line stride in bytes.
// RGB-to-YUV kernels take: plane width, source height, destination width,
// destination height and the packed source stride.
#include "base/little_endian.h"
#include "image/converter_pixels.h"
#include "image/converters.h"

using namespace image_pixels;

namespace {

// Byte offsets of Y0, U, Y1, V in a packed pair.
struct PairLayout {
  int y0, u, y1, v;
};
constexpr PairLayout kYUY2 = {0, 1, 2, 3};
constexpr PairLayout kUYVY = {1, 0, 3, 2};

// Line r takes chroma row r / chromaRowsPerLine (1 for 4:2:2, 2 for 4:2:0).
void PackPairs(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* packed, int pw, int pixels,
               int lines, int stride, int chromaRowsPerLine, PairLayout layout) {
  const int pairs = pixels / 2;
  const int chromaStride = pw / 2;
  for (int r = 0; r < lines; ++r) {
    const uint8_t* yr = Row(y, r, pw);
    const uint8_t* ur = Row(u, r / chromaRowsPerLine, chromaStride);
    const uint8_t* vr = Row(v, r / chromaRowsPerLine, chromaStride);
    uint8_t* out = Row(packed, r, stride);
    for (int j = 0; j < pairs; ++j) {
      out[4 * j + layout.y0] = yr[2 * j];
      out[4 * j + layout.u] = ur[j];
      out[4 * j + layout.y1] = yr[2 * j + 1];
      out[4 * j + layout.v] = vr[j];
    }
  }
}

// Which channel byte each of R, G, B goes to, and the bytes per pixel.
struct RgbLayout {
  int bytes, r, g, b;
};
constexpr RgbLayout kRGB32 = {4, 1, 2, 3};
constexpr RgbLayout kRGB24 = {3, 0, 1, 2};
constexpr RgbLayout kBGR24 = {3, 2, 1, 0};

void PutRgb(uint8_t* out, const RgbLayout& layout, Rgb c) {
  out[layout.r] = c.r;
  out[layout.g] = c.g;
  out[layout.b] = c.b;
}

// Planar YUV to an RGB layout. Picture row r takes chroma row
// r / chromaRowsPerLine and is written to destination row destinationRow(r).
template <typename RowOf>
void PlanarToRgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int lumaStride,
                 int pixels, int lines, int stride, int chromaRowsPerLine, const RgbLayout& layout,
                 RowOf destinationRow) {
  const int chromaStride = lumaStride / 2;
  const int pairs = pixels / 2;
  for (int r = 0; r < lines; ++r) {
    const int row = destinationRow(r);
    if (row < 0) continue;
    const uint8_t* yr = Row(y, r, lumaStride);
    const uint8_t* ur = Row(u, r / chromaRowsPerLine, chromaStride);
    const uint8_t* vr = Row(v, r / chromaRowsPerLine, chromaStride);
    uint8_t* o = Row(out, row, stride);
    if (layout.bytes == 4) {
      for (int i = 0; i < 2 * pairs; ++i) o[4 * i] = 0;
    }
    for (int j = 0; j < pairs; ++j) {
      PutRgb(o + layout.bytes * (2 * j), layout, YuvToRgb(yr[2 * j], ur[j], vr[j]));
      PutRgb(o + layout.bytes * (2 * j + 1), layout, YuvToRgb(yr[2 * j + 1], ur[j], vr[j]));
    }
  }
}

// Pairs of whole lines of a 4:2:0 picture (an odd last line is not
// written, it has no chroma row of its own).
int WholePairs(int lines) { return lines & ~1; }

// One source pixel's channels.
struct Pixel {
  int r, g, b;
};

// Readers of the packed RGB layouts.
Pixel ReadBgr(const uint8_t* p) { return {p[2], p[1], p[0]}; }
Pixel ReadXrgb(const uint8_t* p) { return {p[1], p[2], p[3]}; }
Pixel ReadRgb(const uint8_t* p) { return {p[0], p[1], p[2]}; }
Pixel Read565(const uint8_t* p) {
  const int w = p[0] | (p[1] << 8);
  return {(w >> 11) << 3, ((w >> 5) & 63) << 2, (w & 31) << 3};
}

using PixelReader = Pixel (*)(const uint8_t*);

// Chroma of a 2x2 block (or a pair, with the second pair equal to the
// first) from the channel means: avg2(avg2(upper pair), avg2(lower pair)).
void ChromaOfMeans(Pixel a, Pixel b, Pixel c, Pixel d, uint8_t* u, uint8_t* v) {
  const int r = Avg2(Avg2(a.r, b.r), Avg2(c.r, d.r));
  const int g = Avg2(Avg2(a.g, b.g), Avg2(c.g, d.g));
  const int bl = Avg2(Avg2(a.b, b.b), Avg2(c.b, d.b));
  *u = RgbToU(r, g, bl);
  *v = RgbToV(r, g, bl);
}

// Chroma of a 2x2 block as the truncated mean of the four pixels' chroma
// differences, plus 128 (514 / 4).
void ChromaOfSums(Pixel a, Pixel b, Pixel c, Pixel d, uint8_t* u, uint8_t* v) {
  const int us = RgbToUDiff(a.r, a.g, a.b) + RgbToUDiff(b.r, b.g, b.b) + RgbToUDiff(c.r, c.g, c.b) +
                 RgbToUDiff(d.r, d.g, d.b);
  const int vs = RgbToVDiff(a.r, a.g, a.b) + RgbToVDiff(b.r, b.g, b.b) + RgbToVDiff(c.r, c.g, c.b) +
                 RgbToVDiff(d.r, d.g, d.b);
  *u = ClampByte((us + 514) / 4);
  *v = ClampByte((vs + 514) / 4);
}

using ChromaRule = void (*)(Pixel, Pixel, Pixel, Pixel, uint8_t*, uint8_t*);

// RGB lines to 4:2:0, a pair of source lines at a time (the second at
// source + stride). Source line pair q goes to luma rows rowOf(2q) and
// rowOf(2q + 1) and to chroma row chromaRowOf(q).
template <typename RowOf, typename ChromaRowOf>
void RgbPairsTo420(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int pw, int pixels, int pairs,
                   int stride, int bytesPerPixel, PixelReader read, ChromaRule chroma, RowOf rowOf,
                   ChromaRowOf chromaRowOf) {
  const int chromaStride = pw / 2;
  for (int q = 0; q < pairs; ++q) {
    const uint8_t* l1 = Row(source, 2 * q, stride);
    const uint8_t* l2 = Row(source, 2 * q + 1, stride);
    uint8_t* y1 = Row(y, rowOf(2 * q), pw);
    uint8_t* y2 = Row(y, rowOf(2 * q + 1), pw);
    uint8_t* ur = Row(u, chromaRowOf(q), chromaStride);
    uint8_t* vr = Row(v, chromaRowOf(q), chromaStride);
    for (int j = 0; 2 * j + 1 < pixels; ++j) {
      const Pixel a = read(l1 + bytesPerPixel * 2 * j);
      const Pixel b = read(l1 + bytesPerPixel * (2 * j + 1));
      const Pixel c = read(l2 + bytesPerPixel * 2 * j);
      const Pixel d = read(l2 + bytesPerPixel * (2 * j + 1));
      y1[2 * j] = RgbToY(a.r, a.g, a.b);
      y1[2 * j + 1] = RgbToY(b.r, b.g, b.b);
      y2[2 * j] = RgbToY(c.r, c.g, c.b);
      y2[2 * j + 1] = RgbToY(d.r, d.g, d.b);
      chroma(a, b, c, d, &ur[j], &vr[j]);
    }
  }
}

// RGB lines to 4:2:2: source line q to luma and chroma row rowOf(q).
template <typename RowOf>
void RgbLinesTo422(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int pw, int pixels, int lines,
                   int stride, int bytesPerPixel, PixelReader read, RowOf rowOf) {
  const int chromaStride = pw / 2;
  for (int q = 0; q < lines; ++q) {
    const uint8_t* l = Row(source, q, stride);
    uint8_t* yr = Row(y, rowOf(q), pw);
    uint8_t* ur = Row(u, rowOf(q), chromaStride);
    uint8_t* vr = Row(v, rowOf(q), chromaStride);
    for (int j = 0; 2 * j + 1 < pixels; ++j) {
      const Pixel a = read(l + bytesPerPixel * 2 * j);
      const Pixel b = read(l + bytesPerPixel * (2 * j + 1));
      yr[2 * j] = RgbToY(a.r, a.g, a.b);
      yr[2 * j + 1] = RgbToY(b.r, b.g, b.b);
      ChromaOfMeans(a, b, a, b, &ur[j], &vr[j]);
    }
  }
}

bool SizesDiffer(int pw, int sh, int dw, int dh) { return pw != dw || sh != dh; }

// Bottom-up RGB to 4:2:0: the first source line becomes the last luma row,
// and the pair's chroma the last chroma row, moving up per pair.
void BottomUpTo420(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int pw, int sh, int dw, int dh,
                   int stride, int bytesPerPixel, PixelReader read, ChromaRule chroma) {
  if (pw <= 0 || dh <= 0) return;
  if (SizesDiffer(pw, sh, dw, dh)) Clear420(y, u, v, pw, dh);
  const int pairs = Min(sh, dh) / 2;
  RgbPairsTo420(source, y, u, v, pw, Min(pw, dw), pairs, stride, bytesPerPixel, read, chroma,
                [dh](int q) { return dh - 1 - q; }, [dh](int q) { return dh / 2 - 1 - q; });
}

// Top-down RGB to 4:2:0.
void TopDownTo420(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int pw, int sh, int dw, int dh,
                  int stride, int bytesPerPixel, PixelReader read, ChromaRule chroma) {
  if (pw <= 0 || dh <= 0) return;
  const int pairs = Min(sh, dh) / 2;
  RgbPairsTo420(source, y, u, v, pw, Min(pw, dw), pairs, stride, bytesPerPixel, read, chroma,
                [](int q) { return q; }, [](int q) { return q; });
}

// Luma columns from `pixels` up to the plane width set to 0, the matching
// chroma to 128, on `rows` luma rows with `chromaRows` chroma rows.
void FillRight(uint8_t* y, uint8_t* u, uint8_t* v, int pw, int pixels, int rows, int chromaRows) {
  const int from = pixels & ~1;
  if (from >= pw) return;
  for (int r = 0; r < rows; ++r) Fill(Row(y, r, pw) + from, 0, pw - from);
  for (int r = 0; r < chromaRows; ++r) {
    Fill(Row(u, r, pw / 2) + from / 2, 128, pw / 2 - from / 2);
    Fill(Row(v, r, pw / 2) + from / 2, 128, pw / 2 - from / 2);
  }
}

// Planar 4:2:0 or 4:2:2 to 10-bit CrYCbY lines: six pixels to four
// little-endian words. A last group the line does not fill repeats the
// line's last pixel. `dither` (0 off) sets the two low bits of the twelve
// fields of every group to 1, 2, 1, 2, ...
void PackCrYCbY(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* packed, int pw, int pixels,
                int lines, int stride, int chromaRowsPerLine, bool dither) {
  if (pixels <= 0) return;
  const int chromaStride = pw / 2;
  const int chromaCount = Max(pixels / 2, 1);
  for (int r = 0; r < lines; ++r) {
    const uint8_t* yr = Row(y, r, pw);
    const uint8_t* ur = Row(u, r / chromaRowsPerLine, chromaStride);
    const uint8_t* vr = Row(v, r / chromaRowsPerLine, chromaStride);
    uint8_t* out = Row(packed, r, stride);
    for (int g = 0; 6 * g < pixels; ++g) {
      uint32_t f[12];
      for (int i = 0; i < 6; ++i) f[1 + 2 * i] = yr[Min(6 * g + i, pixels - 1)];
      for (int k = 0; k < 3; ++k) {
        const int c = Min(3 * g + k, chromaCount - 1);
        f[4 * k] = ur[c];
        f[4 * k + 2] = vr[c];
      }
      for (int i = 0; i < 12; ++i) f[i] = (f[i] << 2) | (dither ? (i & 1 ? 2u : 1u) : 0u);
      for (int w = 0; w < 4; ++w) {
        const uint32_t word = f[3 * w] | (f[3 * w + 1] << 10) | (f[3 * w + 2] << 20);
        PutLE_INT(out + 16 * g + 4 * w, static_cast<int>(word));
      }
    }
  }
}

}  // namespace

void C_YUV420ToYUY2(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int, int pixels, int lines,
                    int stride) {
  PackPairs(y, u, v, packed, pw, pixels, lines, stride, 2, kYUY2);
}

void C_YUV420ToUYVY(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int, int pixels, int lines,
                    int stride) {
  PackPairs(y, u, v, packed, pw, pixels, lines, stride, 2, kUYVY);
}

void C_YUV422ToYUY2(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int, int pixels, int lines,
                    int stride) {
  PackPairs(y, u, v, packed, pw, pixels, lines, stride, 1, kYUY2);
}

void C_YUV422ToUYVY(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int, int pixels, int lines,
                    int stride) {
  PackPairs(y, u, v, packed, pw, pixels, lines, stride, 1, kUYVY);
}

void APPLE_YUV420ToYUY2(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int, int pixels,
                        int lines, int stride) {
  // Memory order V, Y1, U, Y0: the 32-bit value (Y0 << 24) | (U << 16) |
  // (Y1 << 8) | V written least significant byte first. An odd last pixel
  // is paired with itself.
  const int pairs = (pixels + 1) / 2;
  const int chromaStride = pw / 2;
  for (int r = 0; r < lines; ++r) {
    const uint8_t* yr = Row(y, r, pw);
    const uint8_t* ur = Row(u, r / 2, chromaStride);
    const uint8_t* vr = Row(v, r / 2, chromaStride);
    uint8_t* out = Row(packed, r, stride);
    for (int j = 0; j < pairs; ++j) {
      const int c = Min(j, Max(chromaStride - 1, 0));
      out[4 * j] = vr[c];
      out[4 * j + 1] = yr[Min(2 * j + 1, pixels - 1)];
      out[4 * j + 2] = ur[c];
      out[4 * j + 3] = yr[2 * j];
    }
  }
}

// Packs the quasi 4:2:0 arrangement (even chroma columns from the upper
// line of a pair, odd from the lower) back into YUY2.
void C_YUV420ToYUY2_Quasi(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int, int pixels,
                          int lines, int stride) {
  const int n = pixels / 2;
  const int chromaStride = pw / 2;
  for (int r = 0; r < lines; ++r) {
    const uint8_t* yr = Row(y, r, pw);
    const uint8_t* ur = Row(u, r / 2, chromaStride);
    const uint8_t* vr = Row(v, r / 2, chromaStride);
    uint8_t* out = Row(packed, r, stride);
    const int parity = r & 1;  // 0: upper line, even samples; 1: lower, odd
    const int lastSample = Max(n - 1, 0);
    auto sample = [&](const uint8_t* c, int k) { return static_cast<int>(c[Min(k, lastSample)]); };
    for (int j = 0; j < n; j += 2) {
      int uj, vj, uNext, vNext;
      if (j == 0) {
        uj = uNext = sample(ur, parity);
        vj = vNext = sample(vr, parity);
      } else {
        uj = Avg2(sample(ur, j - 2 + parity), sample(ur, j + parity));
        vj = Avg2(sample(vr, j - 2 + parity), sample(vr, j + parity));
        uNext = sample(ur, j + parity);
        vNext = sample(vr, j + parity);
      }
      for (int k = 0; k < 2 && j + k < n; ++k) {
        uint8_t* o = out + 4 * (j + k);
        o[0] = yr[2 * (j + k)];
        o[1] = static_cast<uint8_t>(k == 0 ? uj : uNext);
        o[2] = yr[2 * (j + k) + 1];
        o[3] = static_cast<uint8_t>(k == 0 ? vj : vNext);
      }
    }
  }
}

void C_YUV420ToRGB32(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int, int pixels, int lines,
                     int stride) {
  PlanarToRgb(y, u, v, packed, pw, pixels, WholePairs(lines), stride, 2, kRGB32, [](int r) { return r; });
}

// Reads its planes with a row stride equal to the pixels per line.
void C_YUV422ToRGB32(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int, int, int pixels, int lines,
                     int stride) {
  PlanarToRgb(y, u, v, packed, pixels, pixels, lines, stride, 1, kRGB32, [](int r) { return r; });
}

void C_YUV420ToRGB24(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int, int pixels, int lines,
                     int stride) {
  PlanarToRgb(y, u, v, packed, pw, pixels, WholePairs(lines), stride, 2, kRGB24, [](int r) { return r; });
}

// Picture row r goes to destination row sh - 1 - r (bottom-up); rows that
// would lie above the destination are not written.
void C_YUV420ToBMP24(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int sh, int pixels,
                     int lines, int stride) {
  PlanarToRgb(y, u, v, packed, pw, pixels, WholePairs(Min(lines, sh)), stride, 2, kBGR24,
              [sh](int r) { return sh - 1 - r; });
}

void C_YUV422ToBMP24(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int sh, int pixels,
                     int lines, int stride) {
  PlanarToRgb(y, u, v, packed, pw, pixels, Min(lines, sh), stride, 1, kBGR24,
              [sh](int r) { return sh - 1 - r; });
}

// Nearest-neighbour scaling of tight UYVY lines into a bottom-up BMP24:
// destination row r takes the even (first-field) source line at
// r x sh / dh, column c the pair and luma byte at c x 2 sw / dw.
void C_UYVYToBMP24S(const uint8_t* source, uint8_t* destination, int dw, int dh, int sw, int sh, int stride) {
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  const int lineBytes = 2 * sw;
  for (int r = 0; r < dh; ++r) {
    const int line = static_cast<int>((1LL * r * sh) / dh) & ~1;
    const uint8_t* s = Row(source, line, lineBytes);
    uint8_t* out = Row(destination, dh - 1 - r, stride);
    for (int c = 0; c < dw; ++c) {
      const int b = static_cast<int>((2LL * c * sw) / dw);
      const int pair = b & ~3;
      // A line of odd width ends in half a pair without its V byte.
      const int vByte = pair + 2 < lineBytes ? s[pair + 2] : 128;
      const Rgb rgb = YuvToRgb(s[b | 1], s[pair], vByte);
      out[3 * c] = rgb.b;
      out[3 * c + 1] = rgb.g;
      out[3 * c + 2] = rgb.r;
    }
  }
}

void C_BMP24ToYUV420(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int pw, int sh, int dw, int dh,
                     int stride) {
  BottomUpTo420(packed, y, u, v, pw, sh, dw, dh, stride, 3, ReadBgr, ChromaOfMeans);
}

void C_BMP32ToYUV420(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int pw, int sh, int dw, int dh,
                     int stride) {
  BottomUpTo420(packed, y, u, v, pw, sh, dw, dh, stride, 4, ReadBgr, ChromaOfMeans);
}

void C_RGB565ToYUV420(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int pw, int sh, int dw, int dh,
                      int stride) {
  BottomUpTo420(packed, y, u, v, pw, sh, dw, dh, stride, 2, Read565, ChromaOfSums);
}

void C_RGB24ToYUV420(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int pw, int sh, int dw, int dh,
                     int stride) {
  if (pw <= 0 || dh <= 0) return;
  if (SizesDiffer(pw, sh, dw, dh)) Clear420(y, u, v, pw, dh);
  TopDownTo420(packed, y, u, v, pw, sh, dw, dh, stride, 3, ReadRgb, ChromaOfSums);
}

void C_BMP24ToYUV422(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int pw, int sh, int dw, int dh,
                     int stride) {
  if (pw <= 0 || dh <= 0) return;
  if (SizesDiffer(pw, sh, dw, dh)) Clear422(y, u, v, pw, dh);
  RgbLinesTo422(packed, y, u, v, pw, Min(pw, dw), Min(sh, dh), stride, 3, ReadBgr,
                [dh](int q) { return dh - 1 - q; });
}

void C_RGB32ToYUV420(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int pw, int sh, int dw, int dh,
                     int stride) {
  if (pw <= 0 || dh <= 0) return;
  TopDownTo420(packed, y, u, v, pw, sh, dw, dh, stride, 4, ReadXrgb, ChromaOfMeans);
  const int rows = Min(sh, dh) & ~1;
  FillRight(y, u, v, pw, Min(pw, dw), rows, rows / 2);
}

void C_RGB32ToYUV422(uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int pw, int sh, int dw, int dh,
                     int stride) {
  if (pw <= 0 || dh <= 0) return;
  const int rows = Min(sh, dh);
  RgbLinesTo422(packed, y, u, v, pw, Min(pw, dw), rows, stride, 4, ReadXrgb, [](int q) { return q; });
  FillRight(y, u, v, pw, Min(pw, dw), rows, rows);
}

void C_RGB32ToYUV_420(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw,
                      int dh) {
  if (sw <= 0 || dw <= 0 || dh <= 0) return;
  TopDownTo420(source, y, u, v, sw, sh, dw, dh, 4 * dw, 4, ReadXrgb, ChromaOfSums);
}

void C_YUV420ToCrYCbY(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int, int pixels, int lines,
                      int stride) {
  PackCrYCbY(y, u, v, packed, pw, pixels, lines, stride, 2, false);
}

void C_YUV422ToCrYCbY(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int, int pixels, int lines,
                      int stride) {
  PackCrYCbY(y, u, v, packed, pw, pixels, lines, stride, 1, false);
}

void C_YUV422ToCrYCbYDither(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int pw, int sh, int pixels,
                            int lines, int stride, int dither) {
  if (dither == 0) {
    YUV422ToCrYCbY(y, u, v, packed, pw, sh, pixels, lines, stride);
    return;
  }
  PackCrYCbY(y, u, v, packed, pw, pixels, lines, stride, 1, true);
}

// Copies a picture into planes of the destination width: luma rows padded
// on the right with 0, chroma rows with 128; rows below the source's
// filled with luma 0 and chroma 128.
void C_YUV420To420(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* y, uint8_t* u, uint8_t* v,
                   int sw, int sourceRows, int, int destinationRows, int dw) {
  if (sw <= 0 || dw <= 0 || destinationRows <= 0) return;
  const int width = Min(sw, dw);
  const int rows = Min(sourceRows, destinationRows);
  for (int r = 0; r < rows; ++r) {
    std::memcpy(Row(y, r, dw), Row(sy, r, sw), static_cast<size_t>(width));
    Fill(Row(y, r, dw) + width, 0, dw - width);
  }
  const int chromaRows = rows / 2;
  for (int r = 0; r < chromaRows; ++r) {
    std::memcpy(Row(u, r, dw / 2), Row(su, r, sw / 2), static_cast<size_t>(width / 2));
    std::memcpy(Row(v, r, dw / 2), Row(sv, r, sw / 2), static_cast<size_t>(width / 2));
    Fill(Row(u, r, dw / 2) + width / 2, 128, dw / 2 - width / 2);
    Fill(Row(v, r, dw / 2) + width / 2, 128, dw / 2 - width / 2);
  }
  if (rows < destinationRows) {
    Fill(Row(y, rows, dw), 0, 1LL * (destinationRows - rows) * dw);
    const long long chromaLeft = 1LL * (destinationRows / 2 - chromaRows) * (dw / 2);
    Fill(Row(u, chromaRows, dw / 2), 128, chromaLeft);
    Fill(Row(v, chromaRows, dw / 2), 128, chromaLeft);
  }
}
