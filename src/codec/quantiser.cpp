// The quantiser, the dequantisers, the DC divisors and chunk 1. The step
// tables live in quantiser.h as compile-time constants.
#include "codec/quantiser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/log.h"
#include "codec/chunk_coder.h"
#include "codec/codec_instance.h"
#include "codec/dct.h"
#include "codec/dct_block.h"
#include "codec/dispatch.h"
#include "codec/entropy_kernels.h"
#include "codec/stream_format.h"
#include "motion/block_transfer_kernels.h"
#include "simd/quantiser_sse2.h"

namespace {

constexpr int kQuantChunkId = 1;
// Longest chunk-1 payload: 5 header bytes and 2 bits for each of 63 positions.
constexpr int kQuantChunkPayloadMax = 22;
// Largest size code a well-formed chunk 1 can carry (22 payload bytes).
constexpr int kQuantChunkMaxCode = kQuantChunkPayloadMax / 2;

// Quantises one AC coefficient with the keep rule; 0 when dropped.
inline uint16_t QuantiseCoefficient(int16_t c, uint16_t step, uint16_t reciprocal) {
  const int64_t a = std::abs(static_cast<int32_t>(c));
  const int64_t q = (a * reciprocal * 8 + 32767) >> 16;
  if (q == 0) return 0;
  // A level whose reconstruction lies further from the coefficient than
  // half its magnitude costs bits and adds error: drop it.
  const int64_t t = (static_cast<int64_t>(step) * q + 3) >> 3;
  if (std::abs(a - t) > a / 2) return 0;
  const uint16_t sign = c < 0 ? kLevelSignBit : 0;
  return static_cast<uint16_t>(sign | (q & kLevelMagnitudeMask));
}

// Step row of the family a block belongs to; null for a level outside
// 0..15 (only a malformed stream can ask for one).
const uint16_t* StepRow(int level, int chroma, int intra) {
  if (level < 0 || level >= kQuantLevels) return nullptr;
  if (!intra) return IQM[level];
  return chroma ? CQM[level] : LQM[level];
}

// What both dequantisers do first: clear the output and write the DC.
// Returns the step row for the AC levels, or null when none are to be read
// (count above 64, or a level outside 0..15, which only a malformed stream
// can ask for).
const uint16_t* StartDequantise(const _CodecInstanceStruct* instance, int count, int16_t dcLevel,
                                int16_t* output, int level, int chroma, int intra) {
  Clear64Short(output);
  if (count > 64) return nullptr;
  output[0] = DequantizeDC(instance, dcLevel, chroma, intra);
  const uint16_t* step = StepRow(level, chroma, intra);
  if (step == nullptr) PrintLogEcho("Dequantize: block level %d out of range, AC dropped\n", level);
  return step;
}

// DequantizeBlockF for a count above 64 or a level outside 0..15 (only a
// malformed stream asks for either): the cleared block (and the DC, the
// message) as the decoding-side dequantiser leaves it. Out of line and
// cold, so the common road makes no call and saves no registers.
[[gnu::cold, gnu::noinline]] void DequantiseNoSteps(const _CodecInstanceStruct* instance, int count, int16_t dcLevel,
                                                    int16_t* output, int level, int chroma, int intra) {
  StartDequantise(instance, count, dcLevel, output, level, chroma, intra);
}

// DequantizeDC's rule, inline for the dequantisers (the public function is
// a call across the library's interposable symbols).
inline int16_t DequantisedDC(const _CodecInstanceStruct* instance, int16_t dcLevel, int chroma, int intra) {
  if (!intra) return static_cast<int16_t>(dcLevel * instance->quantInter[0]);
  if (chroma) {
    return static_cast<int16_t>(dcLevel * instance->quantIntraChroma[0] + chroma_center_dct);
  }
  return static_cast<int16_t>(dcLevel * instance->quantIntraLuma[0]);
}

// Raster rows that hold a scan position below count, for count 0..64.
constexpr std::array<int8_t, 65> MakeRowsInUse() {
  std::array<int8_t, 65> rows{};
  for (int count = 0; count <= 64; ++count) {
    for (int p = 0; p < 64; ++p) {
      if (ZigZag[p] < count && p / 8 + 1 > rows[count]) rows[count] = static_cast<int8_t>(p / 8 + 1);
    }
  }
  return rows;
}
constexpr std::array<int8_t, 65> kRowsInUse = MakeRowsInUse();

uint16_t NormaliseUseEntry(uint16_t entry) {
  const uint16_t magnitude = entry & kLevelMagnitudeMask;
  return magnitude <= 1 ? magnitude : kUseMapLarge;
}

}  // namespace

void MakeQuantMatrixes() {}

int GetFinalError() { return 0; }

namespace {

// DivDC, inlined where the quantiser divides a block's DC.
inline int16_t DivideDC(int32_t value, int32_t divisor) {
  if (value == 0) return 0;
  // Divisors come from the instance (8..46 or the chroma 8/16); keep any
  // other value inside the table rather than reading past it.
  if (divisor < 1) divisor = 1;
  if (divisor > 63) divisor = 63;
  const int64_t r = IDIV_Q[divisor];
  const int64_t v = value;
  if (v > 0) return static_cast<int16_t>((v * r + 32767) >> 16);
  return static_cast<int16_t>(-((32767 - v * r) >> 16));
}

}  // namespace

int16_t DivDC(int32_t value, int32_t divisor) { return DivideDC(value, divisor); }

int C_QuantData(const int16_t* coefficients, int16_t* levels, const uint16_t* step, const uint16_t* reciprocal,
                const uint16_t* /*deadZone*/, const uint16_t* /*deadSpan*/) {
  // The keep rule itself: the dead zones are not read.
  int kept = 0;
  for (int i = 1; i < 64; ++i) {
    const uint16_t level = QuantiseCoefficient(coefficients[i], step[i], reciprocal[i]);
    levels[i] = static_cast<int16_t>(level);
    kept += level != 0;
  }
  return kept;
}

int C_QuantDataShort(const int16_t* coefficients, int16_t* output, const uint16_t* step,
                     const uint16_t* reciprocal) {
  Clear64Short(output);
  int kept = 0;
  for (int i = 1; i <= 10; ++i) {
    const int p = iZigZag[i];
    const uint16_t level = QuantiseCoefficient(coefficients[p], step[p], reciprocal[p]);
    output[i] = static_cast<int16_t>(level);
    kept |= level != 0;
  }
  return kept;
}

int C_QuantDataFast(const int16_t* coefficients, int16_t* output, const uint16_t* reciprocal) {
  int nonZero = 0;
  for (int i = 1; i < 64; ++i) {
    const int16_t c = coefficients[i];
    const int64_t a = std::abs(static_cast<int32_t>(c));
    const int64_t q = (2 * a * reciprocal[i] + 32767) >> 17;
    if (q == 0) {
      output[i] = 0;
      continue;
    }
    const uint16_t sign = c < 0 ? kLevelSignBit : 0;
    output[i] = static_cast<int16_t>(sign | (q & kLevelMagnitudeMask));
    ++nonZero;
  }
  return nonZero;
}

void C_DequantizeLevels(const int16_t* levels, const uint16_t* stepRow, const int16_t* scan, int count, int rows,
                        int16_t* output) {
  for (int p = 0; p < 64; ++p) {
    uint16_t value = 0;
    if (p / 8 < rows && scan[p] < count) {
      const int64_t magnitude = static_cast<uint16_t>(levels[p]) & kLevelMagnitudeMask;
      const int64_t y = (magnitude * stepRow[p] + 3) >> 3;
      value = static_cast<uint16_t>(levels[p] < 0 ? -y : y);
    }
    output[p] = static_cast<int16_t>(value);
  }
}

void C_ApplyZeroMap(const int16_t* source, uint16_t* destination) {
  for (int i = 0; i < 64; ++i) {
    destination[i] = static_cast<uint16_t>(destination[i] | static_cast<uint16_t>(source[i]));
  }
}

namespace {

// The family of a block's step and reciprocal rows.
const QuantMatrixFamily& FamilyOf(int chroma, int intra) {
  if (!intra) return kInterQuantFamily;
  return chroma ? kChromaQuantFamily : kLumaQuantFamily;
}

// The energy bound below which the inter DC level is 0: it is 0 for
// |dc| < divisor; dc = (sum + 4) >> 3 and |sum| <= 8 sqrt(energy), so
// energy < (divisor - 1)^2 keeps it there. No energy is below INT32_MIN,
// which stands for a divisor below 2.
constexpr int32_t InterDCEnergy(int32_t dcDivisor) {
  return dcDivisor - 1 > 0 ? (dcDivisor - 1) * (dcDivisor - 1) : INT32_MIN;
}

// The largest magnitude sum that keeps the inter DC level 0: the DC is the
// sum over 8 to within one unit as well, so a magnitude sum below
// 8 (divisor - 1) keeps it below the divisor, where its level is 0.
constexpr int32_t InterDCMagnitudeSum(int32_t dcDivisor) { return 8 * (dcDivisor - 1) - 1; }


// The largest sum of row-butterfly magnitudes (BoundedTransformFn) with
// which an output of constant at most k stays within dead zone d:
// |output| <= floor((k sum + 2^19) / 2^20), at most d while
// k sum + 2^19 < (d + 1) 2^20.
constexpr int32_t RowSumLimit(int32_t deadZone, int32_t k) {
  return static_cast<int32_t>(((static_cast<int64_t>(deadZone) + 1) * (1 << 20) - (1 << 19) - 1) / k);
}

// Row 0's limit for the inter DC: its level is 0 while |DC| < divisor, and
// the DC's constant is row 0's c4. A divisor below 1 is never met.
constexpr int16_t InterDCSumLimitOf(int32_t divisor) {
  if (divisor < 1) return -1;
  const int32_t limit = RowSumLimit(divisor - 1, kDctRowConstants[kDctRowSet[0]][0]);
  return static_cast<int16_t>(limit < 32766 ? limit : 32766);
}

// InterDCSumLimitOf for the divisors below 64 (the instance's are 8..46),
// looked up where a run of blocks starts rather than worked out.
constexpr std::array<int16_t, 64> MakeInterDCSumLimits() {
  std::array<int16_t, 64> limits{};
  for (int divisor = 0; divisor < 64; ++divisor) limits[divisor] = InterDCSumLimitOf(divisor);
  return limits;
}
constexpr std::array<int16_t, 64> kInterDCSumLimits = MakeInterDCSumLimits();

// The largest inter DC whose level is 0 (below the divisor; none for a
// divisor below 1), as a limit of the transform's row 0 output 0.
int16_t InterDCOutputLimit(int32_t divisor) {
  if (divisor < 1) return -1;
  return static_cast<int16_t>(divisor - 1 < 32766 ? divisor - 1 : 32766);
}

int16_t InterDCSumLimit(int32_t divisor) {
  return static_cast<uint32_t>(divisor) < kInterDCSumLimits.size() ? kInterDCSumLimits[divisor]
                                                                   : InterDCSumLimitOf(divisor);
}

}  // namespace

BlockQuantiser QuantiserOf(const _CodecInstanceStruct* instance) {
  const int32_t inter = instance->quantInter[0];
  return {instance->blockRecords,   instance->dctCoeffs,          instance->levelBlocks,
          inter,                    instance->quantIntraLuma[0],  instance->quantIntraChroma[0],
          chroma_center_dct,        InterDCSumLimit(inter),       InterDCEnergy(inter)};
}

namespace {

// Per inter level, the limits of BoundedTransformFn under which no AC
// coefficient keeps a level: row v's even outputs (u = 0, 2, 4, 6) come
// from its butterfly sums with constants at most c4 (u = 0, 4) or c2
// (u = 2, 6), its odd ones from the differences with constants at most c1
// (codec/dct.cpp, ForwardRow); each limit is the least over the row's
// outputs, below 32767. Row 0's even limit leaves out the DC (u = 0),
// whose divisor the run adds (InterDCSumLimit). Then rows 0 and 1's
// outputs' own limits, their dead zones (no AC level for a magnitude
// within its dead zone); the DC's, from the divisor, the run adds too
// (InterDCOutputLimit).
struct alignas(16) RowSumLimits {
  int16_t limit[kBoundedTransformLimits];
};

constexpr std::array<RowSumLimits, kQuantLevels> MakeInterRowSumLimits() {
  std::array<RowSumLimits, kQuantLevels> limits{};
  for (int level = 0; level < kQuantLevels; ++level) {
    for (int v = 0; v < 8; ++v) {
      const int16_t* c = kDctRowConstants[kDctRowSet[v]];
      int32_t even = 32766;
      int32_t odd = 32766;
      for (int u = 0; u < 8; ++u) {
        if (u == 0 && v == 0) continue;
        const int32_t deadZone = kInterQuantFamily.deadZone[level][8 * v + u];
        const int32_t k = u % 2 != 0 ? c[3] : (u % 4 == 0 ? c[0] : c[1]);  // c1, c4 or c2
        const int32_t limit = RowSumLimit(deadZone, k);
        int32_t& least = u % 2 != 0 ? odd : even;
        if (limit < least) least = limit;
      }
      limits[level].limit[v] = static_cast<int16_t>(even);
      limits[level].limit[8 + v] = static_cast<int16_t>(odd);
    }
    for (int p = 1; p < 16; ++p) {
      const int32_t deadZone = kInterQuantFamily.deadZone[level][p];
      limits[level].limit[16 + p] = static_cast<int16_t>(deadZone < 32766 ? deadZone : 32766);
    }
    limits[level].limit[16] = -1;
  }
  return limits;
}
constexpr std::array<RowSumLimits, kQuantLevels> kInterRowSumLimits = MakeInterRowSumLimits();

// At level 0 (most waiting blocks at fine quantisers) the column pass
// settles almost no residual of this energy or more: 6 frames of
// mandelbrot and testsrc2 at 4 and 8 Mbit/s settle 86 such blocks and
// refuse 28000, each refusal costing a fifth of a transform. Those go
// straight to the transform. (Still so with rows 0 and 1's outputs held
// against their limits: a bound of 128 took 0.5M instructions more on 8
// mandelbrot frames at 8 Mbit/s, one of 40 about the same.)
constexpr int32_t kLevel0SettledEnergy = 64;

// QuantizeBlock with the number of AC levels kept in *acKept.
inline int QuantizeCounting(const BlockQuantiser& q, const DCTBlockStruct* record, const int16_t* coefficients,
                            int16_t* levels, int* acKept) {
  if (record->level >= kBlockLevelNotQuantised) {
    // The block is left out.
    std::memset(levels, 0, 64 * sizeof(int16_t));
    *acKept = 0;
    return 0;
  }
  const int32_t dc = coefficients[0];
  const int chroma = record->plane != 0;
  const int intra = record->intra != 0;
  int16_t dcLevel;
  if (!intra) {
    // An inter DC below its divisor stays 0 even where it would round to 1:
    // the remote decoder expects nothing there.
    dcLevel = std::abs(dc) < q.interDivisor ? 0 : DivideDC(dc, q.interDivisor);
  } else if (chroma) {
    dcLevel = dc == q.chromaCentre ? 0 : DivideDC(dc - q.chromaCentre, q.chromaDivisor);
  } else {
    dcLevel = dc == 0 ? 0 : DivideDC(dc, q.lumaDivisor);
  }
  const QuantMatrixFamily& family = FamilyOf(chroma, intra);
  // The kernels leave entry 0 alone or write it 0; the DC level goes there after.
  const int level = record->level;
  const int kept = QuantData(coefficients, levels, family.step[level], family.reciprocal[level],
                             family.deadZone[level], family.deadSpan[level]);
  levels[0] = dcLevel;
  *acKept = kept;
  return dcLevel != 0 || kept != 0;
}

}  // namespace

int QuantizeBlock(_CodecInstanceStruct* instance, const DCTBlockStruct* record,
                  const int16_t* coefficients, int16_t* levels) {
  int acKept;
  return QuantizeCounting(QuantiserOf(instance), record, coefficients, levels, &acKept);
}

namespace {

// Per inter level: the energies below which no AC coefficient can keep a
// level. The smallest magnitude that keeps one is its position's dead zone
// plus one (found by trying each magnitude with the quantiser's own rule:
// q = (8 a r + 32767) >> 16, kept while its reconstruction lies within
// a / 2); the transform is within one unit of the orthonormal one, whose AC
// magnitudes are at most sqrt(energy), and two further units are kept in
// hand: energy < (smallest kept - 3)^2.
constexpr std::array<int32_t, kQuantLevels> MakeInterZeroEnergies() {
  std::array<int32_t, kQuantLevels> limits{};
  for (int level = 0; level < kQuantLevels; ++level) {
    int32_t smallest = INT32_MAX;
    for (int p = 1; p < 64; ++p) {
      const int32_t kept = kInterQuantFamily.deadZone[level][p] + 1;
      if (kept < smallest) smallest = kept;
    }
    limits[level] = smallest > 3 ? (smallest - 3) * (smallest - 3) : 0;
  }
  return limits;
}
constexpr std::array<int32_t, kQuantLevels> kInterZeroEnergies = MakeInterZeroEnergies();

// InterBlockQuantisesToZero with the divisor's bound (InterDCEnergy)
// worked out by the caller.
inline bool EnergyQuantisesToZero(int32_t energy, int level, int32_t dcEnergy) {
  if (level < 0 || level >= kQuantLevels) return false;
  return energy < dcEnergy && energy < kInterZeroEnergies[level];
}

// InterBlockQuantisesToZero, inlined where the quantiser asks it.
inline bool QuantisesToZero(int32_t energy, int level, int dcDivisor) {
  return EnergyQuantisesToZero(energy, level, InterDCEnergy(dcDivisor));
}

// Largest |a(u, x)| of the orthonormal 8-point basis, frequency u:
// 1/sqrt(8) for 0, cos(pi/16)/2 for the odd ones, cos(pi/8)/2 for 2 and 6,
// cos(pi/4)/2 for 4; rounded up, so every bound made with them only grows.
constexpr double kBasisPeak[8] = {0.3535533906, 0.4903926403, 0.4619397663, 0.4903926403,
                                  0.3535533906, 0.4903926403, 0.4619397663, 0.4903926403};

// Per inter level: the largest sum of residual magnitudes with which no AC
// coefficient can keep a level. Coefficient (u, v) of the orthonormal
// transform is the residual weighted by a(u, x) a(v, y), so its magnitude
// is at most the magnitude sum m times peak(u) peak(v); the integer
// transform is at most one unit from it (the transform tests measure it
// against a float transform). With m peak(u) peak(v) < dead zone the
// integer magnitude is below dead zone + 1, so at most the dead zone,
// which keeps no level.
constexpr std::array<int32_t, kQuantLevels> MakeInterZeroMagnitudeSums() {
  std::array<int32_t, kQuantLevels> limits{};
  for (int level = 0; level < kQuantLevels; ++level) {
    int32_t smallest = INT32_MAX;
    for (int p = 1; p < 64; ++p) {
      const double peak = kBasisPeak[p % 8] * kBasisPeak[p / 8];
      const double deadZone = kInterQuantFamily.deadZone[level][p];
      auto m = static_cast<int32_t>(deadZone / peak);
      while (m > 0 && m * peak >= deadZone) --m;
      if (m < smallest) smallest = m;
    }
    limits[level] = smallest;
  }
  return limits;
}
constexpr std::array<int32_t, kQuantLevels> kInterZeroMagnitudeSums = MakeInterZeroMagnitudeSums();
// Level 0's smallest dead zone is 2 (at (1, 1) the limit is 2 / 0.2405):
// the energy bound admits nothing there, this one small sparse residuals.
static_assert(kInterZeroMagnitudeSums[0] == 8, "level 0 admits magnitude sums up to 8");

// The sum of a residual's 64 magnitudes. Samples are differences of 8-bit
// samples, so a lane of eight rows holds at most 2040 and the whole at most
// 16320: 16-bit lanes, which the compiler keeps in one vector.
inline int32_t MagnitudeSum(const int16_t* residual) {
  int16_t lanes[8] = {};
  for (int r = 0; r < 8; ++r) {
    for (int i = 0; i < 8; ++i) {
      const int16_t s = residual[8 * r + i];
      lanes[i] = static_cast<int16_t>(lanes[i] + (s < 0 ? -s : s));
    }
  }
  // Folded in halves within the vector, not lane by lane.
  for (int width = 4; width > 0; width /= 2) {
    for (int i = 0; i < width; ++i) lanes[i] = static_cast<int16_t>(lanes[i] + lanes[i + width]);
  }
  return lanes[0];
}

// InterResidualQuantisesToZero after the energy bound failed, with the
// divisor's limit (InterDCMagnitudeSum) worked out by the caller.
inline bool SumQuantisesToZero(const int16_t* residual, int32_t energy, int level, int32_t dcMagnitudeSum) {
  if (level < 0 || level >= kQuantLevels) return false;
  int32_t limit = dcMagnitudeSum;
  if (kInterZeroMagnitudeSums[level] < limit) limit = kInterZeroMagnitudeSums[level];
  // Only blocks of energy up to twice the limit are looked at: those with
  // samples of magnitude 1 or 2 (energy at most twice the magnitude sum),
  // nearly all that a limit of a few units admits (6 mandelbrot frames:
  // about 40 of the 45000 blocks refused here would pass). The look costs
  // a fifth of a transform; most blocks are refused without it.
  if (limit <= 0 || energy > 2 * limit) return false;
  return MagnitudeSum(residual) <= limit;
}

// InterResidualQuantisesToZero, inlined where the quantiser asks it after
// the energy bound failed.
inline bool ResidualQuantisesToZero(const int16_t* residual, int32_t energy, int level, int dcDivisor) {
  return SumQuantisesToZero(residual, energy, level, InterDCMagnitudeSum(dcDivisor));
}

}  // namespace

bool InterBlockQuantisesToZero(int32_t energy, int level, int dcDivisor) {
  return QuantisesToZero(energy, level, dcDivisor);
}

bool InterResidualQuantisesToZero(const int16_t* residual, int32_t energy, int level, int dcDivisor) {
  return QuantisesToZero(energy, level, dcDivisor) || ResidualQuantisesToZero(residual, energy, level, dcDivisor);
}

namespace {

// The bounds of a level for the blocks that share it (LevelBounds).
LevelBounds BoundsOf(const BlockQuantiser& q, uint8_t level) {
  LevelBounds b{};
  b.level = level;
  b.zeroEnergy = INT32_MIN;
  b.zeroMagnitudeSum = 0;
  if (level < kQuantLevels) {
    b.zeroEnergy = std::min(q.interDCEnergy, kInterZeroEnergies[level]);
    b.zeroMagnitudeSum = std::min(InterDCMagnitudeSum(q.interDivisor), kInterZeroMagnitudeSums[level]);
    std::copy(std::begin(kInterRowSumLimits[level].limit), std::end(kInterRowSumLimits[level].limit),
              std::begin(b.rowLimits));
    if (q.interDCSumLimit < b.rowLimits[0]) b.rowLimits[0] = q.interDCSumLimit;
    b.rowLimits[16] = InterDCOutputLimit(q.interDivisor);
  }
  return b;
}

// A level's bounds as the block tests read them: the scalars copied out,
// so that a run holds them in registers across its blocks' record and level
// stores (which could alias the table), and the limits the transform
// reads where they are.
struct LevelTests {
  const int16_t* rowLimits;
  int32_t zeroEnergy;
  int32_t zeroMagnitudeSum;
  uint8_t level;
};

LevelTests TestsOf(const LevelBounds& b) { return {b.rowLimits, b.zeroEnergy, b.zeroMagnitudeSum, b.level}; }

// An intra block is always coded, for its DC.
[[gnu::always_inline]] inline void MarkIntraCoded(DCTBlockStruct* record, uint16_t* useMap) {
  useMap[0] |= 1;
  record->kept = 1;
  record->coded = 1;
}

// QuantBlock's work, inlined into the runs of blocks; `b` is the bounds of
// the block's level. With kTellsKept the result is QuantBlockRunAtLevel's:
// whether the record ends kept rides in it, so the caller counting costs
// reads no record again (where the flag was just stored, behind stores of
// the levels and the map that the compiler cannot see past).
template <bool kTellsKept>
[[gnu::always_inline]] inline int QuantiseBlockAt(const BlockQuantiser& q, const LevelTests& b, int blockIndex,
                                                  uint16_t* useMap) {
  DCTBlockStruct* record = &q.records[blockIndex];
  int16_t* levels = q.levels + 64 * static_cast<std::ptrdiff_t>(blockIndex);
  int acKept = -1;
  if (record->coded == 1) {
    int16_t* coefficients = q.coefficients + 64 * static_cast<std::ptrdiff_t>(blockIndex);
    if (record->kept == kKeptTransformDeferred) {
      // The slot holds the residual. A block known to quantise to zeros
      // ends as the quantiser would leave it: levels cleared, not coded.
      // The tests of EnergyQuantisesToZero and SumQuantisesToZero, their
      // limits taken from the bounds, the magnitude sum bounded by the
      // energy: the residual's samples are integers, so each magnitude is at
      // most its square and the sum at most the energy. Summing the
      // magnitudes of blocks above the limit in energy (up to twice it) paid
      // for itself no longer: on 8 mandelbrot frames at 8 Mbit/s it settled
      // 27 of 76,900 such blocks (each then costing the column pass
      // instead), where the energy alone settles 82,300.
      const int32_t energy = record->energy;
      bool nothing = energy < b.zeroEnergy || (b.zeroMagnitudeSum > 0 && energy <= b.zeroMagnitudeSum);
      if (!nothing && b.level < kQuantLevels && (b.level != 0 || energy < kLevel0SettledEnergy)) {
        // The transform's column pass settles most of the rest: its row
        // butterflies bound every coefficient (the row pass is left out);
        // where rows 0 and 1's are too large for their bound, their
        // outputs, held against their dead zones and the DC divisor, settle
        // most of those that quantise to zeros (on 8 mandelbrot frames at
        // 8 Mbit/s, 49,000 of the 50,500 the bound left to the quantiser).
        nothing = FDCT_bounded(coefficients, coefficients, b.rowLimits) != 0;
      } else if (!nothing && b.level < kBlockLevelNotQuantised) {
        // A block left out reads no coefficients.
        FDCT(coefficients, coefficients);
      }
      if (nothing) {
        // Its levels are left as they were: nothing reads those of a block
        // not kept (the coefficient coder, the DC coder and the
        // reconstruction look at kept blocks only).
        record->kept = 0;
        record->coded = 0;
        return kTellsKept ? kRunBlockNotKept : 0;
      }
    }
    const int result = QuantizeCounting(q, record, coefficients, levels, &acKept);
    record->kept = result != 0;
    // What the run tells of a block not made intra below.
    int told = acKept;
    if (acKept != 0) {
      ApplyZeroMap(levels, useMap);
    } else if (result != 0) {
      // No AC level: of the block only the DC level reaches the map.
      useMap[0] = static_cast<uint16_t>(useMap[0] | static_cast<uint16_t>(levels[0]));
    } else {
      if (!record->intra) record->coded = 0;
      told = kRunBlockNotKept;
    }
    if (record->intra == 1) {
      MarkIntraCoded(record, useMap);
      return acKept;
    }
    return kTellsKept ? told : acKept;
  }
  // An uncoded block keeps its levels, and its flag unless intra.
  if (record->intra == 1) {
    MarkIntraCoded(record, useMap);
    return kTellsKept ? kRunLevelsUncounted : acKept;
  }
  if (kTellsKept) return record->kept != 0 ? kRunLevelsUncounted : kRunBlockNotKept;
  return acKept;
}

// With the bounds of the block's own level (a run of blocks of any levels).
[[gnu::always_inline]] inline int QuantiseBlockAt(const BlockQuantiser& q, int blockIndex, uint16_t* useMap) {
  const LevelBounds bounds = BoundsOf(q, q.records[blockIndex].level);
  return QuantiseBlockAt<false>(q, TestsOf(bounds), blockIndex, useMap);
}

}  // namespace

int QuantBlock(_CodecInstanceStruct* instance, int blockIndex, uint16_t* useMap) {
  return QuantiseBlockAt(QuantiserOf(instance), blockIndex, useMap);
}

void QuantBlockRun(_CodecInstanceStruct* instance, const int* blockIndices, int count, uint16_t* useMap,
                   int* acKept) {
  const BlockQuantiser q = QuantiserOf(instance);
  for (int i = 0; i < count; ++i) acKept[i] = QuantiseBlockAt(q, blockIndices[i], useMap);
}

LevelQuantiser LevelQuantiserOf(const _CodecInstanceStruct* instance) {
  LevelQuantiser l{};
  l.quantiser = QuantiserOf(instance);
  for (int level = 0; level <= kBlockLevelNotQuantised; ++level) {
    l.bounds[level] = BoundsOf(l.quantiser, static_cast<uint8_t>(level));
  }
  return l;
}

namespace {

// QuantBlockRunAtLevel's walk with the bounds of its level.
[[gnu::always_inline]] inline void RunAtLevel(const BlockQuantiser& q, const LevelBounds& bounds,
                                              const int* blockIndices, int count, uint16_t* useMap, int* acKept) {
  // Last block first: the blocks share nothing but the use map, which only
  // gathers bits, and counting down to 0 frees the register an end bound
  // would hold across the transform and quantiser calls.
  const LevelTests tests = TestsOf(bounds);
  for (int i = count - 1; i >= 0; --i) {
    q.records[blockIndices[i]].level = tests.level;
    acKept[i] = QuantiseBlockAt<true>(q, tests, blockIndices[i], useMap);
  }
}

// A level outside the table (records hold levels as bytes, so it is the
// byte that counts), out of the common road.
[[gnu::noinline, gnu::cold]] void RunAtUntabledLevel(const BlockQuantiser& q, uint8_t level, const int* blockIndices,
                                                     int count, uint16_t* useMap, int* acKept) {
  RunAtLevel(q, BoundsOf(q, level), blockIndices, count, useMap, acKept);
}

}  // namespace

void QuantBlockRunAtLevel(const LevelQuantiser& quantiser, const int* blockIndices, int count, int level,
                          uint16_t* useMap, int* acKept) {
  const BlockQuantiser q = quantiser.quantiser;
  const auto key = static_cast<uint8_t>(level);
  if (key > kBlockLevelNotQuantised) {
    RunAtUntabledLevel(q, key, blockIndices, count, useMap, acKept);
    return;
  }
  RunAtLevel(q, quantiser.bounds[key], blockIndices, count, useMap, acKept);
}

int16_t DequantizeDC(const _CodecInstanceStruct* instance, int16_t dcLevel, int chroma, int intra) {
  return DequantisedDC(instance, dcLevel, chroma, intra);
}

void DequantizeBlockF(_CodecInstanceStruct* instance, int count, const int16_t* levels,
                      int16_t* output, int level, int chroma, int intra) {
  const uint16_t* step = count <= 64 ? StepRow(level, chroma, intra) : nullptr;
  if (step == nullptr) {
    DequantiseNoSteps(instance, count, levels[0], output, level, chroma, intra);
    return;
  }
  // Only the raster rows holding a scan position below count are worked
  // out, each whole, its positions at count and beyond masked to 0; the
  // rows below are cleared. No walk in scan order, no clearing pass first.
  DequantizeLevels(levels, step, ZigZag, count, kRowsInUse[count < 0 ? 0 : count], output);
  output[0] = DequantisedDC(instance, levels[0], chroma, intra);
}

void DequantizeBlock(_CodecInstanceStruct* instance, int count, const int16_t* levels,
                     int16_t* output, int level, int chroma, int intra) {
  const uint16_t* step = StartDequantise(instance, count, levels[0], output, level, chroma, intra);
  if (step == nullptr) return;
  for (int i = 1; i < count; ++i) {
    const int64_t v = levels[i];
    if (v == 0) continue;
    const int p = iZigZag[i];
    const int64_t s = step[p];
    output[p] = static_cast<int16_t>(v > 0 ? (v * s + 3) >> 3 : -((3 - v * s) >> 3));
  }
}

void Optimal_QuantDC(_CodecInstanceStruct* instance) {
  const int32_t q = instance->quant;
  const int32_t chroma = instance->frameType == 1 ? 8 : 16;
  const int32_t b = static_cast<int32_t>(std::floor(q / 1.5 + 0.5));
  const int32_t m = b < 2 ? 2 : b;
  int32_t luma = static_cast<int32_t>(std::floor(m * 0.5 + 0.5));
  int32_t inter = static_cast<int32_t>(std::floor(m * 1.1 + 0.5));
  if (q >= 5) {
    if (luma < 8) luma = 8;
    if (inter < 8) inter = 8;
  }
  if (luma > 46) luma = 46;
  if (inter > 46) inter = 46;
  instance->quantIntraLuma[0] = static_cast<int16_t>(luma);
  instance->quantIntraChroma[0] = static_cast<int16_t>(chroma);
  instance->quantInter[0] = static_cast<int16_t>(inter);
}

namespace {

// Midpoints between neighbouring level scales (times 8192): a value above
// midpoint i lies nearer level i + 1, one at it equally near both, which
// keeps the lower level.
constexpr std::array<int64_t, kQuantLevels - 1> MakeLevelMidpoints() {
  std::array<int64_t, kQuantLevels - 1> m{};
  for (int i = 0; i + 1 < kQuantLevels; ++i) m[i] = (static_cast<int64_t>(t_QS[i]) + t_QS[i + 1]) * 4096;
  return m;
}
constexpr std::array<int64_t, kQuantLevels - 1> kLevelMidpoints = MakeLevelMidpoints();
static_assert(kLevelMidpoints.size() == 15, "FindQIndex halves its way through 15 midpoints");

}  // namespace

int FindQIndex(const _CodecInstanceStruct* instance, int64_t value) {
  // The level scales rise strictly, so the nearest level (the lower one on
  // a tie) is the number of midpoints below the value; a value of 0 or
  // less has none.
  // Counted by halving: 15 midpoints, so steps of 8, 4, 2 and 1 from 0
  // reach any count 0..15, each taken when the midpoint it would pass lies
  // below the value.
  int candidate = 0;
  for (int step = 8; step > 0; step >>= 1) {
    if (kLevelMidpoints[candidate + step - 1] < value) candidate += step;
  }
  if (candidate == 0 && instance->quant >= 16 && instance->frameType == 1) candidate = 1;
  return candidate;
}

int64_t GetQuant(const _CodecInstanceStruct* /*instance*/, const DCTBlockStruct* record,
                 int32_t meanActivity, int32_t quantiser) {
  const int64_t b = record->activity;
  const int64_t s = meanActivity;
  int64_t n, d;
  if (b < 82) {
    n = 15 * b + 10 * s + 10;
    d = 10 * b + 17 * s;
  } else {
    n = 2 * b + s;
    d = b + 2 * s;
  }
  // A record never analysed (activity 0) in a frame without activity would
  // divide by zero; such a block keeps the frame quantiser.
  if (d <= 0) return static_cast<int64_t>(quantiser) * 8192;
  return (static_cast<int64_t>(quantiser) * n * 8192 + d / 2 - 1) / d;
}

int CountLumaLen(const _CodecInstanceStruct* instance) {
  for (int i = 63; i >= 0; --i) {
    if (instance->coeffUseMap[i] != 0) return i + 1;
  }
  return 0;
}

namespace {

// Builds chunk 1's payload (before chunk storage) from the instance's use
// map in scan order, normalising map entries 1..n-1 in place. Returns the
// payload length (always even; at most kQuantChunkPayloadMax).
int BuildQuantChunkPayload(_CodecInstanceStruct* instance, int n, uint8_t* payload) {
  if (n < 0) n = 0;
  if (n > 64) n = 64;
  uint16_t* map = instance->coeffUseMap;
  std::memset(payload, 0, kQuantChunkPayloadMax);
  payload[0] = static_cast<uint8_t>(n);
  if (n == 0) return 2;
  payload[1] = static_cast<uint8_t>(instance->quantIntraLuma[0]);
  payload[2] = static_cast<uint8_t>(instance->quantIntraChroma[0]);
  payload[3] = static_cast<uint8_t>(instance->quantInter[0]);
  int small = 0;
  for (int i = 1; i < n; ++i) {
    map[i] = NormaliseUseEntry(map[i]);
    small += map[i] != kUseMapLarge;
  }
  payload[4] = static_cast<uint8_t>(small);
  int length = 5;
  if (small != 0 && n > 1) {
    int bit = 0;
    auto put = [&](int value) {
      if (value) payload[5 + bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
      ++bit;
    };
    for (int i = 1; i < n; ++i) {
      if (map[i] == 0) {
        put(0);
      } else {
        put(1);
        put(map[i] == 1);
      }
    }
    length += (bit + 7) / 8;
  }
  return length + (length & 1);
}

}  // namespace

int StoreQuantzatioMatrix(_CodecInstanceStruct* instance, int n, uint8_t* output) {
  uint8_t payload[kQuantChunkPayloadMax + 2];
  const int length = BuildQuantChunkPayload(instance, n, payload);
  return StoreACChunk(instance->acState, kQuantChunkId, payload, length, output,
                      instance->acPersistent);
}

namespace {

// Restores the map and divisors from a decoded chunk-1 payload. Returns 0,
// or -1 for a malformed payload.
int ParseQuantChunkPayload(_CodecInstanceStruct* instance, int* n, const uint8_t* payload,
                           int length) {
  uint16_t* map = instance->coeffUseMap;
  for (int i = 1; i < 64; ++i) map[i] = kUseMapLarge;
  if (length < 1) return -1;
  const int used = payload[0];
  if (used > 64 || (used > 0 && length < 5)) return -1;
  *n = used;
  if (used > 0) {
    instance->quantIntraLuma[0] = payload[1];
    instance->quantIntraChroma[0] = payload[2];
    instance->quantInter[0] = payload[3];
    if (payload[4] != 0) {
      const int bits = 8 * (length - 5);
      int bit = 0;
      auto get = [&](int* value) {
        if (bit >= bits) return false;
        *value = (payload[5 + bit / 8] >> (bit % 8)) & 1;
        ++bit;
        return true;
      };
      for (int i = 1; i < used; ++i) {
        int used_flag = 0, small = 0;
        if (!get(&used_flag)) return -1;
        if (used_flag == 0) {
          map[i] = 0;
          continue;
        }
        if (!get(&small)) return -1;
        map[i] = small ? 1 : kUseMapLarge;
      }
    }
  }
  for (int i = 0; i < 64; ++i) map[i] = NormaliseUseEntry(map[i]);
  return 0;
}

}  // namespace

int ReadQuantzationMatrix(_CodecInstanceStruct* instance, int* n, const uint8_t* chunk,
                          int available) {
  *n = 0;
  if (available < DataStreamChunk::kBytes) {
    PrintLogEcho("ReadQuantzationMatrix: chunk 1 truncated\n");
    return 0;
  }
  const DataStreamChunk word = DataStreamChunk::Read(chunk);
  const int code = word.code;
  if (code > kQuantChunkMaxCode) {
    PrintLogEcho("ReadQuantzationMatrix: chunk 1 size code %d too large\n", code);
    return 0;
  }
  uint8_t payload[kQuantChunkPayloadMax + 8] = {};
  const int length = DeprocessACSize(code);
  int consumed;
  if (word.raw || length <= 9) {
    consumed = DataStreamChunk::kBytes + length;
    if (consumed > available) {
      PrintLogEcho("ReadQuantzationMatrix: chunk 1 truncated\n");
      return 0;
    }
    std::memcpy(payload, chunk + DataStreamChunk::kBytes, static_cast<size_t>(length));
  } else {
    uint8_t* store =
        instance->acState != nullptr ? instance->acState->stores[kQuantChunkId] : nullptr;
    consumed = ArithmDecode(chunk, chunk + available, payload, store, instance->acPersistent);
    if (consumed <= 0) {
      PrintLogEcho("ReadQuantzationMatrix: chunk 1 does not decode\n");
      return 0;
    }
  }
  if (ParseQuantChunkPayload(instance, n, payload, length) != 0) {
    PrintLogEcho("ReadQuantzationMatrix: malformed chunk 1\n");
    return 0;
  }
  return consumed;
}

// ---------------------------------------------------------------------------
// Dispatch pointers and their installation.
// ---------------------------------------------------------------------------

#define QUANTISER_KERNELS(X)        \
  X(QuantData, C_QuantData)         \
  X(ApplyZeroMap, C_ApplyZeroMap)   \
  X(QuantDataFast, C_QuantDataFast) \
  X(DequantizeLevels, C_DequantizeLevels)

// Vector kernels, one line per pointer: X(set, pointer, kernel).
#define QUANTISER_VECTOR_KERNELS(X)                  \
  X(KLV_CPU_SSE2, QuantData, SSE2_AMD_QuantData)     \
  X(KLV_CPU_SSE2, ApplyZeroMap, SSE2_ApplyZeroMap)   \
  X(KLV_CPU_SSE2, DequantizeLevels, SSE2_DequantizeLevels)

// The dispatch pointers (who writes them: base/kernel_family.h).
QUANTISER_KERNELS(KLV_DEFINE_POINTER)

void QuantiserKernelsInit(uint32_t mask) {
  KLV_INSTALL_FAMILY(mask, QUANTISER_KERNELS, QUANTISER_VECTOR_KERNELS)
}

KLV_DEFINE_KERNEL_FAMILY(QuantiserKernelFamily, "quantiser", QUANTISER_KERNELS, QUANTISER_VECTOR_KERNELS, QuantiserKernelsInit)
