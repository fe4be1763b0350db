// The entropy-coded form of a quantised DCT frame: chunk 1 (the
// coefficient-use map), the macroblock side information (which blocks are
// coded, their quantiser level, DCT mode and intra flags), the DC values
// and the three planes' coefficient decisions, packed in the fixed chunk
// order of the frame type.
//
// A macroblock is 16x16 luma pixels: luma blocks b, b + 1, b + W8 and
// b + W8 + 1 (W8 luma blocks per row), with one U and one V block (4:2:0)
// or an upper and a lower U and V block (4:2:2). Other chroma layouts walk
// the chroma blocks as 4:2:0 does: their side information is not defined.
#ifndef CODEC_DCT_CHUNK_PACKER_H
#define CODEC_DCT_CHUNK_PACKER_H

#include <cstdint>

#include "codec/arith_coder.h"

struct _CodecInstanceStruct;
struct DCTBlockStruct;

// Chunk ids of the DCT data.
constexpr int kChunkPatterns = 2;
constexpr int kChunkIntraFlags = 3;
constexpr int kChunkLevels = 4;
constexpr int kChunkDC = 5;
constexpr int kChunkFlags = 58;
constexpr int kChunkCoefficientsV = 7;
constexpr int kChunkCoefficientsU = 8;
constexpr int kChunkCoefficientsY = 9;

// The largest chunk, size word included, the remote decoder accepts.
constexpr int kDCTChunkMaxBytes = 64000;

// Per-frame work streams for a picture of lumaPixels pixels: the DC and
// levels streams, and the patterns, intra-flags and flags streams (the AC
// decision buffers are kACDecisionBufferBytes each).
inline int DCTWideStreamBytes(int lumaPixels) { return 3 * lumaPixels + 5; }
inline int DCTNarrowStreamBytes(int lumaPixels) { return lumaPixels + 5; }

// Appends the low k bits (k <= 8) of value least significant bit first. A
// byte is cleared as the writer enters it, so stale buffer contents never
// reach the stream.
void PutStreamBits(CodecBitStream* stream, uint32_t value, int k);
// Bytes a bit stream holds: its byte position, plus 1 for a partial byte.
inline int StreamLength(const CodecBitStream* stream) {
  return stream->bytePos + (stream->bitPos != 0 ? 1 : 0);
}

// Fills the side-information streams of the frame (frameType 1: flags and
// levels; otherwise also patterns and the intra-flags coder run). The
// streams start cleared. intraFlagsEnd bounds the coder's output. Returns
// 0, or 1 when the intra-flag bytes would pass intraFlagsEnd.
int EncodeMBP(_CodecInstanceStruct* instance, DCTBlockStruct* records, CodecBitStream* levels,
              CodecBitStream* patterns, CodecBitStream* flags, CodecBitStream* intraFlags,
              const uint8_t* intraFlagsEnd);

// Store the chunks of an intra (4, 5, 58, 7, 8, 9) or predicted/refresh
// frame (2, 3, 4, 5, 58, 7, 8, 9) at dst; the planes' streams hold their
// coded AC decisions (Encode_AC), stored raw. Return the bytes written, or
// kCodecOverflow when a chunk is larger than kDCTChunkMaxBytes, does not
// fit a size word, or the total reaches kCodecOverflow.
int PackBitArrays_I(_CodecInstanceStruct* instance, uint8_t* dst, CodecBitStream* levels,
                    CodecBitStream* ignored, CodecBitStream* dc, CodecBitStream* y, CodecBitStream* u,
                    CodecBitStream* v, CodecBitStream* flags);
int PackBitArrays_P(_CodecInstanceStruct* instance, uint8_t* dst, CodecBitStream* levels,
                    CodecBitStream* patterns, CodecBitStream* dc, CodecBitStream* y,
                    CodecBitStream* u, CodecBitStream* v, CodecBitStream* intraFlags,
                    CodecBitStream* flags);

// Entropy-codes the instance's quantised frame (records, levelBlocks,
// coeffUseMap) at dst: chunk 1, then, unless no scan position is in use,
// the DCT chunks. a and b are the luma width and height that size the work
// streams. Returns the bytes written, or kCodecOverflow when the frame's
// DCT data overflowed or its work memory was not available (logged once
// per instance); the frame then goes out as a skip. dst needs room for
// kCodecOverflow + 65536 bytes.
int CodeBlocks(_CodecInstanceStruct* instance, DCTBlockStruct* records, int ignored, int a, int b,
               uint8_t* dst);

#endif  // CODEC_DCT_CHUNK_PACKER_H
