// The frame encoder against a recording transport and the real codec:
// non-video payload sizes, drops and the expected-overflow rule, audio-only
// mode, held-back skipped frames, the FEC packet-size search on real
// frames, slice payload types, over-long packets, frames beyond the packet
// store, and audio of a frame before its video through the ring.
#include "pipeline/frame_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "base/system_tick.h"
#include "codec/packetizer.h"
#include "codec/stream_format.h"
#include "log_capture.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/pipeline_fixture.h"
#include "pipeline/slice_encoding.h"
#include "pipeline/stream_decoding.h"
#include "pipeline/video_encode_thread.h"
#include "transport/fake_net_services.h"
#include "transport/fec/fec.h"
#include "transport/net_layer.h"
#include "transport/send_thread.h"

namespace {

std::mutex g_sentLock;
std::vector<StreamPacket> g_sent;
int g_refuseAfter = -1;  // the transport refuses from this packet on (-1 never)
int g_layerTakes = 1;    // what the transport says of itself: it takes packets now
int g_metadataSent = 0;

int RecordingSend(void* data, int bytes, int type, int time) {
  std::lock_guard<std::mutex> hold(g_sentLock);
  if (g_refuseAfter >= 0 && static_cast<int>(g_sent.size()) >= g_refuseAfter) return 0;
  const auto* p = static_cast<const uint8_t*>(data);
  g_sent.push_back({type, static_cast<uint32_t>(time), std::vector<uint8_t>(p, p + bytes)});
  return 1;
}

void RecordingMetadata() {
  std::lock_guard<std::mutex> hold(g_sentLock);
  ++g_metadataSent;
}

std::vector<StreamPacket> Sent() {
  std::lock_guard<std::mutex> hold(g_sentLock);
  return g_sent;
}

void ClearSent() {
  std::lock_guard<std::mutex> hold(g_sentLock);
  g_sent.clear();
}

// A smooth picture that moves with f, plus fine noise of the given
// amplitude (noise makes large frames).
void FillPlanar(unsigned char* y, int width, int height, int chromaHeight, int f, int noise) {
  unsigned seed = 12345u + static_cast<unsigned>(f);
  auto rnd = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) & 0xFF);
  };
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      int v = 128 + static_cast<int>(60 * std::sin((c + 3 * f) * 0.05) * std::cos((r + f) * 0.04));
      if (noise) v += (rnd() % (2 * noise + 1)) - noise;
      y[static_cast<size_t>(r) * width + c] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  unsigned char* u = y + static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(width / 2) * chromaHeight;
  for (size_t i = 0; i < chroma; ++i) {
    u[i] = static_cast<unsigned char>(128 + (i * 7 + f) % 21);
    u[chroma + i] = static_cast<unsigned char>(120 + (i * 3 + f) % 17);
  }
}

class FrameProcessTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    ProcessSendPacketHook = RecordingSend;
    g_layerTakes = 1;
    ProcessTransportTakesHook = [] { return g_layerTakes; };
    ProcessSendMetadataHook = RecordingMetadata;
    ClearSent();
    g_refuseAfter = -1;
    g_metadataSent = 0;
    ResetFrameProcessState();
    savedPacketSize_ = codecPacketSize;
    codecPacketSize = 1356;
    FEC_P_Enable = 0;
    UseMPUDP = 0;
    codecAudioOnly.store(0);
    BitrateSim_percent.store(100);
    CodecInsertKeyFrame.store(0);
    codecStatBitrate.store(0.0f);
    codecStatStartTime.store(0);
    Bytes_of_Delay.store(0);
    codecPreferQuality = 0;
  }
  void TearDown() override {
    ProcessSendPacketHook = SendPacket;
    ProcessTransportTakesHook = NetLayerTakesPackets;
    ProcessSendMetadataHook = SendBufferSize;
    codecPacketSize = savedPacketSize_;
    FEC_P_Enable = 1;
    FEC_Distance = 49;
    FEC_Packets = 1;
    UseMPUDP = 0;
    codecAudioOnly.store(0);
    CodecInsertKeyFrame.store(0);
    NetworkBytesInBuffer.store(0);
    EnableStuffing.store(0);
    codecStatFrames.store(0);
    EncodeSliceHook = nullptr;
    SetTime32OffsetForTesting(0);
    PipelineTest::TearDown();
  }

  // The codec for width x height, `slices` slices, colour space, frame
  // rate and latency; statistics reset.
  void Build(int width, int height, int slices, int colorSpace, float fps, float latency, int bitrate) {
    Configure(width, height, slices);
    ColorSpace = colorSpace;
    VideoFPS = BaseVideoFPS = fps;
    codecBufferSizeSeconds = latency;
    codecBitrate = bitrate;
    InstallFrameProcess();
    ASSERT_EQ(InitCodec(), 1);
    ResetCodec();
    codecBitrate_Target.store(bitrate);
    ResetFrameProcessState();
  }

  // A planar picture for the unsliced instance.
  std::vector<unsigned char> Picture(int f, int noise = 0) {
    std::vector<unsigned char> p(static_cast<size_t>(CodecYPixels(pCI) + 2 * CodecUPixels(pCI)) + 64);
    FillPlanar(p.data(), pCI->width, pCI->height, ColorSpace == 1 ? pCI->height : pCI->height / 2, f, noise);
    return p;
  }

  // A slice table with a picture per slice.
  struct SliceTable {
    std::vector<std::vector<unsigned char>> planes;
    std::vector<unsigned char*> table;
  };
  SliceTable Slices(int f, int noise = 0) {
    SliceTable t;
    const int n = CodecWasInited - 1;
    for (int i = 0; i < n; ++i) {
      _CodecInstanceStruct* s = pSliceCI[i].load();
      t.planes.emplace_back(static_cast<size_t>(CodecYPixels(s) + 2 * CodecUPixels(s)) + 64);
      FillPlanar(t.planes.back().data(), s->width, s->height, ColorSpace == 1 ? s->height : s->height / 2, f + i * 5,
                 noise);
    }
    for (auto& p : t.planes) t.table.push_back(p.data());
    return t;
  }

  int savedPacketSize_ = 1356;
};

TEST_F(FrameProcessTest, NonVideoPayloadsUpTo1800BytesAreSentLargerOnesRefusedAsHandled) {
  Build(720, 480, 0, 0, 25, 1.0f, 4000);
  std::vector<unsigned char> audio(2000, 0x5A);
  const int refusedBefore = ProcessRefusedPayloads.load();
  LogCapture log;
  EXPECT_EQ(Process(audio.data(), 1800, 161, 40), 1);
  EXPECT_EQ(Process(audio.data(), 1801, 161, 41), 1);  // handled: refused for its size
  EXPECT_EQ(Process(audio.data(), 100, 33, 42), 1);  // captions
  const std::string text = log.Stop();
  const std::vector<StreamPacket> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, 161);
  EXPECT_EQ(sent[0].payload.size(), 1800u);
  EXPECT_EQ(sent[1].type, 33);
  EXPECT_EQ(ProcessRefusedPayloads.load(), refusedBefore + 1);
  EXPECT_NE(text.find("payload of 1801 bytes (type 161) refused"), std::string::npos) << text;
  // A refusal by the transport is a failure too.
  g_refuseAfter = 0;
  EXPECT_EQ(Process(audio.data(), 100, 161, 43), 0);
}

TEST_F(FrameProcessTest, AnUnslicedFrameIsCodedPacketisedAndDecodesToTheReconstruction) {
  Build(720, 480, 0, 0, 25, 1.0f, 4000);
  const int seed = packetizer_seed;
  std::vector<unsigned char> picture = Picture(0);
  EXPECT_EQ(Process(picture.data(), static_cast<int>(picture.size()), 50, 1000), 1);
  EXPECT_EQ(pCI->lastFrameType, kFrameI);
  const std::vector<SlicePackets> slices = GroupSlices(Sent());
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(slices[0].type, 50);
  EXPECT_EQ(slices[0].time, 1000u);
  EXPECT_EQ(slices[0].packets[0][CodecPacketHeader::kCounterAt], seed & 0xFF);
  EXPECT_EQ(packetizer_seed, seed + 1);
  SliceDecoders dec(720, {480}, 0);
  ASSERT_TRUE(dec.ok());
  std::string why;
  ASSERT_TRUE(dec.DecodeSlice(0, slices[0], &why)) << why;
  EXPECT_EQ(ReferenceHash(dec.instance(0)), ReferenceHash(pCI));
  EXPECT_EQ(codecStatFrames.load(), 1);
  EXPECT_NE(codecStatStartTime.load(), 0);
  EXPECT_EQ(codecStatQuality.load(), pCI->quant);
}

TEST_F(FrameProcessTest, AudioOnlyModeMakesSkippedFrames) {
  Build(720, 480, 0, 0, 25, 1.0f, 4000);
  codecAudioOnly.store(1);
  const int dropped = codecStatDropped.load();
  for (int f = 0; f < 3; ++f) {
    std::vector<unsigned char> picture = Picture(f);
    EXPECT_EQ(Process(picture.data(), static_cast<int>(picture.size()), 50, 1000 + 40 * f), 1);
    EXPECT_EQ(pCI->lastFrameType, kFrameSkip) << f;
  }
  EXPECT_EQ(codecStatDropped.load(), dropped + 3);
  // Audio-only skipped frames are never held back: one packet each.
  EXPECT_EQ(GroupSlices(Sent()).size(), 3u);
}

// An unsliced frame with picture data that ends skipped raises the
// dropped-frame flag, whatever made it skip: audio-only mode, or the
// shaping finding no room (drop cause 1).
TEST_F(FrameProcessTest, ASkippedUnslicedFrameWithPictureDataRaisesTheDroppedFrameFlag) {
  for (const bool audioOnly : {true, false}) {
    SCOPED_TRACE(audioOnly ? "audio only" : "no room in the latency");
    Build(720, 480, 0, 0, 25, 1.0f, 4000);
    codecAudioOnly.store(audioOnly ? 1 : 0);
    if (!audioOnly) {
      codecStatStartTime.store(1);
      NetworkBytesInBuffer.store(4 * 4000 * 128);  // four latencies queued
    }
    std::vector<unsigned char> picture = Picture(0);
    pCI->refreshRestore = 0;
    EXPECT_EQ(Process(picture.data(), static_cast<int>(picture.size()), 50, 1000), 1);
    EXPECT_EQ(pCI->lastFrameType, kFrameSkip);
    EXPECT_EQ(pCI->refreshRestore, 1);
    NetworkBytesInBuffer.store(0);
    codecAudioOnly.store(0);
  }
}

TEST_F(FrameProcessTest, SixSkippedFramesAreHeldBackAndTheSeventhIsSent) {
  Build(720, 480, 0, 0, 30, 5.0f, 4000);
  NetworkBytesInBuffer.store(2 * 1356 + 100);  // two packets queued
  for (int f = 0; f < 7; ++f) {
    EXPECT_EQ(Process(nullptr, 0, 50, 1000 + 33 * f), 1);
    EXPECT_EQ(pCI->lastFrameType, kFrameSkip);
    EXPECT_EQ(last_dropped.load(), f < 6 ? f + 1 : 0) << f;
    EXPECT_EQ(Sent().size(), f < 6 ? 0u : 1u) << f;
  }
  EXPECT_EQ(codecStatFrames.load(), 7);
}

TEST_F(FrameProcessTest, TheSecondFrameBeyondTheLatencyIsDroppedAndRecoveryIsLogged) {
  Build(720, 480, 0, 0, 25, 5.0f, 4000);
  // The transport open with fakes, so its buffer delay can be set.
  FakeEncoder encoder;
  FakePaths paths;
  FakeSendThread thread;
  paths.encoder = &encoder;
  SetProfInt("EncryptionMode", 0);
  SetProfInt("UseMPUDP", 0);
  SetProfInt("Enable IP Monitor", 0);
  Net_Layer_Connect(&encoder, &paths, &thread);
  NetLayerTarget target{};
  strcpy(target.first, "127.0.0.1");
  target.port = 1770;
  ASSERT_EQ(Net_Layer_Init(TRANSPORT_IP, &target), 1);
  FEC_P_Enable = 0;
  UseMPUDP = 1;
  codecPacketSize = 1356;
  codecStatFrames.store(1000);
  codecStatBitrate.store(4000.0f);
  NetworkBytesInBuffer.store(2000);
  auto setDelay = [](int ms) {
    CriticalSectionLock hold(&cs);
    NetBufferDelay = ms;
  };
  LogCapture log;
  setDelay(6000);  // 6001 ms > 5000 + 10
  std::vector<unsigned char> picture = Picture(0);
  EXPECT_EQ(Process(picture.data(), static_cast<int>(picture.size()), 50, 1000), 1);
  EXPECT_NE(pCI->lastFrameType, kFrameSkip) << "the first frame over the limit is only counted";
  picture = Picture(1);
  EXPECT_EQ(Process(picture.data(), static_cast<int>(picture.size()), 50, 1040), 1);
  EXPECT_EQ(pCI->lastFrameType, kFrameSkip) << "the second in a row is dropped";
  setDelay(100);
  picture = Picture(2);
  EXPECT_EQ(Process(picture.data(), static_cast<int>(picture.size()), 50, 1080), 1);
  EXPECT_NE(pCI->lastFrameType, kFrameSkip);
  const std::string text = log.Stop();
  EXPECT_NE(text.find("WOULD HAVE BEEN (1001) Drop frame expected!"), std::string::npos) << text;
  EXPECT_NE(text.find("Stuffing ENABLED"), std::string::npos);
  EXPECT_EQ(EnableStuffing.load(), 1);
  UseMPUDP = 0;
  Net_Layer_Close();
  Net_Layer_Connect(nullptr, nullptr, nullptr);
}

TEST_F(FrameProcessTest, UnderFecAFrameIsCutAtTheSmallestSizeWithNoMorePacketsAndOneCounter) {
  Build(720, 480, 0, 0, 25, 1.0f, 6000);
  codecPacketSize = 1400;
  FEC_P_Enable = 1;
  FEC_Distance = 10;
  FEC_Packets = 1;
  const int seed = packetizer_seed;
  std::vector<unsigned char> picture = Picture(0, 3);
  ASSERT_EQ(Process(picture.data(), static_cast<int>(picture.size()), 50, 1000), 1);
  const int bytes = pCI->lastFrameBytes;
  const std::vector<StreamPacket> sent = Sent();
  const int plain = (bytes + 1400 - 1) / 1400;  // at least this many at 1400
  ASSERT_GE(sent.size(), 2u) << bytes;
  ASSERT_LE(sent.size(), 63u) << bytes;
  EXPECT_LE(static_cast<int>(sent.size()), plain + 1);
  for (const StreamPacket& p : sent) {
    EXPECT_EQ(p.payload[CodecPacketHeader::kCounterAt], seed & 0xFF);
    EXPECT_LE(p.payload.size(), 1400u);
  }
  // The frame counter moved on once, whatever was tried.
  EXPECT_EQ(packetizer_seed, seed + 1);
  // The size chosen is below 1400: the largest packet says so.
  size_t largest = 0;
  for (const StreamPacket& p : sent) largest = std::max(largest, p.payload.size());
  EXPECT_LT(largest, 1400u);
  SliceDecoders dec(720, {480}, 0);
  std::string why;
  ASSERT_TRUE(dec.DecodeSlice(0, GroupSlices(sent)[0], &why)) << why;
  EXPECT_EQ(ReferenceHash(dec.instance(0)), ReferenceHash(pCI));
}

TEST_F(FrameProcessTest, AFecSettingChangedOnAnotherThreadIsReadWhole) {
  // The network menu changes the FEC setting through the transport while the
  // video thread packetises (a ThreadSanitizer race when the frame read the
  // words outside the transport's lock). Each frame goes out under one whole
  // setting: off, or parity over groups of ten.
  Build(720, 480, 0, 0, 25, 1.0f, 6000);
  codecPacketSize = 1400;
  std::atomic<bool> stop{false};
  std::thread menu([&stop] {
    for (int i = 0; !stop.load(); ++i) {
      NetLayerSetFec(i & 1, 1, 10, 0);
      std::this_thread::yield();
    }
  });
  std::vector<unsigned char> picture = Picture(0, 3);
  for (int f = 0; f < 6; ++f) {
    ClearSent();
    ASSERT_EQ(Process(picture.data(), static_cast<int>(picture.size()), 50, 1000 + 40 * f), 1) << f;
    for (const StreamPacket& p : Sent()) EXPECT_LE(p.payload.size(), 1400u) << f;
  }
  stop.store(true);
  menu.join();
}

TEST_F(FrameProcessTest, FourSlicesOf422CarryTypes68To71AndDecodeSliceBySlice) {
  Build(720, 480, 4, 1, 25, 1.0f, 8000);
  for (int f = 0; f < 3; ++f) {
    ClearSent();
    SliceTable t = Slices(f);
    ASSERT_EQ(Process(t.table.data(), fsize, 51, 1000 + 40 * f), 1);
    const std::vector<SlicePackets> slices = GroupSlices(Sent());
    ASSERT_EQ(slices.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(slices[i].type, 68 + i);
      EXPECT_EQ(slices[i].slice, i);
    }
  }
  EXPECT_EQ(Buffer4Slice.load(), nullptr);
}

// Slice geometries here keep every usable lower neighbour's chroma plane at
// least 31 luma rows long: the codec reads the margin below a slice's
// chroma at the luma pitch, and from a shorter neighbour that read runs
// into the neighbour's own margin, which its thread rewrites at the same
// time.
TEST_F(FrameProcessTest, SlicedFramesDecodeToEachSlicesReconstruction) {
  Build(720, 576, 4, 0, 25, 1.0f, 6000);
  std::vector<int> heights;
  for (int i = 0; i < 4; ++i) heights.push_back(pSliceCI[i].load()->height);
  SliceDecoders dec(720, heights, 0);
  ASSERT_TRUE(dec.ok());
  for (int f = 0; f < 6; ++f) {
    ClearSent();
    SliceTable t = Slices(f);
    ASSERT_EQ(Process(t.table.data(), fsize, 50, 1000 + 40 * f), 1);
    const std::vector<SlicePackets> slices = GroupSlices(Sent());
    ASSERT_EQ(slices.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(slices[i].type, 64 + i);
      std::string why;
      ASSERT_TRUE(dec.DecodeSlice(static_cast<size_t>(i), slices[i], &why)) << "frame " << f << ": " << why;
    }
    dec.EndFrame();
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(ReferenceHash(dec.instance(static_cast<size_t>(i))), ReferenceHash(pSliceCI[i].load()))
          << "frame " << f << " slice " << i;
    }
  }
}

TEST_F(FrameProcessTest, APacketOver2000BytesIsLoggedAndTheFrameStops) {
  Build(720, 480, 0, 0, 25, 1.0f, 20000);
  codecPacketSize = 2048;
  std::vector<unsigned char> picture = Picture(0, 20);
  LogCapture log;
  EXPECT_EQ(Process(picture.data(), static_cast<int>(picture.size()), 50, 1000), 0);
  const std::string text = log.Stop();
  EXPECT_NE(text.find("ERROR packets_size =2048"), std::string::npos) << text;
  EXPECT_TRUE(Sent().empty());
  // A size beyond 4096 is corrected to 4096; the store's slots still hold
  // what the packetiser writes.
  codecPacketSize = 9000;
  picture = Picture(1, 20);
  EXPECT_EQ(Process(picture.data(), static_cast<int>(picture.size()), 50, 1040), 0);
  EXPECT_EQ(codecPacketSize, 4096);
}

TEST_F(FrameProcessTest, ARefusedPacketStopsTheFrame) {
  Build(720, 480, 0, 0, 25, 1.0f, 8000);
  std::vector<unsigned char> picture = Picture(0, 4);
  g_refuseAfter = 1;
  EXPECT_EQ(Process(picture.data(), static_cast<int>(picture.size()), 50, 1000), 0);
  EXPECT_EQ(Sent().size(), 1u);
}

// A frame cut part-way is already the codec's reference, which the decoder
// never gets whole: a key frame is requested, logged once for a run of cut
// frames, and the next frame that goes out whole is one.
TEST_F(FrameProcessTest, AFrameCutPartWayAsksForAKeyFrame) {
  struct Case {
    const char* name;
    int packetSize;
    int refuseAfter;
    int noise;
  };
  const Case cases[] = {
      {"the transport refuses the second packet", 1356, 1, 4},
      {"the transport refuses the first packet", 1356, 0, 4},
      {"an over-long packet", 2048, -1, 20},
  };
  Build(720, 480, 0, 0, 25, 1.0f, 20000);
  std::vector<unsigned char> picture = Picture(0, 4);
  ASSERT_EQ(Process(picture.data(), static_cast<int>(picture.size()), 50, 1000), 1);
  int f = 1;
  const std::string requested = "a key frame is requested";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // Two coded frames in a row are cut, the second the key frame.
    for (int cut = 0; cut < 2; ++cut, ++f) {
      ClearSent();
      codecPacketSize = c.packetSize;
      g_refuseAfter = c.refuseAfter;
      picture = Picture(f, c.noise);
      EXPECT_EQ(Process(picture.data(), static_cast<int>(picture.size()), 50, 1000 + 40 * f), 0);
      if (cut == 0) {
        EXPECT_NE(pCI->lastFrameType, kFrameSkip);
      } else {
        EXPECT_EQ(pCI->lastFrameType, kFrameI);
      }
      EXPECT_EQ(Sent().size(), static_cast<size_t>(std::max(c.refuseAfter, 0)));
      EXPECT_EQ(CodecInsertKeyFrame.load(), 1);
    }
    const std::string text = log.Stop();
    const size_t at = text.find(requested);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(requested, at + 1), std::string::npos) << text;
    codecPacketSize = 1356;
    g_refuseAfter = -1;
    picture = Picture(f++, 4);
    ASSERT_EQ(Process(picture.data(), static_cast<int>(picture.size()), 50, 1000 + 40 * f), 1);
    EXPECT_EQ(pCI->lastFrameType, kFrameI);
    EXPECT_EQ(CodecInsertKeyFrame.load(), 0);
  }
}

// A layer that takes nothing (the stream stopped) cuts no frame: the
// encoding goes on with predicted frames and asks for no key frame.
TEST_F(FrameProcessTest, ALayerThatTakesNothingCutsNoFrame) {
  Build(720, 480, 0, 0, 25, 1.0f, 20000);
  g_layerTakes = 0;
  g_refuseAfter = 0;
  LogCapture log;
  for (int f = 0; f < 3; ++f) {
    std::vector<unsigned char> picture = Picture(f, 4);
    Process(picture.data(), static_cast<int>(picture.size()), 50, 1000 + 40 * f);
    EXPECT_EQ(CodecInsertKeyFrame.load(), 0) << f;
  }
  EXPECT_NE(pCI->lastFrameType, kFrameI);
  EXPECT_EQ(log.Stop().find("a key frame is requested"), std::string::npos);
}

TEST_F(FrameProcessTest, TheStoreHoldsEightSlicesOfTheLargestFrame) {
  static_assert(kPacketStoreSlots >= kMaxSliceEncoders * kMaxPacketsPerFrame);
  Build(720, 480, 8, 1, 25, 1.0f, 20000);
  for (int f = 0; f < 2; ++f) {
    ClearSent();
    SliceTable t = Slices(f);
    ASSERT_EQ(Process(t.table.data(), fsize, 51, 1000 + 40 * f), 1);
    const std::vector<SlicePackets> slices = GroupSlices(Sent());
    ASSERT_EQ(slices.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(slices[i].type, 88 + i);
  }
}

// The slice step, after which slice 0 lowers the packet size (the others
// code in parallel but never read it).
void ShrinkPacketsAfterCoding(int slice) {
  EncodeSliceStep(slice);
  if (slice == 0) codecPacketSize = 100;
}

TEST_F(FrameProcessTest, AFrameBeyondThePacketsOfACallGoesOutSkippedAndAKeyFrameFollows) {
  Build(720, 576, 4, 0, 25, 1.0f, 60000);
  // The codec sizes its frames for the packet size it is given; the frame
  // is then cut into packets of 100 bytes (about 76 bytes of frame each),
  // beyond the 256 packets of one call.
  EncodeSliceHook = ShrinkPacketsAfterCoding;
  SliceTable t = Slices(0, 60);
  LogCapture log;
  ASSERT_EQ(Process(t.table.data(), fsize, 50, 1000), 1);
  EncodeSliceHook = EncodeSliceStep;
  const std::string text = log.Stop();
  EXPECT_NE(text.find("does not fit the packet store, sent as a skipped frame"), std::string::npos) << text;
  const std::vector<SlicePackets> slices = GroupSlices(Sent());
  ASSERT_EQ(slices.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(slices[i].packets.size(), 1u);
    EXPECT_EQ(pSliceCI[i].load()->lastFrameType, kFrameSkip);
  }
  EXPECT_EQ(CodecInsertKeyFrame.load(), 1);
  // The request reaches every slice at the next frame.
  codecPacketSize = 1356;
  ClearSent();
  SliceTable next = Slices(1);
  ASSERT_EQ(Process(next.table.data(), fsize, 50, 1040), 1);
  EXPECT_EQ(CodecInsertKeyFrame.load(), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pSliceCI[i].load()->lastFrameType, kFrameI) << i;
}

// The metadata cadence counts on the 32-bit millisecond clock, which goes
// from INT32_MAX to INT32_MIN after 24.8 days: the packet is due again
// after its interval across that wrap as at any other time.
TEST_F(FrameProcessTest, MetadataIsDueAgainAcrossTheClocksWrap) {
  Build(720, 480, 0, 0, 25, 1.0f, 1500);  // at this rate due after 10 s
  // The first frame's time 30 s before the wrap, the second's 30 s after.
  const uint32_t beforeWrap = 0x7FFFFFFFu - 30000u - static_cast<uint32_t>(GetTime32());
  SetTime32OffsetForTesting(beforeWrap);
  std::vector<unsigned char> picture = Picture(0);
  ASSERT_EQ(Process(picture.data(), static_cast<int>(picture.size()), 50, 1000), 1);
  EXPECT_EQ(g_metadataSent, 0);
  SetTime32OffsetForTesting(beforeWrap + 60000u);
  picture = Picture(1);
  ASSERT_EQ(Process(picture.data(), static_cast<int>(picture.size()), 50, 1040), 1);
  EXPECT_EQ(g_metadataSent, 1);
}

// ---- Audio of a frame before its video, through the ring ----

std::atomic<int> g_audioFrames{0};

// An audio encoder that sends two payloads for each slot's audio.
DWORD TwoPayloadAudioThread(void*) {
  while (!Terminate_AE_Thread.load()) {
    HANDLE ready = AudioReadyEvent.load();
    if (ready == nullptr) break;
    WaitForSingleObject(ready, INFINITE);
    if (Terminate_AE_Thread.load()) break;
    {
      CriticalSectionLock lock(&vstack);
      if (SBUFFER_LEN != nullptr) SBUFFER_LEN[0] = 0;
    }
    const int k = g_audioFrames.fetch_add(1);
    unsigned char payload[100];
    memset(payload, k & 0xFF, sizeof payload);
    for (int j = 0; j < 2; ++j) {
      Sleep(1);
      Process(payload, sizeof payload, 161, static_cast<unsigned>(1000 + k));
    }
    if (HANDLE done = AudioEncodeCompleted.load()) SetEvent(done);
  }
  aencodeThreadID.store(0);
  return 0;
}

TEST_F(FrameProcessTest, EveryAudioPayloadOfAFramePrecedesItsVideo) {
  Build(720, 480, 0, 0, 25, 1.0f, 4000);
  AudioEncodeThreadRoutine = TwoPayloadAudioThread;
  g_audioFrames.store(0);
  InitVideoEncodingBuffers();
  ASSERT_NE(hVideoEncodeThread.load(), nullptr);
  SetEncoding(1);
  constexpr int kFrames = 6;
  for (int f = 0; f < kFrames; ++f) {
    {
      CriticalSectionLock lock(&vstack);
      SBUFFER_LEN[VBUFFER_INDEX.load()] = 400;
    }
    std::vector<unsigned char> frame = PatternUYVY(720, 480, f);
    DataVideoCallBack(1.0 + f * 0.04, frame.data(), static_cast<int>(frame.size()));
    HANDLE tick = StartSystemTimer();
    for (int w = 0; w < 60000 && EncoderVideoSamples.load() < f + 1; ++w) WaitForSingleObject(tick, INFINITE);
  }
  HANDLE tick = StartSystemTimer();
  for (int w = 0; w < 60000 && codecStatFrames.load() < kFrames; ++w) WaitForSingleObject(tick, INFINITE);
  CloseVideoEncodingBuffers();
  const std::vector<StreamPacket> sent = Sent();
  int audioSeen = 0;
  int videoFrames = 0;
  int lastCounter = -1;
  for (const StreamPacket& p : sent) {
    if (p.type == 161) {
      ++audioSeen;
      continue;
    }
    ASSERT_EQ(p.type, 50);
    const int counter = p.payload[CodecPacketHeader::kCounterAt];
    if (counter != lastCounter) {
      // The first packet of video frame k: both payloads of frame k are in.
      EXPECT_GE(audioSeen, 2 * (videoFrames + 1)) << "video frame " << videoFrames;
      ++videoFrames;
      lastCounter = counter;
    }
  }
  EXPECT_EQ(videoFrames, kFrames);
  EXPECT_GE(audioSeen, 2 * kFrames);
}

}  // namespace
