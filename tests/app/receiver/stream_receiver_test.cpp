// The local test receiver's header checks: losses inside a stream, and a
// new stream id (an encoder restart) starting the checks again instead of
// counting the restart's gap as loss.  And its socket: datagrams that
// arrive while the caller is busy (decoding, on a loaded machine) wait for
// it instead of overflowing the socket's buffer.  And its decoding: real
// frames of every slice layout the encoder sends decode into the picture
// the encoder reconstructed, and a stream it cannot decode is counted
// broken frame after frame.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/receiver/stream_receiver.h"
#include "base/temp_folder.h"
#include "codec/arena_instance.h"
#include "codec/compress_loop.h"
#include "codec/packetizer.h"
#include "codec/stream_format.h"
#include "pipeline/codec_setup.h"
#include "transport/kl_rtp.h"
#include "wait_until.h"

namespace {

struct Packet {
  uint16_t sequence;
  uint8_t streamId;
  uint8_t type;
  uint32_t time;
};

std::vector<uint8_t> Bytes(const Packet& p, int payload) {
  std::vector<uint8_t> out(static_cast<size_t>(KL_RTP_SIZE + payload), 0);
  const KL_RTP header{p.sequence, p.streamId, p.type, p.time};
  PutLE_KL_RTP(&header, out.data());
  return out;
}

ReceiverCounts Feed(StreamReceiver& r, const std::vector<Packet>& packets, int payload = 40) {
  for (const Packet& p : packets) {
    const std::vector<uint8_t> b = Bytes(p, payload);
    r.Datagram(b.data(), static_cast<int>(b.size()));
  }
  return r.counts();
}

// The first video type of a frame of this many slices (1, 2, 4, 8), 4:2:0.
int FirstVideoType(int slices) { return slices == 1 ? 50 : slices == 2 ? 72 : slices == 4 ? 64 : 80; }

// A picture coded as the encoder codes it: one compressor per slice, each
// as the encoder sizes it, an I frame of a smooth pattern and then a skip
// frame, each slice cut into packets and sent under its slice's type.
class SlicedStream {
 public:
  SlicedStream(int width, int height, int slices) : width_(width), slices_(slices) {
    const int count = slices == 1 ? 0 : slices;
    for (int i = 0; i < slices; ++i) {
      encoders_.push_back(std::make_unique<ArenaInstance>(width, SliceEncoderHeight(height, count, i)));
    }
  }
  bool ok() const {
    for (const auto& e : encoders_) {
      if (e->get() == nullptr) return false;
    }
    return true;
  }
  // Codes the next frame of every slice and hands its datagrams to r.
  void SendFrame(StreamReceiver& r, bool skip) {
    int top = 0;
    for (int i = 0; i < slices_; ++i) {
      _CodecInstanceStruct* enc = encoders_[static_cast<size_t>(i)]->get();
      if (skip) {
        ASSERT_EQ(CodecCompressDropFrame(enc), 1);
      } else {
        for (int y = 0; y < enc->height; ++y) {
          for (int x = 0; x < width_; ++x) {
            enc->srcY[y * width_ + x] = static_cast<uint8_t>(40 + (x * 3 + (top + y) * 5) % 170);
          }
        }
        const int chroma = width_ * enc->height / 4;
        for (int k = 0; k < chroma; ++k) {
          enc->srcU[k] = static_cast<uint8_t>(100 + (k + top) % 50);
          enc->srcV[k] = static_cast<uint8_t>(150 - (k + top) % 40);
        }
        ASSERT_EQ(CodecCompress(enc, 1), 1);
      }
      top += enc->height;
      constexpr int kPacket = 1356;
      std::vector<std::vector<uint8_t>> buffers(kCodecMaxPackets, std::vector<uint8_t>(kPacket));
      std::vector<uint8_t*> packets;
      for (auto& b : buffers) packets.push_back(b.data());
      std::vector<int> sizes(kCodecMaxPackets);
      const int count = Codec_PacketizeFrame(kPacket, enc->outBuffer, packets.data(), sizes.data(), enc->acState);
      ASSERT_GT(count, 0);
      const uint8_t type = static_cast<uint8_t>(FirstVideoType(slices_) + i);
      for (size_t k = 0; k < static_cast<size_t>(count); ++k) {
        std::vector<uint8_t> datagram = Bytes({sequence_++, 94, type, time_}, sizes[k]);
        memcpy(datagram.data() + KL_RTP_SIZE, packets[k], static_cast<size_t>(sizes[k]));
        r.Datagram(datagram.data(), static_cast<int>(datagram.size()));
      }
    }
    time_ += 33;
  }
  // The encoder's reconstructed luma, its slices stacked, height lines.
  std::vector<uint8_t> Luma(int height) const {
    std::vector<uint8_t> out;
    for (const auto& e : encoders_) out.insert(out.end(), e->get()->refY, e->get()->refY + width_ * e->get()->height);
    out.resize(static_cast<size_t>(width_) * height);
    return out;
  }

 private:
  int width_, slices_;
  std::vector<std::unique_ptr<ArenaInstance>> encoders_;
  uint16_t sequence_ = 0;
  uint32_t time_ = 1000;
};

// The luma of the receiver's latest picture, read back from its Y4M file.
std::vector<uint8_t> ReceivedLuma(const StreamReceiver& r, int width, int height) {
  TempFolder folder;
  const std::string path = folder.File("latest.y4m");
  if (!r.WriteLatestY4M(path)) return {};
  std::ifstream f(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t at = bytes.find("FRAME\n");
  const size_t luma = static_cast<size_t>(width) * height;
  if (at == std::string::npos || bytes.size() != at + 6 + luma * 3 / 2) return {};
  return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at + 6),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + 6 + luma));
}

TEST(StreamReceiverHeader, LossesInsideAStreamAndRestartsBetweenStreams) {
  struct Case {
    const char* what;
    std::vector<Packet> packets;
    int64_t lost, outOfOrder, changes, skipped, backwards;
  } cases[] = {
      {"consecutive, wrapping", {{65534, 94, 161, 10}, {65535, 94, 161, 20}, {0, 94, 161, 30}}, 0, 0, 0, 0, 0},
      {"a gap in one stream", {{10, 94, 161, 10}, {13, 94, 161, 20}}, 2, 0, 0, 0, 0},
      {"a step back in one stream", {{10, 94, 161, 10}, {11, 94, 161, 20}, {5, 94, 161, 30}}, 0, 1, 0, 0, 0},
      {"time going back in one stream", {{10, 94, 161, 500}, {11, 94, 161, 400}}, 0, 0, 0, 0, 1},
      // The restart dropped 268 queued packets and the capture clock began
      // again: neither is a fault of the new stream.
      {"a restart", {{10, 95, 161, 5000}, {11, 95, 253, 5000}, {280, 94, 161, 30}, {281, 94, 161, 60}}, 0, 0, 1,
       268, 0},
      {"a loss after a restart", {{10, 95, 161, 5000}, {280, 94, 161, 30}, {282, 94, 161, 60}}, 1, 0, 1, 269, 0},
      {"two restarts", {{10, 95, 161, 50}, {20, 94, 161, 10}, {21, 94, 161, 20}, {30, 95, 161, 5}}, 0, 0, 2, 17, 0},
  };
  for (const Case& c : cases) {
    StreamReceiver r(720, 480);
    const ReceiverCounts got = Feed(r, c.packets);
    EXPECT_EQ(got.lost, c.lost) << c.what;
    EXPECT_EQ(got.outOfOrder, c.outOfOrder) << c.what;
    EXPECT_EQ(got.streamChanges, c.changes) << c.what;
    EXPECT_EQ(got.skippedAtChange, c.skipped) << c.what;
    EXPECT_EQ(got.timeBackwards, c.backwards) << c.what;
    EXPECT_EQ(got.packets, static_cast<int64_t>(c.packets.size())) << c.what;
  }
}

TEST(StreamReceiverHeader, AFrameCutByARestartIsNotBroken) {
  // The first packet of a video frame whose rest the restart dropped.
  StreamReceiver r(720, 480);
  Feed(r, {{10, 95, 50, 1000}}, kCodecPacketHeaderBytes + 32);
  const ReceiverCounts got = Feed(r, {{300, 94, 161, 10}});
  EXPECT_EQ(got.framesBroken, 0);
  EXPECT_EQ(got.framesCutAtChange, 1);
  EXPECT_EQ(got.streamChanges, 1);
  // The same frame cut inside a stream (by the next frame) is broken.
  StreamReceiver same(720, 480);
  Feed(same, {{10, 95, 50, 1000}}, kCodecPacketHeaderBytes + 32);
  std::vector<uint8_t> next = Bytes({11, 95, 50, 1033}, kCodecPacketHeaderBytes + 32);
  next[KL_RTP_SIZE + CodecPacketHeader::kCounterAt] = 1;  // the next frame's counter
  same.Datagram(next.data(), static_cast<int>(next.size()));
  EXPECT_EQ(same.counts().framesBroken, 1);
  EXPECT_EQ(same.counts().framesCutAtChange, 0);
}

TEST(StreamReceiverHeader, AFrameWithoutEndIsBrokenOnceItsPacketsPassTheBound) {
  // Datagrams that keep one frame's type and counter: the collection stops
  // at its bound, the frame counts as broken then, and its further packets
  // are dropped; the next frame is collected as usual.
  StreamReceiver r(720, 480);
  constexpr int kPayload = 60000;
  std::vector<Packet> same;
  for (uint16_t i = 0; i < 100; ++i) same.push_back({i, 95, 50, 1000});  // 6 MB, counter 0
  ReceiverCounts got = Feed(r, same, kPayload);
  EXPECT_EQ(got.framesBroken, 1);
  EXPECT_NE(r.lastError().find("went over"), std::string::npos) << r.lastError();
  std::vector<uint8_t> next = Bytes({100, 95, 50, 1033}, kCodecPacketHeaderBytes + 32);
  next[KL_RTP_SIZE + CodecPacketHeader::kCounterAt] = 1;
  r.Datagram(next.data(), static_cast<int>(next.size()));
  r.Flush();
  got = r.counts();
  EXPECT_EQ(got.framesBroken, 1) << "the dropped frame counts once";
  EXPECT_EQ(got.framesCutAtEnd, 1) << "the next frame was collected";
  EXPECT_EQ(got.packets, 101);
}

TEST(StreamReceiverDecoding, EverySliceLayoutDecodesToTheEncodersPicture) {
  struct Case {
    int width, height, slices;
  } cases[] = {{720, 480, 1},   {720, 480, 2},   {720, 480, 4},   {720, 480, 8},
               {1280, 720, 1},  {1280, 720, 2},  {1280, 720, 4},  {1280, 720, 8},
               {1920, 1080, 1}, {1920, 1080, 2}, {1920, 1080, 4}, {1920, 1080, 8}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " in " +
                             std::to_string(c.slices) + " slices";
    SlicedStream stream(c.width, c.height, c.slices);
    ASSERT_TRUE(stream.ok()) << what;
    StreamReceiver r(c.width, c.height);
    stream.SendFrame(r, false);
    stream.SendFrame(r, true);
    r.Flush();
    const ReceiverCounts got = r.counts();
    EXPECT_EQ(got.framesDecoded, 2) << what << ": " << r.lastError();
    EXPECT_EQ(got.framesBroken, 0) << what << ": " << r.lastError();
    EXPECT_EQ(got.framesCutAtEnd, 0) << what;
    EXPECT_TRUE(ReceivedLuma(r, c.width, c.height) == stream.Luma(c.height)) << what;
  }
}

TEST(StreamReceiverDecoding, AStreamWithoutADecoderIsBrokenOnEveryFrame) {
  // Real frames the receiver's size cannot take: no decoder can be set up
  // for it, and that stays so for every frame after the first.
  struct Case {
    const char* what;
    int width, height, slices;  // the receiver's size; the stream is 720x480
  } cases[] = {
      {"a width outside the codec's sizes", 1000, 480, 1},
      {"a height outside the codec's sizes", 720, 592, 1},
      {"sliced, a width outside the codec's sizes", 1000, 480, 4},
  };
  for (const Case& c : cases) {
    SlicedStream stream(720, 480, c.slices);
    ASSERT_TRUE(stream.ok()) << c.what;
    StreamReceiver r(c.width, c.height);
    stream.SendFrame(r, false);
    for (int f = 0; f < 3; ++f) stream.SendFrame(r, true);
    const int64_t sent = 4 * c.slices;
    // The last slice is still being collected: only what came before it
    // was tried.
    EXPECT_EQ(r.counts().framesBroken, sent - 1) << c.what;
    EXPECT_EQ(r.lastError(), "no decoder for " + std::to_string(c.width) + "x" + std::to_string(c.height)) << c.what;
    EXPECT_EQ(r.counts().framesDecoded, 0) << c.what;
  }
}

// The bytes waiting in the receive queue of the UDP socket bound to the
// loopback port, from /proc/net/udp; -1 when no such socket is listed.
long LoopbackReceiveQueue(int port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  char wanted[32];
  snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    char local[64] = "", remote[64] = "";
    unsigned state = 0;
    unsigned long sendQueue = 0, receiveQueue = 0;
    if (sscanf(line.c_str(), " %*d: %63s %63s %x %lx:%lx", local, remote, &state, &sendQueue, &receiveQueue) == 5 &&
        strcmp(local, wanted) == 0)
      return static_cast<long>(receiveQueue);
  }
  return -1;
}

TEST(StreamReceiverSocket, DatagramsWaitWhileTheCallerIsBusy) {
  StreamReceiver r(720, 480);
  ASSERT_TRUE(r.Open("127.0.0.1", 0)) << r.lastError();
  const int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(out, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(r.Port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // 600 full-size audio datagrams (about 840 kB, beyond the socket buffer
  // a default system grants) while the caller does not poll. Each ten wait
  // until the receiver's own reader has emptied the socket (however late a
  // loaded machine runs it): a receiver that read only when polled would
  // leave them there, and the wait would run out.
  constexpr int kCount = 600;
  ASSERT_EQ(LoopbackReceiveQueue(r.Port()), 0);
  for (int i = 0; i < kCount; ++i) {
    const std::vector<uint8_t> b = Bytes({static_cast<uint16_t>(i), 94, 161, static_cast<uint32_t>(i)}, 1400);
    ASSERT_EQ(sendto(out, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(b.size()));
    if (i % 10 == 9) {
      ASSERT_TRUE(WaitUntil([&] { return LoopbackReceiveQueue(r.Port()) == 0; })) << i;
    }
  }
  close(out);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the busy caller
  WaitUntil([&] {
    r.Poll(100);
    return r.counts().packets >= kCount;
  });
  EXPECT_EQ(r.counts().packets, kCount);
  EXPECT_EQ(r.counts().lost, 0);
  EXPECT_EQ(r.counts().audioPayloads, kCount);
}

#ifdef KLV_STREAM_RECEIVER_PROGRAM
// The tool takes a port, a picture size and a run length it can use, and
// refuses any other with its usage status instead of binding a port the
// number was cut to or setting a decoder up for a size past any plane.
TEST(StreamReceiverTool, ArgumentsOutsideTheirRangesAreRefused) {
  TempFolder folder;
  const std::string program = std::string(KLV_STREAM_RECEIVER_PROGRAM) + " --picture " + folder.File("p.y4m");
  struct Case {
    const char* arguments;
    int status;
  };
  const Case cases[] = {
      {"--port 0 --seconds 1", 0},
      {"--port 0 --size 1920x1080 --seconds 1", 0},
      {"--port 70000 --seconds 1", 2},
      {"--port -1 --seconds 1", 2},
      {"--port 17x --seconds 1", 2},
      {"--port 0 --size 99999999x99999999 --seconds 1", 2},
      {"--port 0 --size 720x --seconds 1", 2},
      {"--port 0 --size 8x8 --seconds 1", 2},
      {"--port 0 --seconds -5", 2},
  };
  for (const Case& c : cases) {
    const int result = std::system((program + " " + c.arguments + " >/dev/null 2>&1").c_str());
    EXPECT_EQ(WIFEXITED(result) ? WEXITSTATUS(result) : -1, c.status) << c.arguments;
  }
}
#endif

}  // namespace
