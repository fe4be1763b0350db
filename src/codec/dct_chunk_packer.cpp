#include "codec/dct_chunk_packer.h"

#include <cstring>

#include "base/little_endian.h"
#include "base/log.h"
#include "codec/chunk_coder.h"
#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/dct_block.h"
#include "codec/dct_coefficient_coder.h"
#include "codec/quantiser.h"
#include "codec/stream_format.h"

namespace {

// Contexts of the intra-flag decisions: + the macroblock's level.
constexpr int kIntraFlagLuma = 0;
constexpr int kIntraFlagU = 128;
constexpr int kIntraFlagV = 256;

inline int Bit(uint8_t field) { return field != 0 ? 1 : 0; }

// Stores coder output as a raw chunk: size word (bit 15 set), the bytes,
// and a zero pad byte behind an odd length. Returns the bytes written, or
// kCodecOverflow when the length does not fit a size word.
int StoreRawChunk(CodecACState* acState, int chunkId, const uint8_t* data, int length, uint8_t* dst) {
  int rounded = length;
  const int code = ProcessACSize(&rounded);
  if (code > DataStreamChunk::kCodeMask) return kCodecOverflow;
  DataStreamChunk::Raw(rounded).Write(dst);
  std::memmove(dst + DataStreamChunk::kBytes, data, static_cast<size_t>(length));
  if (rounded != length) dst[DataStreamChunk::kBytes + length] = 0;
  const int written = rounded + DataStreamChunk::kBytes;
  acState->chunkBytes[chunkId] = written;
  return written;
}

// Writes the chunks one after the other and keeps the checks every chunk
// passes: at most kDCTChunkMaxBytes, and the total below kCodecOverflow.
class ChunkWriter {
 public:
  ChunkWriter(_CodecInstanceStruct* instance, uint8_t* dst) : instance_(instance), dst_(dst) {}

  // Side information: coded when that is shorter, raw otherwise.
  bool Stored(int chunkId, CodecBitStream* stream) {
    if (failed_) return false;
    return Check(StoreACChunk(instance_->acState, chunkId, stream->buffer, StreamLength(stream),
                              dst_ + total_, instance_->acPersistent));
  }

  // Bit-array coder output, stored raw.
  bool Raw(int chunkId, CodecBitStream* stream) {
    if (failed_) return false;
    return Check(StoreRawChunk(instance_->acState, chunkId, stream->buffer, StreamLength(stream),
                               dst_ + total_));
  }

  bool failed() const { return failed_; }
  int total() const { return total_; }

 private:
  bool Check(int written) {
    total_ += written;
    if (written > kDCTChunkMaxBytes || total_ >= kCodecOverflow) failed_ = true;
    return !failed_;
  }

  _CodecInstanceStruct* instance_;
  uint8_t* dst_;
  int total_ = 0;
  bool failed_ = false;
};

void ClearStream(CodecBitStream* stream, uint8_t* buffer) {
  stream->buffer = buffer;
  stream->bitPos = 0;
  stream->bytePos = 0;
  buffer[0] = 0;
}

// Appends fields as PutStreamBits does, with the position and the partial
// byte in locals for a whole walk so that they stay in registers (written
// through the stream record, each field reloaded and stored the position,
// which the byte stores may alias). The bytes up to the stream's length
// are those of PutStreamBits.
class FieldWriter {
 public:
  explicit FieldWriter(CodecBitStream* stream)
      : stream_(stream),
        at_(stream->buffer + stream->bytePos),
        bits_(static_cast<uint32_t>(stream->bitPos)),
        pending_(stream->bitPos != 0 ? *at_ : 0u) {}
  FieldWriter(const FieldWriter&) = delete;
  FieldWriter& operator=(const FieldWriter&) = delete;

  // Appends the k (1..8) low bits of value.
  void Put(uint32_t value, uint32_t k) {
    pending_ |= (value & ((1u << k) - 1)) << bits_;
    bits_ += k;
    if (bits_ >= 8) {
      *at_++ = static_cast<uint8_t>(pending_);
      pending_ >>= 8;
      bits_ -= 8;
    }
  }

  // Writes the partial byte and the position back to the stream.
  void Finish() {
    if (bits_ != 0) *at_ = static_cast<uint8_t>(pending_);
    stream_->bytePos = static_cast<int32_t>(at_ - stream_->buffer);
    stream_->bitPos = static_cast<int32_t>(bits_);
  }

 private:
  CodecBitStream* stream_;
  uint8_t* at_;
  uint32_t bits_;
  uint32_t pending_;
};

}  // namespace

void PutStreamBits(CodecBitStream* stream, uint32_t value, int k) {
  uint8_t* at = stream->buffer + stream->bytePos;
  const uint32_t shifted = (value & ((1u << k) - 1)) << stream->bitPos;
  if (stream->bitPos == 0) {
    at[0] = static_cast<uint8_t>(shifted);
  } else {
    at[0] = static_cast<uint8_t>(at[0] | shifted);
  }
  const int end = stream->bitPos + k;
  if (end > 8) at[1] = static_cast<uint8_t>(shifted >> 8);  // entered at bit 0
  stream->bytePos += end / 8;
  stream->bitPos = end % 8;
}

int EncodeMBP(_CodecInstanceStruct* instance, DCTBlockStruct* records, CodecBitStream* levels,
              CodecBitStream* patterns, CodecBitStream* flags, CodecBitStream* intraFlags,
              const uint8_t* intraFlagsEnd) {
  DCTPlaneBlocks planes[3];
  DCTPlaneGeometry(instance, planes);
  const int w8 = planes[0].perRow;
  const int mbColumns = instance->width / 16;
  const int mbRows = instance->height / 16;
  const bool layout422 = instance->colorFormat == 1;
  const int chromaPerRow = planes[1].perRow;
  DCTBlockStruct* const recordsU = records + planes[1].first;
  DCTBlockStruct* const recordsV = records + planes[2].first;

  FieldWriter flagBits(flags);
  FieldWriter levelBits(levels);
  if (instance->frameType == kFrameI) {
    for (int mbRow = 0; mbRow < mbRows; ++mbRow) {
      for (int mbColumn = 0; mbColumn < mbColumns; ++mbColumn) {
        const DCTBlockStruct* b = records + 2 * mbRow * w8 + 2 * mbColumn;
        flagBits.Put(Bit(b[0].scaled) | Bit(b[0].frameDCT) << 1 | Bit(b[1].frameDCT) << 2, 3);
        levelBits.Put(b[0].level, 4);
      }
    }
    flagBits.Finish();
    levelBits.Finish();
    return 0;
  }
  FieldWriter patternBits(patterns);

  ACBitCoder coder;
  AC_Init_Coder(&coder, intraFlags);
  coder.end = intraFlagsEnd;
  ACEncoderRun run(&coder);
  for (int mbRow = 0; mbRow < mbRows; ++mbRow) {
    for (int mbColumn = 0; mbColumn < mbColumns; ++mbColumn) {
      const DCTBlockStruct* b = records + 2 * mbRow * w8 + 2 * mbColumn;
      const int chromaIndex = (layout422 ? 2 * mbRow : mbRow) * chromaPerRow + mbColumn;
      const DCTBlockStruct* u = &recordsU[chromaIndex];
      const DCTBlockStruct* v = &recordsV[chromaIndex];
      // The second chroma pair of a 4:2:2 macroblock.
      const DCTBlockStruct* u2 = layout422 ? u + chromaPerRow : nullptr;
      const DCTBlockStruct* v2 = layout422 ? v + chromaPerRow : nullptr;
      int pattern = Bit(b[0].kept) << 5 | Bit(b[1].kept) << 4 | Bit(b[w8].kept) << 3 |
                    Bit(b[w8 + 1].kept) << 2 | Bit(u->kept) << 1 | Bit(v->kept);
      if (layout422) {
        pattern |= Bit(u2->kept) << 6 | Bit(v2->kept) << 7;
      } else if (b[0].kept && b[0].scaled) {
        pattern |= 1 << 6;  // no intra decision of its own
      }
      patternBits.Put(static_cast<uint32_t>(pattern), 8);
      if ((pattern & 0x3C) != 0) flagBits.Put(Bit(b[0].frameDCT) | Bit(b[1].frameDCT) << 1, 2);
      if (pattern == 0) continue;
      // The decoder learns the level from its nibble; the contexts use the
      // same 4 bits.
      const int level = b[0].level & 15;
      levelBits.Put(static_cast<uint32_t>(level), 4);
      // An intra decision for each block with a level, in the order of the
      // pattern bits 5, 4, 3, 2, 1, 0, 6, 7.
      auto intraDecision = [&run, level](const DCTBlockStruct& block, int context) {
        if (block.kept) run.Code(context + level, Bit(block.intra));
      };
      intraDecision(b[0], kIntraFlagLuma);
      intraDecision(b[1], kIntraFlagLuma);
      intraDecision(b[w8], kIntraFlagLuma);
      intraDecision(b[w8 + 1], kIntraFlagLuma);
      intraDecision(*u, kIntraFlagU);
      intraDecision(*v, kIntraFlagV);
      if (layout422) {
        intraDecision(*u2, kIntraFlagU);
        intraDecision(*v2, kIntraFlagV);
      }
    }
  }
  run.Finish();
  AC_Flush_Coder(&coder);
  flagBits.Finish();
  levelBits.Finish();
  patternBits.Finish();
  return coder.overrun ? 1 : 0;
}

int PackBitArrays_I(_CodecInstanceStruct* instance, uint8_t* dst, CodecBitStream* levels,
                    CodecBitStream* /*ignored*/, CodecBitStream* dc, CodecBitStream* y, CodecBitStream* u,
                    CodecBitStream* v, CodecBitStream* flags) {
  ChunkWriter writer(instance, dst);
  writer.Stored(kChunkLevels, levels) && writer.Raw(kChunkDC, dc) && writer.Stored(kChunkFlags, flags) &&
      writer.Raw(kChunkCoefficientsV, v) && writer.Raw(kChunkCoefficientsU, u) &&
      writer.Raw(kChunkCoefficientsY, y);
  return writer.failed() ? kCodecOverflow : writer.total();
}

int PackBitArrays_P(_CodecInstanceStruct* instance, uint8_t* dst, CodecBitStream* levels,
                    CodecBitStream* patterns, CodecBitStream* dc, CodecBitStream* y,
                    CodecBitStream* u, CodecBitStream* v, CodecBitStream* intraFlags,
                    CodecBitStream* flags) {
  ChunkWriter writer(instance, dst);
  writer.Stored(kChunkPatterns, patterns) && writer.Raw(kChunkIntraFlags, intraFlags) &&
      writer.Stored(kChunkLevels, levels) && writer.Raw(kChunkDC, dc) && writer.Stored(kChunkFlags, flags) &&
      writer.Raw(kChunkCoefficientsV, v) && writer.Raw(kChunkCoefficientsU, u) &&
      writer.Raw(kChunkCoefficientsY, y);
  if (!writer.failed()) return writer.total();
  // The multi-processor road codes the luma chunk aside and reports the
  // overflow alone.
  if (instance->multipleCPU == 0) PrintLogEcho("64K overflow,%d\n", writer.total());
  PrintLogEcho("OVERFLOW??????????????\n");
  return kCodecOverflow;
}

namespace {

// The per-frame work streams of CodeBlocks, from the instance's arena.
struct WorkStreams {
  enum { kLevels, kDC, kPatterns, kIntraFlags, kFlags, kY, kU, kV, kCount };
  CodecBitStream streams[kCount];
  uint8_t* blocks[kCount] = {};
  int sizes[kCount] = {};

  bool Allocate(_CodecInstanceStruct* instance, int lumaPixels) {
    sizes[kLevels] = sizes[kDC] = DCTWideStreamBytes(lumaPixels);
    sizes[kPatterns] = sizes[kIntraFlags] = sizes[kFlags] = DCTNarrowStreamBytes(lumaPixels);
    sizes[kY] = sizes[kU] = sizes[kV] = kACDecisionBufferBytes;
    for (int i = 0; i < kCount; ++i) {
      blocks[i] = static_cast<uint8_t*>(CodecFrameAlloc(instance, sizes[i]));
      if (blocks[i] == nullptr) return false;
      ClearStream(&streams[i], blocks[i]);
    }
    return true;
  }

  void Free(_CodecInstanceStruct* instance) {
    for (int i = kCount - 1; i >= 0; --i) CodecFree(instance->arena, blocks[i]);
  }

  CodecBitStream* operator[](int i) { return &streams[i]; }
  const uint8_t* End(int i) const { return blocks[i] + sizes[i]; }
};

}  // namespace

int CodeBlocks(_CodecInstanceStruct* instance, DCTBlockStruct* records, int /*ignored*/, int a, int b,
               uint8_t* dst) {
  const int n = CountLumaLen(instance);
  const int head = StoreQuantzatioMatrix(instance, n, dst);
  if (head >= kCodecOverflow) return kCodecOverflow;
  // No scan position in use: the frame's DCT data is chunk 1 alone.
  if (n == 0) return head;
  const long long pixels = static_cast<long long>(instance->width) * instance->height;
  if (a <= 0 || b <= 0 || static_cast<long long>(a) * b < pixels) {
    PrintLogEcho("CodeBlocks: work streams for %dx%d cannot hold a %dx%d picture\n", a, b, instance->width,
                 instance->height);
    return kCodecOverflow;
  }

  WorkStreams w;
  int result = kCodecOverflow;
  if (w.Allocate(instance, a * b)) {
    using S = WorkStreams;
    auto sideInformation = [&] {
      return EncodeMBP(instance, records, w[S::kLevels], w[S::kPatterns], w[S::kFlags], w[S::kIntraFlags],
                       w.End(S::kIntraFlags)) == 0;
    };
    // Where the planes are coded before the DCs, the planes' coders hand
    // the DCs on as they read each block, into the instance's DC room: the
    // DC coder then reads that small array, not level blocks long out of
    // the cache. The room holds one entry per block the coders walk, so no
    // index they write passes it.
    const bool planesFirst = instance->multipleCPU >= 4 || instance->multipleCPU == 0;
    int16_t* const dcs = planesFirst && records == instance->blockRecords && instance->blockDCs != nullptr &&
                                 DCTBlockCount(instance->width, instance->height, instance->colorFormat) <=
                                     instance->blockDCCount
                             ? instance->blockDCs
                             : nullptr;
    auto dcValues = [&] { return Encode_DC(instance, records, w[S::kDC], w.End(S::kDC), dcs) == 0; };
    auto plane = [&](int p) { return Encode_AC(instance, p, n, w[S::kY + p], dcs) == 0; };
    // The streams do not depend on the order they are built in; the
    // multi-processor settings keep their own orders.
    bool fitted;
    if (instance->multipleCPU >= 4) {
      fitted = plane(0) && plane(1) && plane(2) && sideInformation() && dcValues();
    } else if (instance->multipleCPU > 0) {
      fitted = sideInformation() && dcValues() && plane(1) && plane(2) && plane(0);
    } else {
      fitted = sideInformation() && plane(0) && plane(1) && plane(2) && dcValues();
    }
    if (fitted) {
      const int packed =
          instance->frameType == kFrameI
              ? PackBitArrays_I(instance, dst + head, w[S::kLevels], w[S::kPatterns], w[S::kDC], w[S::kY],
                                w[S::kU], w[S::kV], w[S::kFlags])
              : PackBitArrays_P(instance, dst + head, w[S::kLevels], w[S::kPatterns], w[S::kDC], w[S::kY],
                                w[S::kU], w[S::kV], w[S::kIntraFlags], w[S::kFlags]);
      if (packed < kCodecOverflow) result = head + packed;
    }
  }
  w.Free(instance);
  return result;
}
