// The motion section reader of the decoding road: the writer's walk with
// the same contexts, expanding each cluster as it is read. Every count it
// takes from the input is bounded before use, so a malformed section fails
// the call instead of reading or writing outside its buffers.
#include <cstring>

#include "codec/chunk_coder.h"
#include "codec/codec_instance.h"
#include "codec/entropy_kernels.h"
#include "codec/motion_vector_coding.h"
#include "codec/stream_format.h"

namespace {

// RestoreMV locates the section's five sub-streams, starts a decoder on each and walks the blocks
// column by column, skipping those an earlier cluster has filled. A block it stops at gives its
// flags and cluster level, then either vectors or flat values, which are added to predictions from
// the left and upper records. Contexts and predictions come from records already rebuilt, so
// changing the order of decisions within a stream, or storing a record late, derails what follows.
// The enumerators index the streams in chunk order.
enum SubStream { kSigns = 0, kChoices, kHorizontal, kVertical, kFlags };

// Vectors use classes 0, 1, 2, 4 and 6, so 7 gives flat values their own sign context and unary
// contexts starting at 112.
constexpr int kFlatClass = 7;
// A 16-bit component minus a 16-bit prediction differs by at most 65535,
// so M = |difference| + 1 has at most 16 bits below its leading one.
constexpr int kLargestClass = 16;

inline int Decode(ACBitCoder* coder, int context) { return AC_Decode_Decision(coder, context); }

bool FitsComponent(int value) { return value >= INT16_MIN && value <= INT16_MAX; }

// Reads a class in unary and its bits; false for a class no writer makes.
bool DecodeMagnitude(ACBitCoder* coder, int valueClass, int* magnitude) {
  int n = 0;
  // At n = 16 the context is the first one of the next class; the writer's numbering overlaps in
  // the same way, so it must stay.
  while (Decode(coder, 16 * valueClass + n) == 0) {
    if (++n > kLargestClass) return false;
  }
  // The unary run gave the bit count of M below its leading one; the bits follow, lowest first.
  // Magnitude 5 is M = 6: the run 0, 0, 1 gives n = 2, then bits 0 and 1 build 4 + 2 = 6, less 1.
  int m = 1 << n;
  for (int k = 0; k < n; ++k) m |= Decode(coder, 512 + k) << k;
  *magnitude = m - 1;
  return true;
}

bool DecodeDifference(ACBitCoder* signs, ACBitCoder* magnitudes, int valueClass, int* difference) {
  int magnitude;
  if (!DecodeMagnitude(magnitudes, valueClass, &magnitude)) return false;
  // A zero difference has no sign in the stream, so reading one here would shift every later sign.
  if (magnitude != 0 && Decode(signs, valueClass) != 0) magnitude = -magnitude;
  *difference = magnitude;
  return true;
}

// Arena blocks that hold expanded coded chunks for the length of one call.
class ExpansionBuffers {
 public:
  explicit ExpansionBuffers(_CodecInstanceStruct* instance) : instance_(instance) {}
  ~ExpansionBuffers() {
    // Runs on every return path of the caller, so a failed section gives its blocks back too.
    for (int i = 0; i < count_; ++i) CodecFree(instance_->arena, blocks_[i]);
  }
  ExpansionBuffers(const ExpansionBuffers&) = delete;
  ExpansionBuffers& operator=(const ExpansionBuffers&) = delete;

  // Returns null when all slots are taken or the arena has no room; the block stays owned by this
  // object.
  uint8_t* Take(int bytes) {
    if (count_ == kMotionSubStreams) return nullptr;
    uint8_t* block = static_cast<uint8_t*>(CodecFrameAlloc(instance_, bytes));
    if (block != nullptr) blocks_[count_++] = block;
    return block;
  }

 private:
  _CodecInstanceStruct* instance_;
  uint8_t* blocks_[kMotionSubStreams] = {};
  int count_ = 0;
};

struct FlatValues {
  int y, u, v;
};

// A flat record keeps its luma in vy, U in vx2 and V in vy2.
FlatValues FlatOf(const MotionBlockStruct& record) { return {record.vy, record.vx2, record.vy2}; }

}  // namespace

int AC3_DecodeVector(int* vx, int* vy, int px, int py, ACBitCoder* signs, ACBitCoder* choices,
                     ACBitCoder* xMagnitudes, ACBitCoder* yMagnitudes) {
  int valueClass;
  if (Decode(choices, 0) != 0) {
    px = py = kMotionZero;
    valueClass = 1;
  } else {
    // The class tells on which side of zero motion the prediction lies: px below and py not below
    // gives 4, both below 6. Class 1 is left to vectors coded against zero.
    valueClass = (px < kMotionZero ? 4 : 0) + (py < kMotionZero ? 2 : 0);
  }
  int dx, dy;
  if (!DecodeDifference(signs, xMagnitudes, valueClass, &dx)) return 0;
  if (!DecodeDifference(signs, yMagnitudes, valueClass, &dy)) return 0;
  // Tested on the int sums, before the caller narrows them to 16 bits, and before either output is
  // written.
  if (!FitsComponent(px + dx) || !FitsComponent(py + dy)) return 0;
  *vx = px + dx;
  *vy = py + dy;
  return 1;
}

int RestoreMV(_CodecInstanceStruct* instance, const uint8_t* src, const uint8_t* end) {
  const int w8 = instance->width / 8;
  const int h8 = instance->height / 8;
  MotionBlockStruct* records = instance->motionBlocks;
  if (records == nullptr || src == nullptr || end == nullptr || end < src || w8 < 0 || h8 < 0) return 0;

  // The walk skips marked records, so a mark left from an earlier frame would keep that block's
  // old motion.
  for (int i = 0; i < w8 * h8; ++i) {
    records[i].visitMark = 0;
    records[i].refSelect = 0;
    records[i].obmcLuma = 0;
    records[i].obmcChroma = 0;
  }

  // The five chunks, one after the other: raw ones are read in place,
  // coded ones expanded into arena blocks.
  ExpansionBuffers expansions(instance);
  const uint8_t* data[kMotionSubStreams];
  const uint8_t* dataEnd[kMotionSubStreams];
  const uint8_t* at = src;
  for (int i = 0; i < kMotionSubStreams; ++i) {
    if (end - at < DataStreamChunk::kBytes) return 0;
    const DataStreamChunk chunk = DataStreamChunk::Read(at);
    const int length = chunk.Length();
    if (chunk.raw) {
      // Compares the bytes left rather than forming a pointer that might lie beyond the input.
      if (end - at - DataStreamChunk::kBytes < length) return 0;
      data[i] = at + DataStreamChunk::kBytes;
      dataEnd[i] = data[i] + length;
      at += DataStreamChunk::kBytes + length;
    } else {
      uint8_t* expanded = expansions.Take(length + 9);
      if (expanded == nullptr) return 0;
      const int chunkId = kMotionSignsChunk + i;
      uint8_t* store = instance->acState != nullptr ? instance->acState->stores[chunkId] : nullptr;
      // Here at still points to the size word, so the consumed count has to include it for the
      // next chunk to be found.
      const int consumed = ArithmDecode(at, end, expanded, store, instance->acPersistent);
      if (consumed <= 0) return 0;
      data[i] = expanded;
      dataEnd[i] = expanded + length;
      at += consumed;
    }
  }
  const int total = static_cast<int>(at - src);

  CodecBitStream streams[kMotionSubStreams];
  ACBitCoder decoders[kMotionSubStreams];
  for (int i = 0; i < kMotionSubStreams; ++i) {
    streams[i] = CodecBitStream{0, 0, const_cast<uint8_t*>(data[i])};
    AC_Init_Decoder(&decoders[i], &streams[i], dataEnd[i]);
  }
  ACBitCoder* signs = &decoders[kSigns];
  ACBitCoder* choices = &decoders[kChoices];
  ACBitCoder* horizontal = &decoders[kHorizontal];
  ACBitCoder* vertical = &decoders[kVertical];
  ACBitCoder* flags = &decoders[kFlags];

  const bool pseudo = instance->pseudoVectorMode != 0;
  const MotionBlockStruct standIn = MotionDefaultNeighbour();
  // The flat values last sent, used as prediction when neither neighbour is flat; 128 until the
  // first arrives.
  FlatValues last{128, 128, 128};

  for (int column = 0; column < w8; ++column) {
    for (int row = 0; row < h8; ++row) {
      const int here = row * w8 + column;
      MotionBlockStruct& record = records[here];
      if (record.visitMark != 0) continue;
      const MotionBlockStruct* a = column != 0 ? &records[here - 1] : (row != 0 ? &records[here - w8] : &standIn);
      const MotionBlockStruct* b = row != 0 ? &records[here - w8] : a;
      const int secondContext = (a->secondVector != 0) + (b->secondVector != 0);
      const int refContext = 8 + 4 * ((a->refSelect != 0) + (b->refSelect != 0));

      int secondVector = 0;
      int refSelect;
      // The pseudo-vector mode reads refSelect first because a flat block sends no secondVector,
      // which then stays 0.
      if (!pseudo) {
        secondVector = Decode(flags, secondContext);
        refSelect = Decode(flags, refContext);
      } else {
        refSelect = Decode(flags, refContext);
        if (refSelect == 0) secondVector = Decode(flags, secondContext);
      }

      const int base = (128 + 4 * (b->clusterLevel + 16 * a->clusterLevel)) % 1024;
      int level;
      // The codes are 0 for level 1, 10 for level 0, 110 for level 2 and 111 for level 3.
      if (Decode(flags, base) == 0) {
        level = 1;
      } else if (Decode(flags, base + 1) == 0) {
        level = 0;
      } else {
        level = Decode(flags, base + 2) == 0 ? 2 : 3;
      }

      if (!pseudo || refSelect == 0) {
        // A flat neighbour's vector fields hold luma and chroma, which would spoil a motion
        // prediction.
        const MotionBlockStruct* pa = pseudo && a->refSelect != 0 ? &standIn : a;
        const MotionBlockStruct* pb = pseudo && b->refSelect != 0 ? &standIn : b;
        // The record's present vector survives when secondVector is set but codingMode is not 1,
        // as no vector is sent then.
        int vx = record.vx;
        int vy = record.vy;
        if (secondVector == 0 || instance->codingMode == 1) {
          if (!AC3_DecodeVector(&vx, &vy, MotionPredictComponent(pa->vx, pb->vx),
                                MotionPredictComponent(pa->vy, pb->vy), signs, choices, horizontal, vertical)) {
            return 0;
          }
        }
        // Without a second vector of its own, the record gets a copy of the first.
        int vx2 = vx;
        int vy2 = vy;
        if (secondVector != 0 && instance->codingMode == 1) {
          if (!AC3_DecodeVector(&vx2, &vy2, MotionPredictComponent(pa->vx2, pb->vx2),
                                MotionPredictComponent(pa->vy2, pb->vy2), signs, choices, horizontal, vertical)) {
            return 0;
          }
        }
        record.vx = static_cast<int16_t>(vx);
        record.vy = static_cast<int16_t>(vy);
        record.vx2 = static_cast<int16_t>(vx2);
        record.vy2 = static_cast<int16_t>(vy2);
      } else {
        const bool flatA = a->refSelect != 0;
        // With one flat neighbour, both near values become its values; with none, both become the
        // last sent. Flat lumas 100 and 103 predict (103 + 100 + 1) >> 1 = 102, while 103 alone
        // predicts 103.
        FlatValues nearA = flatA ? FlatOf(*a) : last;
        const FlatValues nearB = b->refSelect != 0 ? FlatOf(*b) : nearA;
        if (!flatA) nearA = nearB;
        int difference;
        if (!DecodeDifference(signs, horizontal, kFlatClass, &difference)) return 0;
        const int y = ((nearB.y + nearA.y + 1) >> 1) + difference;
        if (!FitsComponent(y)) return 0;
        last.y = y;
        if ((column & 1) == 0 && (row & 1) == 0) {
          int du, dv;
          if (!DecodeDifference(signs, vertical, kFlatClass, &du)) return 0;
          if (!DecodeDifference(signs, vertical, kFlatClass, &dv)) return 0;
          const int u = ((nearB.u + nearA.u + 1) >> 1) + du;
          const int v = ((nearB.v + nearA.v + 1) >> 1) + dv;
          if (!FitsComponent(u) || !FitsComponent(v)) return 0;
          last.u = u;
          last.v = v;
        }
        // Only a macroblock's first block sends U and V: the encoder gives
        // all four flat blocks of a macroblock the macroblock's chroma
        // means, so the others take them from the first (read before them
        // in the column-wise walk).
        FlatValues chroma = last;
        // Clearing the low bits finds the macroblock's first block: column 5, row 3 leads to
        // column 4, row 2. If that block is not flat, the chroma last sent stands.
        const MotionBlockStruct& head = records[(row & ~1) * w8 + (column & ~1)];
        if (((column | row) & 1) != 0 && head.refSelect != 0) chroma = FlatOf(head);
        record.vx = kMotionZero;
        record.vy = static_cast<int16_t>(last.y);
        record.vx2 = static_cast<int16_t>(chroma.u);
        record.vy2 = static_cast<int16_t>(chroma.v);
      }
      record.secondVector = static_cast<uint8_t>(secondVector);
      record.refSelect = static_cast<uint8_t>(refSelect);
      // Copies the fields just stored, so it must follow them; with no map it marks the covered
      // records through visitMark, which makes the walk skip them.
      MotionSpreadCluster(records, w8, h8, column, row, MotionClusterSide(level), nullptr);
      record.visitMark = 1;
      // The cluster is now expanded, and later blocks rely on level 0 here for their level
      // contexts.
      record.clusterLevel = 0;

      // Checked after each block, so a dry stream stops the walk at the block that exhausted it.
      for (const ACBitCoder& decoder : decoders) {
        if (decoder.overrun != 0) return 0;  // a sub-stream ran dry: malformed
      }
    }
  }
  return total;
}
