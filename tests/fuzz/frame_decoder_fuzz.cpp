// Fuzz target over the frame decoding road. Byte 0 picks the decoder (bit 0:
// 4:2:2 instead of 4:2:0; both 96x64, kept from input to input so that
// predicted frames meet real references); the rest is one CompressedFrame,
// copied to an exact-size buffer so that any read past it trips the address
// sanitizer. The frame is decoded, then predecoded and decoded again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/frame_decoder.h"

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;

_CodecInstanceStruct* Decoder(int colorFormat) {
  static _CodecInstanceStruct* decoders[2] = {};
  if (decoders[colorFormat] == nullptr) {
    CodecMemoryArena* arena = CodecMapArena(CodecGetDecompressorMemory(kWidth, kHeight, colorFormat));
    _CodecInstanceStruct* inst = CodecCreateInstance(arena, colorFormat);
    if (inst == nullptr || CodecInitDecompressor(inst, kWidth, kHeight) != 1) std::abort();
    inst->videoOutFormat = kVideoOutNone;
    decoders[colorFormat] = inst;
  }
  return decoders[colorFormat];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  _CodecInstanceStruct* inst = Decoder(data[0] & 1);
  const std::vector<uint8_t> frame(data + 1, data + size);
  const int n = static_cast<int>(frame.size());
  const int used = CodecDecompressFrame(inst, frame.data(), n, nullptr);
  if (used < 0 || used > n) std::abort();
  const uint8_t* raw = Codec_PredecodeFrame(inst, frame.data(), n);
  if (raw != nullptr) {
    const int length = Codec_GetCompressedSize(raw) + 4;
    if (length < 7 || length > kDecodeScratchBytes) std::abort();
    const std::vector<uint8_t> copy(raw, raw + length);
    CodecDecompressFrame(inst, copy.data(), length, nullptr);
  }
  return 0;
}
