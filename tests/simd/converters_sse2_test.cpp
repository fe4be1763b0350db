// Checker of the converter family's vector kernels: each against its
// portable twin through the installed pointers at each rung of the ladder
// (random sizes, odd widths and pitches, misaligned buffers, planes that end
// their allocation, guard bytes between packed rows), the averaging 4:2:0
// unpacker against the rule written here, the worked examples, and
// libswscale (through ffmpeg) on the repacking conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "block_checks.h"
#include "image/converters.h"
#include "image/picture_oracle.h"
#include "oracle_tools.h"
#include "simd/converters_sse2.h"

namespace {

using checker::Rng;
using checker::TailBuffer;

// Sixteen aligned bytes: vectors of them are 16-byte aligned buffers.
struct alignas(16) Chunk16 {
  uint8_t bytes[16];
};

// Planar frame of w x h with chroma rows per line (1: 4:2:2, 2: 4:2:0),
// each plane at the end of its own allocation with the given misalignment.
struct Planes {
  TailBuffer y, u, v;
  Planes(int w, int h, int rowsPerChroma, uint8_t fill)
      : y(static_cast<size_t>(w) * h + 1, fill),
        u(static_cast<size_t>(w / 2) * ((h + rowsPerChroma - 1) / rowsPerChroma) + 1, fill),
        v(static_cast<size_t>(w / 2) * ((h + rowsPerChroma - 1) / rowsPerChroma) + 1, fill) {}
  uint8_t* Y() { return y.data() + 1; }
  uint8_t* U() { return u.data() + 1; }
  uint8_t* V() { return v.data() + 1; }
};

// A byte buffer with `lead` bytes before the data and the data ending the
// allocation: lead picks the misalignment.
struct Tail {
  TailBuffer buffer;
  size_t lead;
  Tail(size_t n, size_t lead, uint8_t fill = checker::kGuard) : buffer(n + lead, fill), lead(lead) {}
  uint8_t* data() { return buffer.data() + lead; }
};

uint8_t Sample(Rng& rng, int pattern, int r, int c) {
  return pattern < 0 ? rng.Byte() : checker::ExtremeSample(pattern, r, c);
}

struct Geometry {
  int w, h, pitch, lead;
};

Geometry RandomGeometry(Rng& rng, int i) {
  Geometry g;
  if (i < 8) {
    g.w = i % 2 ? 1920 : 720;
    g.h = i % 2 ? 8 : 6;
  } else {
    g.w = rng.Range(0, 3) == 0 ? 16 * rng.Range(1, 12) : rng.Range(1, 70);
    g.h = rng.Range(1, 9);
  }
  g.pitch = 2 * g.w + (rng.Range(0, 2) == 0 ? 0 : rng.Range(1, 40));
  g.lead = rng.Range(0, 2) == 0 ? 0 : rng.Range(1, 15);
  return g;
}

// A packed source of h rows at pitch (the last row tight at the end of the
// allocation), random or extreme.
Tail PackedSource(Rng& rng, const Geometry& g, int pattern) {
  const size_t n = static_cast<size_t>(g.pitch) * (g.h - 1) + 2 * static_cast<size_t>(g.w);
  Tail t(n, 0);
  for (int r = 0; r < g.h; ++r) {
    for (int c = 0; c < 2 * g.w; ++c) t.data()[static_cast<size_t>(r) * g.pitch + c] = Sample(rng, pattern, r, c);
  }
  return t;
}

// The unpackers' rule, written out sample by sample, applied to `out` as
// it stands: planes whose luma rows are sw apart; 4:2:2 with unequal
// sizes first clears the destination's rows (luma 0, chroma 128), then
// converts min(sh, dh) lines of min(sw, dw) pixels, every line with its
// own chroma row; 4:2:0 is the averaging unpackers' rule (they take equal
// sizes only): whole line pairs, the chroma the rounded-up mean of the
// pair's two lines.
enum class Layout { k422, k420 };

void UnpackRule(Layout layout, bool yuy2, const uint8_t* source, int sw, int sh, int dw, int dh, int pitch,
                uint8_t* y, uint8_t* u, uint8_t* v) {
  const int cs = sw / 2;
  const int width = std::min(sw, dw), lines = std::min(sh, dh);
  const int yOffset = yuy2 ? 0 : 1, uOffset = yuy2 ? 1 : 0;
  auto at = [&](int line, int byte) { return static_cast<int>(source[static_cast<size_t>(line) * pitch + byte]); };
  if (layout == Layout::k422) {
    if (sw != dw || sh != dh) {
      std::memset(y, 0, static_cast<size_t>(sw) * dh);
      std::memset(u, 128, static_cast<size_t>(cs) * dh);
      std::memset(v, 128, static_cast<size_t>(cs) * dh);
    }
    for (int r = 0; r < lines; ++r) {
      for (int x = 0; x < width; ++x) y[r * sw + x] = static_cast<uint8_t>(at(r, 2 * x + yOffset));
      for (int j = 0; j < width / 2; ++j) {
        u[r * cs + j] = static_cast<uint8_t>(at(r, 4 * j + uOffset));
        v[r * cs + j] = static_cast<uint8_t>(at(r, 4 * j + uOffset + 2));
      }
    }
    return;
  }
  for (int p = 0; 2 * p + 1 < lines; ++p) {
    for (int x = 0; x < width; ++x) {
      y[2 * p * sw + x] = static_cast<uint8_t>(at(2 * p, 2 * x + yOffset));
      y[(2 * p + 1) * sw + x] = static_cast<uint8_t>(at(2 * p + 1, 2 * x + yOffset));
    }
    for (int j = 0; j < width / 2; ++j) {
      for (int plane = 0; plane < 2; ++plane) {
        const int o = uOffset + 2 * plane;
        const int sum = at(2 * p, 4 * j + o) + at(2 * p + 1, 4 * j + o);
        (plane == 0 ? u : v)[p * cs + j] = static_cast<uint8_t>((sum + 1) >> 1);
      }
    }
  }
}

::testing::AssertionResult SamePlanes(Planes& want, Planes& got) {
  const struct {
    const char* name;
    TailBuffer& a;
    TailBuffer& b;
  } planes[] = {{"Y", want.y, got.y}, {"U", want.u, got.u}, {"V", want.v, got.v}};
  for (const auto& p : planes) {
    const long at = checker::FirstDifference(p.a.data(), p.b.data(), p.a.size());
    if (at >= 0) {
      return ::testing::AssertionFailure() << p.name << " byte " << at - 1 << " is " << int(p.b.data()[at])
                                           << ", expected " << int(p.a.data()[at]);
    }
  }
  return ::testing::AssertionSuccess();
}

// Unequal sizes (a device frame of another height than the plane):
// destinations narrower and wider, shorter and taller than the source;
// planes prefilled, so a plane left uncleared shows. Every unpacker gives
// its portable twin's bytes (which clear the destination's rows; the
// planes have the larger height, so rows written past either show); the
// 4:2:2 ones also match the rule written above.
void CompareUnequalSizes(const std::string& name, Rng& rng, UnpackFrameFn* kernel, UnpackFrameFn* twin, Layout layout,
                         bool yuy2, bool alignedSource) {
  const int rowsPerChroma = layout == Layout::k422 ? 1 : 2;
  for (int i = 0; i < 300; ++i) {
    const int sw = rng.Range(0, 2) == 0 ? 16 * rng.Range(1, 6) : rng.Range(2, 70);
    const int sh = rng.Range(2, 9);
    int dw = rng.Range(0, 2) == 0 ? sw : rng.Range(1, sw + 24);
    int dh = rng.Range(0, 2) == 0 ? sh : rng.Range(1, sh + 6);
    if (i % 3 == 0 && sw % 16 == 0) dw = 16 * rng.Range(1, 8);  // the vector path's widths
    if (i % 5 == 0) dw = sw;                                      // another height only, as a device frame makes
    if (dw == sw && dh == sh) {
      if (i % 5 == 0) {
        dh = sh + 1;
      } else {
        dw = (i & 1) != 0 && sw > 1 ? sw - 1 : sw + 16;
      }
    }
    Geometry g{sw, sh, 2 * sw + (rng.Range(0, 2) == 0 ? 0 : rng.Range(1, 40)), alignedSource ? 0 : rng.Range(0, 15)};
    Tail base = PackedSource(rng, g, i < 16 ? i % checker::kExtremePatterns : -1);
    const size_t n = static_cast<size_t>(g.pitch) * (g.h - 1) + 2 * static_cast<size_t>(g.w);
    std::vector<Chunk16> aligned(n / 16 + 2);
    uint8_t* source = reinterpret_cast<uint8_t*>(aligned.data()) + g.lead;
    std::memcpy(source, base.data(), n);
    const uint8_t fill = static_cast<uint8_t>(rng.Range(1, 254));
    const int rows = std::max(sh, dh);
    Planes want(sw, rows, rowsPerChroma, fill), got(sw, rows, rowsPerChroma, fill);
    twin(source, want.Y(), want.U(), want.V(), sw, sh, dw, dh, g.pitch);
    kernel(source, got.Y(), got.U(), got.V(), sw, sh, dw, dh, g.pitch);
    const std::string where = checker::Context(name) + " " + std::to_string(sw) + "x" + std::to_string(sh) + " -> " +
                              std::to_string(dw) + "x" + std::to_string(dh) + " pitch " + std::to_string(g.pitch) +
                              " lead " + std::to_string(g.lead);
    ASSERT_TRUE(SamePlanes(want, got)) << where;
    if (layout == Layout::k422) {
      Planes rule(sw, rows, rowsPerChroma, fill);
      UnpackRule(layout, yuy2, source, sw, sh, dw, dh, g.pitch, rule.Y(), rule.U(), rule.V());
      ASSERT_TRUE(SamePlanes(rule, got)) << where << " (rule)";
    }
  }
}

void CompareUnpack(const std::string& name, Rng& rng, UnpackFrameFn* kernel, UnpackFrameFn* portable, Layout layout,
                   bool yuy2) {
  const int rowsPerChroma = layout == Layout::k422 ? 1 : 2;
  for (int i = 0; i < 3000; ++i) {
    Geometry g = RandomGeometry(rng, i);
    const int pattern = i < 40 ? i % checker::kExtremePatterns : -1;
    // Sources at every misalignment: copy into a buffer with a lead.
    Tail base = PackedSource(rng, g, pattern);
    const size_t n = static_cast<size_t>(g.pitch) * (g.h - 1) + 2 * static_cast<size_t>(g.w);
    Tail source(n, static_cast<size_t>(g.lead));
    std::memcpy(source.data(), base.data(), n);
    Planes want(g.w, g.h, rowsPerChroma, 0x5A), got(g.w, g.h, rowsPerChroma, 0x5A);
    portable(source.data(), want.Y(), want.U(), want.V(), g.w, g.h, g.w, g.h, g.pitch);
    kernel(source.data(), got.Y(), got.U(), got.V(), g.w, g.h, g.w, g.h, g.pitch);
    ASSERT_TRUE(SamePlanes(want, got)) << checker::Context(name) << " " << g.w << "x" << g.h << " pitch " << g.pitch
                                       << " lead " << g.lead;
  }
  CompareUnequalSizes(name, rng, kernel, portable, layout, yuy2, false);
}

void Check422(const std::string& name, Rng& rng, UnpackFrameFn* kernel, UnpackFrameFn* portable) {
  CompareUnpack(name, rng, kernel, portable, Layout::k422, false);
}
void Check422YUY2(const std::string& name, Rng& rng, UnpackFrameFn* kernel, UnpackFrameFn* portable) {
  CompareUnpack(name, rng, kernel, portable, Layout::k422, true);
}
// The quasi unpacker: its twin's bytes at every size.
void CheckQuasi(const std::string& name, Rng& rng, UnpackFrameFn* kernel, UnpackFrameFn* portable) {
  CompareUnpack(name, rng, kernel, portable, Layout::k420, false);
}

// The averaging unpackers against the rule; the UYVY one for an aligned
// source and a destination width that is a multiple of 16, otherwise its
// portable twin.
void CheckAveragingOf(const std::string& name, Rng& rng, UnpackFrameFn* kernel, UnpackFrameFn* portable, bool yuy2) {
  for (int i = 0; i < 3000; ++i) {
    Geometry g = RandomGeometry(rng, i);
    if (rng.Range(0, 1)) g.w = 16 * rng.Range(1, 8), g.pitch = 2 * g.w + 16 * rng.Range(0, 2) + (rng.Range(0, 3) == 0 ? 2 : 0);
    Tail base = PackedSource(rng, g, i < 40 ? i % checker::kExtremePatterns : -1);
    const size_t n = static_cast<size_t>(g.pitch) * (g.h - 1) + 2 * static_cast<size_t>(g.w);
    // An aligned source for the vector path: a 16-byte aligned copy.
    std::vector<Chunk16> aligned((n + 15) / 16 + 1);
    uint8_t* source = reinterpret_cast<uint8_t*>(aligned.data()) + g.lead;
    std::memcpy(source, base.data(), n);
    Planes want(g.w, g.h, 2, 0x5A), got(g.w, g.h, 2, 0x5A);
    const bool vector = yuy2 || (g.lead == 0 && g.w % 16 == 0);
    if (vector) {
      UnpackRule(Layout::k420, yuy2, source, g.w, g.h, g.w, g.h, g.pitch, want.Y(), want.U(), want.V());
    } else {
      portable(source, want.Y(), want.U(), want.V(), g.w, g.h, g.w, g.h, g.pitch);
    }
    kernel(source, got.Y(), got.U(), got.V(), g.w, g.h, g.w, g.h, g.pitch);
    ASSERT_TRUE(SamePlanes(want, got)) << checker::Context(name) << " " << g.w << "x" << g.h << " lead " << g.lead;
  }
  // Unequal sizes, on an aligned source (one the vector path would take):
  // the twin's result.
  CompareUnequalSizes(name, rng, kernel, portable, Layout::k420, yuy2, true);
}

void CheckAveraging(const std::string& name, Rng& rng, UnpackFrameFn* kernel, UnpackFrameFn* portable) {
  CheckAveragingOf(name, rng, kernel, portable, false);
}
void CheckAveragingYUY2(const std::string& name, Rng& rng, UnpackFrameFn* kernel, UnpackFrameFn* portable) {
  CheckAveragingOf(name, rng, kernel, portable, true);
}

void CheckLine(const std::string& name, Rng& rng, LineSplitFn* kernel, LineSplitFn* portable) {
  for (int i = 0; i < 10000; ++i) {
    const int w = i < 100 ? i + 1 : rng.Range(0, 3) == 0 ? rng.Range(1, 2000) : rng.Range(1, 80);
    const bool chroma = rng.Range(0, 3) != 0;
    const size_t lead = static_cast<size_t>(rng.Range(0, 15));
    Tail row(2 * static_cast<size_t>(w), lead);
    for (int k = 0; k < 2 * w; ++k) row.data()[k] = i < 40 ? checker::ExtremeSample(i % 4, 0, k) : rng.Byte();
    Tail wantY(static_cast<size_t>(w), lead), gotY(static_cast<size_t>(w), lead);
    Tail wantU(static_cast<size_t>(w / 2), lead), gotU(static_cast<size_t>(w / 2), lead);
    Tail wantV(static_cast<size_t>(w / 2), lead), gotV(static_cast<size_t>(w / 2), lead);
    portable(row.data(), wantY.data(), chroma ? wantU.data() : nullptr, chroma ? wantV.data() : nullptr, w);
    kernel(row.data(), gotY.data(), chroma ? gotU.data() : nullptr, chroma ? gotV.data() : nullptr, w);
    const std::string where = checker::Context(name) + " width " + std::to_string(w);
    ASSERT_EQ(-1, checker::FirstDifference(wantY.buffer.data(), gotY.buffer.data(), wantY.buffer.size())) << where;
    ASSERT_EQ(-1, checker::FirstDifference(wantU.buffer.data(), gotU.buffer.data(), wantU.buffer.size())) << where;
    ASSERT_EQ(-1, checker::FirstDifference(wantV.buffer.data(), gotV.buffer.data(), wantV.buffer.size())) << where;
  }
}

void CheckSwap(const std::string& name, Rng& rng, PairSwapFn* kernel, PairSwapFn* portable) {
  for (int i = 0; i < 10000; ++i) {
    const int bytes = i < 100 ? i : rng.Range(0, 3) == 0 ? rng.Range(0, 4000) : rng.Range(0, 100);
    const size_t lead = static_cast<size_t>(rng.Range(0, 15));
    Tail source(static_cast<size_t>(bytes), lead), want(static_cast<size_t>(bytes), lead),
        got(static_cast<size_t>(bytes), lead);
    for (int k = 0; k < bytes; ++k) source.data()[k] = rng.Byte();
    portable(source.data(), want.data(), bytes);
    kernel(source.data(), got.data(), bytes);
    ASSERT_EQ(-1, checker::FirstDifference(want.buffer.data(), got.buffer.data(), want.buffer.size()))
        << checker::Context(name) << " bytes " << bytes;
    // In place.
    kernel(source.data(), source.data(), bytes);
    ASSERT_EQ(-1, checker::FirstDifference(want.data(), source.data(), static_cast<size_t>(bytes)))
        << checker::Context(name) << " in place, bytes " << bytes;
  }
}

void ComparePack(const std::string& name, Rng& rng, PackFrameFn* kernel, PackFrameFn* portable, int rowsPerChroma) {
  for (int i = 0; i < 3000; ++i) {
    Geometry g = RandomGeometry(rng, i);
    const int pattern = i < 40 ? i % checker::kExtremePatterns : -1;
    Planes source(g.w, g.h, rowsPerChroma, 0);
    for (size_t k = 0; k < source.y.size(); ++k) source.y.data()[k] = Sample(rng, pattern, 0, static_cast<int>(k));
    for (size_t k = 0; k < source.u.size(); ++k) source.u.data()[k] = Sample(rng, pattern, 1, static_cast<int>(k));
    for (size_t k = 0; k < source.v.size(); ++k) source.v.data()[k] = Sample(rng, pattern, 0, static_cast<int>(k));
    const size_t n = static_cast<size_t>(g.pitch) * (g.h - 1) + 2 * static_cast<size_t>(g.w & ~1);
    // A destination 16-byte aligned (streaming path) or not.
    std::vector<Chunk16> wantStore(n / 16 + 2), gotStore(n / 16 + 2);
    const bool aligned = rng.Range(0, 1) == 0;
    Tail wantTail(n, static_cast<size_t>(g.lead)), gotTail(n, static_cast<size_t>(g.lead));
    uint8_t* want = aligned ? reinterpret_cast<uint8_t*>(wantStore.data()) : wantTail.data();
    uint8_t* got = aligned ? reinterpret_cast<uint8_t*>(gotStore.data()) : gotTail.data();
    if (aligned) {
      std::memset(want, checker::kGuard, n);
      std::memset(got, checker::kGuard, n);
    }
    portable(source.Y(), source.U(), source.V(), want, g.w, g.h, g.w, g.h, g.pitch);
    kernel(source.Y(), source.U(), source.V(), got, g.w, g.h, g.w, g.h, g.pitch);
    ASSERT_EQ(-1, checker::FirstDifference(want, got, n))
        << checker::Context(name) << " " << g.w << "x" << g.h << " pitch " << g.pitch << " aligned " << aligned;
  }
}

void CheckQuasiPack(const std::string& name, Rng& rng, PackFrameFn* kernel, PackFrameFn* portable) {
  ComparePack(name, rng, kernel, portable, 2);
}

// RGB sources (bytesPerPixel 4: top-down 0, R, G, B; 3: bottom-up B, G, R):
// random and extreme pictures of every width class, source rows at every
// misalignment and at strides wider than the row, negative ones included
// (the first row in memory last), the last source row ending its
// allocation; planes at the end of theirs; unequal sizes now and then.
void CompareRgb(const std::string& name, Rng& rng, UnpackFrameFn* kernel, UnpackFrameFn* portable,
                int bytesPerPixel) {
  for (int i = 0; i < checker::kRandomCases; ++i) {
    int w, h;
    if (i < 8) {
      w = i % 2 ? 1920 : 720, h = 2;
    } else {
      w = rng.Range(0, 3) == 0 ? 16 * rng.Range(1, 12) : rng.Range(1, 70);
      h = rng.Range(1, 6);
    }
    const int rowBytes = bytesPerPixel * w;
    const int pitch = rowBytes + (rng.Range(0, 2) == 0 ? 0 : rng.Range(1, 40));
    const bool upward = i % 10 == 9;
    const size_t lead = rng.Range(0, 2) == 0 ? 0 : static_cast<size_t>(rng.Range(1, 15));
    const size_t n = static_cast<size_t>(pitch) * (h - 1) + rowBytes;
    Tail source(n, lead);
    const int pattern = i < 40 ? i % checker::kExtremePatterns : -1;
    for (size_t k = 0; k < n; ++k) source.data()[k] = Sample(rng, pattern, static_cast<int>(k / pitch), static_cast<int>(k));
    // Upward: rows at a negative stride, so the first row is the buffer's last.
    uint8_t* first = upward ? source.data() + static_cast<size_t>(pitch) * (h - 1) : source.data();
    const int stride = upward ? -pitch : pitch;
    const int dw = i % 50 == 49 ? w - rng.Range(0, std::min(w, 3)) : w;
    const int dh = i % 50 == 48 ? rng.Range(1, h) : h;
    Planes want(w, h, 1, 0x5A), got(w, h, 1, 0x5A);
    portable(first, want.Y(), want.U(), want.V(), w, h, dw, dh, stride);
    kernel(first, got.Y(), got.U(), got.V(), w, h, dw, dh, stride);
    const std::string where = checker::Context(name) + " case " + std::to_string(i) + ": " + std::to_string(w) + "x" +
                              std::to_string(h) + " -> " + std::to_string(dw) + "x" + std::to_string(dh) +
                              " stride " + std::to_string(stride) + " lead " + std::to_string(lead);
    ASSERT_EQ(-1, checker::FirstDifference(want.y.data(), got.y.data(), want.y.size())) << where << " Y";
    ASSERT_EQ(-1, checker::FirstDifference(want.u.data(), got.u.data(), want.u.size())) << where << " U";
    ASSERT_EQ(-1, checker::FirstDifference(want.v.data(), got.v.data(), want.v.size())) << where << " V";
  }
}

void CheckRgb32(const std::string& name, Rng& rng, UnpackFrameFn* kernel, UnpackFrameFn* portable) {
  CompareRgb(name, rng, kernel, portable, 4);
}
void CheckBmp24(const std::string& name, Rng& rng, UnpackFrameFn* kernel, UnpackFrameFn* portable) {
  CompareRgb(name, rng, kernel, portable, 3);
}

TEST(ConvertersSSE2, InstalledKernelsEqualTheirTwinsOrRules) {
  checker::RunLadder({KLV_POINTER_CHECK(YUY2ToUYVY, C_YUY2ToUYVY, CheckSwap),
                      KLV_POINTER_CHECK(UYVYToYUV420, C_UYVYToYUV420, CheckAveraging),
                      KLV_POINTER_CHECK(YUY2ToYUV420, C_YUY2ToYUV420, CheckAveragingYUY2),
                      KLV_POINTER_CHECK(UYVYToYUV420_Quasi, C_UYVYToYUV420_Quasi, CheckQuasi),
                      KLV_POINTER_CHECK(UYVYToYUV422, C_UYVYToYUV422, Check422),
                      KLV_POINTER_CHECK(YUY2ToYUV422, C_YUY2ToYUV422, Check422YUY2),
                      KLV_POINTER_CHECK(YUV420ToYUY2_Quasi, C_YUV420ToYUY2_Quasi, CheckQuasiPack),
                      KLV_POINTER_CHECK(BMP24ToYUV422, C_BMP24ToYUV422, CheckBmp24)},
                     KLV_CPU_SSE2);
}

// The packers, the line unpacker and the RGB32 converter that nothing
// installs (the portable loops are as fast or faster), against their twins
// all the same.
TEST(ConvertersSSE2, UninstalledConvertersEqualTheirTwins) {
  // Registers the portable twins the kernels hand other sizes over to.
  ConverterKernelsInit(KLV_CPU_SSE | KLV_CPU_SSE2);
  struct Packer {
    const char* name;
    PackFrameFn* kernel;
    PackFrameFn* twin;
    int rowsPerChroma;
  };
  for (const Packer& p : {Packer{"SSE2_YUV420ToYUY2", SSE2_YUV420ToYUY2, C_YUV420ToYUY2, 2},
                          Packer{"SSE2_YUV422ToYUY2", SSE2_YUV422ToYUY2, C_YUV422ToYUY2, 1},
                          Packer{"SSE2_YUV422ToUYVY", SSE2_YUV422ToUYVY, C_YUV422ToUYVY, 1}}) {
    Rng rng{std::string(p.name)};
    ComparePack(p.name, rng, p.kernel, p.twin, p.rowsPerChroma);
    if (HasFatalFailure()) return;
  }
  Rng rng{std::string("SSE2_UYVYToYUV420_line")};
  CheckLine("SSE2_UYVYToYUV420_line", rng, SSE2_UYVYToYUV420_line, C_UYVYToYUV420_line);
  if (HasFatalFailure()) return;
  Rng rgbRng{std::string("SSE2_RGB32ToYUV422")};
  CheckRgb32("SSE2_RGB32ToYUV422", rgbRng, SSE2_RGB32ToYUV422, C_RGB32ToYUV422);
}

class ConverterExamples : public ::testing::Test {
 protected:
  void SetUp() override { ConverterKernelsInit(KLV_CPU_SSE | KLV_CPU_SSE2); }
  void TearDown() override { checker::RestoreStartupKernels(); }
};

// Upper line U = 10, lower U = 11: the aligned path gives 11 (rounded-up
// mean); the same data 8 bytes off a boundary goes to the twin and gives 10.
TEST_F(ConverterExamples, AveragedChromaAndTheUnalignedHandOver) {
  const int w = 32, h = 2;
  alignas(16) uint8_t storage[2 * w * h + 16];
  for (int offset : {0, 8}) {
    uint8_t* source = storage + offset;
    for (int r = 0; r < h; ++r) {
      for (int j = 0; j < w / 2; ++j) {
        uint8_t* p = source + r * 2 * w + 4 * j;
        p[0] = r == 0 ? 10 : 11, p[1] = 50, p[2] = 200, p[3] = 60;
      }
    }
    alignas(16) uint8_t y[w * h], u[w / 2], v[w / 2];
    SSE2_UYVYToYUV420(source, y, u, v, w, h, w, h, 2 * w);
    for (int j = 0; j < w / 2; ++j) EXPECT_EQ(u[j], offset == 0 ? 11 : 10) << "offset " << offset;
    EXPECT_EQ(v[0], 200);
    EXPECT_EQ(y[0], 50);
    EXPECT_EQ(y[w + 1], 60);
  }
}

// Quasi arrangement: upper U 0, 0, 100, 100, lower 50 everywhere gives
// chroma 0, 50, 100, 50.
TEST_F(ConverterExamples, QuasiChromaColumns) {
  const int w = 32, h = 2;
  alignas(16) uint8_t source[2 * w * h];
  std::memset(source, 128, sizeof source);
  const uint8_t upper[16] = {0, 0, 100, 100};
  for (int j = 0; j < w / 2; ++j) {
    source[4 * j] = upper[j];
    source[2 * w + 4 * j] = 50;
  }
  alignas(16) uint8_t y[w * h], u[w / 2], v[w / 2];
  SSE2_UYVYToYUV420_Quasi(source, y, u, v, w, h, w, h, 2 * w);
  EXPECT_EQ(u[0], 0);
  EXPECT_EQ(u[1], 50);
  EXPECT_EQ(u[2], 100);
  EXPECT_EQ(u[3], 50);
}

// 720 x 6: every pixel of every row, the last 16 included.
TEST_F(ConverterExamples, OddMultipleOf16WidthConvertsEveryPixel) {
  const int w = 720, h = 6;
  std::vector<uint8_t> packed(2 * w * h);
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<uint8_t>(i * 13 + 1);
  for (UnpackFrameFn* kernel : {SSE2_UYVYToYUV422, SSE2_YUY2ToYUV422}) {
    std::vector<uint8_t> y(w * h, 0), u(w / 2 * h, 0), v(w / 2 * h, 0);
    kernel(packed.data(), y.data(), u.data(), v.data(), w, h, w, h, 2 * w);
    const bool uyvy = kernel == SSE2_UYVYToYUV422;
    for (int r = 0; r < h; ++r) {
      for (int x = w - 16; x < w; ++x) ASSERT_EQ(y[r * w + x], packed[r * 2 * w + 2 * x + (uyvy ? 1 : 0)]);
      ASSERT_EQ(v[r * w / 2 + w / 2 - 1], packed[r * 2 * w + 2 * w - (uyvy ? 2 : 1)]);
    }
  }
}

// Unequal sizes clear the destination's rows before converting the smaller
// height: planes of the larger height prefilled with 90; a 16 x 6 frame to
// 16 x 3 converts rows 0..2 and leaves rows 3..5, which are not the
// destination's, alone; to 32 x 8 (a larger destination) it converts rows
// 0..5 and leaves rows 6 and 7 at luma 0 and chroma 128.
TEST_F(ConverterExamples, UnequalSizesClearThe422DestinationRowsFirst) {
  const int w = 16, h = 6;
  std::vector<uint8_t> packed(2 * w * h, 200);
  const struct {
    UnpackFrameFn* kernel;
    int dw, dh;
  } cases[] = {{SSE2_UYVYToYUV422, w, 3}, {SSE2_YUY2ToYUV422, w, 3}, {SSE2_UYVYToYUV422, 2 * w, h + 2},
               {SSE2_YUY2ToYUV422, 2 * w, h + 2}};
  for (const auto& c : cases) {
    const int rows = std::max(h, c.dh), converted = std::min(h, c.dh);
    std::vector<uint8_t> y(w * rows, 90), u(w / 2 * rows, 90), v(w / 2 * rows, 90);
    c.kernel(packed.data(), y.data(), u.data(), v.data(), w, h, c.dw, c.dh, 2 * w);
    for (int r = 0; r < rows; ++r) {
      const int luma = r < converted ? 200 : r < c.dh ? 0 : 90;
      const int chroma = r < converted ? 200 : r < c.dh ? 128 : 90;
      EXPECT_EQ(y[r * w], luma) << "row " << r << " to " << c.dw << "x" << c.dh;
      EXPECT_EQ(u[r * w / 2], chroma) << "row " << r << " to " << c.dw << "x" << c.dh;
      EXPECT_EQ(v[r * w / 2 + w / 2 - 1], chroma) << "row " << r << " to " << c.dw << "x" << c.dh;
    }
  }
}

// libswscale (ffmpeg) repacks uyvy422 -> yuv422p and yuv420p -> yuyv422
// at equal size to the same bytes as the vector converters.
TEST_F(ConverterExamples, SameBytesAsLibswscale) {
  KLV_REQUIRE_TOOL("ffmpeg");
  const int w = 352, h = 288;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string dir = ::testing::TempDir();
  // UYVY from the moving test pattern.
  const std::vector<uint8_t> uyvy = klv_test::CommandOutput("ffmpeg -v error -f lavfi -i testsrc2=size=" + size +
                                                            " -frames:v 1 -pix_fmt uyvy422 -f rawvideo -");
  ASSERT_EQ(uyvy.size(), static_cast<size_t>(2 * w * h));
  const std::string uyvyFile = dir + "klv_sse2_uyvy.raw";
  FILE* f = std::fopen(uyvyFile.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(uyvy.data(), 1, uyvy.size(), f);
  std::fclose(f);
  const std::vector<uint8_t> planar = klv_test::CommandOutput(
      "ffmpeg -v error -f rawvideo -pix_fmt uyvy422 -s " + size + " -i " + uyvyFile + " -f rawvideo -pix_fmt yuv422p -");
  ASSERT_EQ(planar.size(), static_cast<size_t>(2 * w * h));
  std::vector<uint8_t> source(uyvy), mine(2 * w * h);
  SSE2_UYVYToYUV422(source.data(), mine.data(), mine.data() + w * h, mine.data() + w * h + w * h / 2, w, h, w, h,
                    2 * w);
  EXPECT_EQ(mine, planar);

  const std::vector<uint8_t> yuv420 = klv_test::CommandOutput("ffmpeg -v error -f lavfi -i testsrc2=size=" + size +
                                                              " -frames:v 1 -pix_fmt yuv420p -f rawvideo -");
  ASSERT_EQ(yuv420.size(), static_cast<size_t>(w * h * 3 / 2));
  const std::string yuvFile = dir + "klv_sse2_yuv420.raw";
  f = std::fopen(yuvFile.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(yuv420.data(), 1, yuv420.size(), f);
  std::fclose(f);
  // Nearest-sample chroma: each chroma row serves its two lines (the
  // default bicubic flags would interpolate between chroma rows).
  const std::vector<uint8_t> yuyv =
      klv_test::CommandOutput("ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s " + size + " -i " + yuvFile +
                              " -sws_flags neighbor -f rawvideo -pix_fmt yuyv422 -");
  ASSERT_EQ(yuyv.size(), static_cast<size_t>(2 * w * h));
  std::vector<uint8_t> planes(yuv420), packed(2 * w * h);
  SSE2_YUV420ToYUY2(planes.data(), planes.data() + w * h, planes.data() + w * h + w * h / 4, packed.data(), w, h, w,
                    h, 2 * w);
  EXPECT_EQ(packed, yuyv);
  std::remove(uyvyFile.c_str());
  std::remove(yuvFile.c_str());
}

// Quasi packing of a chroma row 10, 20, 30, 40: the upper output row's
// pairs 0 to 3 take 10, 10, 20, 30, the lower row's 20, 20, 30, 40.
TEST_F(ConverterExamples, QuasiPackerChroma) {
  const int w = 64, h = 2;
  std::vector<uint8_t> y(w * h, 77), u(w / 2, 0), v(w / 2, 0), packed(2 * w * h);
  const uint8_t row[4] = {10, 20, 30, 40};
  std::memcpy(u.data(), row, 4);
  SSE2_YUV420ToYUY2_Quasi(y.data(), u.data(), v.data(), packed.data(), w, h, w, h, 2 * w);
  const int upper[4] = {10, 10, 20, 30}, lower[4] = {20, 20, 30, 40};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(packed[4 * j + 1], upper[j]) << j;
    EXPECT_EQ(packed[2 * w + 4 * j + 1], lower[j]) << j;
  }
}

// An odd height: the 4:2:0 unpackers convert up to the last complete row
// pair and leave the last row and the chroma row below untouched.
TEST_F(ConverterExamples, OddHeightStopsAtTheLastCompletePair) {
  const int w = 32, h = 5;
  alignas(16) uint8_t source[2 * w * h];
  for (int i = 0; i < 2 * w * h; ++i) source[i] = static_cast<uint8_t>(i % 2 ? 60 : 120);
  struct Unpacker {
    const char* name;
    UnpackFrameFn* kernel;
  };
  for (const Unpacker k : {Unpacker{"SSE2_UYVYToYUV420", SSE2_UYVYToYUV420},
                           Unpacker{"SSE2_YUY2ToYUV420", SSE2_YUY2ToYUV420},
                           Unpacker{"SSE2_UYVYToYUV420_Quasi", SSE2_UYVYToYUV420_Quasi}}) {
    std::vector<uint8_t> y(w * h, checker::kGuard), u(w / 2 * 3, checker::kGuard), v(w / 2 * 3, checker::kGuard);
    k.kernel(source, y.data(), u.data(), v.data(), w, h, w, h, 2 * w);
    for (int j = 0; j < w; ++j) {
      EXPECT_NE(y[3 * w + j], checker::kGuard) << k.name << " row 3";
      EXPECT_EQ(y[4 * w + j], checker::kGuard) << k.name << " row 4";
    }
    for (int j = 0; j < w / 2; ++j) {
      EXPECT_NE(u[w / 2 + j], checker::kGuard) << k.name << " chroma row 1";
      EXPECT_EQ(u[w + j], checker::kGuard) << k.name << " chroma row 2";
      EXPECT_EQ(v[w + j], checker::kGuard) << k.name << " chroma row 2";
    }
  }
}

// A YUY2 buffer swapped in place twice is itself again.
TEST_F(ConverterExamples, SwapInPlace) {
  std::vector<uint8_t> data(1000), original;
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  original = data;
  SSE2_YUY2ToUYVY(data.data(), data.data(), static_cast<int>(data.size()));
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(data[1], 0);
  SSE2_YUY2ToUYVY(data.data(), data.data(), static_cast<int>(data.size()));
  EXPECT_EQ(data, original);
}

// RGB to 4:2:2 by the rule: white, red, green and blue pairs, and a pair
// with blue 15 and 16 (the mean rounds up to 16: U 135, where 15 gives
// 134). Red's U is
// (-38 x 255) >> 8 = -38 (rounded down, not toward zero) + 128 = 90. The
// top-down and the bottom-up converter agree on the same pixels.
TEST_F(ConverterExamples, RgbToYuvByTheRule) {
  struct Pair {
    uint8_t r0, g0, b0, r1, g1, b1;
    uint8_t y0, y1, u, v;
  };
  const Pair pairs[] = {
      {255, 255, 255, 255, 255, 255, 235, 235, 128, 128}, {255, 0, 0, 255, 0, 0, 81, 81, 90, 239},
      {0, 255, 0, 0, 255, 0, 144, 144, 54, 34},          {0, 0, 255, 0, 0, 255, 40, 40, 239, 110},
      {0, 0, 0, 0, 0, 0, 16, 16, 128, 128},              {0, 0, 15, 0, 0, 16, 17, 17, 135, 126},
  };
  const int w = 32, h = 2, n = static_cast<int>(sizeof pairs / sizeof pairs[0]);
  alignas(16) uint8_t xrgb[4 * w * h] = {}, bgr[3 * w * h + 16] = {};
  for (int r = 0; r < h; ++r) {
    for (int k = 0; k < w / 2; ++k) {
      const Pair& p = pairs[k % n];
      const uint8_t px[2][3] = {{p.r0, p.g0, p.b0}, {p.r1, p.g1, p.b1}};
      for (int i = 0; i < 2; ++i) {
        const int x = 2 * k + i;
        uint8_t* a = xrgb + 4 * (r * w + x);
        a[1] = px[i][0], a[2] = px[i][1], a[3] = px[i][2];
        uint8_t* b = bgr + 3 * (r * w + x);
        b[0] = px[i][2], b[1] = px[i][1], b[2] = px[i][0];
      }
    }
  }
  for (int bottomUp = 0; bottomUp < 2; ++bottomUp) {
    alignas(16) uint8_t y[w * h], u[w / 2 * h], v[w / 2 * h];
    if (bottomUp) {
      SSE2_BMP24ToYUV422(bgr, y, u, v, w, h, w, h, 3 * w);
    } else {
      SSE2_RGB32ToYUV422(xrgb, y, u, v, w, h, w, h, 4 * w);
    }
    for (int r = 0; r < h; ++r) {
      for (int k = 0; k < w / 2; ++k) {
        const Pair& p = pairs[k % n];
        EXPECT_EQ(y[r * w + 2 * k], p.y0) << "pair " << k << " bottom-up " << bottomUp;
        EXPECT_EQ(y[r * w + 2 * k + 1], p.y1) << "pair " << k << " bottom-up " << bottomUp;
        EXPECT_EQ(u[r * w / 2 + k], p.u) << "pair " << k << " bottom-up " << bottomUp;
        EXPECT_EQ(v[r * w / 2 + k], p.v) << "pair " << k << " bottom-up " << bottomUp;
      }
    }
  }
}

}  // namespace
