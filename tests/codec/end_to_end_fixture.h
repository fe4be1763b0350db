// Sequences and the encode-decode loop of the end-to-end tests: an encoder
// and a decoder instance of the same size, each frame coded, checked for its
// header and chunk order, packetised and reassembled, decoded, and the
// decoder's reference compared with the encoder's reconstruction.
#ifndef TESTS_CODEC_END_TO_END_FIXTURE_H
#define TESTS_CODEC_END_TO_END_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/arena_instance.h"
#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/compress_loop.h"
#include "codec/frame_decoder.h"
#include "codec/packetizer.h"
#include "codec/stream_format.h"

// Planar frames of one size and chroma layout (0: 4:2:0, 1: 4:2:2).
struct Sequence {
  int width = 0;
  int height = 0;
  int colorFormat = 0;
  std::vector<std::vector<uint8_t>> frames;
  int LumaBytes() const { return width * height; }
  int ChromaBytes() const { return colorFormat == 1 ? width * height / 2 : width * height / 4; }
  int FrameBytes() const { return LumaBytes() + 2 * ChromaBytes(); }
};

// A natural-looking source: a smooth textured picture (blobs, gradients
// and fine grain) under a slow pan and zoom. With `interlaced` the pan is
// fast and each frame is two fields half a frame apart (even lines first),
// as an interlaced camera sees it: the fields of a moving edge comb.
inline Sequence PanSequence(int width, int height, int colorFormat, int count, bool interlaced = false) {
  Sequence s{width, height, colorFormat, {}};
  auto picture = [](double x, double y) {
    double v = 110 + 50 * std::sin(x * 0.021) * std::cos(y * 0.017) + 30 * std::sin((x + 2 * y) * 0.055) +
               12 * std::sin(x * 0.31 + std::sin(y * 0.23) * 3) + 6 * std::cos(x * y * 0.0007);
    return v < 0 ? 0 : v > 255 ? 255 : v;
  };
  for (int f = 0; f < count; ++f) {
    std::vector<uint8_t> frame(static_cast<size_t>(s.FrameBytes()));
    const double zoom = 1.0 + 0.002 * f;
    const double speed = interlaced ? 9.0 : 1.0;
    const double dx = 0.7 * speed * f;
    const double dy = 0.35 * f;
    for (int y = 0; y < height; ++y) {
      const double fieldShift = interlaced && (y & 1) != 0 ? 0.35 * speed : 0.0;  // the later field
      for (int x = 0; x < width; ++x) {
        frame[static_cast<size_t>(y) * width + x] =
            static_cast<uint8_t>(picture((x - width / 2) / zoom + dx + fieldShift, (y - height / 2) / zoom + dy));
      }
    }
    const int cw = width / 2;
    const int ch = colorFormat == 1 ? height : height / 2;
    const int sy = colorFormat == 1 ? 1 : 2;
    uint8_t* u = frame.data() + s.LumaBytes();
    uint8_t* v = u + s.ChromaBytes();
    for (int y = 0; y < ch; ++y) {
      for (int x = 0; x < cw; ++x) {
        const double px = (2 * x - width / 2) / zoom + dx;
        const double py = (sy * y - height / 2) / zoom + dy;
        u[y * cw + x] = static_cast<uint8_t>(128 + 40 * std::sin(px * 0.013 + py * 0.008));
        v[y * cw + x] = static_cast<uint8_t>(128 + 35 * std::cos(py * 0.011 - px * 0.004));
      }
    }
    s.frames.push_back(std::move(frame));
  }
  return s;
}

// The sequence with seeded Gaussian noise of the given deviation on every
// sample, different in every frame (camera noise).
inline Sequence WithNoise(Sequence s, double deviation, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, deviation);
  for (auto& frame : s.frames) {
    for (auto& v : frame) v = static_cast<uint8_t>(std::clamp(std::lround(v + noise(rng)), 0L, 255L));
  }
  return s;
}

// Frames of an ffmpeg lavfi source (for example "testsrc2"), or none when
// ffmpeg fails.
inline Sequence FfmpegSequence(const std::string& source, int width, int height, int colorFormat, int count) {
  Sequence s{width, height, colorFormat, {}};
  const std::string command = "ffmpeg -v error -f lavfi -i " + source + "=size=" + std::to_string(width) + "x" +
                              std::to_string(height) + ":rate=25 -frames:v " + std::to_string(count) +
                              " -pix_fmt " + (colorFormat == 1 ? "yuv422p" : "yuv420p") + " -f rawvideo -";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return s;
  for (int f = 0; f < count; ++f) {
    std::vector<uint8_t> frame(static_cast<size_t>(s.FrameBytes()));
    if (std::fread(frame.data(), 1, frame.size(), pipe) != frame.size()) break;
    s.frames.push_back(std::move(frame));
  }
  pclose(pipe);
  return s;
}

// A decoding instance in an arena of its own.
class DecoderInstance {
 public:
  DecoderInstance(int width, int height, int colorFormat)
      : arena_(CodecMapArena(CodecGetDecompressorMemory(width, height, colorFormat))) {
    inst_ = CodecCreateInstance(arena_, colorFormat);
    if (inst_ != nullptr && CodecInitDecompressor(inst_, width, height) != 1) inst_ = nullptr;
    if (inst_ != nullptr) inst_->videoOutFormat = kVideoOutNone;
  }
  ~DecoderInstance() { CodecUnmapArena(arena_); }
  DecoderInstance(const DecoderInstance&) = delete;
  DecoderInstance& operator=(const DecoderInstance&) = delete;
  _CodecInstanceStruct* get() const { return inst_; }

 private:
  CodecMemoryArena* arena_;
  _CodecInstanceStruct* inst_ = nullptr;
};

// Settings of one run. The search is set as the pipeline sets it before
// every frame (CodecSetSearch).
struct RunSettings {
  int bitrate = 2000;
  bool refresh = false;
  int refreshPeriod = 25;
  int iFrameDistance = 0;  // 0: only the first frame is an I frame
  bool prefilter = false;  // the noise pre-filter (filter flag 0x80)
  int searchEffort = 1;    // the interlaced-search setting, -1..1
  bool fastSearch = false;
  bool dropRules = false;      // the rate buffer's quantiser and drop rules
  float bufferSeconds = 0;     // 0: the codec's default
  int overflowFrame = -1;      // this frame's predicted coder runs, then reports that it did not fit
  std::vector<int> dropped;    // frames the pipeline drops (CodecCompressDropFrame) instead of coding
  bool pseudoVectors = false;  // both instances in the pseudo-vector mode (the ZUNL4 residual road)
  // Called after every frame has been decoded.
  std::function<void(const _CodecInstanceStruct* encoder, const _CodecInstanceStruct* decoder)> afterFrame;
};

// The predicted coder of the runs: the codec's own, except that on the
// frame given it reports, after coding, that the frame did not fit the rate
// buffer (as the residual coder does on a hard frame), so the compress
// loop's size rule drops a frame whose coders already ran.
struct OverflowingPCoder {
  static int& Frame() {
    static int frame = -1;
    return frame;
  }
  static CodecFrameCoders& Real() {
    static CodecFrameCoders real{};
    return real;
  }
  static int Code(_CodecInstanceStruct* inst, uint8_t* out, uint8_t* refY, uint8_t* refU, uint8_t* refV, int budget) {
    const int bytes = Real().compressPFrame(inst, out, refY, refU, refV, budget);
    if (bytes >= 0 && static_cast<int>(inst->frameCount) == Frame()) return kCodecRateOverflow;
    return bytes;
  }
  // Installs the coder for one run and restores the codec's on leaving.
  class Scope {
   public:
    explicit Scope(int frame) : saved_(codecFrameCoders) {
      Real() = codecFrameCoders;
      Frame() = frame;
      if (frame >= 0) codecFrameCoders.compressPFrame = Code;
    }
    ~Scope() {
      codecFrameCoders = saved_;
      Frame() = -1;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    CodecFrameCoders saved_;
  };
};

struct RunResult {
  std::vector<int> types;
  std::vector<std::vector<uint8_t>> coded;  // each frame, length field first
  std::vector<std::vector<uint8_t>> decoded;  // the decoder's picture after each frame
  long long bytes = 0;
  int mismatches = 0;
  int firstMismatch = -1;  // the first frame whose decoded picture differs
  int fieldMacroblocks = 0;  // predicted macroblocks coded with a vector per field
  // Arena figures at the end of the run.
  int encoderRefused = 0, decoderRefused = 0;
  long long encoderPeak = 0, encoderArena = 0, decoderPeak = 0, decoderArena = 0;
};

inline bool PlanesEqual(const uint8_t* a, const uint8_t* b, int n, int* firstDiff) {
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i]) {
      *firstDiff = i;
      return false;
    }
  }
  return true;
}

// Macroblocks of the last coded frame whose two fields have a vector each
// (both vectors, first reference, at macroblock level).
inline int FieldMacroblocks(const _CodecInstanceStruct* enc) {
  const int columns = enc->width / 8;
  int count = 0;
  for (int by = 0; by < enc->height / 8; by += 2) {
    for (int bx = 0; bx < columns; bx += 2) {
      const MotionBlockStruct& r = enc->motionBlocks[by * columns + bx];
      if (r.clusterLevel == 1 && r.secondVector == 1 && r.refSelect == 0) ++count;
    }
  }
  return count;
}

// Codes the sequence and decodes every frame on a second instance, from
// the packets of each frame; the decoder's picture must equal the encoder's
// reconstruction after every frame.
// With appendSkip a skip frame (CodecCompressDropFrame) follows the sequence.
inline RunResult RunEndToEnd(const Sequence& seq, const RunSettings& settings, bool keepPictures = false,
                             bool appendSkip = false) {
  RunResult result;
  ArenaInstance encoder(seq.width, seq.height, seq.colorFormat);
  DecoderInstance decoder(seq.width, seq.height, seq.colorFormat);
  _CodecInstanceStruct* enc = encoder.get();
  _CodecInstanceStruct* dec = decoder.get();
  EXPECT_NE(enc, nullptr);
  EXPECT_NE(dec, nullptr);
  if (enc == nullptr || dec == nullptr) return result;
  enc->bitrate = settings.bitrate;
  enc->fps = 25;
  enc->enableDropRules = settings.dropRules ? 1 : 0;
  if (settings.pseudoVectors) enc->pseudoVectorMode = dec->pseudoVectorMode = 1;
  if (settings.bufferSeconds > 0) enc->bufferSizeSeconds = settings.bufferSeconds;
  const OverflowingPCoder::Scope coder(settings.overflowFrame);
  if (settings.prefilter) enc->filterFlags |= 0x80;
  if (settings.refresh) {
    enc->recycleIntraBlock = 1;
    enc->maxIFrameDistance = settings.refreshPeriod;
  } else if (settings.iFrameDistance > 0) {
    enc->maxIFrameDistance = settings.iFrameDistance;
  }
  constexpr int kPacket = 1356;
  std::vector<std::vector<uint8_t>> packetBuffers(kCodecMaxPackets, std::vector<uint8_t>(kPacket));
  std::vector<uint8_t*> packets;
  for (auto& b : packetBuffers) packets.push_back(b.data());
  std::vector<int> sizes(kCodecMaxPackets);
  std::vector<uint8_t> rebuilt(kOutBufferBytes);
  const int luma = seq.LumaBytes();
  const int chroma = seq.ChromaBytes();
  const size_t total = seq.frames.size() + (appendSkip ? 1 : 0);
  for (size_t f = 0; f < total; ++f) {
    CodecSetSearch(enc, settings.searchEffort, settings.fastSearch ? 1 : 0, seq.height);
    const bool pipelineDrop =
        std::find(settings.dropped.begin(), settings.dropped.end(), static_cast<int>(f)) != settings.dropped.end();
    if (f < seq.frames.size() && !pipelineDrop) {
      const uint8_t* src = seq.frames[f].data();
      std::memcpy(enc->srcY, src, static_cast<size_t>(luma));
      std::memcpy(enc->srcU, src + luma, static_cast<size_t>(chroma));
      std::memcpy(enc->srcV, src + luma + chroma, static_cast<size_t>(chroma));
      EXPECT_EQ(CodecCompress(enc, 1), 1) << "frame " << f;
    } else {
      EXPECT_EQ(CodecCompressDropFrame(enc), 1);
    }
    const int bytes = enc->lastFrameBytes;
    const uint8_t* frame = enc->outBuffer;
    if (enc->frameType == kFrameP || enc->frameType == kFrameRefresh) {
      result.fieldMacroblocks += FieldMacroblocks(enc);
    }
    result.types.push_back(enc->frameType);
    result.coded.emplace_back(frame, frame + bytes);
    result.bytes += bytes;
    EXPECT_EQ(Codec_GetCompressedSize(frame) + kFrameLengthBytes, bytes);
    // Packets and back.
    const int count = Codec_PacketizeFrame(kPacket, frame, packets.data(), sizes.data(), enc->acState);
    EXPECT_GT(count, 0) << "frame " << f << " does not packetise";
    int lost = 0;
    const int got = Codec_ReassembleFrame(count, rebuilt.data(), static_cast<int>(rebuilt.size()), packets.data(),
                                          sizes.data(), &lost);
    if (settings.pseudoVectors && got > bytes) {
      // The ZUNL4 road writes three planes where the order of the frame
      // type has more chunks; reassembly gives every missing id an empty
      // raw chunk.
      EXPECT_EQ(lost, (got - bytes) / 2) << "frame " << f;
      EXPECT_EQ(0, std::memcmp(rebuilt.data() + kFrameLengthBytes, frame + kFrameLengthBytes,
                               static_cast<size_t>(bytes - kFrameLengthBytes)))
          << "frame " << f;
      for (int i = bytes; i + 1 < got; i += 2) {
        EXPECT_TRUE(rebuilt[static_cast<size_t>(i)] == 0 && rebuilt[static_cast<size_t>(i) + 1] == 0x80) << f;
      }
    } else {
      EXPECT_EQ(got, bytes) << "frame " << f;
      EXPECT_EQ(lost, 0);
      EXPECT_EQ(0, std::memcmp(rebuilt.data(), frame, static_cast<size_t>(bytes))) << "frame " << f;
    }
    // Decode.
    const int used = CodecDecompressFrame(dec, rebuilt.data(), got, nullptr);
    EXPECT_EQ(used, got) << "frame " << f << " type " << enc->frameType;
    int at = 0;
    int plane = 0;
    const bool same = PlanesEqual(dec->refY, enc->refY, luma, &at) &&
                      (plane = 1, PlanesEqual(dec->refU, enc->refU, chroma, &at)) &&
                      (plane = 2, PlanesEqual(dec->refV, enc->refV, chroma, &at));
    if (!same) {
      if (result.mismatches == 0) result.firstMismatch = static_cast<int>(f);
      ++result.mismatches;
      if (result.mismatches <= 3) {
        ADD_FAILURE() << "frame " << f << " type " << enc->frameType << " differs from the encoder's reconstruction"
                      << " (plane " << plane << ", sample " << at << ")";
      }
    }
    if (settings.afterFrame) settings.afterFrame(enc, dec);
    if (keepPictures) {
      std::vector<uint8_t> picture(static_cast<size_t>(seq.FrameBytes()));
      std::memcpy(picture.data(), dec->refY, static_cast<size_t>(luma));
      std::memcpy(picture.data() + luma, dec->refU, static_cast<size_t>(chroma));
      std::memcpy(picture.data() + luma + chroma, dec->refV, static_cast<size_t>(chroma));
      result.decoded.push_back(std::move(picture));
    }
  }
  result.encoderRefused = enc->arena->refusedCount + enc->frameAllocFailed;
  result.decoderRefused = dec->arena->refusedCount + dec->frameAllocFailed;
  result.encoderPeak = CodecArenaPeakBytes(enc->arena);
  result.decoderPeak = CodecArenaPeakBytes(dec->arena);
  result.encoderArena = CodecGetCompressorMemory(seq.width, seq.height, seq.colorFormat);
  result.decoderArena = CodecGetDecompressorMemory(seq.width, seq.height, seq.colorFormat);
  return result;
}

#endif  // TESTS_CODEC_END_TO_END_FIXTURE_H
