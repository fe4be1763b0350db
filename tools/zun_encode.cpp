// Codes raw planar video (4:2:0 or 4:2:2) with the codec and writes the
// coded frames in the tools' file format (zun_file.h).
//
//   zun_encode -s WxH [-r fps] [-b kbit/s] [-B buffer seconds] [-c 420|422]
//              [-m iframes|refresh] [-g distance] [-e effort] [-f] [-D] [-p]
//              [-n frames] input.yuv output.zun
//
// The instance is set up as the live encoder sets it before every frame:
// the rate buffer's quantiser and drop rules on, the search effort (-e, the
// interlaced-search setting: 1 full search with field vectors, 0 reduced,
// -1 minimal; default 1) with the field search on and the fast search
// forced at an effort of 0 or less (-f asks for it at effort 1 as well). -D
// switches the drop rules off. -p turns the noise pre-filter on (as the
// setting "codecEnableOdctF" does for a frame coded by one instance).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/dispatch.h"
#include "codec/compress_loop.h"
#include "zun_file.h"

namespace {

int Usage(const char* why) {
  std::fprintf(stderr,
               "zun_encode: %s\nusage: zun_encode -s WxH [-r fps] [-b kbit/s] [-B buffer seconds] [-c 420|422] "
               "[-m iframes|refresh] "
               "[-g I-frame distance or refresh period] [-e search effort -1..1] [-f fast search] "
               "[-D no drop rules] [-p noise pre-filter] [-n frames] input.yuv output.zun\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  CodecInitCPUDependentPointers();  // the kernel families, first thing
  int width = 0, height = 0, fps = 25, bitrate = 2000, colorFormat = 0, distance = 0, limit = -1;
  double bufferSeconds = -1;  // the codec's own default unless given
  int effort = 1, fastSearch = 0, dropRules = 1;
  bool refresh = false;
  bool prefilter = false;
  int opt;
  while ((opt = getopt(argc, argv, "s:r:b:B:c:m:g:e:fDn:p")) != -1) {
    switch (opt) {
      case 's':
        if (std::sscanf(optarg, "%dx%d", &width, &height) != 2) return Usage("size must be WxH");
        break;
      case 'r': fps = std::atoi(optarg); break;
      case 'b': bitrate = std::atoi(optarg); break;
      case 'B': bufferSeconds = std::atof(optarg); break;
      case 'c':
        if (std::strcmp(optarg, "420") == 0) {
          colorFormat = 0;
        } else if (std::strcmp(optarg, "422") == 0) {
          colorFormat = 1;
        } else {
          return Usage("chroma layout must be 420 or 422");
        }
        break;
      case 'm':
        if (std::strcmp(optarg, "refresh") == 0) {
          refresh = true;
        } else if (std::strcmp(optarg, "iframes") != 0) {
          return Usage("mode must be iframes or refresh");
        }
        break;
      case 'g': distance = std::atoi(optarg); break;
      case 'e': effort = std::atoi(optarg); break;
      case 'f': fastSearch = 1; break;
      case 'D': dropRules = 0; break;
      case 'n': limit = std::atoi(optarg); break;
      case 'p': prefilter = true; break;
      default: return Usage("unknown option");
    }
  }
  if (argc - optind != 2) return Usage("give an input and an output file");
  if (fps < 1 || fps > 255) return Usage("frame rate must be 1..255");
  if (bitrate < 1 || bitrate > 65535) return Usage("bitrate must be 1..65535 kbit/s");
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return Usage("bad picture size");
  if (effort < -1 || effort > 1) return Usage("search effort must be -1, 0 or 1");
  if (bufferSeconds != -1 && !(bufferSeconds > 0 && bufferSeconds <= 20)) return Usage("buffer must be 0..20 seconds");

  CodecMemoryArena* arena = CodecMapArena(CodecGetCompressorMemory(width, height, colorFormat));
  _CodecInstanceStruct* inst = arena != nullptr ? CodecCreateInstance(arena, colorFormat) : nullptr;
  if (inst == nullptr || CodecInitCompressor(inst, width, height) != 1) {
    std::fprintf(stderr, "zun_encode: the codec cannot code %dx%d pictures (sizes are multiples of 16 in its table)\n",
                 width, height);
    return 1;
  }
  inst->bitrate = bitrate;
  CodecSetFPS(inst, fps);
  if (bufferSeconds > 0) inst->bufferSizeSeconds = static_cast<float>(bufferSeconds);
  inst->qualityMinI = 40;
  inst->qualityMinP = 300;
  inst->framesSinceI = 10000000;
  inst->enableDropRules = dropRules;
  CodecSetSearch(inst, effort, fastSearch, height);
  if (prefilter) inst->filterFlags |= 0x80;  // the noise pre-filter's flag
  if (refresh) {
    inst->recycleIntraBlock = 1;
    inst->maxIFrameDistance = distance > 0 ? distance : 2 * fps;
  } else if (distance > 0) {
    inst->maxIFrameDistance = distance;
  }

  FILE* in = std::fopen(argv[optind], "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "zun_encode: cannot open %s\n", argv[optind]);
    return 1;
  }
  // Unbuffered: each plane is one read straight into the encoder's plane.
  // Buffered, a chroma plane that is not a whole number of buffers long
  // left its tail and the next plane's head to a buffer read and a copy.
  std::setvbuf(in, nullptr, _IONBF, 0);
  FILE* out = std::fopen(argv[optind + 1], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "zun_encode: cannot create %s\n", argv[optind + 1]);
    return 1;
  }
  ZunFileHead head;
  head.width = width;
  head.height = height;
  head.colorFormat = colorFormat;
  head.fps = fps;
  head.bitrate = bitrate;
  uint8_t headBytes[ZunFileHead::kBytes];
  head.Write(headBytes);
  // Every write is checked: a file cut short by a full disk must not be
  // reported as coded.
  bool written = std::fwrite(headBytes, 1, sizeof headBytes, out) == sizeof headBytes;

  const int luma = width * height;
  const int chroma = (PictureBytes(width, height, colorFormat) - luma) / 2;
  const size_t pictureBytes = static_cast<size_t>(PictureBytes(width, height, colorFormat));
  ZunSummary summary;
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  while (limit < 0 || summary.frames < limit) {
    // Read straight into the encoder's source planes: no whole-picture copy.
    size_t got = std::fread(inst->srcY, 1, static_cast<size_t>(luma), in);
    if (got == 0) {
      if (std::ferror(in)) {
        std::fprintf(stderr, "zun_encode: reading %s failed at frame %d\n", argv[optind], summary.frames);
        status = 1;
      }
      break;
    }
    if (got == static_cast<size_t>(luma)) got += std::fread(inst->srcU, 1, static_cast<size_t>(chroma), in);
    if (got == static_cast<size_t>(luma + chroma)) got += std::fread(inst->srcV, 1, static_cast<size_t>(chroma), in);
    if (got != pictureBytes) {
      std::fprintf(stderr, "zun_encode: input ends inside frame %d (%zu of %zu bytes); is the size right?\n",
                   summary.frames, got, pictureBytes);
      status = 1;
      break;
    }
    if (CodecCompress(inst, 1) != 1) {
      std::fprintf(stderr, "zun_encode: frame %d could not be coded\n", summary.frames);
      status = 1;
      break;
    }
    const size_t frameBytes = static_cast<size_t>(inst->lastFrameBytes);
    if (std::fwrite(inst->outBuffer, 1, frameBytes, out) != frameBytes) {
      written = false;
      break;
    }
    ++summary.byType[inst->frameType];
    summary.bytes += inst->lastFrameBytes;
    ++summary.frames;
  }
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  head.frames = summary.frames;
  head.Write(headBytes);
  written = written && std::fseek(out, 0, SEEK_SET) == 0 &&
            std::fwrite(headBytes, 1, sizeof headBytes, out) == sizeof headBytes;
  written = std::fclose(out) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "zun_encode: writing %s failed\n", argv[optind + 1]);
    status = 1;
  }
  std::fclose(in);
  summary.Print("encoded", fps);
  CodecUnmapArena(arena);
  return status;
}
