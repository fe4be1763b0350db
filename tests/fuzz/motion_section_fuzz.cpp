// Fuzz target over the motion section reader. Byte 0 and 1 give the
// picture (1 to 40 blocks each way), byte 2 the mode:
//   bit 0..1 = 0..2: the rest is a section for RestoreMV (bit 2 the
//     pseudo-vector mode, bit 3 persistent chunk contexts); the input is an
//     exact-size copy and the records exactly the picture's, so any step
//     outside them trips the address sanitizer;
//   bit 0..1 = 3: the rest fills motion records as the searches leave them
//     (clusters on their aligned positions); they are expanded, written and
//     read back, and the reader must return the writer's size and records.
// Both modes check that every arena block taken is given back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/chunk_coder.h"
#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/motion_vector_coding.h"

namespace {

CodecMemoryArena* SharedArena() {
  static CodecMemoryArena* arena = CodecMapArena(1 << 21);
  return arena;
}

CodecACState* SharedContexts() {
  static CodecACState* state = new CodecACState();
  return state;
}

struct Picture {
  Picture(int w8, int h8)
      : instance(std::make_unique<_CodecInstanceStruct>()),
        records(static_cast<size_t>(w8 * h8)),
        visited(static_cast<size_t>(w8 * h8)) {
    instance->arena = SharedArena();
    instance->width = 8 * w8;
    instance->height = 8 * h8;
    instance->codingMode = 1;
    instance->motionBlocks = records.data();
    instance->blockFlags = visited.data();
    for (MotionBlockStruct& r : records) ResetMotionBlock(&r);
  }
  std::unique_ptr<_CodecInstanceStruct> instance;
  std::vector<MotionBlockStruct> records;
  std::vector<uint8_t> visited;
};

void ReadSection(Picture& p, int mode, const uint8_t* data, size_t size) {
  p.instance->pseudoVectorMode = (mode >> 2) & 1;
  p.instance->acPersistent = (mode >> 3) & 1;
  p.instance->acState = SharedContexts();
  std::vector<uint8_t> section(data, data + size);
  const int read = RestoreMV(p.instance.get(), section.data(), section.data() + section.size());
  if (read < 0 || static_cast<size_t>(read) > size) std::abort();
}

// Records from the bytes, 6 bytes each: vector offsets, flags and level.
void WriteAndRead(Picture& p, int w8, int h8, const uint8_t* data, size_t size) {
  size_t at = 0;
  auto next = [&]() -> int { return at < size ? data[at++] : 0; };
  for (int row = 0; row < h8; ++row) {
    for (int column = 0; column < w8; ++column) {
      MotionBlockStruct& r = p.records[static_cast<size_t>(row * w8 + column)];
      const int spread = next();
      const int scale = (spread & 0x80) ? 64 : 1;
      r.vx = static_cast<int16_t>(4096 + scale * (static_cast<int8_t>(next())));
      r.vy = static_cast<int16_t>(4096 + scale * (static_cast<int8_t>(next())));
      r.vx2 = static_cast<int16_t>(4096 + scale * (static_cast<int8_t>(next())));
      r.vy2 = static_cast<int16_t>(4096 + (static_cast<int8_t>(next())));
      const int flags = next();
      r.secondVector = flags & 1;
      r.refSelect = (flags >> 1) & 1;
      int level = (spread >> 4) & 3;
      while (level > 0 && (column % MotionClusterSide(level) != 0 || row % MotionClusterSide(level) != 0)) --level;
      r.clusterLevel = static_cast<uint8_t>(level);
      int16_t* vector = level == 1 ? r.clusterVector16 : (level == 2 ? r.clusterVector32 : r.clusterVector64);
      vector[0] = r.vy2;
      vector[1] = r.vx;
    }
  }
  MVPrepare(p.instance.get(), 0);
  const std::vector<MotionBlockStruct> written = p.records;
  std::vector<uint8_t> section(kMotionSubStreams * (kACMaxChunkBytes + 2));
  const int result = StoreMV(p.instance.get(), section.data(), 0);
  if (result >= kCodecOverflow) return;
  section.resize(static_cast<size_t>(result));
  if (RestoreMV(p.instance.get(), section.data(), section.data() + section.size()) != result) std::abort();
  for (size_t i = 0; i < written.size(); ++i) {
    const MotionBlockStruct& a = written[i];
    const MotionBlockStruct& b = p.records[i];
    if (a.vx != b.vx || a.vy != b.vy || a.vx2 != b.vx2 || a.vy2 != b.vy2 || a.secondVector != b.secondVector ||
        a.refSelect != b.refSelect) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || SharedArena() == nullptr) return 0;
  const int w8 = 1 + data[0] % 40;
  const int h8 = 1 + data[1] % 40;
  const int mode = data[2];
  Picture picture(w8, h8);
  if ((mode & 3) == 3) {
    WriteAndRead(picture, w8, h8, data + 3, size - 3);
  } else {
    ReadSection(picture, mode, data + 3, size - 3);
  }
  if (CodecArenaBytesInUse(SharedArena()) != 0) std::abort();
  return 0;
}
