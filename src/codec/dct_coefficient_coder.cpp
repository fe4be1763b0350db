#include "codec/dct_coefficient_coder.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "codec/codec_instance.h"
#include "codec/dct_block.h"
#include "codec/motion_block.h"
#include "codec/quantiser.h"

namespace {

// Contexts the coefficient coder shares with its decoder.
constexpr int kACEndOfBlockBase = 128;  // + a + last: is this the end of the block?
constexpr int kACMagnitudeBase = 256;   // + 8i + k: does the magnitude have more bits?
constexpr int kACMagnitudeBits = 1000;  // + k: bit k of the magnitude
constexpr int kACSignContext = 1023;
constexpr int kDCFarContext = 1023;     // the DC is coded against 0
constexpr int kDCBitsBase = 512;        // + k: bit k of |v| + 1
constexpr int kDCSignBase = 1022;       // - group: the sign of v

inline uint16_t Decision(int context, int bit) {
  return static_cast<uint16_t>((context & kACContextMask) | (bit ? kACDecisionBit : 0));
}

// floor(log2 m) for m >= 1.
inline int BitLength(uint32_t m) { return 31 - __builtin_clz(m); }

// Visits every block of a plane in the coders' order; visit(index in the
// plane, column, row).
template <typename Visit>
void WalkPlane(int plane, const DCTPlaneBlocks& p, Visit visit) {
  if (plane == 0) {
    for (int row = 0; row < p.rows; row += 2) {
      for (int column = 0; column < p.perRow; ++column) {
        visit(row * p.perRow + column, column, row);
        if (row + 1 < p.rows) visit((row + 1) * p.perRow + column, column, row + 1);
      }
    }
  } else {
    for (int row = 0; row < p.rows; ++row) {
      for (int column = 0; column < p.perRow; ++column) visit(row * p.perRow + column, column, row);
    }
  }
}

// Truncates s / divisor toward zero to a multiple of 4 (divisor 8 or 16
// as a shift).
inline int RoundedPrediction(int s, int shift) {
  const int magnitude = (std::abs(s) >> shift) * 4;
  return s < 0 ? -magnitude : magnitude;
}

// The scan positions of the raster positions a byte of flags at a time:
// bits[k][v] has a bit at the scan position of raster position 8k + b for
// each bit b set in v.
struct ScanOfRasterBytes {
  uint64_t bits[8][256];
};
constexpr ScanOfRasterBytes MakeScanOfRasterBytes() {
  uint8_t scanOfRaster[64] = {};
  for (int i = 0; i < 64; ++i) scanOfRaster[iZigZag[i]] = static_cast<uint8_t>(i);
  ScanOfRasterBytes table{};
  for (int k = 0; k < 8; ++k) {
    for (int v = 0; v < 256; ++v) {
      for (int b = 0; b < 8; ++b) {
        if ((v >> b) & 1) table.bits[k][v] |= 1ull << scanOfRaster[8 * k + b];
      }
    }
  }
  return table;
}
inline constexpr ScanOfRasterBytes kScanOfRasterBytes = MakeScanOfRasterBytes();

// The block's levels with a non-zero magnitude, as a mask in scan order;
// 0 for a block without a non-zero AC level, whatever its DC (the DC's bit
// is not to be relied on: only the AC levels are coded here). Each level
// gives a flag byte, 0 or 1, in one pass the compiler does in vector
// registers; a multiplication gathers eight flag bytes into the bits of
// one byte (byte b of the word lands on bit 56 + b alone: the partial
// products meet no other set bit, so no carry disturbs them), and the
// byte is moved to its scan positions from a table: eight reads whatever
// the number of levels (one set bit at a time cost more once a block has
// more than a few levels, and blocks without any do not come this far).
__attribute__((always_inline)) inline uint64_t NonZeroScanMask(const int16_t* levels) {
  // Most coded blocks have no non-zero level but the DC: one pass that
  // only ORs the levels four to a word (the compiler does it in vector
  // registers, whole words, the DC's lane cleared in the first) finds them
  // before any flag is made and moved.
  constexpr uint64_t kMagnitudes = 0x7FFF7FFF7FFF7FFFull;
  uint64_t any;
  std::memcpy(&any, levels, sizeof(any));
  any &= ~uint64_t{0xFFFF};
  for (int j = 1; j < 16; ++j) {
    uint64_t word;
    std::memcpy(&word, levels + 4 * j, sizeof(word));
    any |= word;
  }
  if ((any & kMagnitudes) == 0) return 0;
  uint8_t flags[64];
  for (int i = 0; i < 64; ++i) flags[i] = (levels[i] & kLevelMagnitudeMask) != 0 ? 1 : 0;
  constexpr uint64_t kGather = 0x0102040810204080ull;
  uint64_t scan = 0;
  for (int k = 0; k < 8; ++k) {
    uint64_t eight;
    std::memcpy(&eight, flags + 8 * k, sizeof(eight));
    scan |= kScanOfRasterBytes.bits[k][(eight * kGather) >> 56];
  }
  return scan;
}

// What the coefficient-use map tells of the scan positions 1..n-1, worked
// out once per plane: the positions in use (passed over when not), those
// whose magnitude is sent (always 1 otherwise), and how many positions in
// use lie before each position.
struct ScanUse {
  int n;
  int end;          // runs shorter than this have contexts of their own
  uint64_t inUse;
  uint64_t sent;
  uint8_t inUseBefore[65];
  // Offset from 2 x the run's first position of the context of its j-th
  // zero (and of the end of a run of j): 2j, + 1 for the short runs.
  uint8_t runContext[64];
};

ScanUse MakeScanUse(int n, const uint16_t* use) {
  ScanUse u{};
  u.n = n;
  u.end = n < 37 ? 3 : 2;
  int before = 0;
  for (int i = 0; i < 64; ++i) {
    u.inUseBefore[i] = static_cast<uint8_t>(before);
    if (i == 0 || i >= n) continue;
    const int entry = use[i] & kLevelMagnitudeMask;
    if (entry == 0) continue;
    u.inUse |= 1ull << i;
    if (entry != 1) u.sent |= 1ull << i;
    ++before;
  }
  u.inUseBefore[64] = static_cast<uint8_t>(before);
  for (int j = 0; j < 64; ++j) u.runContext[j] = static_cast<uint8_t>(2 * j + (j < u.end ? 1 : 0));
  return u;
}

// The decisions of one block, handed to sink(context, bit) in coding order
// (to sink.EvenOdds(context, bit) for the signs, a magnitude's lower bits,
// the decisions that a magnitude goes on and the end of a run, whose
// choice of sub-range a branch predicts poorly: measured faster with
// masks; the end of the block, the end of a magnitude and the zeros of a
// run are not; to
// sink.EndOfBlock(context, bit) for the end of the block, the one context
// that wraps at 1024); adds their number to *decisions (counted once a
// block, not per decision) and
// returns the block's count (see C_Code_AC3). Each non-zero level in use
// gives: not the end of the block, its run of zero levels in use (one
// decision each), the end of the run unless it is the last position, its
// magnitude unless chunk 1 says 1, and its sign. A zero at the last position
// in use ends the block explicitly.
template <typename Sink>
__attribute__((always_inline)) inline int CodeACBlock(int a, const int16_t* levels, const ScanUse& u, Sink& sink,
                                                     int* decisions) {
  const uint64_t nonZero = NonZeroScanMask(levels) & u.inUse;
  const int lastPosition = u.n - 1;
  int last = 1;
  // The magnitudes' decisions; the others are counted from the positions
  // once the block is coded.
  int count = 0;
  for (uint64_t rest = nonZero; rest != 0; rest &= rest - 1) {
    const int i = __builtin_ctzll(rest);
    sink.EndOfBlock(a + kACEndOfBlockBase + last, 0);
    const int run = u.inUseBefore[i] - u.inUseBefore[last];
    // As wide as an address: the run's context words are then one base
    // plus a table entry each, with no widening of their sum per decision.
    const ptrdiff_t runStart = 2 * last;
    for (int j = 0; j < run; ++j) sink(runStart + u.runContext[j], 0);
    // At the last position the end of the run is implied.
    if (i != lastPosition) sink.EvenOdds(runStart + u.runContext[run], 1);
    const uint16_t v = static_cast<uint16_t>(levels[iZigZag[i]]);
    if ((u.sent >> i) & 1) {
      // From the lowest bit up, each bit below the leading 1 (which is
      // implied) after a decision that the magnitude goes on; a stepped
      // context each, with no bit length to carry through the loop.
      uint32_t bits = v & kLevelMagnitudeMask;
      count += 2 * BitLength(bits) + 1;
      int lengthContext = kACMagnitudeBase + 8 * i;
      int bitContext = kACMagnitudeBits;
      for (; bits > 1; bits >>= 1) {
        sink.EvenOdds(lengthContext++, 0);
        sink.EvenOdds(bitContext++, static_cast<int>(bits & 1));
      }
      sink(lengthContext, 1);
    }
    sink.EvenOdds(kACSignContext, (v & kLevelSignBit) ? 1 : 0);
    // Per level, not the end and its sign, counted here: the bit count of
    // the mask is a library call without the instruction in the baseline.
    count += 2;
    last = i + 1;
  }
  if (nonZero != 0) {
    // One decision for each position in use up to the last level (a zero
    // of a run, or the end of the run at a level) but the implied end of a
    // run at the last position.
    count += u.inUseBefore[last] - (last == u.n ? 1 : 0);
  }
  if (lastPosition >= 1 && (((u.inUse & ~nonZero) >> lastPosition) & 1) != 0) {
    sink.EndOfBlock(a + kACEndOfBlockBase + last, 1);
    ++count;
  }
  *decisions += count;
  return last;
}

// One block's decisions coded into coder, with the coder's registers held in
// locals for the block; adds the number of decisions to *decisions. Kept
// out of line: inlined into the plane walk it costs more instructions per
// decision (measured), the walk's state crowding the coder's registers.
[[gnu::noinline]] int CodeACBlockInto(ACBitCoder* coder, int a, const int16_t* levels, const ScanUse& u, int* decisions) {
  // Only the end-of-block contexts (a + 128 + last) wrap at 1024; the
  // others lie below it, so they index the context words as they are.
  struct Code {
    ACEncoderRun& run;
    uint16_t* contexts;
    void operator()(ptrdiff_t context, int bit) { run.Code(&contexts[context], bit); }
    void EvenOdds(ptrdiff_t context, int bit) { run.CodeEvenOdds(&contexts[context], bit); }
    void EndOfBlock(int context, int bit) { run.Code(context, bit); }
  };
  ACEncoderRun run(coder);
  Code code{run, coder->contexts};
  const int last = CodeACBlock(a, levels, u, code, decisions);
  run.Finish();
  return last;
}

// The DC prediction in an intra frame: the mean of the left and upper
// blocks' DC (a missing one replaced by the other; 0 for the first block).
inline int PredictIntraDC(const DCTBlockStruct* record, int column, int row, int blocksPerRow) {
  int left = column > 0 ? record[-1].dcValue : 0;
  const int up = row > 0 ? record[-blocksPerRow].dcValue : left;
  if (column == 0) left = up;
  return RoundedPrediction(left + up, 3);
}

// The DC prediction in a predicted frame from the nearest coded blocks of
// the same kind to the left and above (null: none; the distance is then
// column + 1 or row + 1): the nearer one weighs three times the other when
// it is nearer by more than two blocks.
inline int PredictFromNeighbours(const DCTBlockStruct* leftBlock, int leftDistance, const DCTBlockStruct* upBlock,
                                 int upDistance) {
  int left = leftBlock != nullptr ? leftBlock->dcValue : 0;
  int up = upBlock != nullptr ? upBlock->dcValue : 0;
  if (upBlock == nullptr) up = left;
  if (leftBlock == nullptr) left = up;
  int s;
  if (upDistance + 2 < leftDistance) {
    s = 3 * up + left;
  } else if (leftDistance + 2 < upDistance) {
    s = 3 * left + up;
  } else {
    s = 2 * (left + up);
  }
  return RoundedPrediction(s, 4);
}

// The DC prediction in a predicted frame.
inline int PredictInterDC(const DCTBlockStruct* record, int column, int row, int blocksPerRow) {
  // The nearest coded block of the same kind (intra or predicted) to the
  // left and above, and how far away each is.
  const DCTBlockStruct* left = nullptr;
  int leftDistance = column + 1;
  for (int k = 1; k <= column; ++k) {
    const DCTBlockStruct& other = record[-k];
    if (other.coded && other.intra == record->intra) {
      left = &other;
      leftDistance = k;
      break;
    }
  }
  const DCTBlockStruct* up = nullptr;
  int upDistance = row + 1;
  for (int k = 1; k <= row; ++k) {
    const DCTBlockStruct& other = record[-k * blocksPerRow];
    if (other.coded && other.intra == record->intra) {
      up = &other;
      upDistance = k;
      break;
    }
  }
  return PredictFromNeighbours(left, leftDistance, up, upDistance);
}

// PredictInterDC's two searches with what the plane walk has passed kept
// at hand: for each kind of block (intra 0 or 1), the column of the
// nearest coded block to the left in each row being walked (a luma pair
// walks two) and the row of the nearest one above in each column. The
// records' coded and intra marks do not change during the walk, so the
// blocks found are those the searches would find, without walking back
// along the row and the column for each block (a long way on pictures
// with few coded blocks).
class NearestCoded {
 public:
  explicit NearestCoded(int perRow) : perRow_(perRow), above_(2 * static_cast<size_t>(perRow), -1) {}

  // A new row in walk slot `slot` (0, or 1 for the lower row of a pair).
  void StartRow(int slot) { left_[slot][0] = left_[slot][1] = -1; }

  int Predict(const DCTBlockStruct* record, int column, int row, int slot) const {
    const int kind = record->intra;
    if (kind > 1) return PredictInterDC(record, column, row, perRow_);
    const int c = left_[slot][kind];
    const int r = above_[static_cast<size_t>(kind) * perRow_ + column];
    return PredictFromNeighbours(c >= 0 ? record - (column - c) : nullptr, c >= 0 ? column - c : column + 1,
                                 r >= 0 ? record - static_cast<ptrdiff_t>(row - r) * perRow_ : nullptr,
                                 r >= 0 ? row - r : row + 1);
  }

  // The walk has passed the block at (column, row) of slot `slot`.
  void Passed(const DCTBlockStruct& record, int column, int row, int slot) {
    if (record.coded == 0 || record.intra > 1) return;
    left_[slot][record.intra] = column;
    above_[static_cast<size_t>(record.intra) * perRow_ + column] = row;
  }

 private:
  int perRow_;
  int left_[2][2] = {{-1, -1}, {-1, -1}};
  std::vector<int> above_;
};

// One DC value against its prediction, coded into run.
inline void CodeDCInto(ACEncoderRun& run, int dc, int prediction, int intra) {
  const int d = dc - prediction;
  int v;
  int valueClass;
  if (std::abs(d) > 2 * std::abs(dc) + 1) {
    run.Code(kDCFarContext, 1);
    v = dc;
    valueClass = 1;
  } else {
    run.Code(kDCFarContext, 0);
    v = d;
    valueClass = prediction < 0 ? 2 : 0;
  }
  const int group = 4 * (intra ? 1 : 0) + valueClass;
  const uint32_t m = static_cast<uint32_t>(std::abs(v)) + 1;
  const int top = BitLength(m);
  for (int k = 0; k < top; ++k) run.Code(16 * group + k, 0);
  run.Code(16 * group + top, 1);
  // The bits below the leading 1 and the sign are close to even odds:
  // coded by masks, not by a mispredicted branch (measured: the DC coder
  // 8% faster; the length's decisions so coded made it 14% slower).
  uint32_t bits = m;  // from the lowest bit up
  for (int k = 0; k < top; ++k, bits >>= 1) run.CodeEvenOdds(kDCBitsBase + k, static_cast<int>(bits & 1));
  if (v != 0) run.CodeEvenOdds(kDCSignBase - group, v < 0 ? 1 : 0);
}

// A DC value waiting to be coded, with its prediction.
struct PendingDC {
  int32_t dc;
  int32_t prediction;
  int32_t intra;
};

// Codes a list of DC values in one run, the coder's registers held in
// locals throughout: out of line, so the plane walk's state does not crowd
// them (coded one call a value, each call loaded and stored them).
[[gnu::noinline]] void CodeDCList(ACBitCoder* coder, const PendingDC* list, int count) {
  ACEncoderRun run(coder);
  for (int i = 0; i < count; ++i) CodeDCInto(run, list[i].dc, list[i].prediction, list[i].intra);
  run.Finish();
}

}  // namespace

void DCTPlaneGeometry(int width, int height, int colorFormat, DCTPlaneBlocks planes[3]) {
  const int perRow = width / 8;
  const int rows = height / 8;
  int chromaPerRow = perRow / 2;
  int chromaRows = rows / 2;
  switch (colorFormat) {
    case 1:
      chromaRows = rows;
      break;
    case 2:
      chromaPerRow = perRow / 4;
      chromaRows = rows;
      break;
    case 3:
      chromaPerRow = perRow;
      chromaRows = rows;
      break;
    default:
      break;
  }
  planes[0] = {0, perRow, rows};
  planes[1] = {perRow * rows, chromaPerRow, chromaRows};
  planes[2] = {perRow * rows + chromaPerRow * chromaRows, chromaPerRow, chromaRows};
}

void DCTPlaneGeometry(const _CodecInstanceStruct* instance, DCTPlaneBlocks planes[3]) {
  DCTPlaneGeometry(instance->width, instance->height, instance->colorFormat, planes);
}

int DCTBlockCount(int width, int height, int colorFormat) {
  DCTPlaneBlocks planes[3];
  DCTPlaneGeometry(width, height, colorFormat, planes);
  return planes[2].first + planes[2].perRow * planes[2].rows;
}

int C_Code_AC3(int a, int n, const int16_t* levels, uint16_t** out, const uint16_t* use) {
  const ScanUse u = MakeScanUse(n, use);
  struct Append {
    uint16_t* o;
    void operator()(ptrdiff_t context, int bit) { *o++ = Decision(static_cast<int>(context), bit); }
    void EvenOdds(ptrdiff_t context, int bit) { *o++ = Decision(static_cast<int>(context), bit); }
    void EndOfBlock(int context, int bit) { *o++ = Decision(context, bit); }
  };
  Append append{*out};
  int decisions = 0;
  const int last = CodeACBlock(a, levels, u, append, &decisions);
  // The list ends where the block's count of decisions says, the count the
  // plane coder keeps for its limit: a count that differs from the
  // decisions made shows as a wrong list.
  *out += decisions;
  return last;
}

int Encode_AC(_CodecInstanceStruct* instance, int plane, int n, CodecBitStream* stream, int16_t* dcs) {
  DCTPlaneBlocks planes[3];
  DCTPlaneGeometry(instance, planes);
  const DCTPlaneBlocks& p = planes[plane];
  DCTBlockStruct* records = instance->blockRecords + p.first;
  const int16_t* levelBlocks = instance->levelBlocks + 64 * p.first;
  // Without a room the DCs go to a sink each block overwrites: one store a
  // block either way, no test.
  int16_t sink = 0;
  int16_t* const dcTarget = dcs != nullptr ? dcs + p.first : &sink;
  const int dcMask = dcs != nullptr ? -1 : 0;
  const ScanUse u = MakeScanUse(n, instance->coeffUseMap);
  const bool intraFrame = instance->frameType == kFrameI;
  // The decisions go straight into the plane's coder; only their number is
  // kept, for the limit a plane's decisions may reach.
  CodecBitStream out{0, 0, stream->buffer};
  ACBitCoder coder;
  AC_Init_Coder(&coder, &out);
  coder.end = stream->buffer + kACDecisionBufferBytes;
  int decisions = 0;
  bool overflow = false;
  WalkPlane(plane, p, [&](int index, int column, int row) {
    if (overflow) return;
    DCTBlockStruct* record = &records[index];
    if (!record->kept) return;
    const int16_t* levels = levelBlocks + 64 * index;
    // Every kept block's DC is coded, a scaled macroblock's other blocks too.
    dcTarget[index & dcMask] = levels[0];
    // A scaled macroblock is coded as its top-left block alone.
    if (record->scaled && ((column | row) & 1) != 0) return;
    const int a = intraFrame ? record->level >> 1 : std::abs(static_cast<int>(levels[0]));
    record->count = static_cast<uint8_t>(CodeACBlockInto(&coder, a, levels, u, &decisions));
    const int bytes = 2 * decisions;
    if (bytes > kACDecisionLimitBytes) {
      PrintLogEcho("stream overflow, size=%d\n", bytes);
      overflow = true;
    }
  });
  AC_Flush_Coder(&coder);
  stream->bitPos = 0;
  stream->bytePos = out.bytePos;
  return overflow || coder.overrun ? 1 : 0;
}

void AC3_CodeDC(int dc, int prediction, ACBitCoder* coder, int intra) {
  ACEncoderRun run(coder);
  CodeDCInto(run, dc, prediction, intra);
  run.Finish();
}

int PredictDC(const DCTBlockStruct* record, int column, int row, int blocksPerRow, int frameType) {
  if (frameType == kFrameI) return PredictIntraDC(record, column, row, blocksPerRow);
  return PredictInterDC(record, column, row, blocksPerRow);
}

int Encode_DC(_CodecInstanceStruct* instance, DCTBlockStruct* records, CodecBitStream* stream,
              const uint8_t* end, const int16_t* dcs) {
  DCTPlaneBlocks planes[3];
  DCTPlaneGeometry(instance, planes);
  const bool intraFrame = instance->frameType == kFrameI;
  const MotionBlockStruct* motion = instance->pseudoVectorMode ? instance->motionBlocks : nullptr;
  const DCTPlaneBlocks& luma = planes[0];
  ACBitCoder coder;
  AC_Init_Coder(&coder, stream);
  coder.end = end;
  // The values are gathered and coded in batches (the predictions need
  // only the values, never the coder).
  constexpr int kPendingDCs = 256;
  PendingDC pending[kPendingDCs];
  int pendingCount = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const DCTPlaneBlocks& p = planes[plane];
    if (p.perRow <= 0 || p.rows <= 0) continue;
    DCTBlockStruct* planeRecords = records + p.first;
    const int16_t* levelBlocks = instance->levelBlocks + 64 * p.first;
    // The DCs in the room (one a block) or in the level blocks (the first
    // of 64 levels): one strided read either way, no test per block.
    const int16_t* const dcSource = dcs != nullptr ? dcs + p.first : levelBlocks;
    const ptrdiff_t dcStride = dcs != nullptr ? 1 : 64;
    // A chroma block's flat mark is in the motion record of the first luma
    // block it covers.
    const int lumaColumnStep = luma.perRow / p.perRow;
    const int lumaRowStep = luma.rows / p.rows;
    NearestCoded nearest(p.perRow);
    auto code = [&](DCTBlockStruct* record, int column, int row, int slot) {
      const int dc = dcSource[dcStride * (record - planeRecords)];
      const int prediction = intraFrame ? PredictIntraDC(record, column, row, p.perRow)
                                        : nearest.Predict(record, column, row, slot);
      record->dcValue = static_cast<int16_t>(dc);
      // In the pseudo-vector mode a flat block, marked in its motion record,
      // keeps its DC for the predictions but does not send it.
      const bool flat =
          motion != nullptr && motion[row * lumaRowStep * luma.perRow + column * lumaColumnStep].refSelect != 0;
      if (!flat) {
        pending[pendingCount++] = {dc, prediction, record->intra};
        if (pendingCount == kPendingDCs) {
          CodeDCList(&coder, pending, pendingCount);
          pendingCount = 0;
        }
      }
      // Later predictions see a scaled macroblock's DC in all four blocks.
      if (record->scaled && ((column | row) & 1) == 0) {
        const bool right = column + 1 < p.perRow;
        const bool below = row + 1 < p.rows;
        if (right) record[1].dcValue = record->dcValue;
        if (below) record[p.perRow].dcValue = record->dcValue;
        if (right && below) record[p.perRow + 1].dcValue = record->dcValue;
      }
    };
    // The walk of WalkPlane (luma in vertical pairs of rows), stepping by
    // pointers: most blocks have no level and are only tested.
    const int rowStep = plane == 0 ? 2 : 1;
    for (int row = 0; row < p.rows; row += rowStep) {
      DCTBlockStruct* upper = planeRecords + static_cast<ptrdiff_t>(row) * p.perRow;
      nearest.StartRow(0);
      if (rowStep == 2 && row + 1 < p.rows) {
        DCTBlockStruct* lower = upper + p.perRow;
        nearest.StartRow(1);
        for (int column = 0; column < p.perRow; ++column) {
          if (upper[column].kept) code(&upper[column], column, row, 0);
          nearest.Passed(upper[column], column, row, 0);
          if (lower[column].kept) code(&lower[column], column, row + 1, 1);
          nearest.Passed(lower[column], column, row + 1, 1);
        }
      } else {
        for (int column = 0; column < p.perRow; ++column) {
          if (upper[column].kept) code(&upper[column], column, row, 0);
          nearest.Passed(upper[column], column, row, 0);
        }
      }
    }
  }
  CodeDCList(&coder, pending, pendingCount);
  AC_Flush_Coder(&coder);
  return coder.overrun ? 1 : 0;
}
