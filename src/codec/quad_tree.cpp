// Quad-tree coder for byte maps of 0/1 values: each quadrant that holds a
// set element costs one bit plus its sub-quadrants, an empty one a single
// bit; strips narrower or lower than 2 are sent element by element.
#include <cstring>
#include <memory>

#include "base/log.h"
#include "codec/chunk_coder.h"
#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/entropy_kernels.h"
#include "codec/stream_format.h"

namespace {

// A work buffer from the instance's arena; from the heap when the coder is
// used without an instance.
class WorkBuffer {
 public:
  // A size of 0 or less leaves data() null, which the decoder uses for raw chunks. The encoder and
  // decoder test for null to catch an arena that has run out.
  WorkBuffer(_CodecInstanceStruct* instance, int bytes) {
    if (bytes <= 0) return;
    if (instance != nullptr && instance->arena != nullptr) {
      arena_ = instance->arena;
      data_ = static_cast<uint8_t*>(CodecAlloc(arena_, bytes));
    } else {
      heap_.reset(new uint8_t[static_cast<size_t>(bytes)]);
      data_ = heap_.get();
    }
  }
  // Only arena memory is given back here; heap_ frees its own.
  ~WorkBuffer() {
    if (arena_ != nullptr && data_ != nullptr) CodecFree(arena_, data_);
  }
  // A copy would free the same arena block twice.
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  uint8_t* data() { return data_; }

 private:
  CodecMemoryArena* arena_ = nullptr;
  std::unique_ptr<uint8_t[]> heap_;
  uint8_t* data_ = nullptr;
};

// A view that owns nothing: elements lie step bytes apart, so one byte field inside larger records
// can be coded in place. With width 10 and step 4, element (3, 2) is at byte (2 * 10 + 3) * 4 =
// 92.
struct MapView {
  uint8_t* map;
  int width;
  int step;
  uint8_t& At(int x, int y) const {
    return map[(static_cast<size_t>(y) * width + x) * step];
  }
};

// Packs bits from the lowest bit of each byte up: 1, 0, 1 gives the byte 5. The buffer need not be
// cleared first, but it must have one byte beyond the last one written, because that byte is
// cleared ahead of use.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* bytes) : bytes_(bytes) { bytes_[0] = 0; }
  void Put(int bit) {
    uint8_t* at = bytes_ + (count_ >> 3);
    if ((count_ & 7) == 0) at[1] = 0;  // the next byte starts clear
    if (bit) *at |= static_cast<uint8_t>(1 << (count_ & 7));
    ++count_;
  }
  int Bits() const { return count_; }

 private:
  uint8_t* bytes_;
  int count_ = 0;
};

class BitReader {
 public:
  BitReader(const uint8_t* bytes, int length) : bytes_(bytes), limit_(length * 8) {}
  int Get() {
    // Past the end each read gives 0 and sets a flag that stays set. The recursion can thus finish
    // without checks of its own, and the caller asks Short() once at the end.
    if (count_ >= limit_) {
      short_ = true;
      return 0;
    }
    const int bit = (bytes_[count_ >> 3] >> (count_ & 7)) & 1;
    ++count_;
    return bit;
  }
  bool Short() const { return short_; }

 private:
  const uint8_t* bytes_;
  int limit_;
  int count_ = 0;
  bool short_ = false;
};

bool AnySet(const MapView& m, int x0, int y0, int w, int h) {
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      if (m.At(x, y) != 0) return true;
    }
  }
  return false;
}

void EncodeQuadrants(const MapView& m, int x0, int y0, int w, int h, BitWriter& out);

// A region of at least 2x2 gets a presence bit. Thinner strips go without one, and a strip of zero
// width or height writes nothing.
void EncodeRegion(const MapView& m, int x0, int y0, int w, int h, BitWriter& out) {
  if (w < 2 || h < 2) {
    for (int y = y0; y < y0 + h; ++y) {
      // Any non-zero element counts as 1, so the decoder gives back 1 and not the original value.
      for (int x = x0; x < x0 + w; ++x) out.Put(m.At(x, y) != 0);
    }
    return;
  }
  const bool set = AnySet(m, x0, y0, w, h);
  out.Put(set);
  if (set) EncodeQuadrants(m, x0, y0, w, h, out);
}

// An odd size gives the extra column or row to the right or lower part: 5 splits into 2 and 3. In
// a 4x4 map with only (3, 0) set, the bits are 0 for the first quadrant, 1 and 0, 1, 0, 0 for the
// second, then 0 and 0.
void EncodeQuadrants(const MapView& m, int x0, int y0, int w, int h, BitWriter& out) {
  const int left = w / 2;
  const int top = h / 2;
  EncodeRegion(m, x0, y0, left, top, out);
  EncodeRegion(m, x0 + left, y0, w - left, top, out);
  EncodeRegion(m, x0, y0 + top, left, h - top, out);
  EncodeRegion(m, x0 + left, y0 + top, w - left, h - top, out);
}

void DecodeQuadrants(const MapView& m, int x0, int y0, int w, int h, BitReader& in);

// Must take the same decisions in the same order as EncodeRegion, since the stream carries no
// sizes or positions.
void DecodeRegion(const MapView& m, int x0, int y0, int w, int h, BitReader& in) {
  if (w < 2 || h < 2) {
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) m.At(x, y) = static_cast<uint8_t>(in.Get());
    }
    return;
  }
  if (in.Get()) {
    DecodeQuadrants(m, x0, y0, w, h, in);
    return;
  }
  // Empty regions are written out as 0, so the map may hold old values on entry. Bytes between the
  // elements are not touched.
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) m.At(x, y) = 0;
  }
}

void DecodeQuadrants(const MapView& m, int x0, int y0, int w, int h, BitReader& in) {
  // The rounding must match EncodeQuadrants, or every later bit would land on the wrong element.
  const int left = w / 2;
  const int top = h / 2;
  DecodeRegion(m, x0, y0, left, top, in);
  DecodeRegion(m, x0 + left, y0, w - left, top, in);
  DecodeRegion(m, x0, y0 + top, left, h - top, in);
  DecodeRegion(m, x0 + left, y0 + top, w - left, h - top, in);
}

bool ValidArguments(const uint8_t* map, int width, int height, int step, int chunkId) {
  // The bit string must fit the work buffer size width x height + 5.
  return map != nullptr && width >= 0 && height >= 0 && step >= 1 && chunkId >= 0 &&
         chunkId < kACChunkIds && static_cast<int64_t>(width) * height <= 0x3FFFFFFF;
}

}  // namespace

int C_QuadTreeEncode(_CodecInstanceStruct* instance, uint8_t* map, int width, int height, int step,
                     uint8_t* destination, int chunkId, CodecACState* acState, int mode) {
  if (!ValidArguments(map, width, height, step, chunkId) || destination == nullptr) {
    PrintLogEcho("QuadTreeEncode: invalid map %dx%d step %d chunk %d\n", width, height, step,
                 chunkId);
    return 0;
  }
  WorkBuffer bits(instance, width * height + 5);
  if (bits.data() == nullptr) {
    PrintLogEcho("QuadTreeEncode: out of codec memory\n");
    return 0;
  }
  BitWriter out(bits.data());
  // Starts at the quadrants, so the map as a whole has no presence bit; an empty 4x4 map costs
  // four bits.
  EncodeQuadrants(MapView{map, width, step}, 0, 0, width, height, out);
  // Whole bytes, then an even length (the padding byte is 0).
  const int length = (out.Bits() + 7) / 8;
  return StoreACChunk(acState, chunkId, bits.data(), length, destination, mode);
}

int C_QuadTreeDecode(_CodecInstanceStruct* instance, uint8_t* map, int width, int height, int step,
                     const uint8_t* chunk, const uint8_t* end, int chunkId, CodecACState* acState,
                     int mode) {
  // The chunk word is read before anything else is known, so its bytes must be present. The chunk
  // id is checked as well because it indexes the stores below.
  if (!ValidArguments(map, width, height, step, chunkId) || chunk == nullptr || end == nullptr ||
      end - chunk < DataStreamChunk::kBytes) {
    PrintLogEcho("QuadTreeDecode: invalid chunk or map\n");
    return 0;
  }
  const DataStreamChunk word = DataStreamChunk::Read(chunk);
  const int length = DeprocessACSize(word.code);
  const uint8_t* bits;
  int size;
  // A raw chunk is read straight from the input and needs no buffer.
  WorkBuffer decoded(instance, word.raw ? 0 : length + 9);
  if (word.raw) {
    if (end - chunk - DataStreamChunk::kBytes < length) {
      PrintLogEcho("QuadTreeDecode: raw chunk runs past its input\n");
      return 0;
    }
    bits = chunk + DataStreamChunk::kBytes;
    // The result counts the chunk word as well as the payload, so that a caller can step over the
    // chunk.
    size = length + DataStreamChunk::kBytes;
  } else {
    if (decoded.data() == nullptr) {
      PrintLogEcho("QuadTreeDecode: out of codec memory\n");
      return 0;
    }
    uint8_t* store = acState != nullptr ? acState->stores[chunkId] : nullptr;
    size = ArithmDecode(chunk, end, decoded.data(), store, mode);
    if (size == 0) {
      PrintLogEcho("QuadTreeDecode: malformed coded chunk\n");
      return 0;
    }
    bits = decoded.data();
  }
  // The limit is the length from the chunk word, so slack bytes in the work buffer are never taken
  // for bits.
  BitReader in(bits, length);
  DecodeQuadrants(MapView{map, width, step}, 0, 0, width, height, in);
  // By now the map has been overwritten, with zeros for the bits that were lacking, so a caller
  // must not use it after a result of 0.
  if (in.Short()) {
    PrintLogEcho("QuadTreeDecode: chunk too short for a %dx%d map\n", width, height);
    return 0;
  }
  return size;
}
