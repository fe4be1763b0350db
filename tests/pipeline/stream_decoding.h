// The receiving side of the tests: the record file read back entry by
// entry, the video packets grouped into the compressed slices they carry,
// each slice rebuilt from its packets and decoded on a decoder instance of
// its own (linked to its neighbours as the encoder's slices are), and the
// decoded references compared with what the encoder reconstructed.
#ifndef TESTS_PIPELINE_STREAM_DECODING_H
#define TESTS_PIPELINE_STREAM_DECODING_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/frame_decoder.h"
#include "codec/packetizer.h"
#include "codec/stream_format.h"
#include "transport/kl_rtp.h"
#include "transport/net_layer.h"

struct StreamPacket {
  int type = 0;
  uint32_t time = 0;
  std::vector<uint8_t> payload;
};

// Every entry of a record file; *bad counts entries that do not parse.
inline std::vector<StreamPacket> ReadRecordFile(const std::string& path, int* bad) {
  std::vector<StreamPacket> out;
  *bad = 0;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *bad = -1;
    return out;
  }
  unsigned char head[RECORD_ENTRY_HEADER];
  while (std::fread(head, 1, sizeof head, f) == sizeof head) {
    const int len = GetLE_INT(head + 1);
    if (head[0] != RECORD_ENTRY_MARK || len < KL_RTP_SIZE || len > NET_MAX_PACKET) {
      ++*bad;
      break;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(len));
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
      ++*bad;
      break;
    }
    KL_RTP header{};
    GetLE_KL_RTP(&header, bytes.data());
    out.push_back({header.type, header.timeStamp, std::vector<uint8_t>(bytes.begin() + KL_RTP_SIZE, bytes.end())});
  }
  std::fclose(f);
  return out;
}

// The packets of one compressed slice (or unsliced frame).
struct SlicePackets {
  int type = 0;
  int slice = 0;   // index in the frame
  int slices = 0;  // 0 unsliced
  uint32_t time = 0;
  std::vector<std::vector<uint8_t>> packets;
};

// Consecutive video packets of one type and frame counter form a slice.
inline std::vector<SlicePackets> GroupSlices(const std::vector<StreamPacket>& stream) {
  std::vector<SlicePackets> out;
  int lastType = -1, lastCounter = -1;
  for (const StreamPacket& p : stream) {
    int colour = 0, slices = 0, index = 0;
    if (!IsPayloadVideo(p.type, &colour, &slices, &index)) continue;
    if (p.payload.size() < kCodecPacketHeaderBytes) continue;
    const int counter = p.payload[CodecPacketHeader::kCounterAt];
    if (out.empty() || p.type != lastType || counter != lastCounter) {
      out.push_back({p.type, index, slices, p.time, {}});
      lastType = p.type;
      lastCounter = counter;
    }
    out.back().packets.push_back(p.payload);
  }
  return out;
}

// A set of decoder instances for a picture cut into n slices (n = 0:
// one instance for the whole picture).
class SliceDecoders {
 public:
  // heights: the encoder's slice heights (one entry when unsliced).
  SliceDecoders(int width, const std::vector<int>& heights, int colorFormat) {
    for (int h : heights) {
      auto d = std::make_unique<Decoder>();
      d->arena = CodecMapArena(CodecGetDecompressorMemory(width, h, colorFormat));
      d->inst = d->arena ? CodecCreateInstance(d->arena, colorFormat) : nullptr;
      if (d->inst && CodecInitDecompressor(d->inst, width, h) != 1) d->inst = nullptr;
      if (d->inst) d->inst->videoOutFormat = kVideoOutNone;
      decoders_.push_back(std::move(d));
    }
    if (decoders_.size() > 1) {
      for (size_t i = 0; i < decoders_.size(); ++i) {
        if (i > 0) decoders_[i]->inst->prevSlice = decoders_[i - 1]->inst;
        if (i + 1 < decoders_.size()) decoders_[i]->inst->nextSlice = decoders_[i + 1]->inst;
      }
    }
  }
  ~SliceDecoders() {
    for (auto& d : decoders_) CodecUnmapArena(d->arena);
  }
  bool ok() const {
    for (auto& d : decoders_) {
      if (d->inst == nullptr) return false;
    }
    return true;
  }
  size_t count() const { return decoders_.size(); }
  _CodecInstanceStruct* instance(size_t i) const { return decoders_[i]->inst; }

  // Rebuilds and decodes one slice; false (with why) when it does not.
  bool DecodeSlice(size_t i, const SlicePackets& s, std::string* why) {
    std::vector<uint8_t*> ptrs;
    std::vector<int> sizes;
    for (const auto& p : s.packets) {
      ptrs.push_back(const_cast<uint8_t*>(p.data()));
      sizes.push_back(static_cast<int>(p.size()));
    }
    std::vector<uint8_t> frame(kOutBufferBytes);
    int lost = 0;
    const int got = Codec_ReassembleFrame(static_cast<int>(ptrs.size()), frame.data(), static_cast<int>(frame.size()),
                                          ptrs.data(), sizes.data(), &lost);
    if (got <= 0 || lost != 0) {
      *why = "slice " + std::to_string(i) + " does not reassemble (" + std::to_string(got) + " bytes, " +
             std::to_string(lost) + " chunks lost)";
      return false;
    }
    const int used = CodecDecompressFrame(decoders_[i]->inst, frame.data(), got, nullptr);
    if (used != got) {
      *why = "slice " + std::to_string(i) + " does not decode";
      return false;
    }
    return true;
  }

  // After every slice of a frame: linked slices rotate together.
  void EndFrame() {
    if (decoders_.size() < 2) return;
    for (auto& d : decoders_) {
      if (d->inst->frameType != kFrameSkip) CodecSwapFramesDecoder(d->inst);
    }
  }

 private:
  struct Decoder {
    CodecMemoryArena* arena = nullptr;
    _CodecInstanceStruct* inst = nullptr;
  };
  std::vector<std::unique_ptr<Decoder>> decoders_;
};

// FNV-1a over the reference planes of an instance (the picture the next
// frame is predicted from).
inline uint64_t ReferenceHash(const _CodecInstanceStruct* inst) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&h](const uint8_t* p, int n) {
    for (int i = 0; i < n; ++i) {
      h ^= p[i];
      h *= 1099511628211ull;
    }
  };
  add(inst->refY, CodecYPixels(inst));
  add(inst->refU, CodecUPixels(inst));
  add(inst->refV, CodecVPixels(inst));
  return h;
}

#endif  // TESTS_PIPELINE_STREAM_DECODING_H
