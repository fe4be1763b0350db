// 8x8 forward and inverse DCT. All arithmetic is integer; the vector twins
// must reproduce these results, so the order of every rounding and every
// truncation to 16 bits below is part of the stream format.
#include "codec/dct.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "motion/block_transfer_kernels.h"
#include "motion/pixel_tables.h"
#include "simd/transform_avx2.h"
#include "simd/transform_sse2.h"

namespace {

enum { C4, C2, C6, C1, C3, C5, C7 };

constexpr int16_t Neg(int16_t v) { return static_cast<int16_t>(-v); }

// Four pairs of factors per input pair, see the header.
constexpr DctConstantGroup InverseLayout(const int16_t* c) {
  return {c[C4], c[C2], c[C4],      c[C6],      c[C4],      Neg(c[C6]), c[C4], Neg(c[C2]),
          c[C4], c[C6], Neg(c[C4]), Neg(c[C2]), Neg(c[C4]), c[C2],      c[C4], Neg(c[C6]),
          c[C1], c[C3], c[C3],      Neg(c[C7]), c[C5],      Neg(c[C1]), c[C7], Neg(c[C5]),
          c[C5], c[C7], Neg(c[C1]), Neg(c[C5]), c[C7],      c[C3],      c[C3], Neg(c[C1])};
}

constexpr DctConstantGroup ForwardLayout(const int16_t* c) {
  return {c[C4], c[C4], c[C4],      c[C4],      c[C2], Neg(c[C2]), c[C6],      Neg(c[C6]),
          c[C4], c[C4], Neg(c[C4]), Neg(c[C4]), c[C6], Neg(c[C6]), Neg(c[C2]), c[C2],
          c[C1], c[C3], c[C3],      Neg(c[C7]), c[C5], Neg(c[C1]), c[C7],      Neg(c[C5]),
          c[C5], c[C7], Neg(c[C1]), Neg(c[C5]), c[C7], c[C3],      c[C3],      Neg(c[C1])};
}

// Low 16 bits taken as a signed value: every intermediate the transforms
// store is 16 bits wide, and out-of-range input must wrap, not trap.
inline int32_t S16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Forward column pass on one column (stride 8).
void ForwardColumn(int16_t* col) {
  const int32_t x0 = col[0], x1 = col[8], x2 = col[16], x3 = col[24];
  const int32_t x4 = col[32], x5 = col[40], x6 = col[48], x7 = col[56];
  const int64_t s07 = x0 + x7, s16 = x1 + x6, s25 = x2 + x5, s34 = x3 + x4;
  const int64_t d07 = x0 - x7, d16 = x1 - x6, d25 = x2 - x5, d34 = x3 - x4;

  col[0] = static_cast<int16_t>(S16(8 * (s07 + s34) + 8 * (s16 + s25)));
  col[32] = static_cast<int16_t>(S16(8 * (s07 + s34) - 8 * (s16 + s25)));

  const int64_t h = S16(8 * (s07 - s34)), l = S16(8 * (s16 - s25));
  col[16] = static_cast<int16_t>(((h * 65536 + l * tg_2_16) >> 16) | 1);
  col[48] = static_cast<int16_t>(((h * tg_2_16 - l * 65536) >> 16) | 1);

  const int64_t m = S16(16 * d16), e = S16(16 * d25), b = S16(8 * d07), a = S16(8 * d34);
  const int64_t o = (((m + e) * ocos_4_16) >> 16) | 1;
  const int64_t k = ((m - e) * ocos_4_16) >> 16;

  const int64_t u = b + o, w = S16(a + k);
  col[8] = static_cast<int16_t>(((u * 65536 + w * tg_1_16) >> 16) | 1);
  col[56] = static_cast<int16_t>(((S16(u) * tg_1_16) >> 16) - w);

  const int64_t p = S16(b - o), q = S16(a - k);
  col[40] = static_cast<int16_t>(p + q + ((p * tg_3_16) >> 16));
  col[24] = static_cast<int16_t>(p - ((q * kTan3Over16) >> 16));
}

// Forward row pass on one row with its constant set.
void ForwardRow(int16_t* x, const int16_t* c) {
  const int64_t s07 = S16(x[0] + x[7]), s16 = S16(x[1] + x[6]);
  const int64_t s25 = S16(x[2] + x[5]), s34 = S16(x[3] + x[4]);
  const int64_t d07 = S16(x[0] - x[7]), d16 = S16(x[1] - x[6]);
  const int64_t d25 = S16(x[2] - x[5]), d34 = S16(x[3] - x[4]);
  const int64_t y[8] = {
      c[C4] * (s07 + s16 + s25 + s34),
      c[C1] * d07 + c[C3] * d16 + c[C5] * d25 + c[C7] * d34,
      c[C2] * (s07 - s34) + c[C6] * (s16 - s25),
      c[C3] * d07 - c[C7] * d16 - c[C1] * d25 - c[C5] * d34,
      c[C4] * (s07 - s16 - s25 + s34),
      c[C5] * d07 - c[C1] * d16 + c[C7] * d25 + c[C3] * d34,
      c[C6] * (s07 - s34) - c[C2] * (s16 - s25),
      c[C7] * d07 - c[C5] * d16 + c[C3] * d25 - c[C1] * d34,
  };
  for (int i = 0; i < 8; ++i) x[i] = static_cast<int16_t>(S16((y[i] + 524288) >> 20));
}

// Inverse row pass on one row with its constant set and rounder.
void InverseRow(int16_t* x, const int16_t* c, int32_t rounder) {
  const int64_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
  const int64_t x4 = x[4], x5 = x[5], x6 = x[6], x7 = x[7];
  const int64_t a0 = c[C4] * x0 + c[C2] * x2 + c[C4] * x4 + c[C6] * x6;
  const int64_t a1 = c[C4] * x0 + c[C6] * x2 - c[C4] * x4 - c[C2] * x6;
  const int64_t a2 = c[C4] * x0 - c[C6] * x2 - c[C4] * x4 + c[C2] * x6;
  const int64_t a3 = c[C4] * x0 - c[C2] * x2 + c[C4] * x4 - c[C6] * x6;
  const int64_t b0 = c[C1] * x1 + c[C3] * x3 + c[C5] * x5 + c[C7] * x7;
  const int64_t b1 = c[C3] * x1 - c[C7] * x3 - c[C1] * x5 - c[C5] * x7;
  const int64_t b2 = c[C5] * x1 - c[C1] * x3 + c[C7] * x5 + c[C3] * x7;
  const int64_t b3 = c[C7] * x1 - c[C5] * x3 + c[C3] * x5 - c[C1] * x7;
  const int64_t out[8] = {a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0};
  for (int i = 0; i < 8; ++i) x[i] = static_cast<int16_t>(S16((out[i] + rounder) >> 11));
}

// Inverse column pass on one column (stride 8); no rounding constant here,
// row 0's rounder already carries it.
// The column pass's eight sums before the final shift.
struct ColumnSums {
  int64_t out[8];
};

constexpr ColumnSums InverseColumnSums(int64_t x0, int64_t x1, int64_t x2, int64_t x3, int64_t x4, int64_t x5,
                                       int64_t x6, int64_t x7) {
  const int64_t tp17 = x1 + ((x7 * tg_1_16) >> 16), tm17 = ((x1 * tg_1_16) >> 16) - x7;
  const int64_t tp35 = x3 + ((x5 * kTan3Over16) >> 16), tm35 = ((x3 * kTan3Over16) >> 16) - x5;
  const int64_t tp26 = x2 + ((x6 * tg_2_16) >> 16), tm26 = ((x2 * tg_2_16) >> 16) - x6;
  const int64_t tp04 = x0 + x4, tm04 = x0 - x4;
  const int64_t b0 = tp17 + tp35, b3 = tm17 - tm35;
  const int64_t t1 = tp17 - tp35, t2 = tm17 + tm35;
  const int64_t b1 = 2 * (((t1 + t2) * ocos_4_16) >> 16);
  const int64_t b2 = 2 * (((t1 - t2) * ocos_4_16) >> 16);
  const int64_t a0 = tp04 + tp26, a3 = tp04 - tp26, a1 = tm04 + tm26, a2 = tm04 - tm26;
  return {{a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0}};
}

void InverseColumn(int16_t* col) {
  const ColumnSums sums = InverseColumnSums(col[0], col[8], col[16], col[24], col[32], col[40], col[48], col[56]);
  for (int i = 0; i < 8; ++i) col[8 * i] = static_cast<int16_t>(S16(sums.out[i] >> 6));
}

// A block with only its DC enters the column pass with the same column
// everywhere: row 0's value, then the other rows' rounders. Row 0's value
// enters every sum once with weight 1 (through x0 + x4 or x0 - x4 only), so
// each sum is that value plus the offset found with it at zero.
constexpr ColumnSums kDcColumnOffsets =
    InverseColumnSums(0, kIdctRowRounder[1] >> 11, kIdctRowRounder[2] >> 11, kIdctRowRounder[3] >> 11,
                      kIdctRowRounder[4] >> 11, kIdctRowRounder[5] >> 11, kIdctRowRounder[6] >> 11,
                      kIdctRowRounder[7] >> 11);

bool RowIsZero(const int16_t* row) {
  int any = 0;
  for (int i = 0; i < 8; ++i) any |= row[i];
  return any == 0;
}

// The inverse core shared by the three inverse kernels. rows is 8, or 4
// when rows 4..7 are known to be zero (their row pass then only writes the
// rounders, which is what the full pass would give).
void InverseCore(int16_t* block, int rows) {
  for (int r = 0; r < 8; ++r) {
    int16_t* row = block + 8 * r;
    // A row of zeros (most rows of a coded block) gives rounder >> 11
    // everywhere, exactly what the full row pass would give.
    if (r >= rows || RowIsZero(row)) {
      for (int i = 0; i < 8; ++i) row[i] = static_cast<int16_t>(kIdctRowRounder[r] >> 11);
      continue;
    }
    InverseRow(row, kDctRowConstants[kDctRowSet[r]], kIdctRowRounder[r]);
  }
  for (int c = 0; c < 8; ++c) InverseColumn(block + c);
}

int16_t Weigh(int16_t coefficient, uint16_t weight) {
  // Signed coefficient times unsigned weight; the floor makes +1 vanish and
  // keeps -1, and W[0] = 32768 passes the DC unchanged.
  return static_cast<int16_t>(S16((static_cast<int64_t>(coefficient) * weight) >> 15));
}

// Raster positions with u + v <= 3: the first ten zig-zag positions.
constexpr int kShortPositions[10] = {0, 1, 2, 3, 8, 9, 10, 16, 17, 24};

void WeighShort(const int16_t* src, int16_t* dst) {
  int16_t weighted[10];
  for (int i = 0; i < 10; ++i) {
    const int p = kShortPositions[i];
    weighted[i] = Weigh(src[p], IEEE_ANTI_GIBBS[p]);
  }
  for (int i = 0; i < 64; ++i) dst[i] = 0;
  for (int i = 0; i < 10; ++i) dst[kShortPositions[i]] = weighted[i];
}

}  // namespace

constexpr DctConstantGroup tab_i_04 = InverseLayout(kDctRowConstants[0]);
constexpr DctConstantGroup tab_i_17 = InverseLayout(kDctRowConstants[1]);
constexpr DctConstantGroup tab_i_26 = InverseLayout(kDctRowConstants[2]);
constexpr DctConstantGroup tab_i_35 = InverseLayout(kDctRowConstants[3]);
constexpr std::array<DctConstantGroup, 8> tab_frw_01234567 = {
    ForwardLayout(kDctRowConstants[kDctRowSet[0]]), ForwardLayout(kDctRowConstants[kDctRowSet[1]]),
    ForwardLayout(kDctRowConstants[kDctRowSet[2]]), ForwardLayout(kDctRowConstants[kDctRowSet[3]]),
    ForwardLayout(kDctRowConstants[kDctRowSet[4]]), ForwardLayout(kDctRowConstants[kDctRowSet[5]]),
    ForwardLayout(kDctRowConstants[kDctRowSet[6]]), ForwardLayout(kDctRowConstants[kDctRowSet[7]])};

void C_IEEE_FDCT_inplace(int16_t* block) {
  for (int c = 0; c < 8; ++c) ForwardColumn(block + c);
  for (int r = 0; r < 8; ++r) ForwardRow(block + 8 * r, kDctRowConstants[kDctRowSet[r]]);
}

void C_IEEE_FDCT(const int16_t* src, int16_t* dst) {
  Copy64Short(dst, src);
  C_IEEE_FDCT_inplace(dst);
}

int C_IEEE_FDCT_bounded(const int16_t* src, int16_t* dst, const int16_t* limits) {
  alignas(16) int16_t block[64];
  Copy64Short(block, src);
  for (int c = 0; c < 8; ++c) ForwardColumn(block + c);
  bool within = true;
  bool firstRowsWithin = true;
  // Every sum of rows 0 and 1 below 32767: their row pass then stays well
  // inside 32 bits and its outputs inside 16, so the outputs held against
  // their limits are those the transform gives on every road.
  bool firstRowsSmall = true;
  for (int v = 0; v < 8; ++v) {
    const int16_t* x = block + 8 * v;
    int32_t sums = 0;
    int32_t differences = 0;
    for (int i = 0; i < 4; ++i) {
      sums += std::abs(S16(x[i] + x[7 - i]));
      differences += std::abs(S16(x[i] - x[7 - i]));
    }
    const bool rowWithin = sums <= limits[v] && differences <= limits[8 + v];
    if (v < 2) {
      firstRowsWithin = firstRowsWithin && rowWithin;
      firstRowsSmall = firstRowsSmall && sums < kBoundedSmallSum && differences < kBoundedSmallSum;
    } else {
      within = within && rowWithin;
    }
  }
  if (within && firstRowsWithin) return 1;
  for (int r = 0; r < 2; ++r) ForwardRow(block + 8 * r, kDctRowConstants[kDctRowSet[r]]);
  if (within && firstRowsSmall) {
    bool outputsWithin = true;
    for (int p = 0; p < 16; ++p) outputsWithin = outputsWithin && std::abs(block[p]) <= limits[16 + p];
    if (outputsWithin) return 1;
  }
  for (int r = 2; r < 8; ++r) ForwardRow(block + 8 * r, kDctRowConstants[kDctRowSet[r]]);
  Copy64Short(dst, block);
  return 0;
}

void C_IEEE_IDCT(const int16_t* src, int16_t* dst) {
  C_IEEE_ANTI_GIBS(src, dst);
  InverseCore(dst, 8);
}

void C_IEEE_IDCT_short(const int16_t* src, int16_t* dst) {
  WeighShort(src, dst);
  InverseCore(dst, 4);
}

void C_IEEE_IDCT_NoAntiGibbs(const int16_t* src, int16_t* dst) {
  Copy64Short(dst, src);
  InverseCore(dst, 8);
}

void C_IEEE_ANTI_GIBS(const int16_t* src, int16_t* dst) {
  for (int i = 0; i < 64; ++i) dst[i] = Weigh(src[i], IEEE_ANTI_GIBBS[i]);
}

void C_IEEE_ANTI_GIBS_short(const int16_t* src, int16_t* dst) { WeighShort(src, dst); }

void C_SHORT2BYTE(const int16_t* src, uint8_t* dst, int stride) {
  const uint8_t* clip = CLIP_BYTE + 512;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const int v = src[8 * r + c];
      // The clip table covers -512..639; beyond it clamp the same way.
      dst[r * stride + c] = v < -512 ? 0 : v > 639 ? 255 : clip[v];
    }
  }
}

void IDCT_BYTE(int /*level*/, const int16_t* coefficients, uint8_t* dst, int stride) {
  alignas(16) int16_t scratch[64];
  IDCT_NoAntiGibbs(coefficients, scratch);
  SHORT2BYTE(scratch, dst, stride);
}

namespace {

// Row r's value of the inverse of a block holding only dc, for |dc| at most
// kDcOnlyInverseBound. Row 0's pass gives one value across the row (every
// even sum is C4 times the DC, every odd one is zero); the rows below hold
// their rounders, so every row of the result is one value.
struct DcOnlyRows {
  explicit DcOnlyRows(int16_t dc)
      : row0(S16((kDctRowConstants[kDctRowSet[0]][C4] * static_cast<int64_t>(dc) + kIdctRowRounder[0]) >> 11)) {}
  int operator[](int r) const { return static_cast<int>(S16((row0 + kDcColumnOffsets.out[r]) >> 6)); }
  int64_t row0;
};

bool WithinDcOnlyBound(int16_t dc) { return dc >= -kDcOnlyInverseBound && dc <= kDcOnlyInverseBound; }

}  // namespace

void IDCT_BYTE_dc(int16_t dc, uint8_t* dst, int stride) {
  // Beyond this bound row 0's value or the column pass's sums leave 16 bits,
  // and the vector inverse's row pass saturates where the portable one
  // wraps: such a DC (never one a coded picture gives) takes the installed
  // inverse.
  if (!WithinDcOnlyBound(dc)) {
    alignas(16) int16_t block[64] = {};
    block[0] = dc;
    IDCT_BYTE(0, block, dst, stride);
    return;
  }
  const DcOnlyRows rows(dc);
  const uint8_t* clip = CLIP_BYTE + 512;
  for (int r = 0; r < 8; ++r) {
    const int v = rows[r];
    const uint64_t byte = v < -512 ? 0 : v > 639 ? 255 : clip[v];
    const uint64_t line = byte * 0x0101010101010101ULL;
    std::memcpy(dst + static_cast<std::ptrdiff_t>(r) * stride, &line, 8);
  }
}

bool IDCT_dc(int16_t dc, int16_t* dst) {
  if (!WithinDcOnlyBound(dc)) return false;
  const DcOnlyRows rows(dc);
  for (int r = 0; r < 8; ++r) {
    const auto v = static_cast<int16_t>(rows[r]);
    for (int c = 0; c < 8; ++c) dst[8 * r + c] = v;
  }
  return true;
}

void IDCT_BYTE_short(int level, const int16_t* coefficients, uint8_t* dst, int stride) {
  // Intra blocks are inverted in full and without weighting whatever their
  // sparsity: the remote decoder reconstructs them that way.
  IDCT_BYTE(level, coefficients, dst, stride);
}

namespace {

// One pass of the second forward transform on eight values at a stride.
void SecondForwardRow(const int16_t* in, int16_t* out) {
  const int32_t x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3];
  const int32_t x4 = in[4], x5 = in[5], x6 = in[6], x7 = in[7];
  const int64_t m = x0 + x7, o = x3 + x4, u = x1 + x6, w = x2 + x5;
  out[0] = static_cast<int16_t>(S16(m + o + u + w));
  out[4] = static_cast<int16_t>(S16(m + o - u - w));
  const int64_t a = (m + u - o - w) * 1108;
  out[2] = static_cast<int16_t>(S16(((m - o) * 1568 + a) >> 11));
  out[6] = static_cast<int16_t>(S16((a - (u - w) * 3784) >> 11));
  int64_t b = static_cast<int64_t>(x0 + x3 - x7 - x4) * 1703;
  const int64_t d = b - static_cast<int64_t>(x3 - x4) * 2841;
  int64_t e = static_cast<int64_t>(x1 + x2 - x6 - x5) * 2009;
  const int64_t f = e - static_cast<int64_t>(x1 - x6) * 1609;
  b += static_cast<int64_t>(x7 - x0) * 565;
  e -= static_cast<int64_t>(x2 - x5) * 2409;
  out[7] = static_cast<int16_t>(S16((d + f - b - e) >> 11));
  out[1] = static_cast<int16_t>(S16((d + f + b + e) >> 11));
  out[3] = static_cast<int16_t>(S16(((d - f) * 181) >> 18));
  out[5] = static_cast<int16_t>(S16(((b - e) * 181) >> 18));
}

void SecondForwardColumn(int16_t* col) {
  const int32_t x0 = col[0], x1 = col[8], x2 = col[16], x3 = col[24];
  const int32_t x4 = col[32], x5 = col[40], x6 = col[48], x7 = col[56];
  const int64_t f = x0 + x7 + x3 + x4, g = x1 + x6 + x2 + x5;
  col[0] = static_cast<int16_t>(S16((f + g + 4) >> 3));
  col[32] = static_cast<int16_t>(S16((f - g + 4) >> 3));
  const int64_t h = x0 + x7 - x3 - x4, k = x1 + x6 - x2 - x5;
  const int64_t l = (h + k) * 1108;
  col[16] = static_cast<int16_t>(S16((h * 1568 + l + 4096) >> 14));
  col[48] = static_cast<int16_t>(S16((l - k * 3784 + 4096) >> 14));
  const int64_t m = static_cast<int64_t>(x0 + x3 - x7 - x4) * 1703;
  const int64_t p = m + static_cast<int64_t>(x7 - x0) * 565;
  const int64_t o = static_cast<int64_t>(x1 + x2 - x6 - x5) * 2009;
  const int64_t q = o - static_cast<int64_t>(x2 - x5) * 2409;
  const int64_t m2 = m - static_cast<int64_t>(x3 - x4) * 2841;
  const int64_t o2 = o - static_cast<int64_t>(x1 - x6) * 1609;
  col[56] = static_cast<int16_t>(S16((m2 + o2 - p - q + 4096) >> 14));
  col[8] = static_cast<int16_t>(S16((p + q + m2 + o2 + 4096) >> 14));
  col[24] = static_cast<int16_t>(S16((((m2 - o2) >> 8) * 181 + 2048) >> 13));
  col[40] = static_cast<int16_t>(S16((((p - q) >> 8) * 181 + 2048) >> 13));
}

}  // namespace

void C_FDCT(const int16_t* src, int16_t* dst) {
  for (int r = 0; r < 8; ++r) SecondForwardRow(src + 8 * r, dst + 8 * r);
  for (int c = 0; c < 8; ++c) SecondForwardColumn(dst + c);
}

// ---------------------------------------------------------------------------
// Dispatch pointers and their installation.
// ---------------------------------------------------------------------------

#define TRANSFORM_KERNELS(X)                          \
  X(IDCT_NoAntiGibbs, C_IEEE_IDCT_NoAntiGibbs)        \
  X(SHORT2BYTE, C_SHORT2BYTE)                         \
  X(IDCT, C_IEEE_IDCT)                                \
  X(IDCT_short, C_IEEE_IDCT_short)                    \
  X(FDCT, C_IEEE_FDCT)                                \
  X(FDCT_bounded, C_IEEE_FDCT_bounded)

// Vector kernels, one line per pointer: X(set, pointer, kernel).
// The AVX2 inverses replace the SSE2 ones where the processor has AVX2:
// two rows a register in the row pass and an exact 32-bit column pass with
// no bound to test (bench_simd: the SSE2 inverse took twice the time of
// FFmpeg's xvid inverse on a dense block).
#define TRANSFORM_VECTOR_KERNELS(X)                                \
  X(KLV_CPU_SSE2, FDCT, SSE2_IEEE_fdct)                            \
  X(KLV_CPU_SSE2, FDCT_bounded, SSE2_IEEE_fdct_bounded)            \
  X(KLV_CPU_SSE2, IDCT, SSE2_IEEE_idct)                            \
  X(KLV_CPU_SSE2, IDCT_short, SSE2_IEEE_idct_short)                \
  X(KLV_CPU_SSE2, IDCT_NoAntiGibbs, SSE2_IEEE_IDCT_NoAntiGibbs)    \
  X(KLV_CPU_SSE2, SHORT2BYTE, SSE2_SHORT2BYTE)                     \
  X(KLV_CPU_AVX2, IDCT, AVX2_IEEE_idct)                            \
  X(KLV_CPU_AVX2, IDCT_short, AVX2_IEEE_idct_short)                \
  X(KLV_CPU_AVX2, IDCT_NoAntiGibbs, AVX2_IEEE_IDCT_NoAntiGibbs)

// The dispatch pointers (who writes them: base/kernel_family.h).
TRANSFORM_KERNELS(KLV_DEFINE_POINTER)

void TransformKernelsInit(uint32_t mask) {
  KLV_INSTALL_FAMILY(mask, TRANSFORM_KERNELS, TRANSFORM_VECTOR_KERNELS)
}

KLV_DEFINE_KERNEL_FAMILY(TransformKernelFamily, "transform", TRANSFORM_KERNELS, TRANSFORM_VECTOR_KERNELS, TransformKernelsInit)
