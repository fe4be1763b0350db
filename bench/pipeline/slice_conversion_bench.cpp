// Capture conversion of one 1080p UYVY frame into the codec's 4:2:0
// planes through the capture entry and its conversion slice threads (the
// road every captured frame takes), with 1, 2, 4 and 8 slice threads.
// One slice thread is the unsliced encoder (one 1920x1088 picture);
// 2, 4 and 8 are the sliced encoders.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "image/converters.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/slice_conversion.h"

namespace {

std::vector<unsigned char> Picture1080() {
  std::vector<unsigned char> picture(1920u * 1080 * 2);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<unsigned char>((i * 7 + i / 3840) & 0xFF);
  return picture;
}

void BM_Capture1080pToYUV420(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  InitPipelineLocks();
  Enable2Slice = threads == 1 ? 0 : threads;
  VideoFPS = BaseVideoFPS = 29.97f;
  VideoResW = BaseWidth = mac_hw_W = 1920;
  VideoResH = mac_hw_H = 1080;
  ColorSpace = 0;
  useAVF = 1;
  VideoMediaFormat = 1;
  codecBufferSizeSeconds = 0.2f;
  if (InitCodec() != 1) {
    state.SkipWithError("InitCodec failed");
    return;
  }
  InitVideoEncodingBuffers();
  {
    CriticalSectionLock lock(&vstack);
    EnableEncoding.store(1);
  }
  // No consumer: the video thread waits for a threshold it never reaches,
  // and each round hands the slot back.
  AAC_delay.store(1.0e6);
  std::vector<unsigned char> picture = Picture1080();
  double t = 0;
  for (auto _ : state) {
    t += 1.0 / 29.97;
    DataVideoCallBack(t, picture.data(), static_cast<int>(picture.size()));
    state.PauseTiming();
    {
      CriticalSectionLock lock(&vstack);
      VBUFFER_INDEX.store(0);
    }
    state.ResumeTiming();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  CloseVideoEncodingBuffers();
  CloseCodec();
}

// The two converters the road uses, on the whole frame in one call on
// this thread: the unsliced encoder takes the plain one, 1080-line slices
// the Quasi one.
void BM_WholeFrameConverter(benchmark::State& state) {
  UnpackFrameFn* convert = state.range(0) == 0 ? UYVYToYUV420 : UYVYToYUV420_Quasi;
  std::vector<unsigned char> picture = Picture1080();
  std::vector<unsigned char> planes(1920u * 1080 * 3 / 2);
  unsigned char* y = planes.data();
  for (auto _ : state) {
    convert(picture.data(), y, y + 1920 * 1080, y + 1920 * 1080 * 5 / 4, 1920, 1080, 1920, 1080, 3840);
    benchmark::DoNotOptimize(planes.data());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholeFrameConverter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Capture1080pToYUV420)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
