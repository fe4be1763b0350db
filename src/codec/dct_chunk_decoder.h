// The reading side of the DCT data of a frame: chunk 1, the macroblock side
// information, the DC values and the coefficient decisions of the three
// planes, read back with the contexts the writer used, and the picture
// rebuilt with the encoder's own reconstruction walk and in-loop filters, so
// a decoded frame equals the encoder's reference bit for bit.
//
// Every count and length comes from the stream and is bounded before use: a
// chunk that runs past the frame's end, more than 64 scan positions, a DC
// or magnitude longer than the writer can produce, or a decision stream that
// runs dry fails the frame (result 0, logged).
#ifndef CODEC_DCT_CHUNK_DECODER_H
#define CODEC_DCT_CHUNK_DECODER_H

#include <cstdint>

#include "codec/arith_coder.h"

struct _CodecInstanceStruct;
struct DCTBlockStruct;

// Longest unary length of a DC value: the writer codes |v| + 1 below 8192.
constexpr int kDecodeDCMaxBits = 12;
// Longest unary length of a coefficient magnitude (a 15-bit level).
constexpr int kDecodeMagnitudeMaxBits = 15;

// Decodes one DC value against prediction from the DC decoder; selector 1
// for intra blocks. Returns false (value untouched) when the unary length
// passes kDecodeDCMaxBits.
bool AC3_DecodeDC(int prediction, ACBitCoder* decoder, int selector, int* value);

// Decodes the AC levels of one block into block (64 values, scan order,
// signed) at positions 1..n-1 with the context offset a and the chunk-1
// mask (scan order: 0 never coded, 1 magnitude 1, other any magnitude).
// Returns the count (one more than the last position decoded, or where the
// block ended), or 0 for a magnitude longer than the writer can produce.
// n must be at most 64.
int C_Decode_AC3(int a, int n, int16_t* block, ACBitCoder* decoder, const uint16_t* mask);

// Reads the DCT data at data (chunk 1 first; nothing at or past end is
// read) and rebuilds the frame into the planes Y, U, V (with their three
// mirrored lines). blockCount records are set up. Returns the bytes of the
// chunks, or 0 for malformed data or missing arena memory.
int DCTDecompressLoop(_CodecInstanceStruct* instance, DCTBlockStruct* records, int blockCount, int width,
                      int height, const uint8_t* data, const uint8_t* end, uint8_t* y, uint8_t* u, uint8_t* v);

// The residual of a decoded frame into the planes (which hold the
// prediction of a P frame): in pseudo-vector mode the three ZUNL4 planes;
// otherwise the DCT data for 4:2:0 and 4:2:2 instances, then each block's
// level into blockFlags. Returns the bytes read, 0 for a malformed frame or
// a chroma layout the DCT road does not define.
int DecodeResidual(_CodecInstanceStruct* instance, uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* data,
                   const uint8_t* end);

#endif  // CODEC_DCT_CHUNK_DECODER_H
