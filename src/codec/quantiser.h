// Quantisation of 8x8 DCT coefficients: level scale factors, the three step
// matrix families and their reciprocals, the zig-zag scan, the per-frame DC
// divisors, the quantiser with its keep rule, the dequantisers, and chunk 1
// (the frame's coefficient-use map).
//
// Every table here is a compile-time constant: the slice threads read them
// while new instances are set up, so nothing may rewrite them at run time.
//
// Level blocks have the raster layout of coefficient blocks: entry 0 the DC
// level as a plain signed value, entries 1..63 sign-magnitude (bit 15 the
// sign, bits 0..14 the magnitude; zero is always stored as 0).
#ifndef CODEC_QUANTISER_H
#define CODEC_QUANTISER_H

#include <cstdint>

#include "base/kernel_family.h"
#include "codec/dct.h"
#include "codec/dct_block.h"

struct _CodecInstanceStruct;
struct DCTBlockStruct;

// ---------------------------------------------------------------------------
// The quantiser family. Step and reciprocal rows are unsigned: the largest
// step is 42240 and the largest reciprocal 32768.
// ---------------------------------------------------------------------------

// Quantises entries 1..63 with the four rows of one level of a quantiser
// family (16-byte aligned): the steps, their reciprocals, their dead zones
// (QuantDeadZone) and the dead zones' spans (twice the dead zone). Returns
// the number of levels kept (not 0), which the size projection counts. The
// portable kernel applies the keep rule itself and reads no dead zone; a
// vector kernel may take the dead zones in place of the rule where they are
// exact.
using QuantDataFn = int(const int16_t* coefficients, int16_t* levels, const uint16_t* stepRow,
                        const uint16_t* reciprocalRow, const uint16_t* deadZoneRow, const uint16_t* deadSpanRow);
// Quantises entries 1..63 by the reciprocal alone; returns the count kept.
using QuantDataFastFn = int(const int16_t* coefficients, int16_t* levels, const uint16_t* reciprocalRow);
// ORs a level block into a 64-entry use map.
using ApplyZeroMapFn = void(const int16_t* source, uint16_t* destination);
// The dequantiser's AC work on a block of sign-magnitude levels: in raster
// rows 0..rows-1 (0..8), the entry at raster position p becomes
// (magnitude x stepRow[p] + 3) >> 3 with the level's sign, taken to 16 bits
// as a 64-bit product would leave it, where scan[p] < count (0..64), and
// 0 elsewhere; rows rows..7 become 0. Position 0 follows the same rule (the
// caller writes its DC over it). stepRow is 16-byte aligned.
using DequantizeLevelsFn = void(const int16_t* levels, const uint16_t* stepRow, const int16_t* scan, int count,
                                int rows, int16_t* output);

extern QuantDataFn* QuantData;
extern ApplyZeroMapFn* ApplyZeroMap;
extern QuantDataFastFn* QuantDataFast;
extern DequantizeLevelsFn* DequantizeLevels;
QuantDataFn C_QuantData;
ApplyZeroMapFn C_ApplyZeroMap;
QuantDataFastFn C_QuantDataFast;
DequantizeLevelsFn C_DequantizeLevels;

// Installs the family for an instruction-set mask (base/cpu_flags.h).
void QuantiserKernelsInit(uint32_t mask);
const KernelFamily& QuantiserKernelFamily();

constexpr int kQuantLevels = 16;
constexpr uint16_t kLevelSignBit = 0x8000;
constexpr uint16_t kLevelMagnitudeMask = 0x7FFF;
// Chunk 1 map entries: a position used only with magnitude 1 holds 1, one
// with a larger magnitude holds this.
constexpr uint16_t kUseMapLarge = 0xFFFF;

// Level scale factors, levels 0..15.
inline constexpr int32_t t_QS[kQuantLevels] = {4,  8,  12, 16, 20, 24, 28, 32,
                                               36, 39, 44, 47, 52, 57, 64, 128};

// Base weight matrices, raster order.
inline constexpr int16_t intra_quant[64] = {
    16, 14, 11, 11, 12, 16,  24,  41,   //
    14, 12, 11, 11, 12, 14,  20,  34,   //
    11, 11, 11, 12, 13, 16,  24,  40,   //
    11, 11, 12, 13, 16, 21,  31,  53,   //
    12, 12, 13, 16, 20, 29,  45,  78,   //
    16, 14, 16, 21, 29, 44,  71,  121,  //
    24, 20, 24, 31, 45, 71,  116, 197,  //
    41, 34, 40, 53, 78, 121, 197, 330,  //
};
// Intra chroma blocks are weighted like intra luma blocks.
inline constexpr const int16_t (&intra_chroma)[64] = intra_quant;
inline constexpr int16_t inter_quant[64] = {
    8,  16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,  //
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,  //
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,  //
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,  //
};
// The base of inter level 15: the same flat weights.
inline constexpr const int16_t (&inter_quantEx)[64] = inter_quant;
inline constexpr int16_t quant_8[64] = {
    8,  8,  9,  10, 11, 12, 13, 16,  //
    8,  9,  10, 11, 12, 13, 16, 16,  //
    9,  10, 11, 12, 13, 16, 16, 16,  //
    10, 11, 12, 13, 16, 16, 16, 16,  //
    11, 12, 13, 16, 16, 16, 16, 16,  //
    12, 13, 16, 16, 16, 16, 16, 32,  //
    13, 16, 16, 16, 16, 16, 32, 48,  //
    16, 16, 16, 16, 16, 32, 48, 48,  //
};

// Raster position -> zig-zag scan position.
inline constexpr int16_t ZigZag[64] = {
    0,  1,  5,  6,  14, 15, 27, 28,  //
    2,  4,  7,  13, 16, 26, 29, 42,  //
    3,  8,  12, 17, 25, 30, 41, 43,  //
    9,  11, 18, 24, 31, 40, 44, 53,  //
    10, 19, 23, 32, 39, 45, 52, 54,  //
    20, 22, 33, 38, 46, 51, 55, 60,  //
    21, 34, 37, 47, 50, 56, 59, 61,  //
    35, 36, 48, 49, 57, 58, 62, 63,  //
};

// The quantiser's keep rule for one magnitude a (0..32768) with a step and
// its reciprocal: q = (8 a reciprocal + 32767) >> 16, kept when q is not 0
// and its reconstruction (step q + 3) >> 3 lies within a / 2 of a.
constexpr bool QuantKeeps(int64_t a, uint16_t step, uint16_t reciprocal) {
  const int64_t q = (a * reciprocal * 8 + 32767) >> 16;
  if (q == 0) return false;
  const int64_t t = (static_cast<int64_t>(step) * q + 3) >> 3;
  return (a > t ? a - t : t - a) <= a / 2;
}

// The dead zone of a step (2..65535) and its reciprocal floor(65536 /
// step): the smallest kept magnitude less one, so no magnitude up to it
// keeps a level. Below 4096 the kept magnitudes are exactly those above it
// (the keep rule only drops magnitudes near the first level's rounding
// edge; the quantiser tests check every table step), which lets a vector
// quantiser replace the keep rule there by one compare.
constexpr uint16_t QuantDeadZone(uint16_t step, uint16_t reciprocal) {
  // The first magnitude with a non-zero q: 8 a reciprocal >= 32769.
  int64_t a = (32769 + 8 * static_cast<int64_t>(reciprocal) - 1) / (8 * static_cast<int64_t>(reciprocal));
  while (!QuantKeeps(a, step, reciprocal)) ++a;
  return static_cast<uint16_t>(a - 1);
}

// One level of a step family: step = max(scale * base, 2) in eighths of a
// coefficient unit, reciprocal = floor(65536 / step), their dead zone and
// its span.
constexpr void MakeSingleQuantMatrix(int32_t scale, const int16_t* base, uint16_t* reciprocal,
                                     uint16_t* step, uint16_t* deadZone, uint16_t* deadSpan) {
  for (int p = 0; p < 64; ++p) {
    int32_t s = scale * base[p];
    if (s < 2) s = 2;
    step[p] = static_cast<uint16_t>(s);
    reciprocal[p] = static_cast<uint16_t>(65536 / s);
    deadZone[p] = QuantDeadZone(step[p], reciprocal[p]);
    deadSpan[p] = static_cast<uint16_t>(2 * deadZone[p]);
  }
}

// A step family with its reciprocals and dead zones; a level row of one is
// always handed to the quantiser with the same rows of the others. Rows
// start on 16-byte boundaries, so vector kernels read them with aligned
// loads.
struct alignas(16) QuantMatrixFamily {
  uint16_t reciprocal[kQuantLevels][64];
  uint16_t step[kQuantLevels][64];
  uint16_t deadZone[kQuantLevels][64];
  // Twice the dead zone (every dead zone is below 32768): a coefficient c
  // lies in the dead zone d exactly when c + d, as an unsigned 16-bit sum,
  // is at most 2d.
  uint16_t deadSpan[kQuantLevels][64];
};

// Level 0 and level 14 take their own base matrices in some families (the
// remote decoder's tables are built this way).
constexpr QuantMatrixFamily MakeQuantFamily(const int16_t* level0Base, const int16_t* base,
                                            const int16_t* level14Base,
                                            const int16_t* level15Base) {
  QuantMatrixFamily f{};
  for (int level = 0; level < kQuantLevels; ++level) {
    const int16_t* b = level == 0    ? level0Base
                       : level == 14 ? level14Base
                       : level == 15 ? level15Base
                                     : base;
    MakeSingleQuantMatrix(t_QS[level], b, f.reciprocal[level], f.step[level], f.deadZone[level], f.deadSpan[level]);
  }
  return f;
}

// Intra luma: level 0 uses quant_8.
inline constexpr QuantMatrixFamily kLumaQuantFamily =
    MakeQuantFamily(quant_8, intra_quant, intra_quant, intra_quant);
// Intra chroma.
inline constexpr QuantMatrixFamily kChromaQuantFamily =
    MakeQuantFamily(intra_chroma, intra_chroma, intra_chroma, intra_chroma);
// Inter blocks of all planes: level 0 uses quant_8, level 14 the intra weights.
inline constexpr QuantMatrixFamily kInterQuantFamily =
    MakeQuantFamily(quant_8, inter_quant, intra_quant, inter_quantEx);

inline constexpr const uint16_t (&LQM)[kQuantLevels][64] = kLumaQuantFamily.step;
inline constexpr const uint16_t (&LDQM)[kQuantLevels][64] = kLumaQuantFamily.reciprocal;
inline constexpr const uint16_t (&CQM)[kQuantLevels][64] = kChromaQuantFamily.step;
inline constexpr const uint16_t (&CDQM)[kQuantLevels][64] = kChromaQuantFamily.reciprocal;
inline constexpr const uint16_t (&IQM)[kQuantLevels][64] = kInterQuantFamily.step;
inline constexpr const uint16_t (&IDQM)[kQuantLevels][64] = kInterQuantFamily.reciprocal;

struct QuantDivideTables {
  int32_t idivQ[64];    // floor(65536 / max(i, 1))
  int32_t idivDQ[64];   // max(i, 1)
  int32_t izigzag[64];  // scan position -> raster position
};

constexpr QuantDivideTables MakeQuantDivideTables() {
  QuantDivideTables t{};
  for (int i = 0; i < 64; ++i) {
    const int32_t d = i < 1 ? 1 : i;
    t.idivQ[i] = 65536 / d;
    t.idivDQ[i] = d;
  }
  for (int n = 0; n < 64; ++n) t.izigzag[ZigZag[n]] = n;
  return t;
}

inline constexpr QuantDivideTables kQuantDivideTables = MakeQuantDivideTables();
inline constexpr const int32_t (&IDIV_Q)[64] = kQuantDivideTables.idivQ;
inline constexpr const int32_t (&IDIV_DQ)[64] = kQuantDivideTables.idivDQ;
inline constexpr const int32_t (&iZigZag)[64] = kQuantDivideTables.izigzag;

// The tables above are compile-time constants; this keeps the set-up call
// that instance initialisation and the dispatch set-up make, and changes
// nothing, so it is safe while other threads code.
void MakeQuantMatrixes();

// Rounded division of a DC value by a divisor (1..63) through IDIV_Q.
int16_t DivDC(int32_t value, int32_t divisor);

// Quantises one block by its record's level, family and DC divisor. Returns
// non-zero when the DC level is non-zero or an AC level was kept.
int QuantizeBlock(_CodecInstanceStruct* instance, const DCTBlockStruct* record,
                  const int16_t* coefficients, int16_t* levels);

// An inter block's transform may wait for its level: the analysis leaves
// the residual itself in the block's coefficient slot and marks the record
// with this value in `kept` (which only the quantiser's first visit of the
// block reads and then overwrites). Only a block that could pass
// InterBlockQuantisesToZero (or, sparse, InterResidualQuantisesToZero) at
// some level and divisor waits: a frame transform of a residual with
// energy below kDeferredTransformEnergy.
constexpr uint8_t kKeptTransformDeferred = 2;
constexpr int32_t kDeferredTransformEnergy = 45 * 45;  // (largest DC divisor - 1)^2

// True when an inter block whose frame-transformed residual has this sum of
// squares is known to quantise to all zeros at this level (0..15) and DC
// divisor, without its transform. Every coefficient of the orthonormal
// transform is at most sqrt(energy) in magnitude (AC, Parseval) or
// sqrt(energy) after the DC's own scaling (the DC is the sum over 8,
// Cauchy-Schwarz); the integer transform stays within one unit of it, and
// the limits keep two more units of margin below the smallest magnitude
// that keeps a level at this level's steps, or that the divisor turns into
// a non-zero DC level.
bool InterBlockQuantisesToZero(int32_t energy, int level, int dcDivisor);
// The same or a second bound, for a residual (frame-transformed, samples
// differences of 8-bit samples) whose energy bound is loose: its sum of
// magnitudes times the largest basis weight of each coefficient. It holds
// for sparse residuals (a few samples off by one or two), the only ones
// the fine levels' small dead zones let through.
bool InterResidualQuantisesToZero(const int16_t* residual, int32_t energy, int level, int dcDivisor);

// Quantises block k of the frame (dctCoeffs -> levelBlocks), sets its
// record's kept/coded and ORs its levels into the use map. A block whose
// transform waited (kKeptTransformDeferred) is transformed in place first,
// unless it is known to quantise to zeros: it then ends uncoded with its
// levels left as they were (nothing reads the levels of a block not kept).
// Returns the number of non-zero AC levels it wrote, or -1 when the record
// was not to be quantised (its levels are what an earlier call left).
int QuantBlock(_CodecInstanceStruct* instance, int blockIndex, uint16_t* useMap);
// QuantBlock on each of count blocks in turn (a macroblock's), the results
// in acKept[0..count-1].
void QuantBlockRun(_CodecInstanceStruct* instance, const int* blockIndices, int count, uint16_t* useMap,
                   int* acKept);

// What quantising a block reads of its instance, fixed for a frame (the DC
// divisors once Optimal_QuantDC has set them): taken once for many runs of
// blocks (the byte-wide record stores between blocks would otherwise make
// the compiler read every field again for each block).
struct BlockQuantiser {
  DCTBlockStruct* records;
  int16_t* coefficients;
  int16_t* levels;
  int32_t interDivisor;
  int32_t lumaDivisor;
  int32_t chromaDivisor;
  int32_t chromaCentre;
  // Row 0's butterfly sum limit for the inter DC (InterDCSumLimit).
  int16_t interDCSumLimit;
  // Energies below this keep the inter DC level 0 (InterDCEnergy), worked
  // out once a run rather than for each waiting block.
  int32_t interDCEnergy;
};
BlockQuantiser QuantiserOf(const _CodecInstanceStruct* instance);
// What the zero tests of a waiting block need of its level (the limits of
// InterBlockQuantisesToZero, InterResidualQuantisesToZero and the column-
// pass bound), each combined with the DC divisor's.
struct alignas(16) LevelBounds {
  // The column-pass limits (BoundedTransformFn; a level in the families).
  int16_t rowLimits[kBoundedTransformLimits];
  // Energies below this quantise to zeros (INT32_MIN: none, a level
  // outside the families).
  int32_t zeroEnergy;
  // Magnitude sums up to this quantise to zeros (0: none).
  int32_t zeroMagnitudeSum;
  uint8_t level;
};
// A BlockQuantiser with the bounds of every level a run is given worked
// out once, for a pass of many runs (a macroblock's each): worked out for
// each run they took more instructions than its blocks' tests.
struct LevelQuantiser {
  BlockQuantiser quantiser;
  LevelBounds bounds[kBlockLevelNotQuantised + 1];
};
LevelQuantiser LevelQuantiserOf(const _CodecInstanceStruct* instance);
// QuantBlockRun with the quantiser taken by the caller, each block's record
// given `level` (0..16) just before the block is quantised: a macroblock's
// walk sets the level and quantises in one pass over its blocks. Its
// acKept[i] also tells whether the block's record ends kept: the AC levels
// kept by a kept block, kRunBlockNotKept for a block not kept, and
// kRunLevelsUncounted for a kept block whose levels were left from before.
constexpr int kRunBlockNotKept = -1;
constexpr int kRunLevelsUncounted = -2;
void QuantBlockRunAtLevel(const LevelQuantiser& quantiser, const int* blockIndices, int count, int level,
                          uint16_t* useMap, int* acKept);

// The dequantised DC of a block: what DequantizeBlockF writes at position 0.
int16_t DequantizeDC(const _CodecInstanceStruct* instance, int16_t dcLevel, int chroma, int intra);

// Reconstruction-side dequantiser: sign-magnitude levels in raster order;
// count scan positions (1..64) are read.
void DequantizeBlockF(_CodecInstanceStruct* instance, int count, const int16_t* levels,
                      int16_t* output, int level, int chroma, int intra);
// Decoding-side dequantiser: plain signed levels in scan order.
void DequantizeBlock(_CodecInstanceStruct* instance, int count, const int16_t* levels,
                     int16_t* output, int level, int chroma, int intra);

// Sets the three DC divisors from the frame quantiser and frame type.
void Optimal_QuantDC(_CodecInstanceStruct* instance);

// Block level 0..15 for a scaled quantiser value (t_QS * 8192 scale).
int FindQIndex(const _CodecInstanceStruct* instance, int64_t value);

// Activity-adapted quantiser value for a block (scaled by 8192).
int64_t GetQuant(const _CodecInstanceStruct* instance, const DCTBlockStruct* record,
                 int32_t meanActivity, int32_t quantiser);

// 1 + the last position of coeffUseMap with a non-zero entry, 0 if none.
int CountLumaLen(const _CodecInstanceStruct* instance);

// Writes chunk 1 (size word and payload, raw or coded) at output. Returns
// the bytes written, or kCodecOverflow when the chunk does not fit.
int StoreQuantzatioMatrix(_CodecInstanceStruct* instance, int n, uint8_t* output);

// Reads chunk 1 back into the use map and the DC divisors. available bounds
// the readable bytes at chunk. Returns the bytes consumed (at least 2), or
// 0 (logged) for a malformed chunk, like every codec byte count; *n
// receives the number of scan positions in use.
int ReadQuantzationMatrix(_CodecInstanceStruct* instance, int* n, const uint8_t* chunk,
                          int available);

// The quantiser rule on scan positions 1..10 only, levels written in scan
// order into a cleared output. Returns 1 if any level was kept. Kept in the
// set; nothing calls it.
int C_QuantDataShort(const int16_t* coefficients, int16_t* output, const uint16_t* step,
                     const uint16_t* reciprocal);

// Kept in the set; always 0.
int GetFinalError();

#endif  // CODEC_QUANTISER_H
