// The decoding road: a CompressedFrame back into an instance's planes,
// references rotated exactly as the compressor rotates them, the picture
// handed to an output converter. Also the predecoder, which turns a frame
// whose chunks are arithmetic-coded into the same frame with every chunk
// stored raw.
//
// A decoding instance's size is fixed at its set-up: a frame whose header
// names another size is refused (result 0, instance unchanged apart from
// the output flags).
#ifndef CODEC_FRAME_DECODER_H
#define CODEC_FRAME_DECODER_H

#include <cstdint>

struct _CodecInstanceStruct;

// Output formats of CodecVideoOut.
enum CodecVideoOutFormat {
  kVideoOutPlanar = 0,  // YUV420To420 into three destination planes
  kVideoOutNone = 1,
  kVideoOutYUY2 = 2,
  kVideoOutBMP24 = 3,
  kVideoOutRGB32 = 4,  // 4:2:0 only
  kVideoOutYUY2Quasi = 5,
  kVideoOutUYVY = 6,
};

// The output request: the instance, five caller values passed through to
// the converter, and the format. Planar copy: values 0..2 the destination
// Y, U, V planes, 3 and 4 the destination rows and width. Packed formats:
// value 0 the destination, 1 and 2 the destination width and height.
struct CodecVideoOutRequest {
  _CodecInstanceStruct* instance = nullptr;
  uintptr_t values[5] = {};
  int format = kVideoOutNone;
};

// Decodes the frame at frame (its length field first); available is the
// number of bytes readable there. Converts the picture through
// CodecVideoOut with the values and the instance's videoOutFormat and
// rotates the references (not after a skip frame, nor for a sliced
// instance). Returns the frame's bytes (length field included), or 0 for a
// frame that is truncated, has a bad header, names another picture size, or
// does not decode; the references then stay as they were.
int CodecDecompressFrame(_CodecInstanceStruct* instance, const uint8_t* frame, int available,
                         const uintptr_t values[5]);
// Converts the decoded picture (reconstruction, or reference 1 after a skip
// frame) with the request's format; returns 1.
int CodecVideoOut(const CodecVideoOutRequest& request);
void CodecVideoOutWaitComplete(_CodecInstanceStruct* instance);
// The decoder's reference rotation after a coded frame; returns the instance.
_CodecInstanceStruct* CodecSwapFramesDecoder(_CodecInstanceStruct* instance);
// The frame's 32-bit length field.
int Codec_GetCompressedSize(const uint8_t* frame);

// Writes the frame at source (available bytes readable) into destination
// (capacity bytes) with every coded chunk expanded and stored raw; sets
// predecoded. Returns destination, or null for a bad or truncated frame or
// one that does not fit.
uint8_t* Codec_PredecodeFrameMem(_CodecInstanceStruct* instance, const uint8_t* source, int available,
                                 uint8_t* destination, int capacity);
// The same into the instance's decodeScratch.
uint8_t* Codec_PredecodeFrame(_CodecInstanceStruct* instance, const uint8_t* source, int available);

#endif  // CODEC_FRAME_DECODER_H
