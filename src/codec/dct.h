// 8x8 forward and inverse DCT (fixed-point AP-922: a column pass with tangent
// multipliers and a row pass with per-row constant sets). Every result is
// defined bit for bit: the encoder reconstructs its references with these
// transforms and the remote decoder must reconstruct the same pictures.
//
// Blocks are 64 signed 16-bit values in raster order (index 8*v + u, v the
// vertical frequency), 16-byte aligned.
//
// The transform family: the dispatch pointers FDCT, IDCT, IDCT_short,
// IDCT_NoAntiGibbs and SHORT2BYTE with their portable kernels and init;
// then the rest of the set and the constant tables.
#ifndef CODEC_DCT_H
#define CODEC_DCT_H

#include <array>
#include <cstdint>

#include "base/anti_gibbs_weights.h"  // IEEE_ANTI_GIBBS, the weights the inverse applies
#include "base/kernel_family.h"

// Signatures.
using TransformFn = void(const int16_t* source, int16_t* destination);
// The forward transform unless the row butterflies of its column pass are
// small enough to settle that the block quantises to nothing. With x the
// column pass's output and, in row v, s_i = x_i + x_(7-i) and
// d_i = x_i - x_(7-i) (i = 0..3, wrapped to 16 bits as the row pass forms
// them): when every row has sum |s_i| <= limits[v] and sum |d_i| <=
// limits[8 + v], returns 1 and writes nothing; else writes the transform,
// as TransformFn does, and returns 0. Limits are below 32767 (a negative
// one is never met). Row v's output u is a sum of products of its
// butterflies, even u of the s_i, odd u of the d_i, with the row's
// constants: its magnitude is at most the largest constant times the sum,
// over 2^20 (ForwardRow), which is what the caller's limits bound.
// Rows 0 and 1, which hold most of a residual's energy, have a second
// chance: where their sums are beyond their limits but each below
// kBoundedSmallSum, their outputs themselves (as the transform gives them)
// are held against limits[16 + 8 v + u], output by output, and with every
// |output| within those (and rows 2..7 within their sums) it likewise
// returns 1 and writes nothing. The table holds kBoundedTransformLimits
// entries.
using BoundedTransformFn = int(const int16_t* source, int16_t* destination, const int16_t* limits);
constexpr int kBoundedTransformLimits = 32;
constexpr int32_t kBoundedSmallSum = 32767;
// Coefficients clamped to 0..255 and stored as an 8x8 block at the stride.
using Short2ByteFn = void(const int16_t* source, uint8_t* destination, int stride);

// Dispatch pointers and the portable kernels they start at.
extern TransformFn* IDCT_NoAntiGibbs;  // C_IEEE_IDCT_NoAntiGibbs
extern Short2ByteFn* SHORT2BYTE;       // C_SHORT2BYTE
extern TransformFn* IDCT;              // C_IEEE_IDCT
extern TransformFn* IDCT_short;        // C_IEEE_IDCT_short
extern TransformFn* FDCT;              // C_IEEE_FDCT
extern BoundedTransformFn* FDCT_bounded;  // C_IEEE_FDCT_bounded
TransformFn C_IEEE_IDCT_NoAntiGibbs;
Short2ByteFn C_SHORT2BYTE;
TransformFn C_IEEE_IDCT;
TransformFn C_IEEE_IDCT_short;
TransformFn C_IEEE_FDCT;
BoundedTransformFn C_IEEE_FDCT_bounded;

// Installs the family for an instruction-set mask (base/cpu_flags.h).
void TransformKernelsInit(uint32_t mask);
const KernelFamily& TransformKernelFamily();

// Row constant sets: {c4, c2, c6, c1, c3, c5, c7}, each
// round(32768 * cos(r' * pi / 16) * cos(j * pi / 16)) with r' = 4, 1, 2, 3.
constexpr int kDctConstantSets = 4;
constexpr int kDctSetConstants = 7;
inline constexpr int16_t kDctRowConstants[kDctConstantSets][kDctSetConstants] = {
    // c4     c2     c6     c1     c3     c5    c7
    {16384, 21407, 8867, 22725, 19266, 12873, 4520},   // rows 0 and 4
    {22725, 29692, 12299, 31521, 26722, 17855, 6270},  // rows 1 and 7
    {21407, 27969, 11585, 29692, 25172, 16819, 5906},  // rows 2 and 6
    {19266, 25172, 10426, 26722, 22654, 15137, 5315},  // rows 3 and 5
};
// Constant set used by block row r.
inline constexpr uint8_t kDctRowSet[8] = {0, 1, 2, 3, 0, 3, 2, 1};

// The same constants laid out for multiply-add instructions: four groups of
// eight 16-bit values, one group per input pair, holding the pair of factors
// of each of four outputs.
//   inverse (tab_i_*): pairs (x0,x2), (x4,x6) give a0..a3; (x1,x3), (x5,x7)
//   give b0..b3.
//   forward (tab_frw_01234567, one 32-value row per block row): pairs
//   (S07,S34), (S16,S25) give y0, y4, y2, y6; (D07,D16), (D25,D34) give
//   y1, y3, y5, y7.
using DctConstantGroup = std::array<int16_t, 32>;
extern const DctConstantGroup tab_i_04;
extern const DctConstantGroup tab_i_17;
extern const DctConstantGroup tab_i_26;
extern const DctConstantGroup tab_i_35;
extern const std::array<DctConstantGroup, 8> tab_frw_01234567;

// Column multipliers.
constexpr int32_t tg_1_16 = 13036;      // tan(pi/16) * 65536
constexpr int32_t tg_2_16 = 27146;      // tan(2pi/16) * 65536
constexpr int32_t tg_3_16 = -21746;     // tan(3pi/16) * 65536 - 65536, as a signed 16-bit factor
constexpr int32_t kTan3Over16 = 43790;  // tan(3pi/16) * 65536
constexpr int32_t otg_3_16 = 21895;     // tan(3pi/16) * 32768
constexpr int32_t ocos_4_16 = 23170;    // cos(pi/4) * 32768, applied as /65536 twice
constexpr int32_t cos_4_16 = 23170;     // the same factor in the vector kernels' form

// Inverse row-pass rounders, added before the shift by 11; row 0 also
// carries the rounding of the final column shift by 6.
constexpr int32_t rounder_0 = 65536;
constexpr int32_t rounder_1 = 3597;
constexpr int32_t rounder_2 = 2260;
constexpr int32_t rounder_3 = 1203;
constexpr int32_t rounder_4 = 0;
constexpr int32_t rounder_5 = 120;
constexpr int32_t rounder_6 = 512;
constexpr int32_t rounder_7 = 512;
inline constexpr int32_t kIdctRowRounder[8] = {rounder_0, rounder_1, rounder_2, rounder_3,
                                               rounder_4, rounder_5, rounder_6, rounder_7};

// Forward transform in place.
void C_IEEE_FDCT_inplace(int16_t* block);

// The weighting step alone, all 64 entries.
void C_IEEE_ANTI_GIBS(const int16_t* src, int16_t* dst);
// The weighting step of the sparse inverse alone: the ten positions with
// u + v <= 3 weighted, every other entry of dst written 0.
void C_IEEE_ANTI_GIBS_short(const int16_t* src, int16_t* dst);

// A second forward transform with 11-bit constants (same scale as FDCT).
// dst must differ from src.
void C_FDCT(const int16_t* src, int16_t* dst);

// Inverse without weighting, then stored as bytes clamped to 0..255 at the
// stride. level is ignored. The short form is the same transform.
void IDCT_BYTE(int level, const int16_t* coefficients, uint8_t* dst, int stride);
void IDCT_BYTE_short(int level, const int16_t* coefficients, uint8_t* dst, int stride);
// IDCT_BYTE of a block whose only non-zero coefficient is the DC: the same
// bytes for every DC value, worked out from one column when |dc| is at most
// kDcOnlyInverseBound (where every inverse kernel agrees), through
// IDCT_BYTE beyond it.
inline constexpr int kDcOnlyInverseBound = 4091;
void IDCT_BYTE_dc(int16_t dc, uint8_t* dst, int stride);
// What every inverse (IDCT, IDCT_short, IDCT_NoAntiGibbs: the weighting
// passes the DC unchanged) writes for a block whose only non-zero
// coefficient is dc, worked out from one column: true when |dc| is at most
// kDcOnlyInverseBound; beyond it false, and dst is left alone.
bool IDCT_dc(int16_t dc, int16_t* dst);

#endif  // CODEC_DCT_H
