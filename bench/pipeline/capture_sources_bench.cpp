// Capture sources: how long the card's signal detection takes on the
// simulated card's fast clock: without a signal (every mode of every pass
// is tested to its bad-frame limit) and with a signal in the last mode the
// scan reaches.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

#include "base/settings.h"
#include "host/simulated_capture_card.h"
#include "pipeline/capture_card_detection.h"
#include "pipeline/capture_card_input.h"
#include "pipeline/capture_delivery.h"

namespace {

// Detection output goes to stdout; keep the benchmark's table readable.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    saved_ = dup(1);
    FILE* null = freopen("/dev/null", "w", stdout);
    (void)null;
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

void RunDetection(benchmark::State& state, int64_t connector, CardDisplayMode signal) {
  char folder[] = "/tmp/klv_bench_XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string settings = std::string(folder) + "/settings.plist";
  SetApplicationPList(settings.c_str());
  LocalCaptureEncoderState encoder;
  encoder.isHDTV.store(1);
  SetCaptureEncoderState(&encoder);
  SimulatedCardConfig config;
  config.connector = connector;
  config.signal = signal;
  config.fastClock = true;
  SetSimulatedCard(config);
  for (auto _ : state) {
    SetProfInt("BM_lastDetectedDisplayMode", static_cast<int>(FourCharCode('i', 'u', 'n', 'k')));
    encoder.needRestart.store(0);
    int result;
    {
      QuietStdout quiet;
      result = BM_CaptureStart(1920, 1080, 30, 2, 48000, 1);
    }
    benchmark::DoNotOptimize(result);
    BM_Close();
  }
  SetCaptureEncoderState(nullptr);
  SetApplicationPList(nullptr);
  unlink(settings.c_str());
  rmdir(folder);
}

void BM_DetectionWithoutSignalSDI(benchmark::State& state) {
  RunDetection(state, kCardConnectionSDI, kCardModeNone);
}
BENCHMARK(BM_DetectionWithoutSignalSDI)->Unit(benchmark::kMillisecond);

void BM_DetectionWithoutSignalHDMI(benchmark::State& state) {
  RunDetection(state, kCardConnectionHDMI, kCardModeNone);
}
BENCHMARK(BM_DetectionWithoutSignalHDMI)->Unit(benchmark::kMillisecond);

void BM_Detection1080p24OnSDI(benchmark::State& state) {
  RunDetection(state, kCardConnectionSDI, FourCharCode('2', '4', 'p', 's'));
}
BENCHMARK(BM_Detection1080p24OnSDI)->Unit(benchmark::kMillisecond);

}  // namespace
