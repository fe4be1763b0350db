// The motion section writer: clustering, the column-by-column walk and the
// vector code.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/chunk_coder.h"
#include "codec/codec_instance.h"
#include "codec/motion_vector_coding.h"
#include "codec/stream_format.h"

namespace {

// Sub-stream order inside the writer: that of chunks 16 to 20.
enum SubStream { kSigns = 0, kChoices, kHorizontal, kVertical, kFlags };

// The class of the flat blocks' values in the sign and magnitude coders.
constexpr int kFlatClass = 7;

inline void Code(ACBitCoder* coder, int context, int bit) {
  AC_Encode_Bit(coder, &coder->contexts[context & kACContextMask], bit);
}

// floor(log2 m) for m >= 1.
int Class2048(unsigned m) {
  int n = 0;
  while ((m >> (n + 1)) != 0) ++n;
  return n;
}

// The class N of M = magnitude + 1 in unary (contexts 16 class + k), then
// the N bits of M below its leading one, least significant first.
void CodeMagnitude(ACBitCoder* coder, int valueClass, unsigned magnitude) {
  const unsigned m = magnitude + 1;
  const int n = Class2048(m);
  for (int k = 0; k < n; ++k) Code(coder, 16 * valueClass + k, 0);
  Code(coder, 16 * valueClass + n, 1);
  for (int k = 0; k < n; ++k) Code(coder, 512 + k, (m >> k) & 1);
}

void CodeDifference(ACBitCoder* signs, ACBitCoder* magnitudes, int valueClass, int difference) {
  if (difference != 0) Code(signs, valueClass, difference < 0 ? 1 : 0);
  CodeMagnitude(magnitudes, valueClass, static_cast<unsigned>(std::abs(difference)));
}

bool SameMotion(const MotionBlockStruct& a, const MotionBlockStruct& b, bool compareVx) {
  return (!compareVx || a.vx == b.vx) && a.vy == b.vy && a.secondVector == b.secondVector &&
         a.refSelect == b.refSelect && a.vx2 == b.vx2 && a.vy2 == b.vy2;
}

// True when more than minInside blocks of the side x side group at
// (column, row) lie in the picture and all of them equal the first.
bool UniformGroup(const MotionBlockStruct* records, int w8, int h8, int column, int row, int side,
                  int minInside, bool compareVx) {
  const int columnEnd = std::min(column + side, w8);
  const int rowEnd = std::min(row + side, h8);
  if ((columnEnd - column) * (rowEnd - row) <= minInside) return false;
  const MotionBlockStruct& first = records[row * w8 + column];
  for (int y = row; y < rowEnd; ++y) {
    for (int x = column; x < columnEnd; ++x) {
      if (!SameMotion(first, records[y * w8 + x], compareVx)) return false;
    }
  }
  return true;
}

// The five work streams and their coders, with the streams handed back to
// the arena at the end of the call.
class SectionWriter {
 public:
  explicit SectionWriter(_CodecInstanceStruct* instance) : instance_(instance) {
    for (int i = 0; i < kMotionSubStreams; ++i) {
      buffers_[i] = static_cast<uint8_t*>(CodecFrameAlloc(instance, kMotionStreamBytes));
      if (buffers_[i] == nullptr) {
        ready_ = false;
        return;
      }
      streams_[i] = CodecBitStream{0, 0, buffers_[i]};
      AC_Init_Coder(&coders_[i], &streams_[i]);
      // Output past the largest chunk is counted, never written.
      coders_[i].end = buffers_[i] + kACMaxChunkBytes;
    }
    ready_ = true;
  }
  ~SectionWriter() {
    for (uint8_t* buffer : buffers_) {
      if (buffer != nullptr) CodecFree(instance_->arena, buffer);
    }
  }
  SectionWriter(const SectionWriter&) = delete;
  SectionWriter& operator=(const SectionWriter&) = delete;

  bool ready() const { return ready_; }
  ACBitCoder* coder(SubStream s) { return &coders_[s]; }

  // Flushes the coders and stores the five chunks raw at dst.
  int Store(uint8_t* dst) {
    int total = 0;
    uint8_t* at = dst;
    for (int i = 0; i < kMotionSubStreams; ++i) {
      AC_Flush_Coder(&coders_[i]);
      int length = streams_[i].bytePos;
      if (length > kACMaxChunkBytes) {
        total += kCodecOverflow;  // too long for a size word: not stored
        continue;
      }
      if (length & 1) buffers_[i][length] = 0;
      ProcessACSize(&length);
      DataStreamChunk::Raw(length).Write(at);
      std::memcpy(at + DataStreamChunk::kBytes, buffers_[i], static_cast<size_t>(length));
      const int bytes = length + DataStreamChunk::kBytes;
      if (instance_->acState != nullptr) instance_->acState->chunkBytes[kMotionSignsChunk + i] = bytes;
      at += bytes;
      total += bytes;
    }
    return total;
  }

 private:
  _CodecInstanceStruct* instance_;
  uint8_t* buffers_[kMotionSubStreams] = {};
  CodecBitStream streams_[kMotionSubStreams] = {};
  ACBitCoder coders_[kMotionSubStreams];
  bool ready_ = false;
};

struct FlatValues {
  int y, u, v;
};

FlatValues FlatOf(const MotionBlockStruct& record) { return {record.vy, record.vx2, record.vy2}; }

}  // namespace

int ClusterMV(_CodecInstanceStruct* instance) {
  const int w8 = instance->width / 8;
  const int h8 = instance->height / 8;
  MotionBlockStruct* records = instance->motionBlocks;
  if (records == nullptr) return 1;
  const bool compareVx = instance->pseudoVectorMode == 0;
  for (int row = 0; row < h8; row += 2) {
    for (int column = 0; column < w8; column += 2) {
      MotionBlockStruct& first = records[row * w8 + column];
      if (first.clusterLevel == 0 && UniformGroup(records, w8, h8, column, row, 2, 2, compareVx)) {
        first.clusterLevel = 1;
        first.clusterVector16[0] = first.vx;
        first.clusterVector16[1] = first.vy;
      }
    }
  }
  for (int row = 0; row < h8; row += 4) {
    for (int column = 0; column < w8; column += 4) {
      MotionBlockStruct& first = records[row * w8 + column];
      if (first.clusterLevel < 2 && UniformGroup(records, w8, h8, column, row, 4, 8, compareVx)) {
        first.clusterLevel = 2;
        first.clusterVector32[0] = first.vx;
        first.clusterVector32[1] = first.vy;
      }
    }
  }
  for (int row = 0; row < h8; row += 8) {
    for (int column = 0; column < w8; column += 8) {
      MotionBlockStruct& first = records[row * w8 + column];
      if (UniformGroup(records, w8, h8, column, row, 8, 32, compareVx)) {
        first.clusterLevel = 3;
        first.clusterVector64[0] = first.vx;
        first.clusterVector64[1] = first.vy;
      }
    }
  }
  return 1;
}

void AC3_CodeVector(int vx, int vy, int px, int py, ACBitCoder* signs, ACBitCoder* choices,
                    ACBitCoder* xMagnitudes, ACBitCoder* yMagnitudes) {
  int valueClass;
  if (std::abs(vx - kMotionZero) + std::abs(vy - kMotionZero) < std::abs(vx - px) + std::abs(vy - py) + 2) {
    Code(choices, 0, 1);
    px = py = kMotionZero;
    valueClass = 1;
  } else {
    Code(choices, 0, 0);
    valueClass = (px < kMotionZero ? 4 : 0) + (py < kMotionZero ? 2 : 0);
  }
  CodeDifference(signs, xMagnitudes, valueClass, vx - px);
  CodeDifference(signs, yMagnitudes, valueClass, vy - py);
}

int StoreMV(_CodecInstanceStruct* instance, uint8_t* dst, int /*mode*/) {
  const int w8 = instance->width / 8;
  const int h8 = instance->height / 8;
  MotionBlockStruct* records = instance->motionBlocks;
  uint8_t* visited = instance->blockFlags;
  if (records == nullptr || visited == nullptr || w8 < 0 || h8 < 0) return kCodecOverflow;

  SectionWriter writer(instance);
  if (!writer.ready()) return kCodecOverflow;  // CodecFrameAlloc has logged it
  ACBitCoder* signs = writer.coder(kSigns);
  ACBitCoder* choices = writer.coder(kChoices);
  ACBitCoder* horizontal = writer.coder(kHorizontal);
  ACBitCoder* vertical = writer.coder(kVertical);
  ACBitCoder* flags = writer.coder(kFlags);

  const bool pseudo = instance->pseudoVectorMode != 0;
  if (!pseudo) ClusterMV(instance);
  std::memset(visited, 0, static_cast<size_t>(w8 * h8));
  const MotionBlockStruct standIn = MotionDefaultNeighbour();
  FlatValues last{128, 128, 128};

  for (int column = 0; column < w8; ++column) {
    for (int row = 0; row < h8; ++row) {
      const int at = row * w8 + column;
      if (visited[at] != 0) continue;
      const MotionBlockStruct& record = records[at];
      const MotionBlockStruct* a = column != 0 ? &records[at - 1] : (row != 0 ? &records[at - w8] : &standIn);
      const MotionBlockStruct* b = row != 0 ? &records[at - w8] : a;
      const int secondVector = record.secondVector != 0 ? 1 : 0;
      const int refSelect = record.refSelect != 0 ? 1 : 0;
      const int secondContext = (a->secondVector != 0) + (b->secondVector != 0);
      const int refContext = 8 + 4 * ((a->refSelect != 0) + (b->refSelect != 0));

      if (!pseudo) {
        Code(flags, secondContext, secondVector);
        Code(flags, refContext, refSelect);
      } else {
        Code(flags, refContext, refSelect);
        if (refSelect == 0) Code(flags, secondContext, secondVector);
      }

      // The reader holds level 0 in every record it has passed, and the
      // stand-in's 1; the contexts follow what it holds. (Every neighbour the
      // walk meets holds level 0 here too, so this is the records' level.)
      const int levelA = a == &standIn ? 1 : 0;
      const int levelB = b == &standIn ? 1 : 0;
      const int base = (128 + 4 * (levelB + 16 * levelA)) % 1024;
      const int level = record.clusterLevel <= 3 ? record.clusterLevel : 0;
      if (level == 1) {
        Code(flags, base, 0);
      } else {
        Code(flags, base, 1);
        Code(flags, base + 1, level == 0 ? 0 : 1);
        if (level >= 2) Code(flags, base + 2, level == 2 ? 0 : 1);
      }

      const int side = MotionClusterSide(level);
      for (int y = row; y < std::min(row + side, h8); ++y) {
        for (int x = column; x < std::min(column + side, w8); ++x) visited[y * w8 + x] = 1;
      }

      if (!pseudo || refSelect == 0) {
        // In the pseudo-vector mode a flat neighbour has no vector to lend.
        const MotionBlockStruct* pa = pseudo && a->refSelect != 0 ? &standIn : a;
        const MotionBlockStruct* pb = pseudo && b->refSelect != 0 ? &standIn : b;
        if (secondVector == 0 || instance->codingMode == 1) {
          AC3_CodeVector(record.vx, record.vy, MotionPredictComponent(pa->vx, pb->vx),
                         MotionPredictComponent(pa->vy, pb->vy), signs, choices, horizontal, vertical);
        }
        if (secondVector != 0 && instance->codingMode == 1) {
          AC3_CodeVector(record.vx2, record.vy2, MotionPredictComponent(pa->vx2, pb->vx2),
                         MotionPredictComponent(pa->vy2, pb->vy2), signs, choices, horizontal, vertical);
        }
      } else {
        // A flat block sends its constant luma, and at an even column and
        // row its U and V, against its flat neighbours or the last values.
        const bool flatA = a->refSelect != 0;
        FlatValues nearA = flatA ? FlatOf(*a) : last;
        const FlatValues nearB = b->refSelect != 0 ? FlatOf(*b) : nearA;
        if (!flatA) nearA = nearB;
        CodeDifference(signs, horizontal, kFlatClass, record.vy - ((nearB.y + nearA.y + 1) >> 1));
        last.y = record.vy;
        if ((column & 1) == 0 && (row & 1) == 0) {
          CodeDifference(signs, vertical, kFlatClass, record.vx2 - ((nearB.u + nearA.u + 1) >> 1));
          CodeDifference(signs, vertical, kFlatClass, record.vy2 - ((nearB.v + nearA.v + 1) >> 1));
          last.u = record.vx2;
          last.v = record.vy2;
        }
      }
    }
  }
  return writer.Store(dst);
}
