// Per-frame cost of the capture-side picture processing at 1080 lines: the
// 360 transform on the OpenCL device (PoCL's CPU device here) and on the
// processor, the de-interlacer, and each scaler (ms per frame = the
// reported time).
//
// The OpenCL program is looked up as the encoder does, relative to the
// working folder: the benchmark moves to its own folder, beside which the
// build keeps the resources folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/converters.h"
#include "image/deinterlace.h"
#include "image/fisheye_map.h"
#include "image/opencl_transform.h"
#include "image/scale_up.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kW = 1920, kH = 1080;
constexpr size_t kLuma = static_cast<size_t>(kW) * kH;

// With the default seed, equal sizes give equal bytes, so the OpenCL and processor transforms both
// start from the same packed frame.
Bytes Random(size_t n, uint32_t seed = 11) {
  Bytes b(n);
  std::mt19937 rng(seed);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// A smooth picture with motion-like combing in places, so that the
// de-interlacer and the scalers see content rather than noise.
Bytes Pattern(int w, int h) {
  Bytes b(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Combing adds 90 to the odd rows of every third 64x64 tile along a row or column. At (0, 1)
      // the tile sum is 0, so the sample is 0 + 2 + 90 = 92; at (64, 1) the tile sum is 1, so it
      // stays 64 + 2 = 66.
      const int comb = ((x / 64 + y / 64) % 3 == 0 && (y & 1)) ? 90 : 0;
      // The ramp wraps at 256, which puts hard edges into the smooth picture: x = 200, y = 30
      // gives 260 and is stored as 4.
      b[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((x + 2 * y + comb) & 255);
    }
  }
  return b;
}

// Changes the working folder of the whole process, so it also holds for benchmarks that run later.
// On failure the folder is left as it was, and the caller is not told.
void MoveToProgramFolder() {
  char path[PATH_MAX] = {};
  // readlink does not write a terminating zero, so the returned length n is what bounds the string
  // built from path.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return;
  std::string folder(path, static_cast<size_t>(n));
  folder.resize(folder.rfind('/'));
  if (chdir(folder.c_str()) != 0) return;
}

// Reads the transformed frame back in eight slices. Seven have 136 rows; the last starts at 7 *
// 136 = 952 and takes the remaining 128. Because 136 is even, first / 2 is an exact chroma row,
// and no slice overlaps the next in the half-height planes.
void ReadInSlices(uint8_t* y, uint8_t* u, uint8_t* v) {
  for (int s = 0; s < 8; ++s) {
    const int first = s * 136, rows = s == 7 ? kH - first : 136;
    OclReadDeFish(y + static_cast<size_t>(first) * kW, u + static_cast<size_t>(first / 2) * (kW / 2),
                  v + static_cast<size_t>(first / 2) * (kW / 2), first, rows);
  }
}

void BM_Transform360_OpenCL(benchmark::State& state) {
  MoveToProgramFolder();
  // Both globals are set ahead of InitOpenCL so that they are in place when it runs.
  use_gpu = 0;
  ListOpenCLDevices = 0;
  if (InitOpenCL() != 0) {
    state.SkipWithError("no OpenCL device or program");
    return;
  }
  const Bytes frame = Random(2 * kLuma);
  Bytes y(kLuma), u(kLuma / 4), v(kLuma / 4);
  for (auto _ : state) {
    // One frame is submit, read back, then clean up, in that order. All three steps are timed, so
    // the figure includes moving the picture to and from the device.
    OclUYYVDeFish(frame.data(), kW, kH, 2 * kW);
    ReadInSlices(y.data(), u.data(), v.data());
    OclCleanDeFish();
    benchmark::DoNotOptimize(y.data());
  }
  // The calls in the loop report no result here, so a device failure during the run shows up only
  // through this test. It has to come before ClearOpenCL, while the transform's state still
  // stands.
  if (!OclTransformActive()) state.SkipWithError("OpenCL failed while running");
  ClearOpenCL();
}
// Wall time is used because the device's work need not run on the benchmark's own thread, whose
// processor time would then miss it.
BENCHMARK(BM_Transform360_OpenCL)->Unit(benchmark::kMillisecond)->UseRealTime();

// The converters and the de-interlacer run as the program's kernel
// start-up installed them, as in the encoder.
void BM_Transform360_Processor(benchmark::State& state) {
  Bytes frame = Random(2 * kLuma);
  Bytes sy(kLuma), su(kLuma / 4), sv(kLuma / 4), dy(kLuma), du(kLuma / 4), dv(kLuma / 4);
  // The map for this frame size is set up once, outside the timing; the sliced calls below depend
  // on it.
  Init_FY_2_EQUI(kW, kH);
  for (auto _ : state) {
    // The unpacking is timed too, since the OpenCL case also starts from a packed frame of 2 * kW
    // bytes per row.
    UYVYToYUV420(frame.data(), sy.data(), su.data(), sv.data(), kW, kH, kW, kH, 2 * kW);
    for (int s = 0; s < 8; ++s) {
      const int first = s * 136, rows = s == 7 ? kH - first : 136;
      // The slices match those of ReadInSlices. Only the destination pointers advance; the source
      // planes are passed from their start each time, with first and rows naming the part of the
      // output to make.
      YUV420_FY_2_EQUI_SLICED(sy.data(), su.data(), sv.data(), dy.data() + static_cast<size_t>(first) * kW,
                              du.data() + static_cast<size_t>(first / 2) * (kW / 2),
                              dv.data() + static_cast<size_t>(first / 2) * (kW / 2), first, rows, 0, 0, 0, 0);
    }
    benchmark::DoNotOptimize(dy.data());
  }
}
BENCHMARK(BM_Transform360_Processor)->Unit(benchmark::kMillisecond);

// The three planes of a 4:2:0 frame, as the capture conversion runs it.
void BM_Deinterlace_1080(benchmark::State& state) {
  const Bytes luma = Pattern(kW, kH), chroma = Pattern(kW / 2, kH / 2);
  QvdilWorkData lumaWork{}, chromaWork{};
  // Here zero means failure, the reverse of InitOpenCL above.
  if (dil_init_minmax(&lumaWork, kW, kH) == 0 || dil_init_minmax(&chromaWork, kW / 2, kH / 2) == 0) {
    state.SkipWithError("no work memory");
    return;
  }
  Bytes out(kLuma);
  for (auto _ : state) {
    // The input is copied in and currentPlane set again on each pass, so every call starts from
    // the same picture in the same buffer whatever the previous call left there. These copies are
    // part of the measured time.
    std::copy(luma.begin(), luma.end(), lumaWork.planeBuffer0);
    lumaWork.currentPlane = lumaWork.planeBuffer0;
    dil_minmax(out.data(), kW, kH, 10, &lumaWork);
    // The two chroma planes have the same size, so they share one work area and one input picture.
    // All three results go to the same output buffer, each overwriting the start of the one
    // before.
    for (int p = 0; p < 2; ++p) {
      std::copy(chroma.begin(), chroma.end(), chromaWork.planeBuffer0);
      chromaWork.currentPlane = chromaWork.planeBuffer0;
      dil_minmax(out.data(), kW / 2, kH / 2, 10, &chromaWork);
    }
    benchmark::DoNotOptimize(out.data());
  }
  dil_deinit_minmax(&lumaWork);
  dil_deinit_minmax(&chromaWork);
}
BENCHMARK(BM_Deinterlace_1080)->Unit(benchmark::kMillisecond);

// Scalers, all three planes of a 4:2:0 frame unless the name says otherwise.
void BM_VerticalCubic_1080To720(benchmark::State& state) {
  const Bytes y = Pattern(kW, kH), c = Pattern(kW / 2, kH / 2);
  Bytes dy(static_cast<size_t>(kW) * 720), dc(static_cast<size_t>(kW / 2) * 360);
  for (auto _ : state) {
    // The width stays the same and only the lines change: 1080 to 720 for luma, 540 to 360 for
    // chroma. Both chroma calls write to dc, as only their cost matters.
    Vertical_Super_Scale_XX_CubicSpline2(dy.data(), y.data(), kW, kW, kW, 720, kH, 0);
    Vertical_Super_Scale_XX_CubicSpline2(dc.data(), c.data(), kW / 2, kW / 2, kW / 2, 360, kH / 2, 0);
    Vertical_Super_Scale_XX_CubicSpline2(dc.data(), c.data(), kW / 2, kW / 2, kW / 2, 360, kH / 2, 0);
    benchmark::DoNotOptimize(dy.data());
  }
}
BENCHMARK(BM_VerticalCubic_1080To720)->Unit(benchmark::kMillisecond);

void BM_HorizontalCubic_1920To1280(benchmark::State& state) {
  const Bytes y = Pattern(kW, kH), c = Pattern(kW / 2, kH / 2);
  Bytes dy(static_cast<size_t>(1280) * kH), dc(static_cast<size_t>(640) * (kH / 2));
  for (auto _ : state) {
    // The line count stays the same and only the width changes: 1920 to 1280 for luma, 960 to 640
    // for chroma.
    Horizontal_Super_Scale_XX_CubicSpline(dy.data(), y.data(), 1280, kW, 0, kH, 1280);
    Horizontal_Super_Scale_XX_CubicSpline(dc.data(), c.data(), 640, kW / 2, 0, kH / 2, 640);
    Horizontal_Super_Scale_XX_CubicSpline(dc.data(), c.data(), 640, kW / 2, 0, kH / 2, 640);
    benchmark::DoNotOptimize(dy.data());
  }
}
BENCHMARK(BM_HorizontalCubic_1920To1280)->Unit(benchmark::kMillisecond);

void BM_UpHor_1280To1920(benchmark::State& state) {
  const Bytes y = Pattern(1280, kH), c = Pattern(640, kH / 2);
  Bytes dy(kLuma), du(kLuma / 4), dv(kLuma / 4);
  for (auto _ : state) {
    Super_Scale_Up_Hor(dy.data(), du.data(), dv.data(), kW, 0, y.data(), c.data(), c.data(), 1280, kH, 0);
    benchmark::DoNotOptimize(dy.data());
  }
}
BENCHMARK(BM_UpHor_1280To1920)->Unit(benchmark::kMillisecond);

void BM_720pTo1080i(benchmark::State& state) {
  const Bytes y = Pattern(1280, 720), c = Pattern(640, 360);
  Bytes dy(kLuma), du(kLuma / 4), dv(kLuma / 4);
  for (auto _ : state) {
    // The same picture is passed for both sets of input planes, so the two sets do not differ in
    // content.
    Scale_x720_To_1920x1080(dy.data(), du.data(), dv.data(), kW, 0, y.data(), c.data(), c.data(), y.data(), c.data(),
                            c.data(), 1280, 720, 0);
    benchmark::DoNotOptimize(dy.data());
  }
}
BENCHMARK(BM_720pTo1080i)->Unit(benchmark::kMillisecond);

void BM_HDToSD_1080iTo576(benchmark::State& state) {
  const Bytes y = Pattern(kW, kH), c = Pattern(kW / 2, kH / 2);
  // dv can take its size from du because declarators in one declaration are initialised from left
  // to right; swapping them would break this.
  Bytes dy(static_cast<size_t>(720) * 576), du(static_cast<size_t>(360) * 288), dv(du.size());
  for (auto _ : state) {
    Super_Scale_HD_To_SD(dy.data(), du.data(), dv.data(), y.data(), c.data(), c.data(), 720, 576, kW, kH, 0);
    benchmark::DoNotOptimize(dy.data());
  }
}
BENCHMARK(BM_HDToSD_1080iTo576)->Unit(benchmark::kMillisecond);

void BM_FieldAlignment_1080(benchmark::State& state) {
  Bytes y = Pattern(kW, kH);
  Bytes out(kLuma);
  for (auto _ : state) {
    // Twice the line width with half the height: 540 steps of 3840 bytes still span the plane's
    // 2,073,600 bytes.
    Vertical_Super_Scale_XX_CubicSpline_Progressive(out.data(), y.data(), 2 * kW, 2 * kW, kH / 2, kH / 2, 0);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FieldAlignment_1080)->Unit(benchmark::kMillisecond);

// Luma only for the doublers and frame up-scalers from 960 x 540.
void BM_Bilinear2x2_540To1080(benchmark::State& state) {
  const Bytes y = Pattern(960, 540);
  Bytes out(kLuma);
  for (auto _ : state) {
    Scale_2x2(out.data(), y.data(), 960, 540);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Bilinear2x2_540To1080)->Unit(benchmark::kMillisecond);

void BM_YuvScaleUp_540To1080(benchmark::State& state) {
  const Bytes y = Pattern(960, 540), c = Pattern(480, 270);
  Bytes dy(kLuma), du(kLuma / 4), dv(kLuma / 4);
  for (auto _ : state) {
    // Unlike the doubler above, this handles chroma as well: 480x270 grows to 960x540, which is
    // the kLuma / 4 = 518,400 bytes of du and dv.
    YUV_Scale_Up(y.data(), c.data(), c.data(), dy.data(), du.data(), dv.data(), kW, kH, 960, 540, 960, 0);
    benchmark::DoNotOptimize(dy.data());
  }
}
BENCHMARK(BM_YuvScaleUp_540To1080)->Unit(benchmark::kMillisecond);

void BM_NyuvScaleUp_540To1080(benchmark::State& state) {
  const Bytes y = Pattern(960, 540), c = Pattern(480, 270);
  Bytes dy(kLuma), du(kLuma / 4), dv(kLuma / 4);
  for (auto _ : state) {
    // Takes the same input and arguments as YUV_Scale_Up above, so the two times can be compared
    // directly.
    NYUV_Scale_Up(y.data(), c.data(), c.data(), dy.data(), du.data(), dv.data(), kW, kH, 960, 540, 960, 0);
    benchmark::DoNotOptimize(dy.data());
  }
}
BENCHMARK(BM_NyuvScaleUp_540To1080)->Unit(benchmark::kMillisecond);

}  // namespace
