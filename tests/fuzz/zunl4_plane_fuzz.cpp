// Fuzz target over the ZUNL4 plane decoder. Byte 0 picks the plane's size
// (bits 0-1: the luma or a chroma plane of a 176x144 picture, or a small
// 24x40 plane); the rest is one plane's stream, copied to an exact-size
// buffer so that any read past it trips the address sanitizer. The plane
// and the block records are exactly sized too; the decoder must fail or
// decode, never read or write outside.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/dct_block.h"
#include "codec/zunl4_plane_coder.h"

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 144;

_CodecInstanceStruct* Decoder() {
  static _CodecInstanceStruct* decoder = nullptr;
  if (decoder == nullptr) {
    CodecMemoryArena* arena = CodecMapArena(CodecGetDecompressorMemory(kWidth, kHeight, 1));
    decoder = CodecCreateInstance(arena, 1);
    if (decoder == nullptr || CodecInitDecompressor(decoder, kWidth, kHeight) != 1) std::abort();
  }
  return decoder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 18)) return 0;
  static const int sizes[4][2] = {{kWidth, kHeight}, {kWidth / 2, kHeight / 2}, {kWidth / 2, kHeight}, {24, 40}};
  const int width = sizes[data[0] & 3][0];
  const int height = sizes[data[0] & 3][1];
  const std::vector<uint8_t> stream(data + 1, data + size);
  std::vector<uint8_t> plane(static_cast<size_t>(width) * height, 128);
  std::vector<uint8_t> records(static_cast<size_t>(width / 8) * (height / 8) * sizeof(DCTBlockStruct), 0);
  const int n = static_cast<int>(stream.size());
  const int used = DecodeResidual_ZUNL4_Z(Decoder(), plane.data(), stream.data(), stream.data() + n, width, height,
                                          records.data());
  if (used < 0 || used > n) std::abort();
  return 0;
}
