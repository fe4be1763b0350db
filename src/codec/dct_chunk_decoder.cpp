/*
 * Decodes one frame's residual data: it takes a packed byte range, recovers the quantised
 * coefficients and hands each block dequantised to the plane reconstruction. DecodeResidual picks
 * the road, and DCTDecompressLoop reads the quantiser header, expands the chunks in their fixed
 * order and fills the macroblock side information into the block records. Only then can
 * DCTReconstructComponent walk the planes with DecodeBlock as its callback, because that callback
 * depends on level, intra and scaled already standing in the records. A FrameDecoder carries the
 * shared state: one DC coder runs on through all three planes, while the AC coder is set up again
 * for each plane. Errors inside the callback are held in a sticky flag and reported after the
 * walk.
 */
#include "codec/dct_chunk_decoder.h"

#include <algorithm>
#include <cstdlib>

#include "base/log.h"
#include "codec/chunk_coder.h"
#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/dct_block.h"
#include "codec/dct_chunk_packer.h"
#include "codec/dct_coefficient_coder.h"
#include "codec/dct_reconstruction.h"
#include "codec/entropy_kernels.h"
#include "codec/quantiser.h"
#include "codec/stream_format.h"
#include "codec/zunl4_plane_coder.h"
#include "motion/block_transfer_kernels.h"

namespace {

// Contexts shared with the coefficient writer.
constexpr int kACEndOfBlockBase = 128;
// Magnitude prefixes step by eight contexts per scan position: position 63 starts at 256 + 8 * 63
// = 760.
constexpr int kACMagnitudeBase = 256;
constexpr int kACMagnitudeBits = 1000;
constexpr int kACSignContext = 1023;
// The same number as kACSignContext, but the two are used on different coder objects,
// FrameDecoder's dc and ac.
constexpr int kDCFarContext = 1023;
constexpr int kDCBitsBase = 512;
// The group is subtracted from this base, so groups 0..6 use contexts 1022 down to 1016.
constexpr int kDCSignBase = 1022;
constexpr int kIntraFlagLuma = 0;
constexpr int kIntraFlagU = 128;
constexpr int kIntraFlagV = 256;
constexpr int kMaxScanPositions = 64;

// One chunk's payload after expansion.
struct Payload {
  // A view, not an owner: it points either into the frame's own bytes or into a ChunkSet buffer,
  // so it must not be used after either is gone.
  const uint8_t* data = nullptr;
  int length = 0;
};

// Reads bit fields least significant bit first; reading past the payload
// marks it failed and yields zeros.
class BitReader {
 public:
  explicit BitReader(const Payload& p) : p_(p) {}
  // Takes k bits, the first one read becoming bit 0 of the result: from a byte 0x15, Get(4) gives
  // 5 and the next Get(1) gives 1. When the data ends part way, the bits gathered so far are
  // dropped and 0 is returned. The failure flag stays set, so callers may read a whole frame and
  // test failed() once.
  int Get(int k) {
    int value = 0;
    for (int j = 0; j < k; ++j) {
      if (bit_ >= 8LL * p_.length) {
        failed_ = true;
        return 0;
      }
      value |= ((p_.data[bit_ >> 3] >> (bit_ & 7)) & 1) << j;
      ++bit_;
    }
    return value;
  }
  bool failed() const { return failed_; }

 private:
  Payload p_;
  long long bit_ = 0;
  bool failed_ = false;
};

// The expanded chunks of one frame and the arena buffers they took.
class ChunkSet {
 public:
  explicit ChunkSet(_CodecInstanceStruct* instance) : instance_(instance) {}
  ~ChunkSet() {
    for (int i = count_ - 1; i >= 0; --i) CodecFree(instance_->arena, buffers_[i]);
  }
  // A copy would free the same arena buffers a second time.
  ChunkSet(const ChunkSet&) = delete;
  ChunkSet& operator=(const ChunkSet&) = delete;

  // Reads the chunk at *pos (not past end); advances *pos. False for a chunk
  // that runs past the end, does not decode, or finds no arena memory.
  bool Read(int chunkId, const uint8_t** pos, const uint8_t* end, Payload* out) {
    const uint8_t* at = *pos;
    if (end - at < DataStreamChunk::kBytes) return false;
    const DataStreamChunk word = DataStreamChunk::Read(at);
    const int length = word.Length();
    // Raw chunks and those of at most nine bytes are stored as they are, so the payload is used in
    // place and takes no buffer.
    if (word.raw || length <= 9) {
      if (length > end - at - DataStreamChunk::kBytes) return false;
      *out = {at + DataStreamChunk::kBytes, length};
      *pos = at + DataStreamChunk::kBytes + length;
      return true;
    }
    if (count_ >= kMaxBuffers) return false;
    auto* buffer = static_cast<uint8_t*>(CodecFrameAlloc(instance_, kACScratchBytes));
    if (buffer == nullptr) return false;
    // Noted before decoding, so the destructor frees the buffer even when the chunk turns out
    // malformed.
    buffers_[count_++] = buffer;
    // Decoding starts at the chunk's header word, so consumed already includes it and *pos needs
    // no extra kBytes. The chunk id selects which of the instance's stores is used.
    const int consumed =
        ArithmDecode(at, end, buffer, instance_->acState->stores[chunkId], instance_->acPersistent);
    if (consumed <= 0 || consumed > end - at) return false;
    *out = {buffer, length};
    *pos = at + consumed;
    return true;
  }

 private:
  // Enough for a predicted frame, which reads eight chunks: two of its own and the six that every
  // frame with coefficients has.
  static constexpr int kMaxBuffers = 8;
  _CodecInstanceStruct* instance_;
  uint8_t* buffers_[kMaxBuffers] = {};
  int count_ = 0;
};

// Everything the per-block decoding needs while the reconstruction walks
// the blocks.
struct FrameDecoder {
  _CodecInstanceStruct* instance = nullptr;
  DCTPlaneBlocks planes[3] = {};
  // Scan positions in use, the DC included; DCTDecompressLoop rejects more than 64.
  int n = 0;
  bool intraFrame = false;
  ACBitCoder dc;
  ACBitCoder ac;
  bool failed = false;
};

// Decodes one block's DC and levels, dequantises them into out and returns the number of scan
// positions covered. There is no error return: a failure sets d->failed, fills out with zeros and
// returns 1, and every later call stops before touching the coders, which would be out of step.
int DecodeBlock(void* context, int plane, int index, int c, int r, DCTBlockStruct* record, int16_t* out) {
  auto* d = static_cast<FrameDecoder*>(context);
  alignas(16) int16_t block[64] = {};
  if (d->failed) {
    std::fill(out, out + 64, int16_t{0});
    return 1;
  }
  const DCTPlaneBlocks& p = d->planes[plane];
  (void)index;
  const int prediction = PredictDC(record, c, r, p.perRow, d->intraFrame ? kFrameI : kFrameP);
  // Blocks of an intra frame have record->intra at 0, so the frame type has to be tested first;
  // the same holds for the DequantizeBlock call below.
  const int selector = d->intraFrame ? 1 : record->intra;
  int dc = 0;
  if (!AC3_DecodeDC(prediction, &d->dc, selector, &dc)) {
    d->failed = true;
    std::fill(out, out + 64, int16_t{0});
    return 1;
  }
  block[0] = static_cast<int16_t>(dc);
  // Stored as decoded, before dequantisation, so predictions work on quantised DC values.
  record->dcValue = static_cast<int16_t>(dc);
  // The blocks of a scaled macroblock other than its top left one, found by an odd column or row:
  // c = 5, r = 2 is such a part, c = 4, r = 2 is not. They have a DC but no AC data, so count
  // stays 1.
  const bool scaledPart = record->scaled != 0 && ((c | r) & 1) != 0;
  if (record->scaled != 0 && !scaledPart) {
    // Later predictions see a scaled macroblock's DC in all four blocks.
    const bool right = c + 1 < p.perRow;
    const bool below = r + 1 < p.rows;
    // In the last column record[1] would belong to the next row, and in the last row
    // record[p.perRow] would lie beyond this plane.
    if (right) record[1].dcValue = record->dcValue;
    if (below) record[p.perRow].dcValue = record->dcValue;
    if (right && below) record[p.perRow + 1].dcValue = record->dcValue;
  }
  int count = 1;
  if (!scaledPart) {
    // Offset for the end-of-block contexts: half the level in an intra frame (level 9 gives 4),
    // the DC's magnitude otherwise.
    const int a = d->intraFrame ? record->level >> 1 : std::abs(dc);
    count = C_Decode_AC3(a, d->n, block, &d->ac, d->instance->coeffUseMap);
    // Zero can only mean failure, since the DC always counts as one position.
    if (count == 0) {
      d->failed = true;
      std::fill(out, out + 64, int16_t{0});
      return 1;
    }
  }
  DequantizeBlock(d->instance, count, block, out, record->level, plane, d->intraFrame ? 1 : record->intra);
  return count;
}

// Macroblock side information of an intra frame.
bool PresetQuantIntra(_CodecInstanceStruct* instance, DCTBlockStruct* records, const DCTPlaneBlocks* planes,
                      BitReader* levels, BitReader* modes) {
  // Each macroblock takes four level bits from one reader and three flag bits from the other, in
  // exactly this order. Past the end the readers give zeros, so the loop runs through and the
  // result is judged once at the end.
  const int w8 = planes[0].perRow;
  const bool layout422 = instance->colorFormat == 1;
  const int chromaPerRow = planes[1].perRow;
  for (int mbRow = 0; mbRow < instance->height / 16; ++mbRow) {
    for (int mbColumn = 0; mbColumn < instance->width / 16; ++mbColumn) {
      const auto level = static_cast<uint8_t>(levels->Get(4));
      const int s = modes->Get(1);
      const int f0 = modes->Get(1);
      const int f1 = modes->Get(1);
      // Top left luma block: with w8 = 90, row 1 and column 2 give 184, and the four blocks are
      // 184, 185, 274 and 275.
      DCTBlockStruct* b = records + 2 * mbRow * w8 + 2 * mbColumn;
      DCTBlockStruct* luma[4] = {&b[0], &b[1], &b[w8], &b[w8 + 1]};
      for (int k = 0; k < 4; ++k) {
        DCTBlockStruct& rec = *luma[k];
        rec.level = level;
        rec.intra = 0;
        rec.plane = 0;
        rec.scaled = static_cast<uint8_t>(s);
        // One flag for each vertical pair: f0 for the left two blocks, f1 for the right two.
        rec.frameDCT = static_cast<uint8_t>((k & 1) == 0 ? f0 : f1);
        // A scaled macroblock codes only its first luma block.
        rec.coded = static_cast<uint8_t>(k == 0 ? 1 : 1 - s);
        rec.kept = rec.coded;
      }
      // The 4:2:2 layout has two chroma block rows per macroblock: with 45 blocks a row,
      // macroblock row 2, column 3 gives 183 and then 228, against a single 93 in the other
      // layout.
      int chromaIndex = layout422 ? 2 * mbRow * chromaPerRow + mbColumn : mbRow * chromaPerRow + mbColumn;
      for (int second = 0; second < (layout422 ? 2 : 1); ++second) {
        for (int plane = 1; plane <= 2; ++plane) {
          DCTBlockStruct& rec = records[planes[plane].first + chromaIndex + second * chromaPerRow];
          rec.level = level;
          rec.intra = 0;
          rec.scaled = 0;
          rec.frameDCT = 1;
          rec.plane = static_cast<uint8_t>(plane);
          rec.coded = 1;
          rec.kept = 1;
        }
      }
    }
  }
  return !levels->failed() && !modes->failed();
}

// Macroblock side information of a predicted or refresh frame.
bool PresetQuantInter(_CodecInstanceStruct* instance, DCTBlockStruct* records, const DCTPlaneBlocks* planes,
                      const Payload& patternChunk, BitReader* levels, BitReader* modes, const Payload& intraChunk) {
  // The pattern byte decides what else is read for a macroblock: a level only if it is non-zero,
  // an intra flag only for each coded block, and transform flags only if a luma block is coded.
  // Reading any of them unconditionally would shift everything after it.
  const int w8 = planes[0].perRow;
  const bool layout422 = instance->colorFormat == 1;
  const int chromaPerRow = planes[1].perRow;
  const int mbColumns = instance->width / 16;
  const int mbRows = instance->height / 16;
  // One byte per macroblock is needed; this check is what bounds next below.
  if (patternChunk.length < mbColumns * mbRows) return false;
  CodecBitStream intraStream{0, 0, const_cast<uint8_t*>(intraChunk.data)};
  ACBitCoder coder;
  AC_Init_Decoder(&coder, &intraStream, intraChunk.data + intraChunk.length);
  int next = 0;
  for (int mbRow = 0; mbRow < mbRows; ++mbRow) {
    for (int mbColumn = 0; mbColumn < mbColumns; ++mbColumn) {
      const int pattern = patternChunk.data[next++];
      DCTBlockStruct* b = records + 2 * mbRow * w8 + 2 * mbColumn;
      const int chromaIndex = layout422 ? 2 * mbRow * chromaPerRow + mbColumn : mbRow * chromaPerRow + mbColumn;
      // The blocks in the order of the pattern bits 5, 4, 3, 2, 1, 0, 6, 7.
      DCTBlockStruct* blocks[8] = {&b[0], &b[1], &b[w8], &b[w8 + 1],
                                   &records[planes[1].first + chromaIndex], &records[planes[2].first + chromaIndex],
                                   nullptr, nullptr};
      if (layout422) {
        blocks[6] = blocks[4] + chromaPerRow;
        blocks[7] = blocks[5] + chromaPerRow;
      }
      static constexpr int kPatternBit[8] = {5, 4, 3, 2, 1, 0, 6, 7};
      static constexpr int kContext[8] = {kIntraFlagLuma, kIntraFlagLuma, kIntraFlagLuma, kIntraFlagLuma,
                                          kIntraFlagU,    kIntraFlagV,    kIntraFlagU,    kIntraFlagV};
      static constexpr uint8_t kPlane[8] = {0, 0, 0, 0, 1, 2, 1, 2};
      const int blockCount = layout422 ? 8 : 6;
      const int level = pattern != 0 ? levels->Get(4) : 0;
      for (int k = 0; k < blockCount; ++k) {
        DCTBlockStruct& rec = *blocks[k];
        rec.plane = kPlane[k];
        rec.scaled = 0;
        rec.intra = 0;
        // Pattern 0x24 has bits 5 and 2 set, so the first and the fourth luma blocks are coded and
        // nothing else.
        rec.coded = static_cast<uint8_t>((pattern >> kPatternBit[k]) & 1);
        rec.level = static_cast<uint8_t>(level);
        rec.frameDCT = 1;
        rec.kept = rec.coded;
        // The level, 0..15, is added to the plane's base: a U block at level 7 uses context 135.
        if (rec.coded != 0) rec.intra = static_cast<uint8_t>(AC_Decode_Decision(&coder, kContext[k] + level));
      }
      // 0x3C covers bits 5..2, the four luma blocks.
      if ((pattern & 0x3C) != 0) {
        const int left = modes->Get(1);
        const int right = modes->Get(1);
        b[0].frameDCT = b[w8].frameDCT = static_cast<uint8_t>(left);
        b[1].frameDCT = b[w8 + 1].frameDCT = static_cast<uint8_t>(right);
      }
      // Bit 6 is the scale flag only here; in 4:2:2 it marks the second U block.
      if (!layout422 && b[0].coded != 0) {
        const auto s = static_cast<uint8_t>((pattern >> 6) & 1);
        b[0].scaled = b[1].scaled = b[w8].scaled = b[w8 + 1].scaled = s;
      }
    }
  }
  return !levels->failed() && !modes->failed() && coder.overrun == 0;
}

}  // namespace

// Reads a DC as a difference from prediction, or from 0 when the first decision says so. A run of
// zero decisions gives top, then top bits follow, lowest first, and m = 2^top + bits encodes a
// distance of m - 1. With base 10, top 2 and bits 1, m is 5 and the result is 14, or 6 when
// negative. Returns false, with *value untouched, when the run exceeds kDecodeDCMaxBits.
bool AC3_DecodeDC(int prediction, ACBitCoder* decoder, int selector, int* value) {
  int base = prediction;
  int valueClass = prediction < 0 ? 2 : 0;
  if (AC_Decode_Decision(decoder, kDCFarContext) != 0) {
    base = 0;
    valueClass = 1;
  }
  // Groups 0..2 or 4..6: selector picks the half, then non-negative prediction, no prediction or
  // negative prediction.
  const int group = 4 * (selector != 0 ? 1 : 0) + valueClass;
  int top = 0;
  while (AC_Decode_Decision(decoder, 16 * group + top) == 0) {
    if (++top > kDecodeDCMaxBits) return false;
  }
  int m = 1 << top;
  for (int k = 0; k < top; ++k) m += AC_Decode_Decision(decoder, kDCBitsBase + k) << k;
  if (m == 1) {
    *value = base;
    return true;
  }
  const bool negative = AC_Decode_Decision(decoder, kDCSignBase - group) != 0;
  *value = negative ? base + 1 - m : base + m - 1;
  return true;
}

// Fills block by scan position from 1 on and returns how many positions are covered, the DC
// included, or 0 for malformed data. The caller must pass block zeroed, as only non-zero levels
// are written. mask gives the largest magnitude for each position; a position where it is 0 is
// stepped over without a decision.
int C_Decode_AC3(int a, int n, int16_t* block, ACBitCoder* decoder, const uint16_t* mask) {
  if (n <= 1) return 1;
  if (n > kMaxScanPositions) return 0;
  const int runEnd = n < 37 ? 3 : 2;
  auto allowed = [&](int i) { return (mask[i] & kLevelMagnitudeMask) != 0; };
  int last = 1;
  for (;;) {
    int i = last;
    while (i < n && !allowed(i)) ++i;
    // No remaining position can hold a level, so the end is implied, no decision is read and the
    // count is n.
    if (i >= n) return n;
    if (AC_Decode_Decision(decoder, a + kACEndOfBlockBase + last) != 0) return last;
    // The run of zeros up to the next level; the last position needs no
    // decision.
    for (int j = 0;; ++j) {
      if (i >= n - 1) {
        i = n - 1;
        break;
      }
      // j counts the decisions of this run, not the positions passed, so last + j falls behind i
      // wherever the mask skips positions. The first runEnd decisions use the odd contexts, later
      // ones the even.
      if (AC_Decode_Decision(decoder, 2 * (last + j) % 1024 + (j < runEnd ? 1 : 0)) != 0) break;
      do {
        ++i;
      } while (i < n - 1 && !allowed(i));
    }
    int magnitude = 1;
    // Where the largest magnitude is 1, nothing is read.
    if ((mask[i] & kLevelMagnitudeMask) != 1) {
      int bits = 0;
      int k = 0;
      // Prefix and value bits alternate here, unlike in the DC: decisions 0, 1, 0, 0, 1 stop at k
      // = 2 with bits = 1, giving 4 + 1 = 5.
      while (AC_Decode_Decision(decoder, kACMagnitudeBase + 8 * i + k) == 0) {
        bits |= AC_Decode_Decision(decoder, kACMagnitudeBits + k) << k;
        if (++k >= kDecodeMagnitudeMaxBits) return 0;
      }
      magnitude = (1 << k) + bits;
    }
    const bool negative = AC_Decode_Decision(decoder, kACSignContext) != 0;
    block[i] = static_cast<int16_t>(negative ? -magnitude : magnitude);
    last = i + 1;
    if (last >= n) return last;
  }
}

// Returns the number of bytes used from data, or 0 on failure. By the time bad coefficient data is
// reported, the records have already been overwritten.
int DCTDecompressLoop(_CodecInstanceStruct* instance, DCTBlockStruct* records, int blockCount, int /*width*/,
                      int /*height*/, const uint8_t* data, const uint8_t* end, uint8_t* y, uint8_t* u,
                      uint8_t* v) {
  if (data == nullptr || end <= data) return 0;
  FrameDecoder d;
  d.instance = instance;
  d.intraFrame = instance->frameType == kFrameI;
  DCTPlaneGeometry(instance, d.planes);
  const int head = ReadQuantzationMatrix(instance, &d.n, data, static_cast<int>(end - data));
  if (head <= 0) return 0;
  // Must come before any block is decoded, because DecodeBlock's array holds 64 values.
  if (d.n > kMaxScanPositions) return 0;
  MirrorFrameBorders(instance, y, u, v);
  // Such a frame ends after its header, so no chunk is read and head is the whole length.
  if (d.n == 0) {
    // No block carries coefficients: every block is rebuilt as skipped.
    for (int i = 0; i < blockCount; ++i) records[i].coded = records[i].kept = 0;
    for (int p = 0; p < 3; ++p) DCTReconstructComponent(instance, p, y, u, v, DecodeBlock, &d);
    return head;
  }

  // Lives until the function returns, as the coders and readers below work directly on its
  // buffers.
  ChunkSet chunks(instance);
  const uint8_t* pos = data + head;
  Payload patterns, intraFlags, levels, dcChunk, modes, coefficients[3];
  auto read = [&](int id, Payload* out) {
    if (chunks.Read(id, &pos, end, out)) return true;
    PrintLogEcho("DCT decoder: chunk %d malformed or past the frame's end\n", id);
    return false;
  };
  if (!d.intraFrame && (!read(kChunkPatterns, &patterns) || !read(kChunkIntraFlags, &intraFlags))) return 0;
  CodecIdle();
  // Each read moves pos to the next chunk, so the order of these calls is the stream's order:
  // coefficients lie V, U, Y although the planes are rebuilt Y, U, V.
  if (!read(kChunkLevels, &levels) || !read(kChunkDC, &dcChunk) || !read(kChunkFlags, &modes) ||
      !read(kChunkCoefficientsV, &coefficients[2]) || !read(kChunkCoefficientsU, &coefficients[1]) ||
      !read(kChunkCoefficientsY, &coefficients[0])) {
    return 0;
  }

  CodecBitStream dcStream{0, 0, const_cast<uint8_t*>(dcChunk.data)};
  AC_Init_Decoder(&d.dc, &dcStream, dcChunk.data + dcChunk.length);
  CodecIdle();
  BitReader levelReader(levels);
  BitReader modeReader(modes);
  const bool side = d.intraFrame
                        ? PresetQuantIntra(instance, records, d.planes, &levelReader, &modeReader)
                        : PresetQuantInter(instance, records, d.planes, patterns, &levelReader, &modeReader,
                                           intraFlags);
  if (!side) {
    PrintLogEcho("DCT decoder: macroblock side information malformed\n");
    return 0;
  }
  CodecBitStream acStream{0, 0, nullptr};
  for (int p = 0; p < 3; ++p) {
    acStream = {0, 0, const_cast<uint8_t*>(coefficients[p].data)};
    AC_Init_Decoder(&d.ac, &acStream, coefficients[p].data + coefficients[p].length);
    CodecIdle();
    DCTReconstructComponent(instance, p, y, u, v, DecodeBlock, &d);
    // Taken over for each plane because d.ac is set up afresh for the next one; once set, the
    // remaining blocks come out as zeros.
    if (d.ac.overrun != 0) d.failed = true;
  }
  if (d.failed || d.dc.overrun != 0) {
    PrintLogEcho("DCT decoder: coefficient data malformed\n");
    return 0;
  }
  return static_cast<int>(pos - data);
}

// Returns the bytes consumed, or 0 when the frame can't be decoded. On the DCT road blockFlags is
// updated only after success, with each block's quantiser level.
int DecodeResidual(_CodecInstanceStruct* instance, uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* data,
                   const uint8_t* end) {
  if (instance->pseudoVectorMode != 0) return DecodeResidual_ZUNL4(instance, y, u, v, data, end);
  if (instance->colorFormat != 0 && instance->colorFormat != 1) {
    PrintLogEcho("DCT decoder: chroma layout %d has no DCT data, frame not decoded\n", instance->colorFormat);
    return 0;
  }
  const int blocks = CodecPlaneBlocks(instance, 0) + CodecPlaneBlocks(instance, 1) + CodecPlaneBlocks(instance, 2);
  const int bytes = DCTDecompressLoop(instance, instance->blockRecords, blocks, instance->width, instance->height,
                                      data, end, y, u, v);
  if (bytes <= 0) return 0;
  for (int i = 0; i < blocks; ++i) instance->blockFlags[i] = instance->blockRecords[i].level;
  return bytes;
}
