// Table-driven and edge-directed up-scalers and the line operations they
// are built on.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/scale_up.h"

namespace {

// Enlarges planar YUV pictures row by row along two separate paths. YUV_Scale_Up picks one source
// row for each destination row and lets kr_scale stretch it by interpolating along that row alone.
// NYUV_Scale_Up hands three neighbouring source rows to Scale_Line_xN, where Scale_Line_x2 builds
// a doubled row that is then thinned to the wanted width. Each path keeps a column table at file
// scope with the widths it was built for and rebuilds it when they change, so calls with different
// widths must not overlap in time.
inline int Avg(int a, int b) { return (a + b + 1) >> 1; }
inline uint8_t ClipByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

constexpr int kMaxLine = 1920;

// Position table of YUV_Scale_Up and the widths it was built for.
int32_t sc[4 * kMaxLine];
int lastW = -1;
int lastWo = -1;

// Selection table of NYUV_Scale_Up and its widths.
constexpr int kAdrEntries = 2000;
int32_t Adr[kAdrEntries];
int w_last = -1;
int w_org_last = -1;

}  // namespace

// Source sample k lands on 2k + 1 and its mean with the left neighbour on 2k, so {10, 20} becomes
// {10, 10, 15, 20}. scale_x2_cub places the source samples the same way, which lets kr_scale read
// either result through one table.
void scale_x2_lin(const uint8_t* s, uint8_t* out, int n) {
  for (int k = 0; k < n; ++k) {
    out[2 * k] = static_cast<uint8_t>(Avg(s[std::max(k - 1, 0)], s[k]));
    out[2 * k + 1] = s[k];
  }
}

void Scale_Line_x2_simple(const uint8_t* s, uint8_t* out, int n) {
  for (int k = 0; k < n; ++k) {
    out[2 * k] = s[k];
    out[2 * k + 1] = static_cast<uint8_t>(Avg(s[k], s[std::min(k + 1, n - 1)]));
  }
}

void scale_x2_cub(const uint8_t* s, uint8_t* out, int n) {
  if (n <= 0) return;
  auto at = [&](int i) { return static_cast<int>(s[std::clamp(i, 0, n - 1)]); };
  for (int k = 0; k + 1 < n; ++k) {
    // The weights -1, 9, 9, -1 add up to 16, so a flat row keeps its value, and adding 7 rounds an
    // exact half down. Sharp edges can leave the byte range: 0, 255, 255, 0 gives 4597 >> 4 = 287,
    // clipped to 255.
    out[2 * k] = ClipByte((9 * (at(k - 1) + at(k)) - at(k - 2) - at(k + 1) + 7) >> 4);
    out[2 * k + 1] = s[k];
  }
  out[2 * n - 2] = s[n - 1];
  out[2 * n - 1] = s[n - 1];
}

// The table holds source positions in quarter samples. They depend only on the ratio of the
// widths, so the luma table also serves chroma rows of half the width.
void kr_scale(const int32_t* table, uint8_t* destination, const uint8_t* source, int S, int D, int chromaFlag, int) {
  if (S > kMaxLine || D > kMaxLine || S <= 0 || D <= 0) return;
  if (S == D) {
    std::memcpy(destination, source, static_cast<size_t>(S));
    return;
  }
  // Narrow outputs are doubled twice, giving four samples per source sample, so a table entry
  // indexes the row directly. The test stands before the exact doubling, so a narrow D == 2 * S
  // comes here too.
  if ((D <= 1023 && chromaFlag == 0) || (D <= 511 && chromaFlag != 0)) {
    std::vector<uint8_t> doubled(2 * static_cast<size_t>(S)), quadrupled(4 * static_cast<size_t>(S));
    scale_x2_cub(source, doubled.data(), S);
    scale_x2_cub(doubled.data(), quadrupled.data(), 2 * S);
    for (int j = 0; j < D; ++j) destination[j] = quadrupled[static_cast<size_t>(std::clamp(table[j], 0, 4 * S - 1))];
    return;
  }
  if (D == 2 * S) {
    scale_x2_cub(source, destination, S);
    return;
  }
  std::vector<uint8_t> doubled(2 * static_cast<size_t>(S));
  scale_x2_lin(source, doubled.data(), S);
  // The row is only doubled, so quarter positions are halved: from 720 to 1280, entry 3 is
  // floor(6.75 + 0.5) = 7, which picks doubled[3], source sample 1.
  for (int j = 0; j < D; ++j) destination[j] = doubled[static_cast<size_t>(std::clamp(table[j] >> 1, 0, 2 * S - 1))];
}

void YUV_Scale_Up(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du, uint8_t* dv,
                  int W, int H, int Wo, int Ho, int T, int is422) {
  if (W <= 0 || H <= 0 || Wo <= 0 || Ho <= 0) return;
  // The planes keep their given widths; the table and the line scaling use
  // the widths clamped to what the line scaler takes.
  const int planeW = W, planeWo = Wo;
  W = std::clamp(W, 16, kMaxLine);
  Wo = std::clamp(Wo, 16, kMaxLine);
  if (W != lastW || Wo != lastWo) {
    for (int i = 0; i < 4 * W; ++i) {
      sc[i] = static_cast<int32_t>(std::floor(4.0 * i * Wo / W + 0.5));
    }
    lastW = W;
    lastWo = Wo;
  }
  const int lw = std::min(W, planeW), lwo = std::min(Wo, planeWo);
  const int chromaRows = is422 != 0 ? Ho : Ho / 2;
  const int destinationChromaRows = is422 != 0 ? H : H / 2;
  auto luma = [&](int destinationRow, int sourceRow) {
    // The loops below write rows in pairs or fours and may step past the picture, for example to
    // row H when H is odd; such rows are dropped here.
    if (destinationRow < 0 || destinationRow >= H) return;
    kr_scale(sc, dy + static_cast<std::ptrdiff_t>(destinationRow) * planeW,
             sy + static_cast<std::ptrdiff_t>(std::clamp(sourceRow, 0, Ho - 1)) * T, lwo, lw, 0, 0);
  };
  auto chroma = [&](int destinationRow, int sourceRow, int sourceStride) {
    if (destinationRow < 0 || destinationRow >= destinationChromaRows) return;
    const std::ptrdiff_t from = static_cast<std::ptrdiff_t>(std::clamp(sourceRow, 0, chromaRows - 1)) * sourceStride;
    const std::ptrdiff_t to = static_cast<std::ptrdiff_t>(destinationRow) * (planeW / 2);
    kr_scale(sc, du + to, su + from, lwo / 2, lw / 2, 128, 0);
    kr_scale(sc, dv + to, sv + from, lwo / 2, lw / 2, 128, 0);
  };
  const int G = std::abs(2 * Ho - H);
  const bool fieldSource = G < 16 && (Ho == 240 || Ho == 288);
  if (is422 != 0) {
    if (fieldSource) {
      for (int i = 0; i < Ho; ++i) {
        luma(2 * i, i), luma(2 * i + 1, i);
        chroma(2 * i, i, T / 2), chroma(2 * i + 1, i, T / 2);
      }
    } else {
      for (int i = 0; i < H; ++i) luma(i, i), chroma(i, i, T / 2);
    }
    return;
  }
  if (fieldSource) {
    for (int k = 0; k < Ho / 2; ++k) {
      luma(4 * k, 2 * k), luma(4 * k + 1, 2 * k), luma(4 * k + 2, 2 * k + 1), luma(4 * k + 3, 2 * k + 1);
      chroma(2 * k, k, T / 2), chroma(2 * k + 1, k, T / 2);
    }
  } else if (std::abs(Ho - H) < 16) {
    for (int k = 0; k < H / 2; ++k) {
      luma(2 * k, 2 * k), luma(2 * k + 1, 2 * k + 1);
      chroma(k, k, planeWo / 2);
    }
  } else {
    for (int j = 0; j < H; j += 2) {
      // Rows are chosen by truncation, without vertical blending: from 480 to 1080, j = 2 gives h0
      // = 0 and h1 = 1. The products are 64-bit so that large heights cannot overflow them.
      const int h0 = static_cast<int>(static_cast<int64_t>(j) * Ho / H);
      const int h1 = static_cast<int>((static_cast<int64_t>(j) * Ho + Ho) / H);
      luma(j, h0), luma(j + 1, h1);
      chroma(j / 2, h0 / 2, T / 2);
    }
  }
}

// With phase 0, current[i] goes to 2i and the new sample to its right; with phase 1, current[i]
// goes to 2i + 1 and the new sample to its left. h1 and h2 are the samples on either side of the
// new one, the edge sample being repeated.
void Scale_Line_x2(const uint8_t* above, const uint8_t* current, const uint8_t* below, uint8_t* destination,
                   int count, int phase) {
  for (int i = 0; i < count; ++i) {
    const int h1 = phase != 0 ? current[std::max(i - 1, 0)] : current[i];
    const int h2 = phase != 0 ? current[i] : current[std::min(i + 1, count - 1)];
    // up and down measure how far both vertical neighbours lie above or below both horizontal
    // ones. Beyond 16 the vertical pair is ignored, which preserves thin horizontal lines: 100
    // above and below with 50 and 52 beside gives up = 48 and r = 51, while 60 above and below
    // gives up = 8 and r = 56.
    const int up = std::max(0, std::min(above[i], below[i]) - std::max(h1, h2));
    const int down = std::max(0, std::min(h1, h2) - std::max(above[i], below[i]));
    const int r = (up > 16 || down > 16) ? Avg(h1, h2) : Avg(Avg(above[i], below[i]), Avg(h1, h2));
    if (phase != 0) {
      destination[2 * i] = static_cast<uint8_t>(r);
      destination[2 * i + 1] = current[i];
    } else {
      destination[2 * i] = current[i];
      destination[2 * i + 1] = static_cast<uint8_t>(r);
    }
  }
}

namespace {
// Keeps the samples p < count of source whose p mod period is in keep.
void KeepPattern(const uint8_t* source, uint8_t* destination, int count, int period, uint32_t keep, int limit) {
  int out = 0;
  for (int p = 0; p < count && out < limit; ++p) {
    if ((keep >> (p % period)) & 1u) destination[out++] = source[p];
  }
}
}  // namespace

void CHESS_SSE2_ScaleLine_3_4(const uint8_t* source, uint8_t* destination, int count) {
  KeepPattern(source, destination, count, 4, 0b1101u, count);
}

void CHESS_SSE2_ScaleLine_4_6(const uint8_t* source, uint8_t* destination, int count) {
  KeepPattern(source, destination, count, 6, 0b010111u, count);
}

void Scale_Line_xN(const int32_t* table, const uint8_t* above, const uint8_t* current, const uint8_t* below,
                   uint8_t* destination, int S, int D, int phase) {
  if (S <= 0 || D <= 0) return;
  if (D == S) {
    std::memcpy(destination, current, static_cast<size_t>(S));
    return;
  }
  if (D == 2 * S) {
    Scale_Line_x2(above, current, below, destination, S, phase);
    return;
  }
  std::vector<uint8_t> doubled(2 * static_cast<size_t>(S));
  Scale_Line_x2(above, current, below, doubled.data(), S, phase);
  if (D == (3 * S) / 2) {
    // These masks, like the six-sample ones below, drop only interpolated samples, which sit on
    // odd positions for phase 0 and on even ones for phase 1. Here that is position 1 or 2 of
    // every four, so all source samples survive.
    KeepPattern(doubled.data(), destination, 2 * S, 4, phase == 0 ? 0b1101u : 0b1011u, D);
  } else if (S == 528 || (3 * D) / 4 == S) {
    KeepPattern(doubled.data(), destination, 2 * S, 6, phase == 0 ? 0b011101u : 0b101011u, D);
  } else if (2 * S < D) {
    std::memcpy(destination, doubled.data(), doubled.size());
  } else if (S < D) {
    // D lies between S and 2 * S here, so NYUV_Scale_Up stopped doubling at N = 2 * Wo and the
    // table indexes the doubled row. In the last branch N is Wo and the table indexes the source
    // row itself.
    for (int j = 0; j < D; ++j) destination[j] = doubled[static_cast<size_t>(std::clamp(table[j], 0, 2 * S - 1))];
  } else {
    for (int j = 0; j < D; ++j) destination[j] = current[std::clamp(table[j], 0, S - 1)];
  }
}

void NYUV_Scale_Up(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du, uint8_t* dv,
                   int W, int H, int Wo, int Ho, int T, int is422) {
  if (W <= 0 || H <= 0 || Wo <= 0 || Ho <= 0 || W >= kAdrEntries) return;
  if (W != w_last || Wo != w_org_last) {
    w_last = W;
    w_org_last = Wo;
    int N = Wo;
    while (N < W) N *= 2;
    // Rows of equal or exactly doubled width never read the table, so none is built when N equals
    // W.
    if (N != W) {
      Adr[0] = 0;
      int64_t acc = 0;
      int i = 0;
      // Spreads W picks evenly over N positions: acc grows by W per position, and a pick is made
      // once acc is nearer to N than to 0. For Wo = 720 and W = 1280, N is 1440 and the table
      // starts 0, 0, 1, 2, 3, 5, skipping position 4.
      for (int j = 0; j < N && i + 1 < kAdrEntries; ++j) {
        acc += W;
        if (std::llabs(acc) > std::llabs(acc - N)) {
          Adr[1 + i] = j;
          ++i;
          acc -= N;
        }
      }
    }
  }
  const int chromaRows = is422 != 0 ? Ho : Ho / 2;
  const int destinationChromaRows = is422 != 0 ? H : H / 2;
  const int cw = Wo / 2, cdw = W / 2;
  auto lumaLine = [&](int r) { return sy + static_cast<std::ptrdiff_t>(std::clamp(r, 0, Ho - 1)) * T; };
  auto chromaLine = [&](const uint8_t* plane, int r) {
    return plane + static_cast<std::ptrdiff_t>(std::clamp(r, 0, chromaRows - 1)) * (T / 2);
  };
  auto luma = [&](int row, int u, int c, int d, int phase) {
    if (row < 0 || row >= H) return;
    Scale_Line_xN(Adr, lumaLine(u), lumaLine(c), lumaLine(d), dy + static_cast<std::ptrdiff_t>(row) * W, Wo, W, phase);
  };
  auto chroma = [&](int row, int u, int c, int d, int phaseIndex) {
    if (row < 0 || row >= destinationChromaRows) return;
    // Chroma phases run opposite to luma: an even index gives phase 1, while luma passes 0 for
    // even source rows.
    const int phase = (phaseIndex & 1) == 0 ? 1 : 0;
    const std::ptrdiff_t to = static_cast<std::ptrdiff_t>(row) * cdw;
    Scale_Line_xN(Adr, chromaLine(su, u), chromaLine(su, c), chromaLine(su, d), du + to, cw, cdw, phase);
    Scale_Line_xN(Adr, chromaLine(sv, u), chromaLine(sv, c), chromaLine(sv, d), dv + to, cw, cdw, phase);
  };
  const bool fieldSource = Ho == 240 || Ho == 288;
  if (is422 != 0) {
    if (fieldSource) {
      for (int i = 0; i < Ho; ++i) {
        luma(2 * i, i - 1, i, i + 1, i & 1), luma(2 * i + 1, i - 1, i, i + 1, i & 1);
        chroma(2 * i, i - 1, i, i + 1, i), chroma(2 * i + 1, i - 1, i, i + 1, i);
      }
    } else {
      for (int e = 0; e < H; ++e) luma(e, e - 1, e, e + 1, e & 1), chroma(e, e - 1, e, e + 1, e);
    }
    return;
  }
  if (fieldSource) {
    for (int k = 0; k < Ho / 2; ++k) {
      const bool last = k + 1 == Ho / 2;
      luma(4 * k, 2 * k - 1, 2 * k, last ? 2 * k : 2 * k + 1, 0);
      luma(4 * k + 1, 2 * k - 1, 2 * k, last ? 2 * k : 2 * k + 1, 0);
      luma(4 * k + 2, 2 * k, 2 * k + 1, last ? 2 * k + 1 : 2 * k + 2, 1);
      luma(4 * k + 3, 2 * k, 2 * k + 1, last ? 2 * k + 1 : 2 * k + 2, 1);
    }
    for (int k = 0; k < chromaRows; ++k) chroma(2 * k, k - 1, k, k + 1, k), chroma(2 * k + 1, k - 1, k, k + 1, k);
    return;
  }
  const int pairs = H / 2;
  if (std::abs(Ho - H) > 15) {
    for (int i = 0; i < pairs; ++i) {
      // Source rows are taken in pairs, so even output rows come from even source rows and the
      // phases keep alternating. From 480 to 1080, i = 3 gives m = 1, and output rows 6 and 7 come
      // from source rows 2 and 3.
      const int m = static_cast<int>(static_cast<int64_t>(i) * Ho / H);
      luma(2 * i, 2 * m - 1, 2 * m, 2 * m + 1, 0);
      luma(2 * i + 1, 2 * m, 2 * m + 1, 2 * m + 2, 1);
      const int o = static_cast<int>(static_cast<int64_t>(i) * (Ho / 2) / pairs);
      chroma(i, o - 1, o, o + 1, i);
    }
    return;
  }
  // Four bands of pairs, each starting as if at the top of a picture; all
  // but the second also end as if at the bottom.
  const int bands[5] = {0, pairs / 4, pairs / 2, 3 * pairs / 4, pairs};
  for (int b = 0; b < 4; ++b) {
    const int first = bands[b], end = bands[b + 1];
    // For H = 480 the open second band ends with row 239 reading row 240 as its lower neighbour,
    // while the third band starts with row 240 standing in as its own upper neighbour.
    const bool closed = b != 1;
    for (int i = first; i < end; ++i) {
      const int top = 2 * i, bottom = 2 * i + 1;
      luma(top, i == first ? top : top - 1, top, bottom, 0);
      luma(bottom, top, bottom, (closed && i + 1 == end) ? bottom : bottom + 1, 1);
      chroma(i, i == first ? i : i - 1, i, (closed && i + 1 == end) ? i : i + 1, i);
    }
  }
}
