// The whole road in one process: captured UYVY frames through the capture
// ring, the conversion, the video thread and the frame encoder with the
// real codec (unsliced, then on four slice threads), into the real
// transport core with its send thread and a record file. The record file
// is read back; every frame is rebuilt from its packets and decoded slice
// by slice, and each decoded reference must equal, bit for bit, the
// reference the encoder held after that frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/system_tick.h"
#include "base/temp_folder.h"
#include "codec/stream_format.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_process.h"
#include "pipeline/pipeline_fixture.h"
#include "pipeline/stream_decoding.h"
#include "pipeline/video_encode_thread.h"
#include "transport/fake_net_services.h"
#include "transport/fec/fec.h"
#include "transport/send_thread.h"

namespace {

// What the encoder held after each frame the video thread handed over.
struct EncodedFrame {
  bool skipped = false;
  bool sent = false;  // false: a skipped frame held back
  std::vector<uint64_t> references;  // one hash per slice
};
std::mutex g_framesLock;
std::vector<EncodedFrame> g_frames;

int SnapshotProcess(unsigned char* data, int bytes, int payloadType, uint32_t timeMs) {
  const int result = Process(data, bytes, payloadType, timeMs);
  EncodedFrame f;
  const int n = CodecWasInited > 1 ? CodecWasInited - 1 : 0;
  _CodecInstanceStruct* CI = n ? pSliceCI[0].load() : pCI;
  f.skipped = CI->lastFrameType == kFrameSkip;
  f.sent = result == 1 && last_dropped.load() == 0;
  if (n == 0) {
    f.references.push_back(ReferenceHash(pCI));
  } else {
    for (int i = 0; i < n; ++i) f.references.push_back(ReferenceHash(pSliceCI[i].load()));
  }
  std::lock_guard<std::mutex> hold(g_framesLock);
  g_frames.push_back(std::move(f));
  return result;
}

// The path: takes every packet at once, as a path that never blocks.
std::atomic<long long> g_pathBytes{0};
int SinkPacket(void*, int len) {
  g_pathBytes.fetch_add(len);
  CriticalSectionLock hold(&cs);
  NetworkBytesInBuffer.fetch_sub(len);
  return len;
}

class SinkPaths : public FakePaths {
 public:
  int OpenSinglePath(const NetLayerTarget& target) override {
    E_Send_Packet = SinkPacket;
    return Open(target);
  }
};

// A moving picture: windows of one textured UYVY picture, two pixels
// right and one line down per frame.
class MovingSource {
 public:
  MovingSource(int width, int height, int frames)
      : width_(width), height_(height), tw_(width + 2 * frames), th_(height + frames) {
    texture_.resize(static_cast<size_t>(tw_) * 2 * th_);
    unsigned seed = 99;
    for (int y = 0; y < th_; ++y) {
      unsigned char* row = texture_.data() + static_cast<size_t>(y) * 2 * tw_;
      for (int x = 0; x < tw_; ++x) {
        seed = seed * 1103515245u + 12345u;
        const double v = 118 + 55 * std::sin(x * 0.043) * std::cos(y * 0.037) + 25 * std::sin((x + y) * 0.011) +
                         static_cast<double>((seed >> 16) % 7);
        row[2 * x + 1] = static_cast<unsigned char>(v);
        row[2 * x] = static_cast<unsigned char>((x & 1) ? 128 + 30 * std::sin(y * 0.02)
                                                         : 128 + 30 * std::cos(x * 0.015));
      }
    }
  }
  std::vector<unsigned char> Frame(int f) const {
    std::vector<unsigned char> out(static_cast<size_t>(width_) * 2 * height_);
    for (int y = 0; y < height_; ++y) {
      memcpy(out.data() + static_cast<size_t>(y) * 2 * width_,
             texture_.data() + (static_cast<size_t>(y + f) * tw_ + 2 * f) * 2, static_cast<size_t>(width_) * 2);
    }
    return out;
  }

 private:
  int width_, height_, tw_, th_;
  std::vector<unsigned char> texture_;
};

class WholeRoadTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    {
      std::lock_guard<std::mutex> hold(g_framesLock);
      g_frames.clear();
    }
    savedPacketSize_ = codecPacketSize;
    savedShaping_ = EnablePacketShaping.load();
    EnablePacketShaping.store(0);  // the path takes packets as fast as they come
    SetProfInt("EncryptionMode", 0);
    SetProfInt("UseMPUDP", 0);
    SetProfInt("Enable IP Monitor", 0);
    record_ = folder_.File("road.zunl0");
    encoder_.record = fopen(record_.c_str(), "wb");
    ASSERT_NE(encoder_.record, nullptr);
    encoder_.description.bitrateTarget = 100000;
    encoder_.description.bitrateSimPercent = 100;
    paths_.encoder = &encoder_;
    Net_Layer_Connect(&encoder_, &paths_, &sendThread_);
    NetLayerTarget target{};
    strcpy(target.first, "127.0.0.1");
    target.port = 1770;
    ASSERT_EQ(Net_Layer_Init(TRANSPORT_IP, &target), 1);
    FEC_P_Enable = 1;
    FEC_Distance = 10;
    FEC_Packets = 1;
    ResetFrameProcessState();
  }
  void TearDown() override {
    Net_Layer_Close();
    Net_Layer_Connect(nullptr, nullptr, nullptr);
    if (encoder_.record) fclose(encoder_.record);
    encoder_.record = nullptr;
    EnablePacketShaping.store(savedShaping_);
    codecPacketSize = savedPacketSize_;
    FEC_P_Enable = 1;
    FEC_Distance = 49;
    FEC_Packets = 1;
    EncodeSliceHook = nullptr;
    PipelineTest::TearDown();
  }

  // Runs `frames` frames of width x height on `slices` slices through the
  // ring and the encoder; returns the frames the video thread handed over.
  int Run(int width, int height, int slices, int frames, int bitrate) {
    Configure(width, height, slices);
    VideoFPS = BaseVideoFPS = 30.0f;
    codecBufferSizeSeconds = 1.0f;
    codecBitrate = bitrate;
    InstallFrameProcess();
    ProcessHook = SnapshotProcess;
    if (InitCodec() != 1) {
      ADD_FAILURE() << "codec";
      return 0;
    }
    ResetCodec();
    codecBitrate_Target.store(bitrate);
    InitVideoEncodingBuffers();
    if (hVideoEncodeThread.load() == nullptr) {
      ADD_FAILURE() << "ring";
      return 0;
    }
    SetEncoding(1);
    MovingSource source(width, height, frames);
    HANDLE tick = StartSystemTimer();
    for (int f = 0; f < frames; ++f) {
      std::vector<unsigned char> frame = source.Frame(f);
      DataVideoCallBack(10.0 + f / 30.0, frame.data(), static_cast<int>(frame.size()));
      // One frame at a time: the ring never overflows, so every frame
      // delivered reaches the encoder.
      for (int w = 0; w < 60000 && EncoderVideoSamples.load() < f + 1; ++w) WaitForSingleObject(tick, INFINITE);
    }
    for (int w = 0; w < 60000 && codecStatFrames.load() < frames; ++w) WaitForSingleObject(tick, INFINITE);
    const int handed = static_cast<int>(EncoderVideoSamples.load());
    EXPECT_EQ(VideCaptureDropped.load(), 0);
    EXPECT_EQ(codecStatFrames.load(), frames) << "encoded + skipped frames = frames delivered";
    CloseVideoEncodingBuffers();
    CloseCodec();
    return handed;
  }

  // Closes the road and reads the record file back; every packet in it
  // must be whole.
  std::vector<StreamPacket> CloseAndReadRecord() {
    Net_Layer_Close();
    fclose(encoder_.record);
    encoder_.record = nullptr;
    int bad = 0;
    std::vector<StreamPacket> stream = ReadRecordFile(record_, &bad);
    EXPECT_EQ(bad, 0);
    return stream;
  }

  // Decodes the record file's frames from `first` on (frames of `slices`
  // slices of the given heights) against the encoder's references of
  // g_frames[from ..]; returns the slices consumed.
  void Check(const std::vector<SlicePackets>& groups, size_t* at, size_t from, size_t to, int width,
             const std::vector<int>& heights) {
    SliceDecoders dec(width, heights, 0);
    ASSERT_TRUE(dec.ok());
    const size_t n = heights.size();
    int mismatches = 0;
    for (size_t k = from; k < to; ++k) {
      const EncodedFrame& f = g_frames[k];
      if (!f.sent) continue;
      ASSERT_LE(*at + n, groups.size()) << "frame " << k << " is missing from the record file";
      for (size_t i = 0; i < n; ++i) {
        const SlicePackets& s = groups[*at + i];
        ASSERT_EQ(static_cast<size_t>(s.slice), i) << "frame " << k;
        ASSERT_EQ(s.slices, n > 1 ? static_cast<int>(n) : 0) << "frame " << k;
        std::string why;
        ASSERT_TRUE(dec.DecodeSlice(i, s, &why)) << "frame " << k << ": " << why;
      }
      dec.EndFrame();
      for (size_t i = 0; i < n; ++i) {
        if (ReferenceHash(dec.instance(i)) != f.references[i] && ++mismatches <= 3) {
          ADD_FAILURE() << "frame " << k << " slice " << i << " differs from the encoder's reconstruction";
        }
      }
      *at += n;
    }
    EXPECT_EQ(mismatches, 0);
  }

  TempFolder folder_;
  std::string record_;
  FakeEncoder encoder_;
  SinkPaths paths_;
  PacketSendThread sendThread_;
  int savedPacketSize_ = 1356;
  int savedShaping_ = 1;
};

// Under ThreadSanitizer the road runs its threads the same way on a tenth
// of the frames: the full length there takes the best part of ten minutes
// and meets no hand-over the short one does not.
#if defined(__SANITIZE_THREAD__)
constexpr int kRoadLengthDivisor = 10;
#else
constexpr int kRoadLengthDivisor = 1;
#endif

TEST_F(WholeRoadTest, SdThenSlicedHdFramesReachTheRecordFileAndDecodeToTheReconstruction) {
  constexpr int kSd = 300 / kRoadLengthDivisor, kHd = 120 / kRoadLengthDivisor;
  EXPECT_EQ(Run(720, 480, 0, kSd, 4000), kSd);
  EXPECT_EQ(Run(1920, 1080, 4, kHd, 8000), kHd);
  std::vector<int> hdHeights;
  for (int i = 0; i < 4; ++i) hdHeights.push_back(SliceEncoderHeight(1080, 4, i));
  const std::vector<StreamPacket> stream = CloseAndReadRecord();
  const std::vector<SlicePackets> groups = GroupSlices(stream);
  ASSERT_EQ(g_frames.size(), static_cast<size_t>(kSd + kHd));
  int coded = 0, skipped = 0, sent = 0, sentSlices = 0;
  for (size_t k = 0; k < g_frames.size(); ++k) {
    (g_frames[k].skipped ? skipped : coded)++;
    if (g_frames[k].sent) {
      ++sent;
      sentSlices += k < kSd ? 1 : 4;
    }
  }
  EXPECT_EQ(coded + skipped, kSd + kHd);
  EXPECT_GT(coded, (kSd + kHd) * 9 / 10) << "the path takes everything: nearly every frame is coded";
  EXPECT_EQ(groups.size(), static_cast<size_t>(sentSlices)) << "every frame sent, and nothing else, is recorded";
  size_t at = 0;
  Check(groups, &at, 0, kSd, 720, {480});
  Check(groups, &at, kSd, kSd + kHd, 1920, hdHeights);
  EXPECT_EQ(at, groups.size());
  // The send thread moved every packet to the path.
  EXPECT_GT(g_pathBytes.load(), 0);
  // Metadata went along (the first before any payload).
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(stream[0].type, PT_METADATA);
}

// Slices whose lower neighbour is short: 480 lines in 4 slices (chroma
// planes of 60 rows) and 1080 lines in 8 (a last slice of 80 lines, 40
// chroma rows). The chroma margin below a slice is read at the luma row
// pitch from the slice below, which runs out of rows there; each slice
// thread must still read only what its neighbours do not rewrite in the
// same frame, so that the slices decoded one after another come out as
// the encoder reconstructed them, frame after frame.
TEST_F(WholeRoadTest, SlicesWithShortNeighboursDecodeOneAfterAnotherToTheReconstruction) {
  struct Road {
    int width, height, slices, frames, bitrate;
  };
  const Road roads[] = {{720, 480, 4, 60 / kRoadLengthDivisor, 4000},
                        {1920, 1080, 8, 40 / kRoadLengthDivisor, 8000}};
  for (const Road& r : roads) EXPECT_EQ(Run(r.width, r.height, r.slices, r.frames, r.bitrate), r.frames);
  const std::vector<StreamPacket> stream = CloseAndReadRecord();
  const std::vector<SlicePackets> groups = GroupSlices(stream);
  ASSERT_EQ(g_frames.size(), static_cast<size_t>(roads[0].frames + roads[1].frames));
  size_t at = 0, from = 0;
  int predicted = 0;
  for (const Road& r : roads) {
    std::vector<int> heights;
    for (int i = 0; i < r.slices; ++i) heights.push_back(SliceEncoderHeight(r.height, r.slices, i));
    ASSERT_EQ(heights.back() / 2 < 62, true) << "the last slice's chroma must be short of 62 rows";
    for (size_t k = from; k < from + static_cast<size_t>(r.frames); ++k) {
      if (g_frames[k].sent && !g_frames[k].skipped && k > from) ++predicted;
    }
    Check(groups, &at, from, from + static_cast<size_t>(r.frames), r.width, heights);
    from += static_cast<size_t>(r.frames);
  }
  EXPECT_EQ(at, groups.size());
  EXPECT_GT(predicted, 2) << "frames after the first, predicted from the margins, were coded";
}

}  // namespace
