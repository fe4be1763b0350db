// Decodes a file of the encode tool (zun_file.h) back into raw planar video.
//
//   zun_decode input.zun output.yuv
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/dispatch.h"
#include "codec/frame_decoder.h"
#include "codec/stream_format.h"
#include "zun_file.h"

// Returns 2 for a wrong argument count, 1 when a step fails, and 0 only if the frames decoded,
// their count matched the head and the output closed without error.
int main(int argc, char** argv) {
  CodecInitCPUDependentPointers();  // the kernel families, first thing
  if (argc != 3) {
    std::fprintf(stderr, "usage: zun_decode input.zun output.yuv\n");
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "zun_decode: cannot open %s\n", argv[1]);
    return 1;
  }
  uint8_t headBytes[ZunFileHead::kBytes];
  ZunFileHead head;
  std::string why;
  if (std::fread(headBytes, 1, sizeof headBytes, in) != sizeof headBytes) {
    std::fprintf(stderr, "zun_decode: %s is shorter than its file head\n", argv[1]);
    return 1;
  }
  if (!head.Read(headBytes, &why)) {
    std::fprintf(stderr, "zun_decode: %s: %s\n", argv[1], why.c_str());
    return 1;
  }
  // The head's size and chroma layout decide how much memory is mapped, so the head must pass its
  // checks first. A failed mapping leaves inst null, which the next test catches.
  CodecMemoryArena* arena = CodecMapArena(CodecGetDecompressorMemory(head.width, head.height, head.colorFormat));
  _CodecInstanceStruct* inst = arena != nullptr ? CodecCreateInstance(arena, head.colorFormat) : nullptr;
  if (inst == nullptr || CodecInitDecompressor(inst, head.width, head.height) != 1) {
    std::fprintf(stderr, "zun_decode: the codec cannot decode %dx%d pictures\n", head.width, head.height);
    return 1;
  }
  inst->videoOutFormat = kVideoOutNone;
  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "zun_decode: cannot create %s\n", argv[2]);
    return 1;
  }
  const int luma = head.width * head.height;
  // Bytes of one chroma plane: 640x480 in 4:2:0 gives (460800 - 307200) / 2 = 76800, in 4:2:2
  // 153600.
  const int chroma = (PictureBytes(head.width, head.height, head.colorFormat) - luma) / 2;
  std::vector<uint8_t> frame;
  ZunSummary summary;
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    uint8_t lengthBytes[kFrameLengthBytes];
    const size_t got = std::fread(lengthBytes, 1, sizeof lengthBytes, in);
    // Nothing read at a frame boundary is the normal end; one to three bytes mean a cut length
    // field and fail below.
    if (got == 0) break;
    // Going through uint32_t keeps a length with its top bit set positive: FF FF FF FF becomes
    // 4294967295 and fails the 16777216 limit instead of passing as -1.
    const int64_t length = static_cast<uint32_t>(GetLE_INT(lengthBytes));
    if (got != sizeof lengthBytes || length > (1 << 24)) {
      std::fprintf(stderr, "zun_decode: file truncated or damaged at frame %d\n", summary.frames);
      status = 1;
      break;
    }
    // The decoder takes the frame with its length field in front, so the four bytes already read
    // are put back: a length of 1000 makes a 1004-byte buffer.
    frame.resize(static_cast<size_t>(length) + kFrameLengthBytes);
    std::copy(lengthBytes, lengthBytes + kFrameLengthBytes, frame.begin());
    if (std::fread(frame.data() + kFrameLengthBytes, 1, static_cast<size_t>(length), in) !=
        static_cast<size_t>(length)) {
      std::fprintf(stderr, "zun_decode: file truncated inside frame %d\n", summary.frames);
      status = 1;
      break;
    }
    if (CodecDecompressFrame(inst, frame.data(), static_cast<int>(frame.size()), nullptr) == 0) {
      std::fprintf(stderr, "zun_decode: frame %d does not decode\n", summary.frames);
      status = 1;
      break;
    }
    // After the rotation (none after a skip frame) reference 1 holds the
    // picture.
    if (std::fwrite(inst->refY, 1, static_cast<size_t>(luma), out) != static_cast<size_t>(luma) ||
        std::fwrite(inst->refU, 1, static_cast<size_t>(chroma), out) != static_cast<size_t>(chroma) ||
        std::fwrite(inst->refV, 1, static_cast<size_t>(chroma), out) != static_cast<size_t>(chroma)) {
      std::fprintf(stderr, "zun_decode: writing %s failed at frame %d\n", argv[2], summary.frames);
      status = 1;
      break;
    }
    ++summary.byType[inst->frameType];
    summary.bytes += static_cast<long long>(frame.size());
    ++summary.frames;
  }
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A file cut exactly between two frames ends the loop normally, so only this count reveals it.
  // The encoder first writes a head with 0 frames and fills in the count at the end, so an
  // interrupted encode is noticed here too.
  if (status == 0 && summary.frames != head.frames) {
    std::fprintf(stderr, "zun_decode: the file head announces %d frames, %d were found\n", head.frames,
                 summary.frames);
    status = 1;
  }
  // A disk that fills up may report it only when the file is closed.
  if (std::fclose(out) != 0 && status == 0) {
    std::fprintf(stderr, "zun_decode: writing %s failed\n", argv[2]);
    status = 1;
  }
  std::fclose(in);
  // Printed after a failure as well; the totals then cover the frames written before it.
  summary.Print("decoded", head.fps);
  CodecUnmapArena(arena);
  return status;
}
