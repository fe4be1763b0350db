// The motion section writer: clustering, the column-by-column walk and the
// vector code.
#include <algorithm>
#include <cstddef>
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

// floor(log2 m) for m >= 1, 0 for m = 0.
inline int BitLength(unsigned m) { return 31 - __builtin_clz(m | 1u); }

// Tells whether two records' vectors, secondVector and refSelect are
// equal (vx only when compareVx). The fields lie in the first 12 bytes; the
// bytes compared are picked by a byte mask, set once, so the test holds on
// either byte order.
class MotionComparer {
 public:
  explicit MotionComparer(bool compareVx) {
    static_assert(offsetof(MotionBlockStruct, vx) == 0 && offsetof(MotionBlockStruct, vy) == 2 &&
                      offsetof(MotionBlockStruct, vx2) == 4 && offsetof(MotionBlockStruct, vy2) == 6 &&
                      offsetof(MotionBlockStruct, secondVector) == 9 && offsetof(MotionBlockStruct, refSelect) == 11,
                  "the fields compared");
    static constexpr uint8_t kComparedBytes[2][16] = {
        {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0}};
    std::memcpy(&mask_, kComparedBytes[compareVx ? 1 : 0], sizeof mask_);
  }

  bool Same(const MotionBlockStruct& a, const MotionBlockStruct& b) const { return Difference(a, b) == 0; }

  // The bits in which the compared fields differ: 0 when Same.
  uint64_t Difference(const MotionBlockStruct& a, const MotionBlockStruct& b) const {
    return Masked(BitsOf(a) ^ BitsOf(b));
  }

  // A record's first 16 bytes as they lie, fields compared or not, in one
  // vector. The differences of several pairs joined with | and masked once
  // tell whether all of the pairs are the same, without a branch or a mask
  // for each.
  using Bits = uint64_t __attribute__((vector_size(16)));
  static Bits BitsOf(const MotionBlockStruct& record) {
    Bits bits;
    std::memcpy(&bits, &record, sizeof bits);
    return bits;
  }
  // The compared bits of joined differences: 0 when every pair was Same.
  uint64_t Masked(Bits difference) const {
    const Bits masked = difference & mask_;
    return masked[0] | masked[1];
  }

 private:
  Bits mask_;
};

// Blocks of the side x side group at (column, row) that lie in the picture.
int BlocksInside(int w8, int h8, int column, int row, int side) {
  return (std::min(column + side, w8) - column) * (std::min(row + side, h8) - row);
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

namespace {

// Makes a 2x2 group's first record a 2x2 cluster when every block of the
// group equals it; the group lies wholly in the picture. Returns the
// group's differences from its first and the first's from head, unmasked.
inline MotionComparer::Bits SettleWhole2x2(const MotionComparer& motion, MotionBlockStruct* first, int w8,
                                           MotionComparer::Bits head) {
  // The comparisons are cheap and their outcomes unpredictable: all are
  // made and joined, rather than branched on one by one.
  const MotionComparer::Bits own = MotionComparer::BitsOf(*first);
  const MotionComparer::Bits difference = (own ^ MotionComparer::BitsOf(first[1])) |
                                          (own ^ MotionComparer::BitsOf(first[w8])) |
                                          (own ^ MotionComparer::BitsOf(first[w8 + 1]));
  if (motion.Masked(difference) == 0 && first->clusterLevel == 0) {
    first->clusterLevel = 1;
    first->clusterVector16[0] = first->vx;
    first->clusterVector16[1] = first->vy;
  }
  return difference | (own ^ head);
}

// An 8x8 group wholly in the picture (most of them): fixed bounds, no
// edge tests; the same steps as the general path below. The level marks a
// 2x2 group sets lie outside the compared bytes, so the firsts' bits read
// before them compare as after.
void SettleWhole8x8(const MotionComparer& motion, MotionBlockStruct* first8, int w8) {
  const MotionComparer::Bits head8 = MotionComparer::BitsOf(*first8);
  MotionComparer::Bits difference8{};
  // Unrolled: left to the compiler, the four-step loop around the unrolled
  // groups mispredicted its end about once a group.
#pragma GCC unroll 4
  for (int quarter = 0; quarter < 4; ++quarter) {
    MotionBlockStruct* first4 = first8 + (quarter >> 1) * 4 * w8 + (quarter & 1) * 4;
    const MotionComparer::Bits head4 = MotionComparer::BitsOf(*first4);
    MotionComparer::Bits difference4{};
    for (int group = 0; group < 4; ++group) {
      MotionBlockStruct* first = first4 + (group >> 1) * 2 * w8 + (group & 1) * 2;
      difference4 = difference4 | SettleWhole2x2(motion, first, w8, head4);
    }
    if (motion.Masked(difference4) == 0 && first4->clusterLevel < 2) {
      first4->clusterLevel = 2;
      first4->clusterVector32[0] = first4->vx;
      first4->clusterVector32[1] = first4->vy;
    }
    difference8 = difference8 | difference4 | (head4 ^ head8);
  }
  if (motion.Masked(difference8) == 0) {
    first8->clusterLevel = 3;
    first8->clusterVector64[0] = first8->vx;
    first8->clusterVector64[1] = first8->vy;
  }
}

// Settles the 8x8 group at (column8, row8): 2x2, then 4x4, then 8x8, as
// the levels overwrite each other.
void SettleGroup(const MotionComparer& motion, MotionBlockStruct* records, int w8, int h8, int column8, int row8) {
  const int rowEnd8 = std::min(row8 + 8, h8);
  const int columnEnd8 = std::min(column8 + 8, w8);
  MotionBlockStruct& first8 = records[row8 * w8 + column8];
  if (rowEnd8 - row8 == 8 && columnEnd8 - column8 == 8) {
    SettleWhole8x8(motion, &first8, w8);
    return;
  }
  bool same8 = true;
  for (int row4 = row8; row4 < rowEnd8; row4 += 4) {
    const int rowEnd4 = std::min(row4 + 4, h8);
    for (int column4 = column8; column4 < columnEnd8; column4 += 4) {
      const int columnEnd4 = std::min(column4 + 4, w8);
      MotionBlockStruct& first4 = records[row4 * w8 + column4];
      bool same4 = true;
      for (int row = row4; row < rowEnd4; row += 2) {
        const bool below = row + 1 < h8;
        for (int column = column4; column < columnEnd4; column += 2) {
          const bool right = column + 1 < w8;
          MotionBlockStruct* first = &records[row * w8 + column];
          // Every block of the 2x2 group that lies in the picture equals
          // the first.
          const bool same = (!right || motion.Same(*first, first[1])) && (!below || motion.Same(*first, first[w8])) &&
                            (!(right && below) || motion.Same(*first, first[w8 + 1]));
          if (same && right && below && first->clusterLevel == 0) {
            first->clusterLevel = 1;
            first->clusterVector16[0] = first->vx;
            first->clusterVector16[1] = first->vy;
          }
          same4 = same4 && same && motion.Same(first4, *first);
        }
      }
      if (same4 && first4.clusterLevel < 2 && BlocksInside(w8, h8, column4, row4, 4) > 8) {
        first4.clusterLevel = 2;
        first4.clusterVector32[0] = first4.vx;
        first4.clusterVector32[1] = first4.vy;
      }
      same8 = same8 && same4 && motion.Same(first8, first4);
    }
  }
  if (same8 && BlocksInside(w8, h8, column8, row8, 8) > 32) {
    first8.clusterLevel = 3;
    first8.clusterVector64[0] = first8.vx;
    first8.clusterVector64[1] = first8.vy;
  }
}

// A group is uniform when more than a quarter of it lies in the picture
// (more than half for a 2x2 group: only a whole one) and every block of it
// there equals its first. A group's blocks all equal its first exactly when
// that holds for each of its quarters in the picture and each quarter's
// first equals the group's first, so every record is compared once, for
// its 2x2 group, and the larger groups compare the firsts of their
// quarters. The groups of all levels nest in the 8x8 groups, each settled
// from its own records alone, so they may be settled in any order: here a
// strip of eight block columns, top to bottom, which the section's walk
// then codes while the strip's records are still at hand.
class ClusterStrips {
 public:
  ClusterStrips(const _CodecInstanceStruct* instance, MotionBlockStruct* records)
      : motion_(instance->pseudoVectorMode == 0),
        records_(records),
        w8_(instance->width / 8),
        h8_(instance->height / 8) {}

  // Settles the strips up to and including the one holding column. Out of
  // line (the walk below is flattened): it runs once a column, and inline
  // it only swells the walk.
  [[gnu::noinline]] void Through(int column) {
    while (settledEnd_ <= column) {
      for (int row8 = 0; row8 < h8_; row8 += 8) SettleGroup(motion_, records_, w8_, h8_, settledEnd_, row8);
      settledEnd_ += 8;
    }
  }

 private:
  const MotionComparer motion_;
  MotionBlockStruct* records_;
  int w8_, h8_;
  int settledEnd_ = 0;
};

}  // namespace

int ClusterMV(_CodecInstanceStruct* instance) {
  MotionBlockStruct* records = instance->motionBlocks;
  if (records == nullptr) return 1;
  ClusterStrips(instance, records).Through(instance->width / 8 - 1);
  return 1;
}

namespace {

// The decisions below go through runs whose registers stay in locals from
// one decision to the next: a motion section is a few decisions a record
// into five coders, and loading and storing a coder's registers around
// every one of them was a fair part of each decision's cost.

// The class N of M = magnitude + 1 in unary (contexts 16 class + k), then
// the N bits of M below its leading one, least significant first. The
// magnitude is at least 1, so N is at least 1: the first step of each loop
// is made before it, and for the most frequent magnitudes (1 and 2, N = 1)
// neither loop is entered (a loop ending after a varying count of steps
// mispredicts its end about once a run; the two tests of N > 1 agree).
[[gnu::always_inline]] inline void CodeMagnitude(ACEncoderRun& run, int valueClass, unsigned magnitude) {
  const unsigned m = magnitude + 1;
  const int n = BitLength(m);
  run.Code(16 * valueClass, 0);
  for (int k = 1; k < n; ++k) run.Code(16 * valueClass + k, 0);
  run.Code(16 * valueClass + n, 1);
  run.Code(512, static_cast<int>(m & 1));
  for (int k = 1; k < n; ++k) run.Code(512 + k, static_cast<int>((m >> k) & 1));
}

// Forced inline, as CodeVector below: the compiler keeps it out of line (the
// walk calls it from five places), and the runs it codes into then live in
// memory across each call.
[[gnu::always_inline]] inline void CodeDifference(ACEncoderRun& signs, ACEncoderRun& magnitudes, int valueClass,
                                                  int difference) {
  if (difference == 0) {
    // M = 1, the most frequent: class 0 and no bits below its leading one.
    magnitudes.Code(16 * valueClass, 1);
    return;
  }
  signs.Code(valueClass, difference < 0 ? 1 : 0);
  CodeMagnitude(magnitudes, valueClass, static_cast<unsigned>(std::abs(difference)));
}

// AC3_CodeVector's rule, inline in the section's walk, which codes a
// vector for most records it stops at. Forced: the compiler keeps it out of
// line (it is called twice a walk), and the runs it codes into then live in
// memory across the call.
[[gnu::always_inline]] inline void CodeVector(int vx, int vy, int px, int py, ACEncoderRun& signs,
                                              ACEncoderRun& choices, ACEncoderRun& xMagnitudes,
                                              ACEncoderRun& yMagnitudes) {
  int valueClass;
  if (std::abs(vx - kMotionZero) + std::abs(vy - kMotionZero) < std::abs(vx - px) + std::abs(vy - py) + 2) {
    choices.Code(0, 1);
    px = py = kMotionZero;
    valueClass = 1;
  } else {
    choices.Code(0, 0);
    valueClass = (px < kMotionZero ? 4 : 0) + (py < kMotionZero ? 2 : 0);
  }
  CodeDifference(signs, xMagnitudes, valueClass, vx - px);
  CodeDifference(signs, yMagnitudes, valueClass, vy - py);
}

// Marks a side x side group (side 4 or 8) wholly in the picture: each of
// its blocks holds the count of the group's rows from it down.
inline void MarkWholeGroup(uint8_t* mark, size_t stride, int side) {
  constexpr uint64_t kEachByte = 0x0101010101010101ull;
  if (side == 4) {
    for (int y = 0; y < 4; ++y) {
      const uint32_t fill = static_cast<uint32_t>(kEachByte) * static_cast<uint32_t>(4 - y);
      std::memcpy(mark + static_cast<size_t>(y) * stride, &fill, 4);
    }
  } else {
    for (int y = 0; y < 8; ++y) {
      const uint64_t fill = kEachByte * static_cast<uint64_t>(8 - y);
      std::memcpy(mark + static_cast<size_t>(y) * stride, &fill, 8);
    }
  }
}

// The section's five coders, each as a run for the whole walk.
struct SectionRuns {
  explicit SectionRuns(SectionWriter& writer)
      : signs(writer.coder(kSigns)),
        choices(writer.coder(kChoices)),
        horizontal(writer.coder(kHorizontal)),
        vertical(writer.coder(kVertical)),
        flags(writer.coder(kFlags)) {}
  void Finish() {
    signs.Finish();
    choices.Finish();
    horizontal.Finish();
    vertical.Finish();
    flags.Finish();
  }
  ACEncoderRun signs, choices, horizontal, vertical, flags;
};

// The column-by-column walk of the section, apart for each mode so that
// neither tests the mode at every record. Flattened: left to itself the
// compiler keeps two copies of the coder's step out of line (a decision
// with a constant bit, called from several places), each call saving and
// restoring registers around a step of some forty instructions; on 8
// mandelbrot frames at 8 Mbit/s the section took 28.2M instructions so and
// 25.3M flattened.
template <bool kPseudo>
[[gnu::flatten]] void WalkSection(const MotionBlockStruct* records, uint8_t* visited, int w8, int h8,
                                  bool codeSecond, SectionRuns& runs, ClusterStrips* strips) {
  const MotionBlockStruct standIn = MotionDefaultNeighbour();
  FlatValues last{128, 128, 128};
  const size_t stride = static_cast<size_t>(w8);
  const size_t blocks = stride * static_cast<size_t>(h8);

  // A block a coded group covers holds how many of the group's rows lie
  // from it down, itself included, so that the walk steps past the rest of
  // the group in its column at once. (Where groups overlap, a block holds
  // the count of one of them, and that group covers the rows it skips.)
  // The walk keeps only the block's index: it steps past several blocks
  // for most that it stops at, and the row is needed only at the edges.
  for (int column = 0; column < w8; ++column) {
    // The levels of the column's records, settled a strip ahead of the walk
    // (the pseudo-vector mode has none to settle).
    if (!kPseudo) strips->Through(column);
    // Whether every block of the column so far was reached as the first or
    // the one below the first of a 2x2 group inside the picture: such a
    // column's groups cover all of the next, which the walk then steps
    // past at once.
    bool pairsOnly = true;
    for (size_t at = static_cast<size_t>(column); at < blocks;) {
      if (visited[at] != 0) {
        at += visited[at] * stride;
        pairsOnly = false;
        continue;
      }
      const MotionBlockStruct* record = records + at;
      uint8_t* mark = visited + at;
      const bool top = at < stride;
      const MotionBlockStruct* a = column != 0 ? record - 1 : (!top ? record - stride : &standIn);
      const MotionBlockStruct* b = !top ? record - stride : a;
      const int secondVector = record->secondVector != 0 ? 1 : 0;
      const int refSelect = record->refSelect != 0 ? 1 : 0;
      const int secondContext = (a->secondVector != 0) + (b->secondVector != 0);
      const int refContext = 8 + 4 * ((a->refSelect != 0) + (b->refSelect != 0));

      if (!kPseudo) {
        runs.flags.Code(secondContext, secondVector);
        runs.flags.Code(refContext, refSelect);
      } else {
        runs.flags.Code(refContext, refSelect);
        if (refSelect == 0) runs.flags.Code(secondContext, secondVector);
      }

      // The reader holds level 0 in every record it has passed, and the
      // stand-in's 1 (contexts 128 + 4 (levelB + 16 levelA)); the stand-in
      // is both neighbours of the first block and neither of any other.
      // (Every neighbour the walk meets holds level 0 here too, so this is
      // the records' level.)
      const int base = at == 0 ? 128 + 4 * 17 : 128;
      const int level = record->clusterLevel <= 3 ? record->clusterLevel : 0;
      if (level == 1) {
        runs.flags.Code(base, 0);
      } else {
        runs.flags.Code(base, 1);
        runs.flags.Code(base + 1, level == 0 ? 0 : 1);
        if (level >= 2) runs.flags.Code(base + 2, level == 2 ? 0 : 1);
      }

      // Mark the blocks the record covers past itself (the walk never comes
      // back to them); most groups are 2x2, marked without a loop, and the
      // walk steps past the group's block below at once.
      size_t next = at + stride;
      if (level == 1 && column + 1 < w8 && next < blocks) {
        mark[1] = 2;
        mark[stride + 1] = 1;
        next += stride;
      } else {
        pairsOnly = false;
        if (level > 0) {
          const int row = static_cast<int>(at / stride);
          const int side = MotionClusterSide(level);
          const int width = std::min(column + side, w8) - column;
          const int rows = std::min(row + side, h8) - row;
          if (width == side && rows == side && side >= 4) {
            // A group wholly inside: its rows marked by fixed-size stores,
            // not a memset call of a few bytes each.
            MarkWholeGroup(mark, stride, side);
          } else {
            for (int y = 0; y < rows; ++y) std::memset(mark + y * stride, rows - y, static_cast<size_t>(width));
          }
        }
      }

      if (!kPseudo || refSelect == 0) {
        // In the pseudo-vector mode a flat neighbour has no vector to lend.
        const MotionBlockStruct* pa = kPseudo && a->refSelect != 0 ? &standIn : a;
        const MotionBlockStruct* pb = kPseudo && b->refSelect != 0 ? &standIn : b;
        if (secondVector == 0 || codeSecond) {
          CodeVector(record->vx, record->vy, MotionPredictComponent(pa->vx, pb->vx),
                     MotionPredictComponent(pa->vy, pb->vy), runs.signs, runs.choices, runs.horizontal,
                     runs.vertical);
        }
        if (secondVector != 0 && codeSecond) {
          CodeVector(record->vx2, record->vy2, MotionPredictComponent(pa->vx2, pb->vx2),
                     MotionPredictComponent(pa->vy2, pb->vy2), runs.signs, runs.choices, runs.horizontal,
                     runs.vertical);
        }
      } else {
        // A flat block sends its constant luma, and at an even column and
        // row its U and V, against its flat neighbours or the last values.
        const bool flatA = a->refSelect != 0;
        FlatValues nearA = flatA ? FlatOf(*a) : last;
        const FlatValues nearB = b->refSelect != 0 ? FlatOf(*b) : nearA;
        if (!flatA) nearA = nearB;
        CodeDifference(runs.signs, runs.horizontal, kFlatClass, record->vy - ((nearB.y + nearA.y + 1) >> 1));
        last.y = record->vy;
        if ((column & 1) == 0 && ((at / stride) & 1) == 0) {
          CodeDifference(runs.signs, runs.vertical, kFlatClass, record->vx2 - ((nearB.u + nearA.u + 1) >> 1));
          CodeDifference(runs.signs, runs.vertical, kFlatClass, record->vy2 - ((nearB.v + nearA.v + 1) >> 1));
          last.u = record->vx2;
          last.v = record->vy2;
        }
      }
      at = next;
    }
    if (pairsOnly) ++column;
  }
}

}  // namespace

void AC3_CodeVector(int vx, int vy, int px, int py, ACBitCoder* signs, ACBitCoder* choices,
                    ACBitCoder* xMagnitudes, ACBitCoder* yMagnitudes) {
  ACEncoderRun signRun(signs), choiceRun(choices), xRun(xMagnitudes), yRun(yMagnitudes);
  CodeVector(vx, vy, px, py, signRun, choiceRun, xRun, yRun);
  signRun.Finish();
  choiceRun.Finish();
  xRun.Finish();
  yRun.Finish();
}

int StoreMV(_CodecInstanceStruct* instance, uint8_t* dst, int /*mode*/) {
  const int w8 = instance->width / 8;
  const int h8 = instance->height / 8;
  MotionBlockStruct* records = instance->motionBlocks;
  uint8_t* visited = instance->blockFlags;
  if (records == nullptr || visited == nullptr || w8 < 0 || h8 < 0) return kCodecOverflow;

  SectionWriter writer(instance);
  if (!writer.ready()) return kCodecOverflow;  // CodecFrameAlloc has logged it

  const bool pseudo = instance->pseudoVectorMode != 0;
  std::memset(visited, 0, static_cast<size_t>(w8 * h8));
  const bool codeSecond = instance->codingMode == 1;
  SectionRuns runs(writer);
  if (pseudo) {
    WalkSection<true>(records, visited, w8, h8, codeSecond, runs, nullptr);
  } else {
    // ClusterMV's work, a strip at a time as the walk reaches it.
    ClusterStrips strips(instance, records);
    WalkSection<false>(records, visited, w8, h8, codeSecond, runs, &strips);
    // The walk steps past a whole strip only when it is a last strip one
    // column wide, which holds no group to settle; settled anyway, so that
    // the records are left as ClusterMV leaves them on every road.
    strips.Through(w8 - 1);
  }
  runs.Finish();
  return writer.Store(dst);
}
