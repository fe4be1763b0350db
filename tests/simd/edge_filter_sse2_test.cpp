// Checker of the edge filter family's vector kernels (in-loop edge filters,
// the ringing filter and the luma seam filter) against their portable twins through the
// installed pointers at each rung of the ladder, and the worked examples of
// the line rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "block_checks.h"
#include "motion/edge_filter_kernels.h"
#include "simd/edge_filter_sse2.h"

namespace {

using checker::Rng;
using checker::TailBuffer;

uint8_t Clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Eight lines across an edge in a buffer that holds exactly what the
// kernels may touch: six samples on each side of every line. The first
// touched byte opens the allocation and the last one closes it, so any
// access beyond is caught under AddressSanitizer. A negative stride lays
// the lines out upwards.
class EdgeArea {
 public:
  EdgeArea(bool vertical, int stride)
      : vertical_(vertical),
        stride_(stride),
        buffer_(vertical ? 7 * static_cast<size_t>(std::abs(stride)) + 12
                         : 11 * static_cast<size_t>(std::abs(stride)) + 8) {}
  int stride() const { return stride_; }
  // Sample `across` (-6..5; 0 is the first one past the edge) of line 0..7.
  uint8_t& at(int line, int across) {
    return vertical_ ? edge()[simd_row(line) + across] : edge()[simd_row(across) + line];
  }
  uint8_t* edge() {
    const int s = std::abs(stride_);
    if (vertical_) return buffer_.data() + 6 + (stride_ < 0 ? 7 * s : 0);
    return buffer_.data() + (stride_ < 0 ? 5 * s : 6 * s);
  }
  TailBuffer& buffer() { return buffer_; }

 private:
  std::ptrdiff_t simd_row(int r) const { return static_cast<std::ptrdiff_t>(r) * stride_; }
  bool vertical_;
  int stride_;
  TailBuffer buffer_;
};

// Lines that reach every branch of the rule: each side a level with noise
// near the flatness threshold (now and then one far sample), a step
// between the sides from none to large; sometimes fully random or extreme.
void FillEdge(Rng& rng, EdgeArea& area, int q) {
  static const int kBeta[16] = {0, 0, 0, 0, 3, 3, 4, 6, 6, 8, 9, 10, 11, 12, 13, 14};
  const int kind = rng.Range(0, 9);
  const int left = rng.Range(0, 255);
  int right = left + rng.Range(-3 * q - 4, 3 * q + 4);
  if (rng.Range(0, 4) == 0) right = rng.Range(0, 255);
  for (int line = 0; line < 8; ++line) {
    for (int across = -6; across < 6; ++across) {
      int v;
      if (kind == 0) {
        v = rng.Byte();
      } else if (kind == 1) {
        v = checker::ExtremeSample(rng.Range(0, 3), line, across + 6);
      } else {
        const int noise = rng.Range(0, 2) == 0 ? 0 : kBeta[q] + 1;
        v = (across < 0 ? left : right) + rng.Range(-noise, noise);
        if (rng.Range(0, 40) == 0) v = rng.Byte();
      }
      area.at(line, across) = Clip(v);
    }
  }
}

int RandomEdgeStride(Rng& rng, bool vertical) {
  const int least = vertical ? 12 : 8;
  int s = rng.Range(0, 3) == 0 ? rng.Range(least, 2048) : rng.Range(least, 40);
  if (rng.Range(0, 7) == 0) s = -s;
  return s;
}

void CheckEdge(const std::string& name, Rng& rng, EdgeFilterFn* kernel, EdgeFilterFn* portable, bool vertical) {
  constexpr int kPerCombination = checker::kRandomCases / 64 + 1;
  for (int q = 0; q < 16; ++q) {
    for (int flags = 0; flags < 4; ++flags) {
      const int noStrong = flags & 1, luma = flags >> 1;
      for (int i = 0; i < kPerCombination; ++i) {
        EdgeArea want(vertical, RandomEdgeStride(rng, vertical));
        FillEdge(rng, want, q);
        EdgeArea got(vertical, want.stride());
        std::memcpy(got.buffer().data(), want.buffer().data(), want.buffer().size());
        portable(want.edge(), want.stride(), q, noStrong, 0, luma);
        kernel(got.edge(), got.stride(), q, noStrong, 0, luma);
        ASSERT_EQ(-1, checker::FirstDifference(want.buffer().data(), got.buffer().data(), want.buffer().size()))
            << checker::Context(name) << " q " << q << " flag " << noStrong << " flag2 " << luma << " stride "
            << want.stride() << " case " << i;
      }
    }
  }
  // Every line one of the extreme patterns, every strength.
  for (int pattern = 0; pattern < checker::kExtremePatterns; ++pattern) {
    for (int q = 0; q < 16; ++q) {
      EdgeArea want(vertical, vertical ? 13 : 9);
      for (int line = 0; line < 8; ++line) {
        for (int across = -6; across < 6; ++across) want.at(line, across) = checker::ExtremeSample(pattern, line, across);
      }
      EdgeArea got(vertical, want.stride());
      std::memcpy(got.buffer().data(), want.buffer().data(), want.buffer().size());
      portable(want.edge(), want.stride(), q, 0, 0, 1);
      kernel(got.edge(), got.stride(), q, 0, 0, 1);
      ASSERT_EQ(-1, checker::FirstDifference(want.buffer().data(), got.buffer().data(), want.buffer().size()))
          << checker::Context(name) << " pattern " << pattern << " q " << q;
    }
  }
}

void CheckVert(const std::string& name, Rng& rng, EdgeFilterFn* kernel, EdgeFilterFn* portable) {
  CheckEdge(name, rng, kernel, portable, true);
}
void CheckHoriz(const std::string& name, Rng& rng, EdgeFilterFn* kernel, EdgeFilterFn* portable) {
  CheckEdge(name, rng, kernel, portable, false);
}

// A 10x10 block: random, extreme, or two levels split by a random line
// with noise (flat regions on both sides, a straddling band between).
void FillBlock(Rng& rng, uint8_t* block, int kind) {
  const int a = rng.Range(0, 255), b = rng.Range(0, 255), noise = rng.Range(0, 12);
  const int dx = rng.Range(-3, 3), dy = rng.Range(-3, 3), offset = rng.Range(-20, 20);
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 10; ++c) {
      int v;
      if (kind == 0) v = rng.Byte();
      else if (kind < 5) v = checker::ExtremeSample(kind - 1, r, c);
      else v = ((r - 5) * dy + (c - 5) * dx + offset > 0 ? a : b) + rng.Range(-noise, noise);
      block[10 * r + c] = Clip(v);
    }
  }
}

void CheckDemosquito(const std::string& name, Rng& rng, FilterDemosquitoFn* kernel, FilterDemosquitoFn* portable) {
  for (int i = 0; i < checker::kRandomCases + 64; ++i) {
    TailBuffer block(100);
    FillBlock(rng, block.data(), i < 64 ? 1 + i % 4 : (rng.Range(0, 5) == 0 ? 0 : 5));
    int threshold = rng.Range(0, 3) == 0 ? rng.Range(0, 255) : rng.Range(0, 64);
    if (i < 64) threshold = (i / 4) * 17;
    if (rng.Range(0, 99) == 0) threshold = rng.Range(0, 1) ? 1 << 20 : -rng.Range(1, 1 << 20);
    // The destination is the block's inner area of a plane, as the
    // reconstruction fetches it; its last row ends the allocation.
    const int stride = rng.Range(0, 3) == 0 ? rng.Range(8, 2000) : rng.Range(8, 40);
    const int column = rng.Range(0, stride - 8);
    const size_t size = 7 * static_cast<size_t>(stride) + column + 8;
    TailBuffer want(size), got(size);
    for (size_t k = 0; k < size; ++k) want.data()[k] = rng.Byte();
    for (int r = 0; r < 8; ++r) std::memcpy(want.data() + r * stride + column, block.data() + 10 * (r + 1) + 1, 8);
    std::memcpy(got.data(), want.data(), size);
    portable(block.data(), threshold, want.data() + column, stride);
    kernel(block.data(), threshold, got.data() + column, stride);
    ASSERT_EQ(-1, checker::FirstDifference(want.data(), got.data(), size))
        << checker::Context(name) << " threshold " << threshold << " stride " << stride << " case " << i;
  }
}

// The in-place ringing filter against the road it replaces: the 10x10
// window copied out of the plane, filtered with the portable kernel, the
// inner 8x8 written back. The buffer holds exactly the window's rows
// (first and last bytes touched bound the allocation), the bytes between
// rows random and to be left alone; odd and negative strides.
void CheckDemosquitoInPlace(const std::string& name, Rng& rng, FilterDemosquitoInPlaceFn* kernel,
                            FilterDemosquitoInPlaceFn* portable) {
  for (int i = 0; i < checker::kRandomCases + 64; ++i) {
    int stride = i < 64 ? 10 + i % 7 : (rng.Range(0, 3) == 0 ? rng.Range(10, 2000) : rng.Range(10, 40));
    if (rng.Range(0, 7) == 0) stride = -stride;
    const size_t s = static_cast<size_t>(std::abs(stride));
    const size_t size = 9 * s + 10;
    TailBuffer want(size);
    for (size_t k = 0; k < size; ++k) want.data()[k] = rng.Byte();
    uint8_t* const window = want.data() + (stride < 0 ? 9 * s : 0);
    alignas(16) uint8_t block[100];
    FillBlock(rng, block, i < 64 ? 1 + i % 4 : (rng.Range(0, 5) == 0 ? 0 : 5));
    for (int r = 0; r < 10; ++r) std::memcpy(window + static_cast<std::ptrdiff_t>(r) * stride, block + 10 * r, 10);
    int threshold = rng.Range(0, 3) == 0 ? rng.Range(0, 255) : rng.Range(0, 64);
    if (i < 64) threshold = (i / 4) * 17;
    if (rng.Range(0, 99) == 0) threshold = rng.Range(0, 1) ? 1 << 20 : -rng.Range(1, 1 << 20);
    TailBuffer got(size), twin(size);
    std::memcpy(got.data(), want.data(), size);
    std::memcpy(twin.data(), want.data(), size);
    const std::ptrdiff_t inner = window - want.data() + stride + 1;
    C_FilterDemosquito(block, threshold, want.data() + inner, stride);
    kernel(got.data() + inner, stride, threshold);
    portable(twin.data() + inner, stride, threshold);
    ASSERT_EQ(-1, checker::FirstDifference(want.data(), got.data(), size))
        << checker::Context(name) << " threshold " << threshold << " stride " << stride << " case " << i;
    ASSERT_EQ(-1, checker::FirstDifference(want.data(), twin.data(), size))
        << "portable twin, threshold " << threshold << " stride " << stride << " case " << i;
  }
}

// Eight rows around a vertical luma seam in a buffer that holds exactly
// what the seam kernels may touch, columns -5..7 of each row; the first
// and last bytes touched bound the allocation. A negative stride lays the
// rows out upwards.
class SeamArea {
 public:
  explicit SeamArea(int stride) : stride_(stride), buffer_(7 * static_cast<size_t>(std::abs(stride)) + 13) {}
  int stride() const { return stride_; }
  uint8_t* position() { return buffer_.data() + 5 + (stride_ < 0 ? 7 * static_cast<size_t>(-stride_) : 0); }
  uint8_t& at(int row, int column) { return position()[static_cast<std::ptrdiff_t>(row) * stride_ + column]; }
  TailBuffer& buffer() { return buffer_; }

 private:
  int stride_;
  TailBuffer buffer_;
};

// Random, extreme and step rows (a level left of the seam, another right
// of it, with grain), every byte between rows random too: the kernel must
// leave them alone.
void CheckSeam(const std::string& name, Rng& rng, SeamFilterFn* kernel, SeamFilterFn* portable) {
  for (int i = 0; i < checker::kRandomCases + 64; ++i) {
    int stride = i < 64 ? 13 + i % 7 : (rng.Range(0, 3) == 0 ? rng.Range(13, 2048) : rng.Range(13, 40));
    if (rng.Range(0, 7) == 0) stride = -stride;
    SeamArea want(stride);
    for (size_t k = 0; k < want.buffer().size(); ++k) want.buffer().data()[k] = rng.Byte();
    const int kind = i < 64 ? 1 : rng.Range(0, 3);
    const int left = rng.Range(0, 255), right = rng.Range(0, 255), grain = rng.Range(0, 6);
    for (int row = 0; row < 8; ++row) {
      for (int column = -5; column < 8; ++column) {
        int v = rng.Byte();
        if (kind == 1) v = checker::ExtremeSample(i % checker::kExtremePatterns, row, column + 5);
        if (kind >= 2) v = (column < 0 ? left : right) + rng.Range(-grain, grain);
        want.at(row, column) = Clip(v);
      }
    }
    SeamArea got(stride);
    std::memcpy(got.buffer().data(), want.buffer().data(), want.buffer().size());
    portable(want.position(), stride);
    kernel(got.position(), stride);
    ASSERT_EQ(-1, checker::FirstDifference(want.buffer().data(), got.buffer().data(), want.buffer().size()))
        << checker::Context(name) << " stride " << stride << " case " << i;
  }
}

// Four columns across a horizontal chroma seam: rows -4..3 of four bytes
// each, what the kernels may touch, bounding the allocation; a negative
// stride lays the rows out upwards.
class ChromaSeamArea {
 public:
  explicit ChromaSeamArea(int stride) : stride_(stride), buffer_(7 * static_cast<size_t>(std::abs(stride)) + 4) {}
  uint8_t* position() {
    const size_t s = static_cast<size_t>(std::abs(stride_));
    return buffer_.data() + (stride_ < 0 ? 3 * s : 4 * s);
  }
  uint8_t& at(int row, int column) { return position()[static_cast<std::ptrdiff_t>(row) * stride_ + column]; }
  TailBuffer& buffer() { return buffer_; }

 private:
  int stride_;
  TailBuffer buffer_;
};

void CheckChromaTopSeam(const std::string& name, Rng& rng, SeamFilterFn* kernel, SeamFilterFn* portable) {
  for (int i = 0; i < checker::kRandomCases + 64; ++i) {
    int stride = i < 64 ? 4 + i % 9 : (rng.Range(0, 3) == 0 ? rng.Range(4, 2048) : rng.Range(4, 40));
    if (rng.Range(0, 7) == 0) stride = -stride;
    ChromaSeamArea want(stride);
    for (size_t k = 0; k < want.buffer().size(); ++k) want.buffer().data()[k] = rng.Byte();
    const int kind = i < 64 ? 1 : rng.Range(0, 3);
    const int above = rng.Range(0, 255), below = rng.Range(0, 255), grain = rng.Range(0, 6);
    for (int row = -4; row < 4; ++row) {
      for (int column = 0; column < 4; ++column) {
        int v = rng.Byte();
        if (kind == 1) v = checker::ExtremeSample(i % checker::kExtremePatterns, row + 4, column);
        if (kind >= 2) v = (row < 0 ? above : below) + rng.Range(-grain, grain);
        want.at(row, column) = Clip(v);
      }
    }
    ChromaSeamArea got(stride);
    std::memcpy(got.buffer().data(), want.buffer().data(), want.buffer().size());
    portable(want.position(), stride);
    kernel(got.position(), stride);
    ASSERT_EQ(-1, checker::FirstDifference(want.buffer().data(), got.buffer().data(), want.buffer().size()))
        << checker::Context(name) << " stride " << stride << " case " << i;
  }
}

// Four rows across a vertical chroma seam: columns -4..3 of each row, what
// the kernels may touch, bounding the allocation; a negative stride lays
// the rows out upwards. Rows do not overlap (stride at least 8).
class ChromaLeftSeamArea {
 public:
  explicit ChromaLeftSeamArea(int stride) : stride_(stride), buffer_(3 * static_cast<size_t>(std::abs(stride)) + 8) {}
  uint8_t* position() { return buffer_.data() + 4 + (stride_ < 0 ? 3 * static_cast<size_t>(-stride_) : 0); }
  uint8_t& at(int row, int column) { return position()[static_cast<std::ptrdiff_t>(row) * stride_ + column]; }
  TailBuffer& buffer() { return buffer_; }

 private:
  int stride_;
  TailBuffer buffer_;
};

// A U and a V area across a chroma seam (Top: a horizontal one; else a
// vertical one), each its own allocation, filled as random, extreme or step
// lines across the seam (different steps in U and V), the bytes between
// rows random.
template <bool Top>
void CheckChromaSeamPair(const std::string& name, Rng& rng, SeamFilterPairFn* kernel, SeamFilterPairFn* portable) {
  using Area = std::conditional_t<Top, ChromaSeamArea, ChromaLeftSeamArea>;
  const int least = Top ? 4 : 8;  // the narrowest stride the area allows
  for (int i = 0; i < checker::kRandomCases + 64; ++i) {
    int stride = i < 64 ? least + i % 9 : (rng.Range(0, 3) == 0 ? rng.Range(least, 2048) : rng.Range(least, 40));
    if (rng.Range(0, 7) == 0) stride = -stride;
    Area want[2] = {Area(stride), Area(stride)};
    const int kind = i < 64 ? 1 : rng.Range(0, 3);
    for (int plane = 0; plane < 2; ++plane) {
      Area& area = want[plane];
      for (size_t k = 0; k < area.buffer().size(); ++k) area.buffer().data()[k] = rng.Byte();
      const int before = rng.Range(0, 255), after = rng.Range(0, 255), grain = rng.Range(0, 6);
      // across: -4..3 over the seam; along: 0..3 beside it.
      for (int across = -4; across < 4; ++across) {
        for (int along = 0; along < 4; ++along) {
          const int row = Top ? across : along, column = Top ? along : across;
          int v = rng.Byte();
          if (kind == 1) {
            v = checker::ExtremeSample((i + plane) % checker::kExtremePatterns, Top ? across + 4 : along,
                                       Top ? along : across + 4);
          }
          if (kind >= 2) v = (across < 0 ? before : after) + rng.Range(-grain, grain);
          area.at(row, column) = Clip(v);
        }
      }
    }
    Area got[2] = {Area(stride), Area(stride)};
    for (int plane = 0; plane < 2; ++plane) {
      std::memcpy(got[plane].buffer().data(), want[plane].buffer().data(), want[plane].buffer().size());
    }
    portable(want[0].position(), want[1].position(), stride);
    kernel(got[0].position(), got[1].position(), stride);
    for (int plane = 0; plane < 2; ++plane) {
      ASSERT_EQ(-1, checker::FirstDifference(want[plane].buffer().data(), got[plane].buffer().data(),
                                             want[plane].buffer().size()))
          << checker::Context(name) << (plane == 0 ? " U" : " V") << " stride " << stride << " case " << i;
    }
  }
}

TEST(EdgeFilterSSE2, InstalledKernelsEqualTheirPortableTwins) {
  checker::RunLadder({KLV_POINTER_CHECK(FilterVert, C_FilterVert, CheckVert),
                      KLV_POINTER_CHECK(FilterHoriz, C_FilterHoriz, CheckHoriz),
                      KLV_POINTER_CHECK(FilterDemosquito, C_FilterDemosquito, CheckDemosquito),
                      KLV_POINTER_CHECK(FilterDemosquitoInPlace, C_FilterDemosquitoInPlace, CheckDemosquitoInPlace),
                      KLV_POINTER_CHECK(mFilterVertL, C_mFilterVertL, CheckSeam),
                      KLV_POINTER_CHECK(mFilterVertUV, C_mFilterVertUV, CheckChromaSeamPair<false>),
                      KLV_POINTER_CHECK(mFilterHorC, C_mFilterHorC, CheckChromaTopSeam),
                      KLV_POINTER_CHECK(mFilterHorUV, C_mFilterHorUV, CheckChromaSeamPair<true>)},
                     KLV_CPU_SSE2);
}

// The same step across a horizontal chroma seam (100 above, 140 below):
// the chroma run is two samples shorter on each side of the seam.
TEST(EdgeFilterSSE2, ChromaSeamSpreadsAStep) {
  const int expected[6] = {100, 100, 110, 132, 138, 139};
  for (SeamFilterFn* kernel : {SSE2_mFilterHorC, C_mFilterHorC}) {
    ChromaSeamArea area(8);
    for (int row = -4; row < 4; ++row) {
      for (int column = 0; column < 4; ++column) area.at(row, column) = static_cast<uint8_t>(row < 0 ? 100 : 140);
    }
    kernel(area.position(), 8);
    for (int column = 0; column < 4; ++column) {
      for (int row = -3; row < 3; ++row) {
        ASSERT_EQ(area.at(row, column), expected[row + 3]) << "row " << row << " column " << column;
      }
      ASSERT_EQ(area.at(-4, column), 100);
      ASSERT_EQ(area.at(3, column), 140);
    }
  }
}

// The same step across the horizontal chroma seams (100 above, 140 below
// in U; the mirror step in V, whose rounding does not mirror), both
// kernels: rows -3..2 change, -4 and 3 keep their values.
TEST(EdgeFilterSSE2, HorizontalChromaSeamsSpreadAStep) {
  const int expectedU[6] = {100, 100, 110, 132, 138, 139};
  const int expectedV[6] = {140, 140, 130, 107, 102, 100};
  for (SeamFilterPairFn* kernel : {SSE2_mFilterHorUV, C_mFilterHorUV}) {
    ChromaSeamArea u(5), v(5);
    for (int row = -4; row < 4; ++row) {
      for (int column = 0; column < 4; ++column) {
        u.at(row, column) = static_cast<uint8_t>(row < 0 ? 100 : 140);
        v.at(row, column) = static_cast<uint8_t>(240 - u.at(row, column));
      }
    }
    kernel(u.position(), v.position(), 5);
    for (int column = 0; column < 4; ++column) {
      for (int row = -3; row < 3; ++row) {
        ASSERT_EQ(u.at(row, column), expectedU[row + 3]) << "U row " << row << " column " << column;
        ASSERT_EQ(v.at(row, column), expectedV[row + 3]) << "V row " << row << " column " << column;
      }
      ASSERT_EQ(u.at(-4, column), 100);
      ASSERT_EQ(u.at(3, column), 140);
      ASSERT_EQ(v.at(-4, column), 140);
      ASSERT_EQ(v.at(3, column), 100);
    }
  }
}

// The same step across the vertical chroma seams (100 left, 140 right in
// U; the mirror step in V), both kernels: columns -3..2 change, -4 and 3
// keep their values.
TEST(EdgeFilterSSE2, VerticalChromaSeamsSpreadAStep) {
  const int expected[6] = {100, 100, 110, 132, 138, 139};
  for (SeamFilterPairFn* kernel : {SSE2_mFilterVertUV, C_mFilterVertUV}) {
    ChromaLeftSeamArea u(9), v(9);
    for (int row = 0; row < 4; ++row) {
      for (int column = -4; column < 4; ++column) {
        u.at(row, column) = static_cast<uint8_t>(column < 0 ? 100 : 140);
        v.at(row, column) = static_cast<uint8_t>(240 - u.at(row, column));
      }
    }
    kernel(u.position(), v.position(), 9);
    for (int row = 0; row < 4; ++row) {
      for (int column = -3; column < 3; ++column) {
        ASSERT_EQ(u.at(row, column), expected[column + 3]) << "U row " << row << " column " << column;
      }
      ASSERT_EQ(u.at(row, -4), 100);
      ASSERT_EQ(u.at(row, 3), 140);
      ASSERT_EQ(v.at(row, -4), 140);
      ASSERT_EQ(v.at(row, 3), 100);
    }
  }
}

// A clean step 100 | 140 through the luma seam filter, both kernels: each
// output feeds the next sample's, so the step is spread over the right
// half (a filter of the unfiltered neighbours would give 130 at column 0).
TEST(EdgeFilterSSE2, LumaSeamSpreadsAStep) {
  const int expected[8] = {100, 100, 100, 110, 132, 138, 139, 140};
  for (SeamFilterFn* kernel : {SSE2_mFilterVertL, C_mFilterVertL}) {
    SeamArea area(16);
    for (int row = 0; row < 8; ++row) {
      for (int column = -5; column < 8; ++column) area.at(row, column) = static_cast<uint8_t>(column < 0 ? 100 : 140);
    }
    kernel(area.position(), area.stride());
    for (int row = 0; row < 8; ++row) {
      for (int column = -4; column < 4; ++column) {
        ASSERT_EQ(area.at(row, column), expected[column + 4]) << "row " << row << " column " << column;
      }
      ASSERT_EQ(area.at(row, -5), 100);
      ASSERT_EQ(area.at(row, 4), 140);
    }
  }
}

// The worked examples of the line rule at q = 8 on a clean edge (left 100,
// right 108 or 140, flat sides), through both vector kernels and both
// portable ones: L3 L2 L1 | R1 R2 R3 afterwards.
TEST(EdgeFilterSSE2, WorkedExamplesOfTheLineRule) {
  struct Case {
    int right, noStrong, luma;
    int expected[6];
  };
  const Case cases[] = {
      {108, 0, 0, {100, 102, 103, 105, 106, 108}},  // strong smoothing
      {108, 0, 1, {101, 102, 103, 105, 106, 107}},  // and the third samples
      {108, 1, 0, {100, 100, 103, 105, 108, 108}},  // flag: step correction only
      {140, 0, 0, {100, 100, 107, 133, 140, 140}},  // step beyond 3q: correction limited to 7
  };
  EdgeFilterFn* const kernels[4] = {SSE2_FilterVert, SSE2_FilterHoriz, C_FilterVert, C_FilterHoriz};
  for (const Case& c : cases) {
    for (int k = 0; k < 4; ++k) {
      const bool vertical = k % 2 == 0;
      EdgeArea area(vertical, vertical ? 16 : 8);
      for (int line = 0; line < 8; ++line) {
        for (int across = -6; across < 6; ++across) area.at(line, across) = static_cast<uint8_t>(across < 0 ? 100 : c.right);
      }
      kernels[k](area.edge(), area.stride(), 8, c.noStrong, 0, c.luma);
      for (int line = 0; line < 8; ++line) {
        for (int j = 0; j < 6; ++j) {
          ASSERT_EQ(area.at(line, j - 3), c.expected[j])
              << "kernel " << k << " right " << c.right << " flag " << c.noStrong << " flag2 " << c.luma << " line "
              << line << " sample " << j - 3;
        }
      }
    }
  }
}

// At q >= 12 only L1 and R1 move, however flat the sides.
TEST(EdgeFilterSSE2, CoarseStrengthsMoveOnlyTheEdgeSamples) {
  for (int q = 12; q < 16; ++q) {
    EdgeArea area(true, 12);
    for (int line = 0; line < 8; ++line) {
      for (int across = -6; across < 6; ++across) area.at(line, across) = static_cast<uint8_t>(across < 0 ? 100 : 110);
    }
    SSE2_FilterVert(area.edge(), area.stride(), q, 0, 0, 1);
    for (int line = 0; line < 8; ++line) {
      EXPECT_EQ(area.at(line, -2), 100);
      EXPECT_EQ(area.at(line, 1), 110);
      EXPECT_NE(area.at(line, -1), 100) << "q " << q;
      EXPECT_EQ(area.at(line, -1) + area.at(line, 0), 210) << "q " << q;
    }
  }
}

// A block whose spread is below the threshold is left untouched; a
// changed sample moves by at most threshold >> 2.
TEST(EdgeFilterSSE2, RingingFilterLimits) {
  Rng rng(7);
  for (int i = 0; i < 500; ++i) {
    alignas(16) uint8_t block[100];
    FillBlock(rng, block, 5);
    const int threshold = rng.Range(0, 80);
    uint8_t out[64];
    for (int r = 0; r < 8; ++r) std::memcpy(out + 8 * r, block + 10 * (r + 1) + 1, 8);
    SSE2_FilterDemosquito(block, threshold, out, 8);
    int low = 255, high = 0;
    for (const uint8_t v : block) low = v < low ? v : low, high = v > high ? v : high;
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) {
        const int before = block[10 * (r + 1) + c + 1];
        if (high - low < threshold) {
          ASSERT_EQ(out[8 * r + c], before);
        }
        ASSERT_LE(std::abs(out[8 * r + c] - before), threshold >> 2);
      }
    }
  }
}

}  // namespace
