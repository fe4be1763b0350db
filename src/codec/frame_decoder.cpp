/*
 * Turns one length-prefixed frame into a picture in the instance's planes, or expands its
 * arithmetic-coded chunks into raw ones beforehand. Both paths start with ReadFrameHead, which
 * checks length, header and picture size. CodecDecompressFrame then decodes by frame type,
 * converts the picture through CodecVideoOut and rotates the references last, because the
 * converter reads the planes just written. Predecoding and decoding share acState and the
 * predecoded flag, so a predecoded frame should be decoded before the next one is predecoded.
 */
#include "codec/frame_decoder.h"

#include <cstring>

#include "base/little_endian.h"
#include "base/log.h"
#include "codec/chunk_coder.h"
#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/compress_loop.h"
#include "codec/entropy_kernels.h"
#include "codec/frame_coders.h"
#include "codec/frame_header.h"
#include "codec/stream_format.h"
#include "image/converters.h"

namespace {

// Chunks of the DCT data that follow chunk 1 in an I frame and in a P or R
// frame; a chunk 1 that announces no scan positions stands alone.
constexpr int kIntraDCTChunksAfterMap = 6;
constexpr int kInterDCTChunksAfterMap = 8;
constexpr int kMapChunk = 1;

// One link is enough: the first and the last slice of a chain have a neighbour on one side.
bool IsLinked(const _CodecInstanceStruct* inst) { return inst->prevSlice != nullptr || inst->nextSlice != nullptr; }

void ClearPersistentContexts(_CodecInstanceStruct* inst) {
  if (inst->acPersistent == 1) std::memset(inst->acState, 0, kACPersistentBytes);
}

// Reads and checks the length field and header. Returns the frame's total
// bytes, or 0.
int ReadFrameHead(const _CodecInstanceStruct* inst, const uint8_t* frame, int available, int* type, int* flag) {
  if (frame == nullptr || available < kFrameChunksOffset) {
    PrintLogEcho("Decoder: frame of %d bytes is too short\n", available);
    return 0;
  }
  // Read as unsigned and widened, so a field of 0xFFFFFFFF becomes 4294967295 and fails the range
  // test below instead of passing as -1.
  const int64_t length = static_cast<uint32_t>(GetLE_INT(frame));
  // The field counts the bytes after itself: with 100 bytes available and a 4-byte field, 96 is
  // the largest length accepted. A shorter frame passes too, so other data may follow it.
  if (length < kFrameHeaderBytes || length > available - kFrameLengthBytes) {
    PrintLogEcho("Decoder: frame length %lld does not match the %d bytes given\n", static_cast<long long>(length),
                 available);
    return 0;
  }
  int width = 0;
  int height = 0;
  if (CodecReadHeader(frame + kFrameLengthBytes, type, &width, &height, flag) == 0) {
    PrintLogEcho("Decoder: bad frame header\n");
    return 0;
  }
  if (width != inst->width || height != inst->height) {
    PrintLogEcho("Decoder: frame of %dx%d refused by a %dx%d decoder\n", width, height, inst->width, inst->height);
    return 0;
  }
  return static_cast<int>(length) + kFrameLengthBytes;
}

}  // namespace

int Codec_GetCompressedSize(const uint8_t* frame) { return GetLE_INT(frame); }

// Clears a pending output once: after the flag becomes 1, further calls skip the wait.
void CodecVideoOutWaitComplete(_CodecInstanceStruct* inst) {
  if (inst->videoOutDone == 0) HT_WaitComplete();
  inst->videoOutDone = 1;
}

_CodecInstanceStruct* CodecSwapFramesDecoder(_CodecInstanceStruct* inst) {
  CodecRotateReferences(inst);
  return inst;
}

int CodecVideoOut(const CodecVideoOutRequest& request) {
  _CodecInstanceStruct* inst = request.instance;
  // A skip frame reconstructs nothing new, so the picture shown is the reference again.
  const bool skip = inst->frameType == kFrameSkip;
  uint8_t* y = skip ? inst->refY : inst->reconY;
  uint8_t* u = skip ? inst->refU : inst->reconU;
  uint8_t* v = skip ? inst->refV : inst->reconV;
  const int w = inst->width;
  const int h = inst->height;
  const uintptr_t* p = request.values;
  auto* dst = reinterpret_cast<uint8_t*>(p[0]);
  // For planar output these two words are plane pointers, and the narrowed dw and dh are not used
  // in that case.
  const int dw = static_cast<int>(p[1]);
  const int dh = static_cast<int>(p[2]);
  const bool is420 = inst->colorFormat == 0;
  const bool is422 = inst->colorFormat == 1;
  if (!is420 && !is422) return 1;
  switch (request.format) {
    case kVideoOutPlanar:
      YUV420To420(y, u, v, dst, reinterpret_cast<uint8_t*>(p[1]), reinterpret_cast<uint8_t*>(p[2]), w, h, w,
                  static_cast<int>(p[3]), static_cast<int>(p[4]));
      break;
    case kVideoOutYUY2:
      (is420 ? YUV420ToYUY2 : YUV422ToYUY2)(y, u, v, dst, w, h, dw, dh, w);
      break;
    case kVideoOutBMP24:
      (is420 ? YUV420ToBMP24 : YUV422ToBMP24)(y, u, v, dst, w, h, dw, dh, w);
      break;
    case kVideoOutRGB32:
      // A 4:2:2 instance gets no output here, yet the result is still 1.
      if (is420) YUV420ToRGB32(y, u, v, dst, w, h, dw, dh, w);
      break;
    case kVideoOutYUY2Quasi:
      (is420 ? YUV420ToYUY2_Quasi : YUV422ToYUY2)(y, u, v, dst, w, h, dw, dh, w);
      break;
    case kVideoOutUYVY:
      (is420 ? YUV420ToUYVY : YUV422ToUYVY)(y, u, v, dst, w, h, dw, dh, w);
      break;
    // kVideoOutNone and unknown formats end here with nothing written.
    default:
      break;
  }
  return 1;
}

int CodecDecompressFrame(_CodecInstanceStruct* inst, const uint8_t* frame, int available, const uintptr_t values[5]) {
  CodecVideoOutWaitComplete(inst);
  // Set before the frame is checked, so a refused frame changes these two fields as well.
  inst->headerFlag = 1;
  inst->decoderFirst = 0;
  int type = 0;
  int flag = 0;
  const int total = ReadFrameHead(inst, frame, available, &type, &flag);
  if (total == 0) return 0;
  inst->frameType = type;
  inst->headerFlag = flag;
  const uint8_t* data = frame + kFrameChunksOffset;
  // Bounded by the frame's own length, not by available, so chunk readers stop before any data
  // that follows the frame.
  const uint8_t* end = frame + total;
  // Starts as success because a skip frame has no case below and nothing to decode.
  int decoded = 1;
  switch (type) {
    case kFrameRefresh:
    case kFrameP:
      inst->recycleIntraBlock = type == kFrameRefresh ? 1 : 0;
      decoded = Decompress_PFrame(inst, data, end, inst->refY, inst->refU, inst->refV, inst->reconY, inst->reconU,
                                  inst->reconV);
      break;
    case kFrameI:
      inst->recycleIntraBlock = 0;
      if (inst->predecoded == 0) ClearPersistentContexts(inst);
      decoded = Decompress_IFrame(inst, 0, data, end, inst->reconY, inst->reconU, inst->reconV);
      // Runs after a failed decode too, so the next frame starts from zeroed contexts either way.
      ClearPersistentContexts(inst);
      break;
    default:
      break;
  }
  if (decoded == 0) {
    PrintLogEcho("Decoder: frame %.0f (type %d) did not decode, references kept\n", inst->frameCount, type);
    inst->predecoded = 0;
    GarbidgeCollector(inst->arena);
    return 0;
  }
  CodecVideoOutRequest request;
  request.instance = inst;
  // With null values the five words stay 0, which leaves no destination for any format but
  // kVideoOutNone.
  if (values != nullptr) std::memcpy(request.values, values, sizeof request.values);
  request.format = inst->videoOutFormat;
  CodecVideoOut(request);
  if (type != kFrameSkip && !IsLinked(inst)) CodecSwapFramesDecoder(inst);
  inst->predecoded = 0;
  GarbidgeCollector(inst->arena);
  inst->frameCount += 1;
  return total;
}

uint8_t* Codec_PredecodeFrameMem(_CodecInstanceStruct* inst, const uint8_t* source, int available,
                                 uint8_t* destination, int capacity) {
  int type = 0;
  int flag = 0;
  const int total = ReadFrameHead(inst, source, available, &type, &flag);
  if (total == 0 || capacity < kFrameChunksOffset) return nullptr;
  // Expanding chunks can advance the persistent contexts, so frames have to be predecoded in
  // stream order.
  if (type == kFrameI) ClearPersistentContexts(inst);
  std::memcpy(destination, source, kFrameChunksOffset);
  // A frame whose length field holds 15 is not walked: the destination
  // keeps the length field and the header alone, as they came.
  constexpr int kUnwalkedFrameLength = 15;
  if (GetLE_INT(source) == kUnwalkedFrameLength) return destination;
  const uint8_t* order = nullptr;
  const int orderLength = CodecChunkOrder(type, &order);
  const uint8_t* pos = source + kFrameChunksOffset;
  const uint8_t* end = source + total;
  int out = kFrameChunksOffset;
  // Running out of bytes for another chunk word ends the walk without an error.
  for (int k = 1; k < orderLength && end - pos >= DataStreamChunk::kBytes; ++k) {
    const int id = order[k];
    const DataStreamChunk word = DataStreamChunk::Read(pos);
    const int length = word.Length();
    if (capacity - out < DataStreamChunk::kBytes + length) return nullptr;
    uint8_t* payload = destination + out + DataStreamChunk::kBytes;
    if (word.raw) {
      if (length > end - pos - DataStreamChunk::kBytes) return nullptr;
      std::memcpy(payload, pos + DataStreamChunk::kBytes, static_cast<size_t>(length));
      pos += DataStreamChunk::kBytes + length;
    } else {
      // ArithmDecode is given no output limit, so a full kACScratchBytes must be free even for a
      // short chunk.
      if (capacity - out - DataStreamChunk::kBytes < kACScratchBytes) return nullptr;
      // The count returned includes the chunk word, since decoding starts at pos.
      const int consumed = ArithmDecode(pos, end, payload, inst->acState->stores[id], inst->acPersistent);
      if (consumed <= 0) return nullptr;
      pos += consumed;
    }
    DataStreamChunk::Raw(length).Write(destination + out);
    out += DataStreamChunk::kBytes + length;
    // A map that announces no scan positions is the frame's only DCT chunk.
    if (id == kMapChunk && length > 0 && payload[0] == 0) {
      k += type == kFrameI ? kIntraDCTChunksAfterMap : kInterDCTChunksAfterMap;
    }
  }
  // The early return for an unwalked frame leaves this flag as it was.
  inst->predecoded = 1;
  if (type == kFrameI) ClearPersistentContexts(inst);
  // Replaces the length copied from source, because expansion changed the frame's size.
  StoreSize(destination, out - kFrameLengthBytes);
  return destination;
}

// The result points into the instance, so the next call overwrites it.
uint8_t* Codec_PredecodeFrame(_CodecInstanceStruct* inst, const uint8_t* source, int available) {
  return Codec_PredecodeFrameMem(inst, source, available, inst->decodeScratch, kDecodeScratchBytes);
}
