// The whole pipeline on a 1080p 4:2:0 stream at 8 Mbit/s: captured UYVY
// frames of a moving test pattern through the capture entry, the
// conversion slices, the video thread, the frame encoder with the codec on
// 1 (unsliced), 2, 4 or 8 slice threads, and the transport core with its
// send thread into a record file. Frames are delivered one at a time, as a
// live source slower than the encoder would. Reports frames/s, CPU time per
// frame (all threads), the latency from the capture call to the frame's
// last packet in the record file (median and 99th percentile) and the
// resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/system_tick.h"
#include "codec/codec_instance.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_process.h"
#include "pipeline/slice_conversion.h"
#include "pipeline/video_encode_thread.h"
#include "transport/fec/fec.h"
#include "transport/net_layer.h"
#include "transport/send_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

class BenchEncoder : public CNetLayerEncoder {
 public:
  bool NetworkSendEnabled() override { return true; }
  bool EncodingEnabled() override { return true; }
  FILE* RecordFile() override { return record; }
  float GetBufferSize() override { return 1.0f; }
  int GetTargetBitrate() override { return 8000; }
  int GetMIN_VID_READY() override { return 1; }
  void DescribeStream(StreamDescription* out) override {
    *out = StreamDescription{};
    out->bitrateTarget = 8000;
    out->bitrateSimPercent = 100;
    out->bufferSeconds = 1.0f;
  }
  int PacketSize() override { return packetSize; }
  void SetPacketSize(int bytes) override { packetSize = bytes; }
  FILE* record = nullptr;
  int packetSize = 1356;
};

// A path that takes every packet at once.
int TakePacket(void*, int len) {
  CriticalSectionLock hold(&cs);
  NetworkBytesInBuffer.fetch_sub(len);
  return len;
}

class BenchPaths : public CNetPaths {
 public:
  int OpenSinglePath(const NetLayerTarget&) override {
    E_Send_Packet = TakePacket;
    encoder->SetPacketSize(1356);
    NetSend_queue_init();
    return 1;
  }
  int OpenMultiPath(const NetLayerTarget& t) override { return OpenSinglePath(t); }
  void ClosePaths() override {}
  void WakeMultiPath() override {}
  const char* GetLocalIPAddr(int) override { return "127.0.0.1"; }
  bool OpenMonitor() override { return false; }
  int SendToMonitor(const unsigned char*, int len) override { return len; }
  void CloseMonitor() override {}
  BenchEncoder* encoder = nullptr;
};

// Per frame: when the capture call started, when the frame encoder
// returned (its last packet is then in the record file).
std::atomic<Clock::time_point*> g_handedAt{nullptr};
std::atomic<int> g_handed{0};

int TimedProcess(unsigned char* data, int bytes, int payloadType, uint32_t timeMs) {
  const int result = Process(data, bytes, payloadType, timeMs);
  const int k = g_handed.load();
  if (Clock::time_point* at = g_handedAt.load()) at[k] = Clock::now();
  g_handed.store(k + 1);
  return result;
}

// The test pattern: windows of a textured picture moving two pixels right
// and one line down per frame.
class Pattern {
 public:
  Pattern(int width, int height, int frames) : w_(width), h_(height), tw_(width + 2 * frames), th_(height + frames) {
    texture_.resize(static_cast<size_t>(tw_) * 2 * th_);
    for (int y = 0; y < th_; ++y) {
      for (int x = 0; x < tw_; ++x) {
        unsigned char* p = texture_.data() + (static_cast<size_t>(y) * tw_ + x) * 2;
        p[1] = static_cast<unsigned char>(118 + 55 * std::sin(x * 0.043) * std::cos(y * 0.037) +
                                          25 * std::sin((x + y) * 0.011) + ((x * 31 + y * 17) % 7));
        p[0] = static_cast<unsigned char>((x & 1) ? 128 + 30 * std::sin(y * 0.02) : 128 + 30 * std::cos(x * 0.015));
      }
    }
  }
  void Frame(int f, unsigned char* out) const {
    for (int y = 0; y < h_; ++y) {
      memcpy(out + static_cast<size_t>(y) * 2 * w_, texture_.data() + (static_cast<size_t>(y + f) * tw_ + 2 * f) * 2,
             static_cast<size_t>(w_) * 2);
    }
  }

 private:
  int w_, h_, tw_, th_;
  std::vector<unsigned char> texture_;
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

double ResidentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_Pipeline1080p(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  constexpr int kWarmUp = 10;
  const int frames = kWarmUp + static_cast<int>(state.max_iterations);
  InitPipelineLocks();
  SetProfInt("EncryptionMode", 0);
  SetProfInt("UseMPUDP", 0);
  SetProfInt("Enable IP Monitor", 0);
  BenchEncoder encoder;
  BenchPaths paths;
  paths.encoder = &encoder;
  PacketSendThread sendThread;
  encoder.record = std::tmpfile();
  EnablePacketShaping.store(0);
  Net_Layer_Connect(&encoder, &paths, &sendThread);
  NetLayerTarget target{};
  strcpy(target.first, "127.0.0.1");
  target.port = 1770;
  if (Net_Layer_Init(TRANSPORT_IP, &target) != 1) {
    state.SkipWithError("transport");
    return;
  }
  FEC_P_Enable = 0;
  Enable2Slice = threads == 1 ? 0 : threads;
  VideoFPS = BaseVideoFPS = 30.0f;
  VideoResW = BaseWidth = mac_hw_W = 1920;
  VideoResH = mac_hw_H = 1080;
  ColorSpace = 0;
  useAVF = 1;
  VideoMediaFormat = 1;
  codecBufferSizeSeconds = 1.0f;
  codecBitrate = 8000;
  AAC_delay.store(0.0);
  InstallFrameProcess();
  ProcessHook = TimedProcess;
  if (InitCodec() != 1) {
    state.SkipWithError("InitCodec failed");
    return;
  }
  ResetCodec();
  ResetFrameProcessState();
  codecBitrate_Target.store(8000);
  InitVideoEncodingBuffers();
  {
    CriticalSectionLock lock(&vstack);
    EnableEncoding.store(1);
  }
  Pattern pattern(1920, 1080, frames);
  std::vector<unsigned char> picture(1920u * 1080 * 2);
  std::vector<Clock::time_point> startAt(static_cast<size_t>(frames)), handedAt(static_cast<size_t>(frames));
  g_handed.store(0);
  g_handedAt.store(handedAt.data());
  HANDLE tick = StartSystemTimer();
  auto deliver = [&](int f) {
    pattern.Frame(f, picture.data());
    startAt[static_cast<size_t>(f)] = Clock::now();
    DataVideoCallBack(1.0 + f / 30.0, picture.data(), static_cast<int>(picture.size()));
    while (g_handed.load() < f + 1) WaitForSingleObject(tick, INFINITE);
  };
  for (int f = 0; f < kWarmUp; ++f) deliver(f);
  int f = kWarmUp;
  const double cpu0 = CpuSeconds();
  for (auto _ : state) deliver(f++);
  const double cpu = CpuSeconds() - cpu0;
  const int measured = f - kWarmUp;
  std::vector<double> latency;
  for (int k = kWarmUp; k < f; ++k) {
    latency.push_back(std::chrono::duration<double, std::milli>(handedAt[static_cast<size_t>(k)] -
                                                                startAt[static_cast<size_t>(k)])
                          .count());
  }
  std::sort(latency.begin(), latency.end());
  state.counters["frames/s"] = benchmark::Counter(measured, benchmark::Counter::kIsRate);
  state.counters["cpu_ms/frame"] = measured ? 1000.0 * cpu / measured : 0;
  state.counters["latency_ms_p50"] = latency.empty() ? 0 : latency[latency.size() / 2];
  state.counters["latency_ms_p99"] =
      latency.empty() ? 0 : latency[std::min(latency.size() - 1, static_cast<size_t>(latency.size() * 0.99))];
  state.counters["rss_MB"] = ResidentMB();
  state.counters["skipped"] = codecStatDropped.load();
  g_handedAt.store(nullptr);
  CloseVideoEncodingBuffers();
  CloseCodec();
  Net_Layer_Close();
  Net_Layer_Connect(nullptr, nullptr, nullptr);
  std::fclose(encoder.record);
  ProcessHook = nullptr;
}
BENCHMARK(BM_Pipeline1080p)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(90)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
