// The local test receiver's header checks: losses, late and resent packets
// inside a stream, and a new stream id (an encoder restart) starting the
// checks again instead of counting the restart's gap as loss.  And its
// socket: datagrams that arrive while the caller is busy (decoding, on a
// loaded machine) wait for it instead of overflowing the socket's buffer.
// And its decoding: real frames of every slice layout the encoder sends
// decode into the picture the encoder reconstructed, at the size the
// stream tells, and a stream it cannot decode is counted broken frame after
// frame.  And the sending side's FEC and encryption: streams built by the
// transport's own FEC front end and cipher, with datagrams dropped, come
// back restored where the parity allows, and read with the stream's key.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/receiver/stream_receiver.h"
#include "app/spawned_program.h"
#include "base/little_endian.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "codec/arena_instance.h"
#include "codec/compress_loop.h"
#include "codec/packetizer.h"
#include "codec/stream_format.h"
#include "free_port.h"
#include "pipeline/codec_setup.h"
#include "receiver_summary.h"
#include "restore_value.h"
#include "transport/crypto/crypt.h"
#include "transport/fec/fec.h"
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
  // What a frame's packets are handed to: payload type, bytes, time.
  using Out = std::function<void(int type, const uint8_t* payload, int length, uint32_t time)>;
  // Codes the next frame of every slice and hands its datagrams to r.
  void SendFrame(StreamReceiver& r, bool skip) {
    SendFrame(
        [&](int type, const uint8_t* payload, int length, uint32_t time) {
          std::vector<uint8_t> datagram = Bytes({sequence_++, 94, static_cast<uint8_t>(type), time}, length);
          memcpy(datagram.data() + KL_RTP_SIZE, payload, static_cast<size_t>(length));
          r.Datagram(datagram.data(), static_cast<int>(datagram.size()));
        },
        skip);
  }
  // Codes the next frame of every slice and hands its packets to out.
  void SendFrame(const Out& out, bool skip) {
    int top = 0;
    for (int i = 0; i < slices_; ++i) {
      _CodecInstanceStruct* enc = encoders_[static_cast<size_t>(i)]->get();
      if (skip) {
        ASSERT_EQ(CodecCompressDropFrame(enc), 1);
      } else {
        for (int y = 0; y < enc->height; ++y) {
          for (int x = 0; x < width_; ++x) {
            enc->srcY[y * width_ + x] = static_cast<uint8_t>(40 + (x * 3 + (top + y) * 5 + frame_ * 7) % 170);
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
      const int type = FirstVideoType(slices_) + i;
      for (size_t k = 0; k < static_cast<size_t>(count); ++k) out(type, packets[k], sizes[k], time_);
    }
    time_ += 33;
    ++frame_;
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
  int frame_ = 0;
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

TEST(StreamReceiverHeader, LossesLateAndResentPacketsAndRestarts) {
  struct Case {
    const char* what;
    std::vector<Packet> packets;
    int64_t lost, outOfOrder, resent, changes, skipped, backwards;
  } cases[] = {
      {"consecutive, wrapping", {{65534, 94, 161, 10}, {65535, 94, 161, 20}, {0, 94, 161, 30}}, 0, 0, 0, 0, 0, 0},
      {"a gap in one stream", {{10, 94, 161, 10}, {13, 94, 161, 20}}, 2, 0, 0, 0, 0, 0},
      {"a late packet fills its gap", {{10, 94, 161, 10}, {12, 94, 161, 30}, {11, 94, 161, 20}}, 0, 1, 0, 0, 0, 0},
      {"a number seen again", {{10, 94, 161, 10}, {11, 94, 161, 20}, {11, 94, 161, 20}, {12, 94, 161, 30}}, 0, 0,
       1, 0, 0, 0},
      // Resends of packets already handed on: counted apart, and the
      // stream goes on where it was (no loss behind them).
      {"resends of earlier packets",
       {{100, 94, 161, 10}, {101, 94, 161, 20}, {102, 94, 161, 30}, {101, 94, 161, 20}, {100, 94, 161, 10},
        {103, 94, 161, 40}, {104, 94, 161, 50}},
       0, 0, 2, 0, 0, 0},
      {"a number from before the first", {{10, 94, 161, 10}, {11, 94, 161, 20}, {5, 94, 161, 5}}, 0, 0, 1, 0, 0, 0},
      {"time going back in one stream", {{10, 94, 161, 500}, {11, 94, 161, 400}}, 0, 0, 0, 0, 0, 1},
      // The restart dropped 268 queued packets and the capture clock began
      // again: neither is a fault of the new stream.
      {"a restart", {{10, 95, 161, 5000}, {11, 95, 253, 5000}, {280, 94, 161, 30}, {281, 94, 161, 60}}, 0, 0, 0, 1,
       268, 0},
      {"a loss after a restart", {{10, 95, 161, 5000}, {280, 94, 161, 30}, {282, 94, 161, 60}}, 1, 0, 0, 1, 269, 0},
      {"two restarts", {{10, 95, 161, 50}, {20, 94, 161, 10}, {21, 94, 161, 20}, {30, 95, 161, 5}}, 0, 0, 0, 2, 17, 0},
  };
  for (const Case& c : cases) {
    StreamReceiver r(720, 480);
    Feed(r, c.packets);
    r.Flush();
    const ReceiverCounts got = r.counts();
    EXPECT_EQ(got.lost, c.lost) << c.what;
    EXPECT_EQ(got.outOfOrder, c.outOfOrder) << c.what;
    EXPECT_EQ(got.resent, c.resent) << c.what;
    EXPECT_EQ(got.streamChanges, c.changes) << c.what;
    EXPECT_EQ(got.skippedAtChange, c.skipped) << c.what;
    EXPECT_EQ(got.timeBackwards, c.backwards) << c.what;
    EXPECT_EQ(got.audioPayloads + got.metadataPackets, static_cast<int64_t>(c.packets.size()) - c.resent)
        << c.what << ": every packet handed on once";
    EXPECT_EQ(got.packets, static_cast<int64_t>(c.packets.size())) << c.what;
  }
}

// A gap waits for its packet until it falls a reorder window behind the
// newest; a packet that comes after that counts as resent, not as lost.
TEST(StreamReceiverHeader, AGapIsGivenUpBehindTheWindowAndALatePacketIsResent) {
  StreamReceiver r(720, 480);
  std::vector<Packet> packets = {{10, 94, 161, 10}};
  const uint16_t last = 12 + 1100;
  for (uint16_t n = 12; n <= last; ++n) packets.push_back({n, 94, 161, 10u + n});
  Feed(r, packets);
  EXPECT_EQ(r.counts().lost, 1);
  EXPECT_EQ(r.counts().audioPayloads, static_cast<int64_t>(packets.size())) << "those behind the gap handed on";
  Feed(r, {{11, 94, 161, 11}});
  EXPECT_EQ(r.counts().lost, 0);
  EXPECT_EQ(r.counts().resent, 1);
  EXPECT_EQ(r.counts().audioPayloads, static_cast<int64_t>(packets.size())) << "too late to be handed on";
  // On the socket road a gap waits a set time, not a window.
  StreamReceiver timed(720, 480);
  timed.SetGapWaitMs(0);
  ASSERT_TRUE(timed.Open("127.0.0.1", 0)) << timed.lastError();
  Feed(timed, {{10, 94, 161, 10}, {12, 94, 161, 30}});
  EXPECT_EQ(timed.counts().audioPayloads, 1) << "12 waits behind the gap";
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  timed.Poll(0);
  EXPECT_EQ(timed.counts().lost, 1);
  EXPECT_EQ(timed.counts().audioPayloads, 2);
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

// ---------------------------------------------------------------------------
// FEC and encryption, as the encoder's sending side makes them.
// ---------------------------------------------------------------------------

constexpr char kPassword[] = "harbour lights 7";

// The stream metadata packet's payload as the encoder writes it: the fixed
// part, the picture's height (tag 37) and width (tag 38), the end mark.
std::vector<uint8_t> MetadataPayload(int width, int height) {
  std::vector<uint8_t> p(13, 0);
  p[10] = 0x12;
  p[11] = 0x34;
  p[12] = 0x20;
  for (auto [tag, value] : {std::pair<int, int>{37, height}, {38, width}}) {
    p.push_back(static_cast<uint8_t>(tag));
    p.push_back(2);
    p.push_back(static_cast<uint8_t>(value & 0xFF));
    p.push_back(static_cast<uint8_t>(value >> 8));
  }
  p.push_back(0);
  return p;
}

// The encoder's sending side for a test stream: each payload gets its
// transport header and sequence number as the packet ring stores it, each
// data packet goes through the transport's FEC front end, the parity
// packets of a closed group follow with numbers of their own, and data
// packets leave encrypted as the send thread encrypts them (the true type
// as a one-byte tail, the wire type by its class; the types from 0xEC up,
// metadata and parity among them, always in clear).
class SentStream : public CFecPacketSink {
 public:
  struct Options {
    int fec = 0;  // 0 none, 1 XOR, 2 erasure code
    int distance = 0;
    int parity = 0;
    bool encrypt = false;
  };
  struct Datagram {
    std::vector<uint8_t> bytes;
    int group = -1;  // the FEC group of a data or parity packet, -1 none
    bool parity = false;
    bool video = false;
  };

  explicit SentStream(const Options& o) : options_(o) {
    FEC_P_Enable = o.fec;
    FEC_Distance = o.distance;
    FEC_Transport_Init();
    if (o.fec == 2) FEC_Packets = o.parity;
    unsigned char key[16];
    CRYPT_CreateKey(1, kPassword, key, nullptr);
    cipher_.InitWithKey(key);
  }
  ~SentStream() override { FEC_P_Enable = 0; }

  void Send(int type, const uint8_t* payload, int length, uint32_t time) {
    std::vector<uint8_t> plain(static_cast<size_t>(KL_RTP_SIZE + length));
    const KL_RTP header{sequence_++, 94, static_cast<uint8_t>(type), time};
    PutLE_KL_RTP(&header, plain.data());
    memcpy(plain.data() + KL_RTP_SIZE, payload, static_cast<size_t>(length));
    const bool closes = options_.fec != 0 && FEC_P_apply(plain.data(), static_cast<unsigned>(plain.size()),
                                                         header.sequence) == 1;
    Datagram d;
    d.group = options_.fec != 0 ? group_ : -1;
    int colour, slices, index;
    d.video = IsPayloadVideo(type, &colour, &slices, &index) != 0;
    d.bytes = options_.encrypt && type < PT_ENCRYPTED_VIDEO ? Encrypted(plain) : plain;
    datagrams.push_back(std::move(d));
    if (closes) {
      FEC_P_SendParity(*this, static_cast<int>(time));
      ++group_;
    }
  }
  int StorePacket(void* payload, int len, int type, int timeStamp) override {
    Datagram d;
    d.bytes.resize(static_cast<size_t>(KL_RTP_SIZE + len));
    const KL_RTP header{sequence_++, 94, static_cast<uint8_t>(type), static_cast<uint32_t>(timeStamp)};
    PutLE_KL_RTP(&header, d.bytes.data());
    memcpy(d.bytes.data() + KL_RTP_SIZE, payload, static_cast<size_t>(len));
    d.group = group_;
    d.parity = true;
    datagrams.push_back(std::move(d));
    return 0;
  }
  // A stream of 720x480 frames (I, skip, I, ...), audio between them and
  // the metadata packet first.
  void SendPictures(SlicedStream& pictures, int frames) {
    const std::vector<uint8_t> meta = MetadataPayload(720, 480);
    Send(PT_METADATA, meta.data(), static_cast<int>(meta.size()), 1000);
    for (int f = 0; f < frames; ++f) {
      std::vector<uint8_t> audio(180, static_cast<uint8_t>(f));
      Send(PT_AUDIO_AAC, audio.data(), static_cast<int>(audio.size()), 1000 + 33 * f);
      pictures.SendFrame([this](int type, const uint8_t* p, int n, uint32_t t) { Send(type, p, n, t); }, f % 2 == 1);
    }
  }

  std::vector<Datagram> datagrams;

 private:
  std::vector<uint8_t> Encrypted(const std::vector<uint8_t>& plain) {
    const unsigned char type = plain[3];
    std::vector<uint8_t> wire(plain.size() + 32);
    memcpy(wire.data(), plain.data(), KL_RTP_SIZE);
    const int n = cipher_.Encrypt(wire.data() + KL_RTP_SIZE, plain.data() + KL_RTP_SIZE,
                                  static_cast<int>(plain.size()) - KL_RTP_SIZE, &type, 1);
    wire[3] = type >= 0x30 && type <= 0x5F ? PT_ENCRYPTED_VIDEO
              : type >= 0xA0 && type <= 0xBF ? PT_ENCRYPTED_AUDIO
                                             : PT_ENCRYPTED_OTHER;
    wire.resize(static_cast<size_t>(KL_RTP_SIZE + n));
    return wire;
  }

  Options options_;
  CAES128 cipher_;
  uint16_t sequence_ = 500;
  int group_ = 0;
};

// What parity can give back: per group, the dropped data packets when no
// more of them are missing than parity packets arrived (one for XOR), else
// none; every dropped number that is not restored is lost.
struct Expected {
  int64_t restored = 0, lost = 0;
};
Expected ExpectedFor(const std::vector<SentStream::Datagram>& sent, const std::vector<bool>& dropped, int fec) {
  Expected e;
  int groups = 0;
  for (const auto& d : sent) groups = std::max(groups, d.group + 1);
  for (size_t i = 0; i < sent.size(); ++i)
    if (dropped[i] && (sent[i].group < 0 || sent[i].parity)) ++e.lost;
  for (int g = 0; g < groups; ++g) {
    int missingData = 0, parities = 0;
    bool closed = false;
    for (size_t i = 0; i < sent.size(); ++i) {
      if (sent[i].group != g) continue;
      if (sent[i].parity) {
        closed = true;
        if (!dropped[i]) ++parities;
      } else if (dropped[i]) {
        ++missingData;
      }
    }
    const bool restores = closed && missingData <= (fec == 1 ? std::min(parities, 1) : parities);
    (restores ? e.restored : e.lost) += missingData;
  }
  return e;
}

class StreamReceiverFec : public ::testing::Test {
 protected:
  RestoreValue<int> enable_{FEC_P_Enable}, distance_{FEC_Distance}, packets_{FEC_Packets};
};

// Streams with XOR parity and the erasure code, in clear and encrypted,
// with datagrams dropped: what the parity allows comes back and the
// pictures decode as the encoder made them; the rest counts as lost.
TEST_F(StreamReceiverFec, RestoresWhatTheParityAllowsAndCountsTheRestLost) {
  struct Case {
    const char* what;
    SentStream::Options options;
    // Whether the datagram at this place of the stream is dropped: its
    // place among the data packets of its group (-1 for a parity packet,
    // with its index), its group.
    std::function<bool(int place, int parityIndex, int group)> drop;
  } cases[] = {
      {"XOR, one data packet of each group", {1, 5, 1, false}, [](int at, int, int) { return at == 1; }},
      {"XOR, two data packets of group 3", {1, 5, 1, false}, [](int at, int, int g) { return g == 3 && at >= 3; }},
      {"XOR, a data packet and its group's parity", {1, 6, 1, false},
       [](int at, int, int g) { return g == 2 && (at == 0 || at == -1); }},
      {"erasure 10 + 3, three data packets of each group", {2, 10, 3, false},
       [](int at, int, int) { return at == 0 || at == 4 || at == 9; }},
      {"erasure 10 + 3, parity 0 and three data packets of group 1", {2, 10, 3, false},
       [](int at, int p, int g) { return g == 1 && ((at == -1 && p == 0) || at == 2 || at == 3 || at == 7); }},
      {"erasure 10 + 3, parity 1 lost, two data packets restored from 0 and 2", {2, 10, 3, false},
       [](int at, int p, int) { return (at == -1 && p == 1) || at == 5 || at == 6; }},
      {"XOR, encrypted", {1, 8, 1, true}, [](int at, int, int) { return at == 7; }},
      {"erasure 12 + 2, encrypted", {2, 12, 2, true}, [](int at, int, int g) { return g % 2 == 0 && at < 2; }},
  };
  for (const Case& c : cases) {
    SlicedStream pictures(720, 480, 1);
    ASSERT_TRUE(pictures.ok()) << c.what;
    SentStream sent(c.options);
    sent.SendPictures(pictures, 6);
    // The first datagram always arrives: a receiver cannot know of numbers
    // before the first it sees.
    std::vector<bool> dropped(sent.datagrams.size(), false);
    int place = 0, lastGroup = -1, parityIndex = 0;
    for (size_t i = 0; i < sent.datagrams.size(); ++i) {
      const SentStream::Datagram& d = sent.datagrams[i];
      if (d.group != lastGroup) {
        place = 0;
        parityIndex = 0;
        lastGroup = d.group;
      }
      dropped[i] = (d.parity ? c.drop(-1, parityIndex++, d.group) : c.drop(place++, 0, d.group)) && i > 0;
    }
    const Expected expected = ExpectedFor(sent.datagrams, dropped, c.options.fec);
    ASSERT_GT(std::count(dropped.begin(), dropped.end(), true), 0) << c.what;

    StreamReceiver r;
    if (c.options.encrypt) {
      ASSERT_TRUE(r.SetPassword(kPassword));
    }
    for (size_t i = 0; i < sent.datagrams.size(); ++i)
      if (!dropped[i]) r.Datagram(sent.datagrams[i].bytes.data(), static_cast<int>(sent.datagrams[i].bytes.size()));
    r.Flush();
    const ReceiverCounts got = r.counts();
    EXPECT_EQ(got.restored, expected.restored) << c.what;
    EXPECT_EQ(got.lost, expected.lost) << c.what;
    EXPECT_EQ(got.resent, 0) << c.what;
    EXPECT_EQ(got.undecryptable, 0) << c.what << ": " << r.lastError();
    EXPECT_EQ(r.width(), 720) << c.what;
    EXPECT_EQ(r.height(), 480) << c.what;
    // Whether a video packet stayed lost decides the pictures.
    bool videoLost = false;
    for (size_t i = 0; i < sent.datagrams.size(); ++i) videoLost = videoLost || (dropped[i] && sent.datagrams[i].video);
    if (expected.lost == 0 || !videoLost) {
      EXPECT_EQ(got.framesDecoded, 6) << c.what << ": " << r.lastError();
      EXPECT_EQ(got.framesBroken, 0) << c.what << ": " << r.lastError();
      EXPECT_TRUE(ReceivedLuma(r, 720, 480) == pictures.Luma(480)) << c.what;
    }
  }
}

// The sending side interleaves groups (the shuffle): a block of groups
// leaves column by column, the first packet of each group, then the second
// of each, the parity last. Packets come out of order, each still finds its
// place, and what was dropped comes back.
TEST_F(StreamReceiverFec, InterleavedGroupsAreRestoredInOrder) {
  SlicedStream pictures(720, 480, 1);
  ASSERT_TRUE(pictures.ok());
  SentStream sent({2, 6, 2, true});  // groups of 8: 6 data, 2 parity
  sent.SendPictures(pictures, 4);
  int closedGroups = 0;
  for (const auto& d : sent.datagrams) closedGroups = std::max(closedGroups, d.parity ? d.group + 1 : 0);
  StreamReceiver r;
  ASSERT_TRUE(r.SetPassword(kPassword));
  int dropped = 0;
  // Blocks of three groups, sent column by column.
  const size_t group = 8, block = 3 * group;
  for (size_t start = 0; start < sent.datagrams.size(); start += block) {
    const size_t end = std::min(sent.datagrams.size(), start + block);
    for (size_t column = 0; column < group; ++column) {
      for (size_t at = start + column; at < end; at += group) {
        const SentStream::Datagram& d = sent.datagrams[at];
        if (column == 2 && d.group < closedGroups) {  // one data packet of every closed group stays away
          ++dropped;
          continue;
        }
        r.Datagram(d.bytes.data(), static_cast<int>(d.bytes.size()));
      }
    }
  }
  r.Flush();
  EXPECT_GT(dropped, 3);
  EXPECT_EQ(r.counts().restored, dropped);
  EXPECT_EQ(r.counts().lost, 0);
  EXPECT_GT(r.counts().outOfOrder, 0);
  EXPECT_EQ(r.counts().framesDecoded, 4) << r.lastError();
  EXPECT_EQ(r.counts().framesBroken, 0) << r.lastError();
  EXPECT_TRUE(ReceivedLuma(r, 720, 480) == pictures.Luma(480));
}

// A packet restored while it was only late (held behind an older gap) is
// not counted restored when it comes; one restored and handed on already
// is counted resent when it comes.
TEST_F(StreamReceiverFec, APacketThatComesAfterItsRestoreCountsOnce) {
  SentStream sent({1, 3, 1, false});  // groups of 3 data packets and XOR parity
  for (int i = 0; i < 9; ++i) {
    const std::vector<uint8_t> audio(100 + i, static_cast<uint8_t>(i));
    sent.Send(PT_AUDIO_AAC, audio.data(), static_cast<int>(audio.size()), 1000 + 20 * i);
  }
  // 500 501 502 p503 | 504 505 506 p507 | 508 509 510 p511
  auto at = [&sent](int sequence) { return sent.datagrams[static_cast<size_t>(sequence - 500)].bytes; };
  StreamReceiver r;
  for (int n : {500, 503, 504, 506, 507}) r.Datagram(at(n).data(), static_cast<int>(at(n).size()));
  EXPECT_EQ(r.counts().restored, 1) << "505, held behind the gap at 501";
  r.Datagram(at(505).data(), static_cast<int>(at(505).size()));
  EXPECT_EQ(r.counts().restored, 0) << "505 came after all";
  for (int n : {508, 510, 511}) r.Datagram(at(n).data(), static_cast<int>(at(n).size()));
  r.Flush();  // 501 and 502 given up: 505 and then 509 (restored) handed on
  EXPECT_EQ(r.counts().restored, 1);
  r.Datagram(at(509).data(), static_cast<int>(at(509).size()));
  EXPECT_EQ(r.counts().restored, 1);
  EXPECT_EQ(r.counts().resent, 1);
  EXPECT_EQ(r.counts().lost, 2);
  EXPECT_EQ(r.counts().audioPayloads, 7);
}

// Packets sent again (the sender's resends) count apart: not as losses,
// and not handed on twice.
TEST_F(StreamReceiverFec, ResentPacketsCountApartFromLosses) {
  SlicedStream pictures(720, 480, 1);
  ASSERT_TRUE(pictures.ok());
  SentStream sent({1, 10, 1, false});
  sent.SendPictures(pictures, 4);
  StreamReceiver r;
  int resent = 0;
  for (size_t i = 0; i < sent.datagrams.size(); ++i) {
    r.Datagram(sent.datagrams[i].bytes.data(), static_cast<int>(sent.datagrams[i].bytes.size()));
    if (i % 7 == 6) {  // an earlier packet again
      const auto& again = sent.datagrams[i - 4].bytes;
      r.Datagram(again.data(), static_cast<int>(again.size()));
      ++resent;
    }
  }
  r.Flush();
  EXPECT_EQ(r.counts().resent, resent);
  EXPECT_EQ(r.counts().lost, 0);
  EXPECT_EQ(r.counts().restored, 0);
  EXPECT_EQ(r.counts().framesDecoded, 4) << r.lastError();
  EXPECT_EQ(r.counts().framesBroken, 0) << r.lastError();
  EXPECT_EQ(r.counts().audioPayloads, 4);
}

// An encrypted stream is read with the password, the key in hex or the key
// the settings store holds; without a key or with the wrong one nothing is
// decoded and the receiver says why.
TEST_F(StreamReceiverFec, EncryptedStreamsNeedTheStreamKey) {
  SlicedStream pictures(720, 480, 1);
  ASSERT_TRUE(pictures.ok());
  SentStream sent({0, 0, 0, true});
  sent.SendPictures(pictures, 2);
  char hex[33] = "";
  unsigned char key[16];
  CRYPT_CreateKey(1, kPassword, key, hex);
  std::string upper = hex;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The store the encoder's password dialog writes the key to.
  TempFolder store("/dev/shm");
  SetApplicationPList(store.File("settings.plist").c_str());
  CRYPT_CreateKeys(kPassword, nullptr);

  struct Case {
    const char* what;
    std::function<bool(StreamReceiver&)> key;
    int64_t decoded;
    const char* error;
  } cases[] = {
      {"the password", [](StreamReceiver& r) { return r.SetPassword(kPassword); }, 2, ""},
      {"the key in hex", [&](StreamReceiver& r) { return r.SetKeyHex(hex); }, 2, ""},
      {"the key in capitals", [&](StreamReceiver& r) { return r.SetKeyHex(upper.c_str()); }, 2, ""},
      {"the stored key", [](StreamReceiver& r) { return r.UseStoredKey(); }, 2, ""},
      {"the wrong password", [](StreamReceiver& r) { return r.SetPassword("harbour lights 8"); }, 0,
       "wrong stream password or key"},
      {"no key", [](StreamReceiver&) { return true; }, 0, "no stream password or key"},
  };
  for (const Case& c : cases) {
    StreamReceiver r;
    ASSERT_TRUE(c.key(r)) << c.what;
    for (const auto& d : sent.datagrams) r.Datagram(d.bytes.data(), static_cast<int>(d.bytes.size()));
    r.Flush();
    const ReceiverCounts got = r.counts();
    EXPECT_EQ(got.encrypted, static_cast<int64_t>(sent.datagrams.size()) - 1) << c.what << ": all but the metadata";
    EXPECT_EQ(got.framesDecoded, c.decoded) << c.what << ": " << r.lastError();
    EXPECT_EQ(got.undecryptable, c.decoded ? 0 : got.encrypted) << c.what;
    EXPECT_EQ(got.lost, 0) << c.what << ": an unreadable packet still came";
    EXPECT_NE(r.lastError().find(c.error), std::string::npos) << c.what << ": " << r.lastError();
  }
  StreamReceiver bad;
  EXPECT_FALSE(bad.SetKeyHex("0123"));
  EXPECT_FALSE(bad.SetKeyHex("zz23456789abcdef0123456789abcdef"));
  SetApplicationPList(nullptr);
}

// Without a size given, the picture size comes from the stream: from the
// metadata packet, and before one from the frame headers, which give the
// coded size (whole 16-line rows). A sliced picture whose last slice is
// shorter than the others shows that only in the last slice's header: the
// decoders are set right there, so the first picture is not whole, but
// nothing breaks and the size is right.
TEST(StreamReceiverDecoding, ThePictureSizeComesFromTheStream) {
  struct Case {
    int width, height, slices;
    bool metadata;
    bool whole;  // the first picture decodes whole
  } cases[] = {
      {1920, 1080, 1, true, true},   {1920, 1080, 4, true, true},   {1920, 1080, 8, true, true},
      {1280, 720, 8, true, true},    {720, 576, 2, true, true},     {1920, 1080, 1, false, true},
      {1920, 1080, 4, false, true},  {720, 480, 2, false, true},    {720, 480, 4, false, false},
      {1920, 1080, 8, false, false},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " in " +
                             std::to_string(c.slices) + (c.metadata ? " slices, metadata" : " slices, headers only");
    SlicedStream stream(c.width, c.height, c.slices);
    ASSERT_TRUE(stream.ok()) << what;
    StreamReceiver r;
    if (c.metadata) {
      const std::vector<uint8_t> meta = MetadataPayload(c.width, c.height);
      std::vector<uint8_t> datagram = Bytes({60000, 94, PT_METADATA, 1000}, static_cast<int>(meta.size()));
      memcpy(datagram.data() + KL_RTP_SIZE, meta.data(), meta.size());
      r.Datagram(datagram.data(), static_cast<int>(datagram.size()));
    }
    stream.SendFrame(r, false);
    stream.SendFrame(r, true);
    r.Flush();
    EXPECT_EQ(r.counts().framesDecoded, 2) << what << ": " << r.lastError();
    EXPECT_EQ(r.counts().framesBroken, 0) << what << ": " << r.lastError();
    int coded = 0;
    for (int i = 0; i < c.slices; ++i) coded += SliceEncoderHeight(c.height, c.slices == 1 ? 0 : c.slices, i);
    const int height = c.metadata ? c.height : coded;
    EXPECT_EQ(r.width(), c.width) << what;
    EXPECT_EQ(r.height(), height) << what;
    if (c.whole) {
      EXPECT_TRUE(ReceivedLuma(r, c.width, height) == stream.Luma(height)) << what;
    }
  }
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
      {"--port 0 --key 0123 --seconds 1", 2},
      {"--port 0 --password a --key 0123456789abcdef0123456789abcdef --seconds 1", 2},
  };
  for (const Case& c : cases) {
    const int result = std::system((program + " " + c.arguments + " >/dev/null 2>&1").c_str());
    EXPECT_EQ(WIFEXITED(result) ? WEXITSTATUS(result) : -1, c.status) << c.arguments;
  }
}
// The tool itself, fed an encrypted stream with XOR parity over the
// loopback address, datagrams dropped and some sent twice: its lines say
// how many packets parity restored, how many were lost and resent, and the
// pictures decode at the stream's size.
TEST_F(StreamReceiverFec, TheToolsLinesTellRestoredLostAndResent) {
  SlicedStream pictures(720, 480, 1);
  ASSERT_TRUE(pictures.ok());
  SentStream sent({1, 5, 1, true});
  sent.SendPictures(pictures, 6);
  std::vector<bool> dropped(sent.datagrams.size(), false);
  int place = 0, lastGroup = -1;
  for (size_t i = 1; i < sent.datagrams.size(); ++i) {
    const SentStream::Datagram& d = sent.datagrams[i];
    if (d.group != lastGroup) place = 0, lastGroup = d.group;
    const int at = d.parity ? -1 : place++;
    // One data packet of every third group (restored), two of group 4 and
    // a data packet with the parity of group 7 (lost).
    dropped[i] = (d.group % 3 == 0 && at == 1) || (d.group == 4 && (at == 0 || at == 3)) ||
                 (d.group == 7 && (at == 2 || at == -1));
  }
  const Expected expected = ExpectedFor(sent.datagrams, dropped, 1);
  ASSERT_GT(expected.restored, 2);
  ASSERT_GT(expected.lost, 3);

  TempFolder folder;
  const int port = FreeLoopbackPort(SOCK_DGRAM);
  SpawnedProgram tool({KLV_STREAM_RECEIVER_PROGRAM, "--port", std::to_string(port), "--password", kPassword,
                       "--picture", folder.File("latest.y4m")},
                      folder.path(), folder.File("console.txt"));
  ASSERT_TRUE(tool.started());
  ASSERT_TRUE(WaitUntil([&] { return tool.Output().find("listening on") != std::string::npos; })) << tool.Output();
  const int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(out, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto send = [&](const std::vector<uint8_t>& bytes) {
    return sendto(out, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
  };
  int64_t sentCount = 0, resent = 0;
  for (size_t i = 0; i < sent.datagrams.size(); ++i) {
    if (dropped[i]) continue;
    ASSERT_TRUE(send(sent.datagrams[i].bytes));
    ++sentCount;
    if (i % 11 == 10 && !dropped[i - 3]) {  // an earlier one again
      ASSERT_TRUE(send(sent.datagrams[i - 3].bytes));
      ++sentCount;
      ++resent;
    }
    if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(out);
  // Its once-a-second line shows every datagram taken.
  EXPECT_TRUE(WaitUntil([&] { return LastLineFigure(tool.Output(), "] packets ") == sentCount; }))
      << tool.OutputTail();
  EXPECT_EQ(tool.Stop(SIGINT), 0);
  const std::string text = tool.Output();
  ReceiverSummary got;
  ASSERT_TRUE(ReadReceiverSummary(text, &got)) << text;
  EXPECT_EQ(got.packets, sentCount) << text;
  EXPECT_EQ(got.restored, expected.restored) << text;
  EXPECT_EQ(got.lost, expected.lost) << text;
  EXPECT_EQ(got.resent, resent) << text;
  EXPECT_EQ(got.unreadable, 0) << text;
  EXPECT_GT(got.decoded, 0) << text;
  // The last once-a-second line says the same.
  EXPECT_EQ(LastLineFigure(text, "] packets "), sentCount) << text;
  EXPECT_EQ(LastLineFigure(text, " restored "), expected.restored) << text;
  EXPECT_NE(text.find("720x480"), std::string::npos) << text;
  EXPECT_NE(ReadFileText(folder.File("latest.y4m")).find("YUV4MPEG2 W720 H480"), std::string::npos);
}
#endif

}  // namespace
