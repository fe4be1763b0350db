// Checker of the SSE2 CrYCbY packers (never installed): each against the
// portable packer (given the plane width the kernel takes its rows from)
// on random and extreme pictures, widths that take the vector path and
// widths that do not, odd line counts, misaligned planes and packed lines,
// strides wider than the packed line (guard bytes between the lines) and
// buffers that end their allocation; the word layout's worked examples;
// and ffmpeg's v210 decoder reading every sample back as 4 x the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "block_checks.h"
#include "image/converters.h"
#include "image/picture_oracle.h"
#include "oracle_tools.h"
#include "simd/crycby_packers_sse2.h"

namespace {

using checker::Rng;
using checker::TailBuffer;

struct Kernel {
  const char* name;
  PackFrameFn* kernel;
  PackFrameFn* twin;
  int linesPerChroma;  // 2: 4:2:0, 1: 4:2:2
  int step;            // pixels of a vector step
  bool rowsFromSourceWidth;
};

const Kernel kKernels[] = {
    {"SSE2_YUV420ToCrYCbY", SSE2_YUV420ToCrYCbY, C_YUV420ToCrYCbY, 2, 48, true},
    {"SSE2_YUV420ToCrYCbY_1", SSE2_YUV420ToCrYCbY_1, C_YUV420ToCrYCbY, 2, 48, false},
    {"SSE2_YUV422ToCrYCbY", SSE2_YUV422ToCrYCbY, C_YUV422ToCrYCbY, 1, 96, false},
};

// Bytes of a packed line of w pixels: whole groups of six.
size_t LineBytes(int w) { return 16 * static_cast<size_t>((w + 5) / 6); }

// `n` bytes `lead` bytes into an allocation they end.
struct Tail {
  TailBuffer buffer;
  size_t lead;
  Tail(size_t n, size_t lead, uint8_t fill = checker::kGuard) : buffer(n + lead, fill), lead(lead) {}
  uint8_t* data() { return buffer.data() + lead; }
};

// A planar picture: luma rows `lumaStride` apart, chroma rows half that,
// each plane ending its allocation after the last sample a packer reads.
struct Picture {
  Tail y, u, v;
  Picture(int lumaStride, int w, int h, int linesPerChroma, size_t yLead, size_t cLead)
      : y(static_cast<size_t>(lumaStride) * (h - 1) + w, yLead),
        u(ChromaBytes(lumaStride, w, h, linesPerChroma), cLead),
        v(ChromaBytes(lumaStride, w, h, linesPerChroma), cLead) {}
  static size_t ChromaBytes(int lumaStride, int w, int h, int linesPerChroma) {
    const int rows = (h + linesPerChroma - 1) / linesPerChroma;
    return static_cast<size_t>(lumaStride / 2) * (rows - 1) + std::max(w / 2, 1);
  }
  void Fill(Rng& rng, int pattern) {
    for (Tail* t : {&y, &u, &v}) {
      for (size_t i = 0; i < t->buffer.size() - t->lead; ++i) {
        t->data()[i] = pattern < 0 ? rng.Byte() : checker::ExtremeSample(pattern, 0, static_cast<int>(i));
      }
    }
  }
};

class CrYCbYPackers : public ::testing::Test {
 protected:
  void SetUp() override { SSE2_SetCrYCbYTwins(C_YUV420ToCrYCbY, C_YUV422ToCrYCbY); }
  void TearDown() override { SSE2_SetCrYCbYTwins(C_YUV420ToCrYCbY, C_YUV422ToCrYCbY); }
};

TEST_F(CrYCbYPackers, EqualThePortablePackerOnEveryPath) {
  for (const Kernel& k : kKernels) {
    Rng rng{std::string(k.name)};
    for (int i = 0; i < checker::kRandomCases + 64; ++i) {
      // Mostly whole steps (the vector path), else any width.
      const bool whole = i % 4 != 3;
      const int dw = whole ? k.step * rng.Range(1, 10) : rng.Range(1, 300);
      const int dh = i % 9 == 8 ? rng.Range(1, 7) : 2 * rng.Range(1, 3);
      // The 4:2:0 packer's rows are source-width apart: also wider ones.
      const int sw = k.rowsFromSourceWidth && i % 5 == 1 ? dw + 16 * rng.Range(1, 4) : (i % 11 == 5 ? dw + 2 : dw);
      const int lumaStride = k.rowsFromSourceWidth ? sw : dw;
      const size_t line = LineBytes(dw);
      const int stride = static_cast<int>(line) + (i % 3 == 0 ? 16 * rng.Range(1, 4) : 0) + (i % 13 == 7 ? 4 : 0);
      const bool aligned = i % 6 != 5;
      Picture picture(lumaStride, dw, dh, k.linesPerChroma, aligned ? 0 : rng.Range(1, 15),
                      aligned ? 0 : rng.Range(1, 15));
      picture.Fill(rng, i < 4 * checker::kExtremePatterns ? i % checker::kExtremePatterns : -1);
      const size_t bytes = static_cast<size_t>(stride) * (dh - 1) + line;
      const size_t packedLead = aligned ? 0 : static_cast<size_t>(rng.Range(1, 15));
      Tail want(bytes, packedLead), got(bytes, packedLead);
      k.twin(picture.y.data(), picture.u.data(), picture.v.data(), want.data(), lumaStride, dh, dw, dh, stride);
      k.kernel(picture.y.data(), picture.u.data(), picture.v.data(), got.data(), sw, dh, dw, dh, stride);
      ASSERT_EQ(-1, checker::FirstDifference(want.buffer.data(), got.buffer.data(), want.buffer.size()))
          << checker::Context(k.name) << " case " << i << ": " << dw << "x" << dh << " source width " << sw
          << " stride " << stride << " aligned " << aligned;
    }
  }
}

// With no portable packer to hand over to, only the vector path writes:
// 720 (15 steps of 48) and 1920 (40 of 48, 20 of 96) are packed whole by
// it, and a 720-pixel 4:2:2 picture is not taken.
TEST_F(CrYCbYPackers, VectorPathTakesTheWidthsItIsBuiltFor) {
  SSE2_SetCrYCbYTwins(nullptr, nullptr);
  struct Case {
    const Kernel* kernel;
    int width;
    bool vector;
  };
  for (const Case& c : {Case{&kKernels[0], 720, true}, Case{&kKernels[1], 720, true}, Case{&kKernels[2], 720, false},
                        Case{&kKernels[0], 1920, true}, Case{&kKernels[1], 1920, true},
                        Case{&kKernels[2], 1920, true}}) {
    const int w = c.width, h = 4;
    Rng rng(static_cast<uint64_t>(w));
    Picture picture(w, w, h, c.kernel->linesPerChroma, 0, 0);
    picture.Fill(rng, -1);
    const size_t line = LineBytes(w);
    Tail packed(line * h, 0);
    c.kernel->kernel(picture.y.data(), picture.u.data(), picture.v.data(), packed.data(), w, h, w, h,
                     static_cast<int>(line));
    Tail want(line * h, 0);
    c.kernel->twin(picture.y.data(), picture.u.data(), picture.v.data(), want.data(), w, h, w, h,
                   static_cast<int>(line));
    if (c.vector) {
      EXPECT_EQ(-1, checker::FirstDifference(want.data(), packed.data(), line * h)) << c.kernel->name << " " << w;
    } else {
      EXPECT_TRUE(std::all_of(packed.data(), packed.data() + line * h, [](uint8_t b) { return b == checker::kGuard; }))
          << c.kernel->name << " " << w;
    }
  }
}

// Fields of word `word` of group `group` on packed line `line`.
struct Fields {
  uint32_t a, b, c;
  bool clearTop;
};
Fields FieldsAt(const uint8_t* packed, int stride, int line, int group, int word) {
  const uint8_t* p = packed + static_cast<size_t>(stride) * line + 16 * group + 4 * word;
  const uint32_t w = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return {w & 1023, (w >> 10) & 1023, (w >> 20) & 1023, (w >> 30) == 0};
}

// All 0, all 255 and black (luma 16, chroma 128) pictures: every group
// holds the expected fields.
TEST_F(CrYCbYPackers, FlatPicturesGiveTheirFields) {
  struct Flat {
    uint8_t luma, chroma;
  };
  for (const Kernel& k : kKernels) {
    for (const Flat f : {Flat{0, 0}, Flat{255, 255}, Flat{16, 128}}) {
      const int w = 192, h = 2;
      Picture picture(w, w, h, k.linesPerChroma, 0, 0);
      std::memset(picture.y.data(), f.luma, picture.y.buffer.size());
      std::memset(picture.u.data(), f.chroma, picture.u.buffer.size());
      std::memset(picture.v.data(), f.chroma, picture.v.buffer.size());
      const int stride = static_cast<int>(LineBytes(w));
      Tail packed(static_cast<size_t>(stride) * h, 0);
      k.kernel(picture.y.data(), picture.u.data(), picture.v.data(), packed.data(), w, h, w, h, stride);
      const uint32_t y = 4u * f.luma, c = 4u * f.chroma;
      const uint32_t expected[4][3] = {{c, y, c}, {y, c, y}, {c, y, c}, {y, c, y}};
      for (int line = 0; line < h; ++line) {
        for (int g = 0; g < w / 6; ++g) {
          for (int word = 0; word < 4; ++word) {
            const Fields got = FieldsAt(packed.data(), stride, line, g, word);
            ASSERT_TRUE(got.a == expected[word][0] && got.b == expected[word][1] && got.c == expected[word][2] &&
                        got.clearTop)
                << k.name << " luma " << int(f.luma) << " line " << line << " group " << g << " word " << word;
          }
        }
      }
    }
  }
}

// Y1 = 1, Cb 1 = 2, Y2 = 3: word 1 holds 4, 8, 12. Lines 2m and 2m + 1 of
// a 4:2:0 picture carry chroma row m; 4:2:2 lines their own row.
TEST_F(CrYCbYPackers, WordLayoutAndChromaRows) {
  for (const Kernel& k : kKernels) {
    const int w = 96, h = 4;
    Picture picture(w, w, h, k.linesPerChroma, 0, 0);
    for (int r = 0; r < h; ++r) {
      for (int x = 0; x < w; ++x) picture.y.data()[r * w + x] = static_cast<uint8_t>(x % 6 + 10 * r);
    }
    const int chromaRows = h / k.linesPerChroma;
    for (int r = 0; r < chromaRows; ++r) {
      for (int j = 0; j < w / 2; ++j) {
        picture.u.data()[r * w / 2 + j] = static_cast<uint8_t>(j % 3 + 1 + 50 * r);
        picture.v.data()[r * w / 2 + j] = static_cast<uint8_t>(200 - r);
      }
    }
    const int stride = static_cast<int>(LineBytes(w));
    Tail packed(static_cast<size_t>(stride) * h, 0);
    k.kernel(picture.y.data(), picture.u.data(), picture.v.data(), packed.data(), w, h, w, h, stride);
    for (int line = 0; line < h; ++line) {
      const int chromaRow = line / k.linesPerChroma;
      const Fields word1 = FieldsAt(packed.data(), stride, line, 0, 1);
      EXPECT_EQ(word1.a, 4u * (1 + 10 * line)) << k.name << " line " << line;  // Y1
      EXPECT_EQ(word1.b, 4u * (2 + 50 * chromaRow)) << k.name << " line " << line;  // Cb 1
      EXPECT_EQ(word1.c, 4u * (2 + 10 * line)) << k.name << " line " << line;  // Y2
      EXPECT_EQ(FieldsAt(packed.data(), stride, line, 5, 0).c, 4u * (200 - chromaRow)) << k.name;  // Cr 0
    }
  }
}

// 720 pixels at a 2048-byte stride: every line at its stride (the 1920
// bytes of the line), the 128 bytes between lines untouched.
TEST_F(CrYCbYPackers, WideStrideLeavesTheGapsAlone) {
  for (const Kernel& k : {kKernels[0], kKernels[1]}) {
    const int w = 720, h = 4, stride = 2048;
    Rng rng(7);
    Picture picture(w, w, h, k.linesPerChroma, 0, 0);
    picture.Fill(rng, -1);
    Tail packed(static_cast<size_t>(stride) * h, 0), want(static_cast<size_t>(stride) * h, 0);
    k.kernel(picture.y.data(), picture.u.data(), picture.v.data(), packed.data(), w, h, w, h, stride);
    C_YUV420ToCrYCbY(picture.y.data(), picture.u.data(), picture.v.data(), want.data(), w, h, w, h, stride);
    for (int line = 0; line < h; ++line) {
      const uint8_t* row = packed.data() + static_cast<size_t>(stride) * line;
      EXPECT_EQ(-1, checker::FirstDifference(row, want.data() + static_cast<size_t>(stride) * line, 1920)) << k.name;
      EXPECT_TRUE(std::all_of(row + 1920, row + stride, [](uint8_t b) { return b == checker::kGuard; })) << k.name;
    }
  }
}

// ffmpeg's v210 decoder reads every packed sample back as 4 x the input:
// 4:2:0 lines 2m and 2m + 1 both with chroma row m, 4:2:2 lines with their
// own. v210 lines are whole 128-byte blocks of 48 pixels.
TEST_F(CrYCbYPackers, FfmpegV210DecoderReadsFourTimesTheInput) {
  KLV_REQUIRE_TOOL("ffmpeg");
  klv_test::TempFolder folder;
  struct Case {
    const Kernel* kernel;
    int width, height;
  };
  for (const Case& c : {Case{&kKernels[0], 720, 16}, Case{&kKernels[1], 720, 16}, Case{&kKernels[0], 1920, 8},
                        Case{&kKernels[1], 1920, 8}, Case{&kKernels[2], 1920, 8}}) {
    const Kernel& k = *c.kernel;
    const int w = c.width, h = c.height, stride = w / 48 * 128;
    Rng rng{std::string(k.name) + std::to_string(w)};
    Picture picture(w, w, h, k.linesPerChroma, 0, 0);
    picture.Fill(rng, -1);
    // Plain black and white stripes too, so the extremes are read back.
    for (int x = 0; x < 96; ++x) picture.y.data()[x] = x % 2 ? 255 : 0;
    std::vector<uint8_t> packed(static_cast<size_t>(stride) * h + 16);
    uint8_t* out = packed.data() + (16 - reinterpret_cast<uintptr_t>(packed.data()) % 16) % 16;
    SSE2_SetCrYCbYTwins(nullptr, nullptr);  // the vector path or nothing
    k.kernel(picture.y.data(), picture.u.data(), picture.v.data(), out, w, h, w, h, stride);
    SSE2_SetCrYCbYTwins(C_YUV420ToCrYCbY, C_YUV422ToCrYCbY);
    const std::string file = folder.File(std::string(k.name) + std::to_string(w) + ".v210");
    ASSERT_TRUE(klv_test::WriteFile(file, std::vector<uint8_t>(out, out + static_cast<size_t>(stride) * h)));
    const std::vector<uint8_t> decoded = klv_test::CommandOutput(
        "ffmpeg -v error -f v210 -video_size " + std::to_string(w) + "x" + std::to_string(h) + " -i '" + file +
        "' -f rawvideo -pix_fmt yuv422p10le -");
    ASSERT_EQ(decoded.size(), static_cast<size_t>(w) * h * 4) << k.name;
    auto sample = [&](size_t i) { return static_cast<int>(decoded[2 * i] | (decoded[2 * i + 1] << 8)); };
    const size_t luma = static_cast<size_t>(w) * h, chroma = luma / 2;
    for (int r = 0; r < h; ++r) {
      const int chromaRow = r / k.linesPerChroma;
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(sample(static_cast<size_t>(r) * w + x), 4 * picture.y.data()[r * w + x])
            << k.name << " Y line " << r << " pixel " << x;
      }
      for (int j = 0; j < w / 2; ++j) {
        const size_t at = static_cast<size_t>(r) * (w / 2) + j;
        ASSERT_EQ(sample(luma + at), 4 * picture.u.data()[chromaRow * w / 2 + j]) << k.name << " U line " << r;
        ASSERT_EQ(sample(luma + chroma + at), 4 * picture.v.data()[chromaRow * w / 2 + j]) << k.name << " V line " << r;
      }
    }
  }
}

}  // namespace
