#include "codec/dct_coefficient_coder.h"

#include <cstdlib>

#include "base/little_endian.h"
#include "base/log.h"
#include "codec/bit_length_table.h"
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

inline void CodeDecision(ACBitCoder* coder, int context, int bit) {
  AC_Encode_Bit(coder, &coder->contexts[context & kACContextMask], bit);
}

// floor(log2 m) for m >= 1.
inline int BitLength(uint32_t m) {
  if (m < 8192) return Class2048[m];
  int bits = 13;
  while ((m >> (bits + 1)) != 0) ++bits;
  return bits;
}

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

}  // namespace

void DCTPlaneGeometry(const _CodecInstanceStruct* instance, DCTPlaneBlocks planes[3]) {
  const int perRow = instance->width / 8;
  const int rows = instance->height / 8;
  int chromaPerRow = perRow / 2;
  int chromaRows = rows / 2;
  switch (instance->colorFormat) {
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

int C_Code_AC3(int a, int n, const int16_t* levels, uint16_t** out, const uint16_t* use) {
  uint16_t* o = *out;
  const int end = n < 37 ? 3 : 2;
  int last = 1;
  int run = 0;
  for (int i = 1; i < n; ++i) {
    // What chunk 1 tells the decoder of this position: passed over (no
    // block has a level here), magnitude always 1, or magnitude sent.
    const int entry = use[i] & kLevelMagnitudeMask;
    if (entry == 0) continue;
    const uint16_t v = static_cast<uint16_t>(levels[iZigZag[i]]);
    const uint32_t m = v & kLevelMagnitudeMask;
    if (m == 0) {
      ++run;
      if (i == n - 1) *o++ = Decision(a + kACEndOfBlockBase + last, 1);
      continue;
    }
    *o++ = Decision(a + kACEndOfBlockBase + last, 0);
    for (int j = 0; j < run; ++j) *o++ = Decision((2 * (last + j)) % 1024 + (j < end ? 1 : 0), 0);
    // At the last position the end of the run is implied.
    if (i != n - 1) *o++ = Decision((2 * (last + run)) % 1024 + (run < end ? 1 : 0), 1);
    if (entry != 1) {
      const int top = BitLength(m);  // the leading 1 is implied
      for (int k = 0; k < top; ++k) {
        *o++ = Decision(kACMagnitudeBase + 8 * i + k, 0);
        *o++ = Decision(kACMagnitudeBits + k, (m >> k) & 1);
      }
      *o++ = Decision(kACMagnitudeBase + 8 * i + top, 1);
    }
    *o++ = Decision(kACSignContext, (v & kLevelSignBit) ? 1 : 0);
    last = i + 1;
    run = 0;
  }
  *out = o;
  return last;
}

int Encode_AC(_CodecInstanceStruct* instance, int plane, int n, CodecBitStream* stream) {
  DCTPlaneBlocks planes[3];
  DCTPlaneGeometry(instance, planes);
  const DCTPlaneBlocks& p = planes[plane];
  DCTBlockStruct* records = instance->blockRecords + p.first;
  const int16_t* levelBlocks = instance->levelBlocks + 64 * p.first;
  const uint16_t* use = instance->coeffUseMap;
  const bool intraFrame = instance->frameType == kFrameI;
  // The buffer comes from the arena, 128-byte aligned.
  uint16_t* const start = reinterpret_cast<uint16_t*>(stream->buffer + kACDecisionHeadBytes);
  uint16_t* out = start;
  bool overflow = false;
  WalkPlane(plane, p, [&](int index, int column, int row) {
    if (overflow) return;
    DCTBlockStruct* record = &records[index];
    if (!record->kept) return;
    // A scaled macroblock is coded as its top-left block alone.
    if (record->scaled && ((column | row) & 1) != 0) return;
    const int16_t* levels = levelBlocks + 64 * index;
    const int a = intraFrame ? record->level >> 1 : std::abs(static_cast<int>(levels[0]));
    record->count = static_cast<uint8_t>(C_Code_AC3(a, n, levels, &out, use));
    const int bytes = static_cast<int>(out - start) * 2;
    if (bytes > kACDecisionLimitBytes) {
      PrintLogEcho("stream overflow, size=%d\n", bytes);
      overflow = true;
    }
  });
  const int count = static_cast<int>(out - start);
  PutLE_INT(stream->buffer, count);
  stream->bitPos = 0;
  stream->bytePos = kACDecisionHeadBytes + 2 * count;
  return overflow ? 1 : 0;
}

int PackACStream(CodecBitStream* stream) {
  uint8_t* const buffer = stream->buffer;
  const int count = GetLE_INT(buffer);
  const uint16_t* values = reinterpret_cast<const uint16_t*>(buffer + kACDecisionHeadBytes);
  CodecBitStream out{0, 0, buffer};
  ACBitCoder coder;
  AC_Init_Coder(&coder, &out);
  for (int i = 0; i < count; ++i) {
    const uint16_t v = values[i];
    AC_Encode_Bit(&coder, &coder.contexts[v & kACContextMask], (v & kACDecisionBit) != 0);
    // The coded bytes grow behind the values still to be read; should they
    // ever reach them, the values would be lost, so the plane fails.
    if (out.bytePos > kACDecisionHeadBytes + 2 * (i + 1)) {
      PrintLogEcho("Coefficient coder: coded bytes reached the decisions, plane dropped\n");
      return -1;
    }
  }
  AC_Flush_Coder(&coder);
  stream->bitPos = 0;
  stream->bytePos = out.bytePos;
  return out.bytePos;
}

void AC3_CodeDC(int dc, int prediction, ACBitCoder* coder, int intra) {
  const int d = dc - prediction;
  int v;
  int valueClass;
  if (std::abs(d) > 2 * std::abs(dc) + 1) {
    CodeDecision(coder, kDCFarContext, 1);
    v = dc;
    valueClass = 1;
  } else {
    CodeDecision(coder, kDCFarContext, 0);
    v = d;
    valueClass = prediction < 0 ? 2 : 0;
  }
  const int group = 4 * (intra ? 1 : 0) + valueClass;
  const uint32_t m = static_cast<uint32_t>(std::abs(v)) + 1;
  const int top = BitLength(m);
  for (int k = 0; k < top; ++k) CodeDecision(coder, 16 * group + k, 0);
  CodeDecision(coder, 16 * group + top, 1);
  for (int k = 0; k < top; ++k) CodeDecision(coder, kDCBitsBase + k, (m >> k) & 1);
  if (v != 0) CodeDecision(coder, kDCSignBase - group, v < 0 ? 1 : 0);
}

int PredictDC(const DCTBlockStruct* record, int column, int row, int blocksPerRow, int frameType) {
  if (frameType == kFrameI) {
    int left = column > 0 ? record[-1].dcValue : 0;
    const int up = row > 0 ? record[-blocksPerRow].dcValue : left;
    if (column == 0) left = up;
    return RoundedPrediction(left + up, 3);
  }
  // The nearest coded block of the same kind (intra or predicted) to the
  // left and above, and how far away each is.
  int left = 0;
  int leftDistance = column + 1;
  bool leftFound = false;
  for (int k = 1; k <= column; ++k) {
    const DCTBlockStruct& other = record[-k];
    if (other.coded && other.intra == record->intra) {
      left = other.dcValue;
      leftDistance = k;
      leftFound = true;
      break;
    }
  }
  int up = 0;
  int upDistance = row + 1;
  bool upFound = false;
  for (int k = 1; k <= row; ++k) {
    const DCTBlockStruct& other = record[-k * blocksPerRow];
    if (other.coded && other.intra == record->intra) {
      up = other.dcValue;
      upDistance = k;
      upFound = true;
      break;
    }
  }
  if (!upFound) up = left;
  if (!leftFound) left = up;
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

int Encode_DC(_CodecInstanceStruct* instance, DCTBlockStruct* records, CodecBitStream* stream,
              const uint8_t* end) {
  DCTPlaneBlocks planes[3];
  DCTPlaneGeometry(instance, planes);
  const int frameType = instance->frameType;
  const MotionBlockStruct* motion = instance->pseudoVectorMode ? instance->motionBlocks : nullptr;
  const DCTPlaneBlocks& luma = planes[0];
  ACBitCoder coder;
  AC_Init_Coder(&coder, stream);
  coder.end = end;
  for (int plane = 0; plane < 3; ++plane) {
    const DCTPlaneBlocks& p = planes[plane];
    DCTBlockStruct* planeRecords = records + p.first;
    const int16_t* levelBlocks = instance->levelBlocks + 64 * p.first;
    WalkPlane(plane, p, [&](int index, int column, int row) {
      DCTBlockStruct* record = &planeRecords[index];
      if (!record->kept) return;
      const int dc = levelBlocks[64 * index];
      const int prediction = PredictDC(record, column, row, p.perRow, frameType);
      record->dcValue = static_cast<int16_t>(dc);
      // In the pseudo-vector mode a flat block, marked in its motion record
      // (a chroma block: the record of the first luma block it covers),
      // keeps its DC for the predictions but does not send it.
      bool flat = false;
      if (motion != nullptr && p.perRow > 0 && p.rows > 0) {
        const int lumaColumn = column * (luma.perRow / p.perRow);
        const int lumaRow = row * (luma.rows / p.rows);
        flat = motion[lumaRow * luma.perRow + lumaColumn].refSelect != 0;
      }
      if (!flat) AC3_CodeDC(dc, prediction, &coder, record->intra);
      // Later predictions see a scaled macroblock's DC in all four blocks.
      if (record->scaled && ((column | row) & 1) == 0) {
        const bool right = column + 1 < p.perRow;
        const bool below = row + 1 < p.rows;
        if (right) record[1].dcValue = record->dcValue;
        if (below) record[p.perRow].dcValue = record->dcValue;
        if (right && below) record[p.perRow + 1].dcValue = record->dcValue;
      }
    });
  }
  AC_Flush_Coder(&coder);
  return coder.overrun ? 1 : 0;
}
