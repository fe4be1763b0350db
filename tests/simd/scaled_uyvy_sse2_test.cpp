// Checker of the SSE2 fixed-ratio scaled UYVY converters (no pointer holds
// them). They differ from the portable scaling converters on purpose (other
// filters, other counts, rows below the source left alone), so each frame
// kernel is compared with a scalar model of its rules written here: the
// line split, the six filters sample by sample, the counts per ratio code,
// the portable 15:11 scalers on the 11/15 code, and the portable converter
// with min(h, e) rows and the doubled line step for every other code. On
// 10,000 random frames and the extremes, every ratio code, odd and negative
// pitches, misaligned sources and planes, guard bytes before the planes and
// the allocation's end after them and after the source's last line. Then
// the worked samples, agreement with the portable twins where the widths
// stand exactly in the ratio, the line kernel's scaler choice, and eight
// threads converting bands at once against one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "block_checks.h"
#include "image/converters.h"
#include "image/line_scalers.h"
#include "simd/scaled_uyvy_sse2.h"
#include "simd/scaling_converters_sse2.h"

namespace {

using checker::Rng;
using checker::TailBuffer;

// The kernels have the converter signature (assigned without a cast).
[[maybe_unused]] UnpackFrameFn* const kFrameKernels[] = {SSE2_UYVYToYUV420S_Ex, SSE2_UYVYToYUV422S_Ex};
ScaledUYVYLineFn* const kLineKernel = SSE2_UYVYToYUV422S_Line_XX;

constexpr int kPadding = 640;

int Mean(int a, int b) { return (a + b + 1) >> 1; }

// A split line buffer: samples, then zeros.
struct Samples {
  std::vector<uint8_t> x;
  explicit Samples(int n) : x(static_cast<size_t>(n) + kPadding, 0) {}
  int at(int k) const { return x[static_cast<size_t>(std::max(k, 0))]; }
};

Samples Luma(const uint8_t* line, int w) {
  Samples s(w);
  for (int p = 0; p < w; ++p) s.x[p] = line[2 * p + 1];
  return s;
}

// offset 0: U, 2: V.
Samples Chroma(const uint8_t* line, int w, int offset) {
  Samples s(w / 2);
  for (int c = 0; c < w / 2; ++c) s.x[c] = line[4 * c + offset];
  return s;
}

Samples MeanChroma(const uint8_t* a, const uint8_t* b, int w, int offset) {
  Samples s(w / 2);
  for (int c = 0; c < w / 2; ++c) s.x[c] = static_cast<uint8_t>(Mean(a[4 * c + offset], b[4 * c + offset]));
  return s;
}

bool IsPathCode(int code) { return code == 125 || code == 128 || code == 170 || code == 187 || code == 192; }
int Code(int w, int d) { return static_cast<int>(256LL * d / w); }

int Written1115(int width) {
  const int halves = (width + 60) / 120;
  return 176 * (halves / 2) + 88 * (halves % 2);
}

// The samples a row of the given code gets from buffer x (chroma rows:
// the buffer of floor(w/2) samples, the row floor(d/2) long).
std::vector<uint8_t> ModelRow(const Samples& x, int code, bool narrow, bool chroma, int w, int d) {
  const int width = chroma ? w / 2 : w;
  const int limit = chroma ? d / 2 : d;
  std::vector<uint8_t> o;
  if (code == 187) {
    std::vector<uint8_t> out(static_cast<size_t>(Written1115(width)) + 16);
    (narrow ? C_ScaleLine_lin_11_15 : C_ScaleLine_11_15)(x.x.data(), out.data(), width);
    out.resize(static_cast<size_t>(std::max(0, std::min(Written1115(width), limit))));
    return out;
  }
  int count = 0;
  int period = 2;
  switch (code) {
    case 125: count = chroma ? 16 * (d / 32) : 16 * (d / 16); break;
    case 128: count = 16 * (width / 16 / 2); break;
    case 170: count = 32 * ((width + 24) / 48); period = 3; break;
    default: count = 48 * (width / 64); period = 4; break;
  }
  count = std::min(count, limit);
  for (int i = 0; i < count; ++i) {
    const int j = i / (period - 1), t = i % (period - 1), b = period * j;
    int value;
    if (t == 0) {
      value = narrow ? Mean(x.at(b - 1), x.at(b)) : x.at(b);
    } else if (t == 1) {
      value = x.at(b + 1);
    } else {
      value = narrow ? x.at(b + 2) : x.at(b + 3);
    }
    o.push_back(static_cast<uint8_t>(value));
  }
  return o;
}

void Put(uint8_t* row, const std::vector<uint8_t>& samples) {
  if (!samples.empty()) std::memcpy(row, samples.data(), samples.size());
}

struct Geometry {
  int w, h, d, e, stride;
};

// The model of the two frame kernels (is420 picks the one).
void ModelFrame(bool is420, const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, const Geometry& g) {
  const int step = g.h == 2 * g.e ? 2 * g.stride : g.stride;
  const int n = std::min(g.h, g.e);
  const int code = g.w > 0 ? Code(g.w, g.d) : 0;
  if (g.w <= 0 || g.w > kScaledUYVYMaxWidth || g.d <= 0 || !IsPathCode(code)) {
    (is420 ? C_UYVYToYUV420S : C_UYVYToYUV422S)(const_cast<uint8_t*>(source), y, u, v, g.w, n, g.d, g.e, step);
    return;
  }
  const bool narrow = g.w <= 720;
  const int cd = g.d / 2;
  auto line = [&](int l) { return source + static_cast<ptrdiff_t>(l) * step; };
  if (!is420) {
    for (int i = 0; i < n; ++i) {
      Put(y + static_cast<ptrdiff_t>(i) * g.d, ModelRow(Luma(line(i), g.w), code, narrow, false, g.w, g.d));
      Put(u + static_cast<ptrdiff_t>(i) * cd, ModelRow(Chroma(line(i), g.w, 0), code, narrow, true, g.w, g.d));
      Put(v + static_cast<ptrdiff_t>(i) * cd, ModelRow(Chroma(line(i), g.w, 2), code, narrow, true, g.w, g.d));
    }
    return;
  }
  for (int p = 0; p < n / 2; ++p) {
    const uint8_t* a = line(2 * p);
    const uint8_t* b = a + step;
    Put(y + static_cast<ptrdiff_t>(2 * p) * g.d, ModelRow(Luma(a, g.w), code, narrow, false, g.w, g.d));
    Put(y + static_cast<ptrdiff_t>(2 * p + 1) * g.d, ModelRow(Luma(b, g.w), code, narrow, false, g.w, g.d));
    const Samples cu = narrow ? MeanChroma(a, b, g.w, 0) : Chroma(b, g.w, 0);
    const Samples cv = narrow ? MeanChroma(a, b, g.w, 2) : Chroma(b, g.w, 2);
    Put(u + static_cast<ptrdiff_t>(p) * cd, ModelRow(cu, code, narrow, true, g.w, g.d));
    Put(v + static_cast<ptrdiff_t>(p) * cd, ModelRow(cv, code, narrow, true, g.w, g.d));
  }
}

// A plane `lead` guard bytes into an allocation that ends with it.
struct Plane {
  TailBuffer buffer;
  size_t lead;
  Plane(size_t n, size_t lead) : buffer(n + lead), lead(lead) {}
  uint8_t* data() { return buffer.data() + lead; }
  std::vector<uint8_t> all() const { return {buffer.data(), buffer.data() + buffer.size()}; }
};

// A source of h lines at |stride| whose last line ends its allocation;
// with a negative stride `first` is the bottom line.
struct Source {
  TailBuffer buffer;
  uint8_t* first;
  Source(const Geometry& g, size_t lead)
      : buffer(lead + static_cast<size_t>(std::max(g.h - 1, 0)) * std::abs(g.stride) + 2 * static_cast<size_t>(g.w)) {
    first = buffer.data() + lead + (g.stride < 0 ? static_cast<size_t>(g.h - 1) * -g.stride : 0);
  }
};

struct Frames {
  Plane y, u, v;
  Frames(bool is420, const Geometry& g, size_t lead)
      : y(static_cast<size_t>(g.d) * g.e, lead),
        u(static_cast<size_t>(g.d / 2) * (is420 ? g.e / 2 : g.e), lead),
        v(static_cast<size_t>(g.d / 2) * (is420 ? g.e / 2 : g.e), lead) {}
};

std::string Describe(bool is420, const Geometry& g) {
  return std::string(is420 ? "4:2:0 " : "4:2:2 ") + std::to_string(g.w) + "x" + std::to_string(g.h) + " -> " +
         std::to_string(g.d) + "x" + std::to_string(g.e) + " stride " + std::to_string(g.stride) + " code " +
         std::to_string(g.w > 0 ? Code(g.w, g.d) : 0);
}

// Kernel against model on one geometry and fill.
void CheckFrame(bool is420, const Geometry& g, Rng& rng, int pattern) {
  Source source(g, static_cast<size_t>(rng.Range(0, 15)));
  for (int l = 0; l < g.h; ++l) {
    uint8_t* line = source.first + static_cast<ptrdiff_t>(l) * g.stride;
    for (int k = 0; k < 2 * g.w; ++k) {
      line[k] = pattern < 0 ? rng.Byte() : checker::ExtremeSample(pattern, l, k);
    }
  }
  const size_t lead = 16 + static_cast<size_t>(rng.Range(0, 15));
  Frames kernel(is420, g, lead), model(is420, g, lead);
  (is420 ? SSE2_UYVYToYUV420S_Ex : SSE2_UYVYToYUV422S_Ex)(source.first, kernel.y.data(), kernel.u.data(),
                                                          kernel.v.data(), g.w, g.h, g.d, g.e, g.stride);
  ModelFrame(is420, source.first, model.y.data(), model.u.data(), model.v.data(), g);
  ASSERT_EQ(kernel.y.all(), model.y.all()) << Describe(is420, g) << " luma";
  ASSERT_EQ(kernel.u.all(), model.u.all()) << Describe(is420, g) << " U";
  ASSERT_EQ(kernel.v.all(), model.v.all()) << Describe(is420, g) << " V";
}

// A destination width whose code is `code`, or 0 when the width has none.
int WidthOfCode(Rng& rng, int w, int code) {
  const long long lo = (1LL * code * w + 255) / 256, hi = ((code + 1LL) * w - 1) / 256;
  if (lo > hi || lo <= 0) return 0;
  return static_cast<int>(lo + rng.Range(0, static_cast<int>(hi - lo)));
}

Geometry RandomGeometry(Rng& rng) {
  static const int kCodes[] = {125, 128, 170, 187, 192};
  static const int kWidths[] = {16, 32, 48, 352, 640, 704, 720, 721, 736, 960, 1280, 1392, 1440, 1464, 1920};
  Geometry g{};
  const int kind = rng.Range(0, 9);
  g.w = kind == 0 ? kWidths[rng.Range(0, 14)] : kind == 1 ? rng.Range(1, 48) : rng.Range(1, 1100);
  g.d = rng.Range(0, 5) == 0 ? rng.Range(1, g.w) : WidthOfCode(rng, g.w, kCodes[rng.Range(0, 4)]);
  if (g.d == 0) g.d = rng.Range(1, g.w);
  switch (rng.Range(0, 2)) {
    case 0: g.h = g.e = rng.Range(1, 6); break;
    case 1: g.e = rng.Range(1, 3); g.h = 2 * g.e; break;
    default: g.h = rng.Range(1, 7); g.e = rng.Range(1, 7); break;
  }
  g.stride = 2 * g.w + rng.Range(0, 33);
  if (rng.Range(0, 7) == 0) g.stride = -g.stride;
  return g;
}

class ScaledUYVYSse2 : public ::testing::Test {
 protected:
  void SetUp() override { ConverterKernelsInit(0); }
};

TEST_F(ScaledUYVYSse2, FrameKernelsEqualTheModelOnRandomAndExtremeFrames) {
  for (bool is420 : {true, false}) {
    Rng rng{std::string(is420 ? "SSE2_UYVYToYUV420S_Ex" : "SSE2_UYVYToYUV422S_Ex")};
    for (int i = 0; i < checker::kRandomCases + 400; ++i) {
      const Geometry g = RandomGeometry(rng);
      const int pattern = i % 10 < checker::kExtremePatterns ? i % 10 : -1;
      CheckFrame(is420, g, rng, pattern);
      if (HasFatalFailure()) return;
    }
  }
}

// The sizes the paths are meant for, the largest width, widths past it,
// codes without a path, and the limits the kernels hand over.
TEST_F(ScaledUYVYSse2, FrameKernelsEqualTheModelAtTheNamedSizes) {
  const Geometry sizes[] = {
      {720, 4, 352, 4, 1440},   {1440, 4, 704, 4, 2880},  {704, 4, 352, 4, 1408},   {640, 4, 320, 4, 1280},
      {1920, 4, 960, 4, 3840},  {1280, 4, 640, 4, 2560},  {720, 4, 480, 4, 1440},   {1440, 4, 960, 4, 2880},
      {1920, 4, 1280, 4, 3840}, {512, 4, 384, 4, 1024},   {640, 4, 480, 4, 1280},   {1280, 4, 960, 4, 2560},
      {1920, 4, 1440, 4, 3840}, {480, 4, 352, 4, 960},    {720, 4, 528, 4, 1440},   {960, 4, 704, 4, 1920},
      {1440, 4, 1056, 4, 2880}, {1920, 4, 1408, 4, 3840}, {720, 8, 480, 4, 1440},   {720, 5, 480, 8, 1440},
      {720, 1, 480, 1, 1440},   {720, 4, 400, 4, 1440},   {1920, 4, 1080, 4, 3840}, {1280, 4, 800, 4, 2560},
      {1920, 4, 1200, 4, 3840}, {1464, 4, 976, 4, 2928},  {1392, 4, 928, 4, 2784},  {4096, 2, 2048, 2, 8192},
      {4096, 2, 3072, 2, 8200}, {4100, 2, 2050, 2, 8200}, {720, 4, 720, 4, 1440},   {40, 4, 26, 4, 80},
      {720, 4, 360, 4, 1440},   {704, 4, 528, 4, 1408},   {1440, 4, 720, 4, 2880},  {720, 6, 540, 3, 1441},
  };
  Rng rng{"named sizes"};
  for (bool is420 : {true, false}) {
    for (const Geometry& g : sizes) {
      for (int pattern : {-1, 0, 1}) {
        CheckFrame(is420, g, rng, pattern);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// A packed frame of random lines, the planes of one conversion.
struct Converted {
  std::vector<uint8_t> source, y, u, v;
  Converted(const Geometry& g, bool is420, uint64_t seed) {
    Rng rng(seed);
    source.resize(static_cast<size_t>(g.stride) * g.h);
    for (uint8_t& b : source) b = rng.Byte();
    y.assign(static_cast<size_t>(g.d) * g.e, 7);
    u.assign(static_cast<size_t>(g.d / 2) * (is420 ? g.e / 2 : g.e), 7);
    v = u;
  }
  void Run(UnpackFrameFn* kernel, const Geometry& g) {
    kernel(source.data(), y.data(), u.data(), v.data(), g.w, g.h, g.d, g.e, g.stride);
  }
  // Source samples of line l.
  int SY(int l, int p, const Geometry& g) const { return source[static_cast<size_t>(l) * g.stride + 2 * p + 1]; }
  int SU(int l, int c, const Geometry& g) const { return source[static_cast<size_t>(l) * g.stride + 4 * c]; }
};

TEST_F(ScaledUYVYSse2, WorkedSamples) {
  // 720 -> 352 (code 125, narrow): o[0] = x[0], o[k] = m(x[2k-1], x[2k]).
  {
    const Geometry g{720, 2, 352, 2, 1440};
    for (bool is420 : {true, false}) {
      Converted c(g, is420, 1);
      c.Run(is420 ? SSE2_UYVYToYUV420S_Ex : SSE2_UYVYToYUV422S_Ex, g);
      EXPECT_EQ(c.y[0], c.SY(0, 0, g));
      EXPECT_EQ(c.y[1], Mean(c.SY(0, 1, g), c.SY(0, 2, g)));
      EXPECT_EQ(c.y[351], Mean(c.SY(0, 701, g), c.SY(0, 702, g)));
    }
  }
  // 1440 -> 704 (code 125, wide): o[k] = x[2k], the last one pixel 1406.
  {
    const Geometry g{1440, 2, 704, 2, 2880};
    Converted c(g, false, 2);
    c.Run(SSE2_UYVYToYUV422S_Ex, g);
    for (int k = 0; k < 704; ++k) ASSERT_EQ(c.y[k], c.SY(0, 2 * k, g)) << k;
  }
  // 720 -> 480: x0, x1, m(x2, x3), x4, ..., o[479] = x[718]; chroma rows of
  // 240 with the last row's chroma kept inside its row.
  for (bool is420 : {true, false}) {
    const Geometry g{720, 4, 480, 4, 1440};
    Converted c(g, is420, 3);
    c.Run(is420 ? SSE2_UYVYToYUV420S_Ex : SSE2_UYVYToYUV422S_Ex, g);
    EXPECT_EQ(c.y[0], c.SY(0, 0, g));
    EXPECT_EQ(c.y[1], c.SY(0, 1, g));
    EXPECT_EQ(c.y[2], Mean(c.SY(0, 2, g), c.SY(0, 3, g)));
    EXPECT_EQ(c.y[3], c.SY(0, 4, g));
    EXPECT_EQ(c.y[479], c.SY(0, 718, g));
    EXPECT_EQ(c.u.size(), static_cast<size_t>(240) * (is420 ? 2 : 4));
  }
  // 640 -> 480: x0, x1, x2, m(x3, x4), x5, x6, m(x7, x8).
  {
    const Geometry g{640, 2, 480, 2, 1280};
    Converted c(g, false, 4);
    c.Run(SSE2_UYVYToYUV422S_Ex, g);
    const int x[9] = {c.SY(0, 0, g), c.SY(0, 1, g), c.SY(0, 2, g), c.SY(0, 3, g), c.SY(0, 4, g),
                      c.SY(0, 5, g), c.SY(0, 6, g), c.SY(0, 7, g), c.SY(0, 8, g)};
    const int expected[7] = {x[0], x[1], x[2], Mean(x[3], x[4]), x[5], x[6], Mean(x[7], x[8])};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(c.y[k], expected[k]) << k;
  }
  // 1920 -> 1440: x0, x1, x3, x4, x5, x7; 1920 -> 1280: x[3j], x[3j+1].
  {
    const Geometry g{1920, 2, 1440, 2, 3840};
    Converted c(g, false, 5);
    c.Run(SSE2_UYVYToYUV422S_Ex, g);
    const int picks[6] = {0, 1, 3, 4, 5, 7};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(c.y[k], c.SY(0, picks[k], g)) << k;
    const Geometry g23{1920, 2, 1280, 2, 3840};
    Converted c23(g23, false, 6);
    c23.Run(SSE2_UYVYToYUV422S_Ex, g23);
    for (int j = 0; j < 640; ++j) {
      ASSERT_EQ(c23.y[2 * j], c23.SY(0, 3 * j, g23)) << j;
      ASSERT_EQ(c23.y[2 * j + 1], c23.SY(0, 3 * j + 1, g23)) << j;
    }
  }
  // 4:2:0 one field (h = 2e): Y rows 0 and 1 from lines 0 and 2, narrow U
  // row 0 the mean of their U samples.
  {
    const Geometry g{720, 8, 480, 4, 1440};
    Converted c(g, true, 7);
    c.Run(SSE2_UYVYToYUV420S_Ex, g);
    EXPECT_EQ(c.y[0], c.SY(0, 0, g));
    EXPECT_EQ(c.y[480], c.SY(2, 0, g));
    EXPECT_EQ(c.y[480 + 1], c.SY(2, 1, g));
    EXPECT_EQ(c.u[0], Mean(c.SU(0, 0, g), c.SU(2, 0, g)));
  }
  // 4:2:0 1920 -> 1408: U row 0 is the point 15:11 filter of line 1's U.
  {
    const Geometry g{1920, 2, 1408, 2, 3840};
    Converted c(g, true, 8);
    c.Run(SSE2_UYVYToYUV420S_Ex, g);
    Samples u1 = Chroma(c.source.data() + g.stride, g.w, 0);
    std::vector<uint8_t> expected(704 + 16);
    C_ScaleLine_11_15(u1.x.data(), expected.data(), 960);
    expected.resize(704);
    EXPECT_EQ(std::vector<uint8_t>(c.u.begin(), c.u.begin() + 704), expected);
  }
  // 720x5 -> 480x8: Y rows 4 to 7 and chroma rows 2 and 3 keep their bytes;
  // h = 1 or e = 1 reads and writes nothing.
  {
    const Geometry g{720, 5, 480, 8, 1440};
    Converted c(g, true, 9);
    c.Run(SSE2_UYVYToYUV420S_Ex, g);
    EXPECT_TRUE(std::all_of(c.y.begin() + 4 * 480, c.y.end(), [](uint8_t b) { return b == 7; }));
    EXPECT_TRUE(std::all_of(c.u.begin() + 2 * 240, c.u.end(), [](uint8_t b) { return b == 7; }));
    for (const Geometry& one : {Geometry{720, 1, 480, 4, 1440}, Geometry{720, 4, 480, 1, 1440}}) {
      Converted d(one, true, 10);
      d.Run(SSE2_UYVYToYUV420S_Ex, one);
      EXPECT_TRUE(std::all_of(d.y.begin(), d.y.end(), [](uint8_t b) { return b == 7; }));
    }
  }
}

// The portable 4:2:2 twin gives the same bytes wherever the destination is
// the ratio's exact share of the source (codes 128, 170, 187, 192).
TEST_F(ScaledUYVYSse2, EqualsThePortableTwinAtExactRatios) {
  const int sizes[][2] = {{720, 480},   {720, 528},   {704, 352},   {640, 320},   {640, 480},   {1280, 640},
                          {1280, 960},  {1440, 960},  {1440, 1056}, {1920, 960},  {1920, 1280}, {1920, 1408},
                          {1920, 1440}};
  for (const auto& s : sizes) {
    for (int field = 0; field < 2; ++field) {
      const Geometry g{s[0], field ? 12 : 6, s[1], 6, 2 * s[0] + 6};
      Converted kernel(g, false, 11), twin(g, false, 11);
      kernel.Run(SSE2_UYVYToYUV422S_Ex, g);
      twin.Run(C_UYVYToYUV422S_Ex, g);
      EXPECT_EQ(kernel.y, twin.y) << s[0] << " -> " << s[1];
      EXPECT_EQ(kernel.u, twin.u) << s[0] << " -> " << s[1];
      EXPECT_EQ(kernel.v, twin.v) << s[0] << " -> " << s[1];
    }
  }
  // 4:2:0 from 720 at 2/3 and 11/15, consecutive lines: the second Y row of
  // each pair and both chroma planes equal the portable converter's.
  for (int d : {480, 528}) {
    const Geometry g{720, 6, d, 6, 1440};
    Converted kernel(g, true, 12), twin(g, true, 12);
    kernel.Run(SSE2_UYVYToYUV420S_Ex, g);
    twin.Run(C_UYVYToYUV420S, g);
    for (int row = 1; row < 6; row += 2) {
      EXPECT_TRUE(std::equal(kernel.y.begin() + row * d, kernel.y.begin() + (row + 1) * d, twin.y.begin() + row * d))
          << d << " row " << row;
    }
    EXPECT_EQ(kernel.u, twin.u) << d;
    EXPECT_EQ(kernel.v, twin.v) << d;
  }
}

// ---- the line kernel ----

// Model: the split by the rule of the packed layout, then the scaler the
// ratio table names for the luma widths.
void ModelLine(const uint8_t* line, uint8_t* y, uint8_t* u, uint8_t* v, int w, int d, LineScalerFn* scaler) {
  const Samples luma = Luma(line, w), cu = Chroma(line, w, 0), cv = Chroma(line, w, 2);
  scaler(y, luma.x.data(), d, w);
  scaler(u, cu.x.data(), d / 2, w / 2);
  scaler(v, cv.x.data(), d / 2, w / 2);
}

LineScalerFn* TableScaler(int w, int d) {
  if (w == 720) return Super_Scale_Down_Line_XX_CubicSpline_INTEL;
  if (w == 2 * d) return SSE2_Super_Scale_Down_Line_12;
  if (5 * w == 8 * d) return SSE2_Super_Scale_Down_Line_58;
  if (2 * w == 3 * d) return SSE2_Super_Scale_Down_Line_23;
  if (3 * w == 4 * d) return SSE2_Super_Scale_Down_Line_34;
  return Super_Scale_Down_Line_XX_CubicSpline_INTEL;
}

void CheckLine(int w, int d, Rng& rng, int pattern) {
  const size_t lead = static_cast<size_t>(rng.Range(0, 15));
  TailBuffer source(lead + 2 * static_cast<size_t>(w));
  uint8_t* line = source.data() + lead;
  for (int k = 0; k < 2 * w; ++k) line[k] = pattern < 0 ? rng.Byte() : checker::ExtremeSample(pattern, 0, k);
  const size_t out = 16 + static_cast<size_t>(rng.Range(0, 15));
  Plane ky(static_cast<size_t>(d), out), ku(static_cast<size_t>(d / 2), out), kv(static_cast<size_t>(d / 2), out);
  Plane my(static_cast<size_t>(d), out), mu(static_cast<size_t>(d / 2), out), mv(static_cast<size_t>(d / 2), out);
  kLineKernel(line, ky.data(), ku.data(), kv.data(), w, d);
  if (w > 1984) {
    C_UYVYToYUV422S_Line_XX(line, my.data(), mu.data(), mv.data(), w, d);
  } else {
    ModelLine(line, my.data(), mu.data(), mv.data(), w, d, TableScaler(w, d));
  }
  const std::string what = std::to_string(w) + " -> " + std::to_string(d);
  ASSERT_EQ(ky.all(), my.all()) << what;
  ASSERT_EQ(ku.all(), mu.all()) << what;
  ASSERT_EQ(kv.all(), mv.all()) << what;
}

TEST_F(ScaledUYVYSse2, LineKernelEqualsTheModelOnRandomAndExtremeLines) {
  Rng rng{"SSE2_UYVYToYUV422S_Line_XX"};
  for (int i = 0; i < checker::kRandomCases + 400; ++i) {
    int w = rng.Range(0, 3) == 0 ? 32 * rng.Range(1, 62) : rng.Range(1, 1984);
    int d;
    switch (rng.Range(0, 5)) {
      case 0: d = std::max(1, w / 2); break;
      case 1: d = std::max(1, w * 5 / 8); break;
      case 2: d = std::max(1, w * 2 / 3); break;
      case 3: d = std::max(1, w * 3 / 4); break;
      default: d = rng.Range(1, w); break;
    }
    if (i % 97 == 0) w = 720;
    const int pattern = i % 10 < checker::kExtremePatterns ? i % 10 : -1;
    CheckLine(w, d, rng, pattern);
    if (HasFatalFailure()) return;
  }
}

// The scaler table's cases, the largest width the buffers hold, an odd d,
// and widths past the buffers (the portable line converter).
TEST_F(ScaledUYVYSse2, LineKernelTakesTheTableScaler) {
  const int cases[][2] = {{720, 352}, {720, 360},  {720, 540},  {1440, 720}, {1280, 800}, {1920, 1280},
                          {1920, 1440}, {1440, 1280}, {1270, 635}, {1984, 992}, {1984, 1984}, {2000, 1000}};
  Rng rng{"scaler table"};
  for (const auto& c : cases) {
    for (int pattern : {-1, 0, 1}) {
      CheckLine(c[0], c[1], rng, pattern);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_EQ(TableScaler(720, 360), Super_Scale_Down_Line_XX_CubicSpline_INTEL);
  EXPECT_EQ(TableScaler(1440, 720), SSE2_Super_Scale_Down_Line_12);
  EXPECT_EQ(TableScaler(1280, 800), SSE2_Super_Scale_Down_Line_58);
  EXPECT_EQ(TableScaler(1920, 1280), SSE2_Super_Scale_Down_Line_23);
  EXPECT_EQ(TableScaler(1920, 1440), SSE2_Super_Scale_Down_Line_34);
}

// Eight threads converting bands at once (each its own widths, so the
// per-thread cubic caches and the portable fallback's caches are rebuilt
// on every thread) give one thread's bytes.
TEST_F(ScaledUYVYSse2, EightThreadsConvertingBandsEqualOneThread) {
  const int widths[8][2] = {{720, 400},  {720, 528},  {1920, 1080}, {1440, 1280},
                            {1280, 800}, {720, 352}, {1000, 700},  {1920, 1408}};
  const int rows = 16;
  struct Band {
    Geometry g;
    std::vector<uint8_t> source, y1, u1, v1, y8, u8, v8, ly1, ly8;
  };
  std::vector<Band> bands(8);
  for (int t = 0; t < 8; ++t) {
    Band& b = bands[t];
    b.g = {widths[t][0], rows, widths[t][1], rows, 2 * widths[t][0]};
    Rng rng(static_cast<uint64_t>(t + 100));
    b.source.resize(static_cast<size_t>(b.g.stride) * rows);
    for (uint8_t& x : b.source) x = rng.Byte();
    const size_t ys = static_cast<size_t>(b.g.d) * rows, cs = static_cast<size_t>(b.g.d / 2) * rows;
    b.y1.assign(ys, 0), b.u1.assign(cs, 0), b.v1.assign(cs, 0);
    b.y8 = b.y1, b.u8 = b.u1, b.v8 = b.v1;
    b.ly1.assign(ys + cs * 2, 0), b.ly8 = b.ly1;
  }
  auto run = [](Band& b, std::vector<uint8_t>& y, std::vector<uint8_t>& u, std::vector<uint8_t>& v,
                std::vector<uint8_t>& line) {
    const Geometry& g = b.g;
    SSE2_UYVYToYUV422S_Ex(b.source.data(), y.data(), u.data(), v.data(), g.w, g.h, g.d, g.e, g.stride);
    SSE2_UYVYToYUV420S_Ex(b.source.data(), y.data(), u.data(), v.data(), g.w, g.h, g.d, g.e, g.stride);
    for (int r = 0; r < g.h; ++r) {
      uint8_t* ly = line.data() + static_cast<size_t>(r) * g.d;
      uint8_t* lu = line.data() + static_cast<size_t>(g.h) * g.d + static_cast<size_t>(r) * (g.d / 2);
      SSE2_UYVYToYUV422S_Line_XX(b.source.data() + static_cast<size_t>(r) * g.stride, ly, lu,
                                 lu + static_cast<size_t>(g.h) * (g.d / 2), g.w, g.d);
    }
  };
  for (Band& b : bands) run(b, b.y1, b.u1, b.v1, b.ly1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] { run(bands[t], bands[t].y8, bands[t].u8, bands[t].v8, bands[t].ly8); });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(bands[t].y8, bands[t].y1) << t;
    EXPECT_EQ(bands[t].u8, bands[t].u1) << t;
    EXPECT_EQ(bands[t].v8, bands[t].v1) << t;
    EXPECT_EQ(bands[t].ly8, bands[t].ly1) << t;
  }
}

}  // namespace
