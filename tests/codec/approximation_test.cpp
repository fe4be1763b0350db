// The reference margins of predicted frames and the approximation's work
// lines: mirrored rows, rows of neighbouring slices (indexed with the
// instance's own height; chroma below from the neighbour's odd rows
// without the rolling refresh; never the neighbour's own margins), a low
// neighbour treated as absent, the border-extension variant, and the work
// lines' set-up and its failure.
#include "codec/approximation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "log_capture.h"
#include "prediction_fixture.h"

namespace {

using klv_test::PredictionInstance;
using klv_test::TightPlane;

std::vector<uint8_t> RowOf(TightPlane& plane, int row, int width) {
  return std::vector<uint8_t>(&plane.at(row, 0), &plane.at(row, 0) + width);
}

void Prepare(PredictionInstance& f) {
  _CodecInstanceStruct* inst = f.get();
  C_ConstructAppraximationInit(inst, inst->refY, inst->refU, inst->refV, nullptr, nullptr, nullptr);
}

int PlaneWidth(PredictionInstance& f, int plane) { return plane == 0 ? f.width() : f.chromaWidth(); }
int PlaneRows(PredictionInstance& f, int plane) { return plane == 0 ? f.height() : f.chromaHeight(); }

// Row -k of every plane equals row k, row h + k equals row h - 2 - k.
void ExpectMirroredTop(PredictionInstance& f, int set, int plane) {
  TightPlane& p = f.ref(set, plane);
  const int w = PlaneWidth(f, plane);
  for (int k = 1; k <= 31; ++k) ASSERT_EQ(RowOf(p, -k, w), RowOf(p, k, w)) << set << "/" << plane << " row -" << k;
}
void ExpectMirroredBottom(PredictionInstance& f, int set, int plane) {
  TightPlane& p = f.ref(set, plane);
  const int w = PlaneWidth(f, plane), h = PlaneRows(f, plane);
  for (int k = 0; k < 31; ++k) {
    ASSERT_EQ(RowOf(p, h + k, w), RowOf(p, h - 2 - k, w)) << set << "/" << plane << " row h+" << k;
  }
}

TEST(ApproximationTest, SingleSliceMirrorsAllSixPlanes) {
  for (int format : {0, 1, 2, 3}) {
    PredictionInstance f(32, 64, format);
    std::mt19937 rng(20);
    f.FillReferences(rng);
    uint8_t source = 0;
    _CodecInstanceStruct* inst = f.get();
    C_ConstructAppraximationInit(inst, inst->refY, inst->refU, inst->refV, &source, &source, &source);
    EXPECT_EQ(inst->apprMarginsReady, 1);
    EXPECT_EQ(inst->apprRefY, inst->refY);
    EXPECT_EQ(inst->apprSrcV, &source);
    for (int set = 0; set < 2; ++set)
      for (int plane = 0; plane < 3; ++plane) {
        ExpectMirroredTop(f, set, plane);
        ExpectMirroredBottom(f, set, plane);
        // The two rows the acceptance names.
        TightPlane& p = f.ref(set, plane);
        const int w = PlaneWidth(f, plane), h = PlaneRows(f, plane);
        EXPECT_EQ(RowOf(p, -1, w), RowOf(p, 1, w));
        EXPECT_EQ(RowOf(p, h, w), RowOf(p, h - 2, w));
      }
  }
}

// Slices stacked top to bottom, each linked to its neighbours.
struct Stack {
  std::vector<std::unique_ptr<PredictionInstance>> slices;
  Stack(int width, std::initializer_list<int> heights, int format, std::mt19937& rng) {
    for (int h : heights) {
      slices.push_back(std::make_unique<PredictionInstance>(width, h, format));
      slices.back()->FillReferences(rng);
    }
    for (size_t i = 0; i < slices.size(); ++i) {
      if (i > 0) slices[i]->get()->prevSlice = slices[i - 1]->get();
      if (i + 1 < slices.size()) slices[i]->get()->nextSlice = slices[i + 1]->get();
    }
  }
  PredictionInstance& operator[](size_t i) { return *slices[i]; }
};

// The rows above a slice are the slice above's rows h - 1 .. h - 31 with
// h this slice's own height, even where the neighbour is lower; rows the
// neighbour's plane does not have are its last row (its margin rows are
// its own thread's to write).
void ExpectTopFrom(PredictionInstance& f, PredictionInstance& above) {
  for (int set = 0; set < 2; ++set)
    for (int plane = 0; plane < 3; ++plane) {
      const int w = PlaneWidth(f, plane), h = PlaneRows(f, plane);
      const int rows = PlaneRows(above, plane);
      for (int k = 1; k <= 31; ++k) {
        ASSERT_EQ(RowOf(f.ref(set, plane), -k, w), RowOf(above.ref(set, plane), std::min(h - k, rows - 1), w))
            << set << "/" << plane << " row -" << k;
      }
    }
}

// The rows below: the neighbour's rows 0..30, except reference-1 chroma
// without the rolling refresh: the bytes (k + 1) * width - chromaWidth
// into the neighbour's plane, its odd rows 1, 3, ..., 61 at half width;
// where the neighbour's plane has fewer rows, its last row.
void ExpectBottomFrom(PredictionInstance& f, PredictionInstance& below, bool refresh) {
  for (int set = 0; set < 2; ++set)
    for (int plane = 0; plane < 3; ++plane) {
      const int w = PlaneWidth(f, plane), h = PlaneRows(f, plane);
      const bool odd = set == 0 && plane > 0 && !refresh;
      for (int k = 0; k < 31; ++k) {
        const int from = std::min(odd ? 2 * k + 1 : k, PlaneRows(below, plane) - 1);
        ASSERT_EQ(RowOf(f.ref(set, plane), h + k, w), RowOf(below.ref(set, plane), from, w))
            << set << "/" << plane << " row h+" << k << " refresh " << refresh;
      }
    }
}

TEST(ApproximationTest, NeighbourRowsUseTheOwnHeightAndOddChromaRowsBelow) {
  for (int format : {0, 1}) {
    for (bool refresh : {false, true}) {
      std::mt19937 rng(21);
      Stack s(32, {64, 80}, format, rng);
      s[1].get()->recycleIntraBlock = refresh;
      s[0].get()->recycleIntraBlock = refresh;
      // The lower slice first: it reads the upper one's rows 49..63, and
      // its last row where its own height asks for rows 64..79.
      Prepare(s[1]);
      ExpectTopFrom(s[1], s[0]);
      for (int plane = 0; plane < 3; ++plane) ExpectMirroredBottom(s[1], 0, plane);
      Prepare(s[0]);
      for (int plane = 0; plane < 3; ++plane) ExpectMirroredTop(s[0], 0, plane);
      ExpectBottomFrom(s[0], s[1], refresh);
    }
  }
}

TEST(ApproximationTest, ThreeSlicesAndAThirtyTwoLineNeighbourTreatedAsAbsent) {
  std::mt19937 rng(22);
  Stack s(32, {64, 80, 96}, 0, rng);
  Prepare(s[1]);
  ExpectTopFrom(s[1], s[0]);
  ExpectBottomFrom(s[1], s[2], false);

  // A 32-line neighbour is treated as absent on either side.
  Stack low(32, {32, 80, 32}, 0, rng);
  Prepare(low[1]);
  for (int set = 0; set < 2; ++set)
    for (int plane = 0; plane < 3; ++plane) {
      ExpectMirroredTop(low[1], set, plane);
      ExpectMirroredBottom(low[1], set, plane);
    }
}

// Every plane's margin rows, set 0 then set 1, Y, U, V.
std::vector<uint8_t> Margins(PredictionInstance& f) {
  std::vector<uint8_t> out;
  for (int set = 0; set < 2; ++set)
    for (int plane = 0; plane < 3; ++plane) {
      const int w = PlaneWidth(f, plane), h = PlaneRows(f, plane);
      for (int k = 1; k <= 31; ++k) {
        for (int row : {-k, h + k - 1}) {
          const std::vector<uint8_t> r = RowOf(f.ref(set, plane), row, w);
          out.insert(out.end(), r.begin(), r.end());
        }
      }
    }
  return out;
}

void ScribbleMargins(PredictionInstance& f, uint8_t value) {
  for (int set = 0; set < 2; ++set)
    for (int plane = 0; plane < 3; ++plane) {
      const int w = PlaneWidth(f, plane), h = PlaneRows(f, plane);
      for (int k = 1; k <= 31; ++k) {
        for (int row : {-k, h + k - 1}) {
          for (int x = 0; x < w; ++x) f.ref(set, plane).at(row, x) = value;
        }
      }
    }
}

// A slice thread prepares its own margins while its neighbours prepare
// theirs, so what a slice takes from a neighbour must not come from the
// neighbour's margins: rewriting them changes nothing. The slice heights
// are those of 480 lines in 4 slices (the odd chroma rows below run out
// at row 59) and the last two of 1080 lines in 8 (an 80-line last slice);
// a lower slice taller than the one above reads past its plane upward.
TEST(ApproximationTest, NeighbourMarginsAreNeverRead) {
  struct Case {
    std::initializer_list<int> heights;
  };
  const Case cases[] = {{{120, 120, 120}}, {{144, 144, 80}}, {{64, 96, 64}}, {{64, 64, 128}}};
  for (const Case& c : cases) {
    for (int format : {0, 1, 2, 3}) {
      for (bool refresh : {false, true}) {
        std::mt19937 rng(24);
        Stack s(64, c.heights, format, rng);
        for (auto& slice : s.slices) slice->get()->recycleIntraBlock = refresh;
        for (size_t i = 0; i < s.slices.size(); ++i) {
          const std::string at = "heights " + std::to_string(s[0].height()) + "/" + std::to_string(s[1].height()) +
                                 "/" + std::to_string(s[2].height()) + " format " + std::to_string(format) +
                                 " refresh " + std::to_string(refresh) + " slice " + std::to_string(i);
          Prepare(s[i]);
          const std::vector<uint8_t> first = Margins(s[i]);
          for (size_t j = 0; j < s.slices.size(); ++j) {
            if (j != i) ScribbleMargins(s[j], static_cast<uint8_t>(0x5A + j));
          }
          Prepare(s[i]);
          EXPECT_EQ(Margins(s[i]), first) << at;
        }
        // The 4:2:0 rows the odd-row reading no longer finds: the
        // neighbour's last chroma row.
        if (format == 0 && !refresh) {
          Prepare(s[0]);  // its margins were scribbled as a neighbour's
          PredictionInstance& below = s[1];
          const int cw = below.chromaWidth(), rows = below.chromaHeight();
          const int own = s[0].chromaHeight();
          for (int k = 0; k < 31; ++k) {
            ASSERT_EQ(RowOf(s[0].ref(0, 1), own + k, cw), RowOf(below.ref(0, 1), std::min(2 * k + 1, rows - 1), cw))
                << "row ch+" << k;
          }
        }
      }
    }
  }
}

TEST(ApproximationTest, BorderExtensionBands) {
  PredictionInstance f(64, 64, 0);
  std::mt19937 rng(23);
  f.FillReferences(rng);
  _CodecInstanceStruct* inst = f.get();
  std::vector<std::vector<uint8_t>> lines(32);
  for (int i = 0; i < 32; ++i) {
    lines[static_cast<size_t>(i)].assign(static_cast<size_t>(ApprLineBytes(i, 64, 64)), 0);
    inst->apprLines[i] = lines[static_cast<size_t>(i)].data();
  }
  TightPlane pad(64, 0, 0, 63, 63);
  pad.Fill(rng);
  TightPlane padC(32, 0, 0, 31, 31);
  padC.Fill(rng);
  // Before a preparation the variant prepares the margins instead.
  C_ConstructAppraximationInitB(inst, inst->refY, inst->refU, inst->refV, pad.origin(), padC.origin(),
                                padC.origin(), nullptr, nullptr, nullptr);
  EXPECT_EQ(inst->apprMarginsReady, 0);
  EXPECT_EQ(inst->apprPadSrcY, nullptr);
  ExpectMirroredTop(f, 0, 0);
  Prepare(f);
  C_ConstructAppraximationInitB(inst, inst->refY, inst->refU, inst->refV, pad.origin(), padC.origin(),
                                padC.origin(), nullptr, nullptr, nullptr);
  EXPECT_EQ(inst->apprMarginsReady, 0);
  EXPECT_EQ(inst->apprPadSrcY, pad.origin());
  const uint8_t* left = inst->apprLines[16];
  const uint8_t* right = inst->apprLines[19];
  const uint8_t* top = inst->apprLines[22];
  const uint8_t* bottom = inst->apprLines[25];
  const int tw = 64 + 48;
  for (int r = 0; r < 48; ++r) {
    const int pr = r < 24 ? 0 : r - 24;  // top band rows 0..23 repeat row 24
    for (int c = 0; c < tw; ++c) {
      const int pc = c < 24 ? 0 : (c >= 88 ? 63 : c - 24);
      ASSERT_EQ(top[r * tw + c], pad.at(pr, pc)) << "top " << r << "," << c;
      const int br = r < 24 ? 40 + r : 63;  // bottom: rows h-24..h-1, then row 23 repeated
      ASSERT_EQ(bottom[r * tw + c], pad.at(br, pc)) << "bottom " << r << "," << c;
    }
  }
  for (int r = 0; r < 64 + 48; ++r) {
    const int pr = r < 24 ? 0 : (r >= 88 ? 63 : r - 24);
    for (int c = 0; c < 48; ++c) {
      ASSERT_EQ(left[r * 48 + c], pad.at(pr, c < 24 ? 0 : c - 24)) << "left " << r << "," << c;
      ASSERT_EQ(right[r * 48 + c], pad.at(pr, c < 24 ? 40 + c : 63)) << "right " << r << "," << c;
    }
  }
  // Chroma at half size: the U top band's first extended row.
  EXPECT_EQ(inst->apprLines[23][24 * 80 + 24], padC.at(0, 0));
  EXPECT_EQ(inst->apprLines[23][24 * 80 + 55], padC.at(0, 31));
}

TEST(ApproximationTest, WorkLineSizes) {
  // 64 x 64: 48 x (h + 48) = 5376 and 48 x (h/2 + 48) = 3840 bytes, the
  // same for the width; eight lines of each kind, each rounded up to
  // 5504 and 3968 arena bytes.
  EXPECT_EQ(GetMemSizeInitAppr(64, 64), 16 * 5504 + 16 * 3968);
  // 48 x 32: height lines 3840 and 3072, width lines 4608 and 3456.
  EXPECT_EQ(GetMemSizeInitAppr(48, 32), 8 * (3968 + 3200 + 4736 + 3584));
  const int kinds[32] = {0, 1, 1, 0, 1, 1, 2, 3, 3, 2, 3, 3, 0, 0, 2, 2,
                         0, 1, 1, 0, 1, 1, 2, 3, 3, 2, 3, 3, 0, 0, 2, 2};
  const int sizes[4] = {3840, 3072, 4608, 3456};
  for (int i = 0; i < 32; ++i) EXPECT_EQ(ApprLineBytes(i, 48, 32), sizes[kinds[i]]) << i;
}

TEST(ApproximationTest, WorkLinesComeAndGoWithTheInstance) {
  CodecMemoryArena* arena = CodecMapArena(CodecGetDecompressorMemory(64, 64, 0));
  ASSERT_NE(arena, nullptr);
  _CodecInstanceStruct* inst = CodecCreateInstance(arena, 0);
  ASSERT_NE(inst, nullptr);
  ASSERT_EQ(CodecInitDecompressor(inst, 64, 64), 1);
  for (uint8_t* line : inst->apprLines) EXPECT_NE(line, nullptr);
  const int inUse = CodecArenaBytesInUse(arena);
  CloseApproximation(inst);
  for (uint8_t* line : inst->apprLines) EXPECT_EQ(line, nullptr);
  EXPECT_EQ(inUse - CodecArenaBytesInUse(arena), GetMemSizeInitAppr(64, 64));
  EXPECT_EQ(InitApproximation(inst), 1);
  CodecClose(inst);
  for (uint8_t* line : inst->apprLines) EXPECT_EQ(line, nullptr);
  CodecUnmapArena(arena);
}

// An arena that cannot hold the work lines fails the set-up with a log
// line instead of leaving a line null.
TEST(ApproximationTest, ExhaustedArenaFailsTheSetUp) {
  {
    CodecMemoryArena* arena =
        CodecMapArena(kCodecArenaHeaderBytes + 1024 + CodecAligned(sizeof(_CodecInstanceStruct)) + 20000);
    ASSERT_NE(arena, nullptr);
    _CodecInstanceStruct* inst = CodecCreateInstance(arena, 0);
    ASSERT_NE(inst, nullptr);
    inst->width = 64;
    inst->height = 64;
    LogCapture capture;
    EXPECT_EQ(InitApproximation(inst), 0);
    EXPECT_NE(capture.Stop().find("approximation work line"), std::string::npos);
    CloseApproximation(inst);
    CodecUnmapArena(arena);
  }
  {
    // Room for every other buffer of the set-up but only half the lines.
    const int bytes = CodecGetCommonMemory(64, 64, 0) - 524288 - GetMemSizeInitAppr(64, 64) / 2;
    CodecMemoryArena* arena = CodecMapArena(bytes);
    ASSERT_NE(arena, nullptr);
    _CodecInstanceStruct* inst = CodecCreateInstance(arena, 0);
    ASSERT_NE(inst, nullptr);
    LogCapture capture;
    EXPECT_EQ(CodecInitCommon(inst, 64, 64), 0);
    const std::string log = capture.Stop();
    EXPECT_NE(log.find("approximation work line"), std::string::npos) << log;
    CodecClose(inst);
    CodecUnmapArena(arena);
  }
}

}  // namespace
