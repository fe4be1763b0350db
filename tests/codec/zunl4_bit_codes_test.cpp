// The ZUNL4 bit codes: the split code's published bit patterns, exhaustive
// round trips of the split, bit-line and array codes over small sizes,
// random large cases, and readers that meet a stream cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec/zunl4_bit_codes.h"

namespace {

// A stream for the writers, filled with a pattern because writers must set
// every bit. The exhaustive loops make tens of thousands of streams and ask
// for small ones: filling a large buffer each time would cost far more than
// the codes under test.
struct Stream {
  explicit Stream(size_t size = size_t{1} << 16) : bytes(size, 0xA5), writer{bytes.data(), 8LL * static_cast<int64_t>(size), 0} {}
  std::vector<uint8_t> bytes;
  Zunl4BitWriter writer;
  Zunl4BitReader Reader() const {
    EXPECT_LE(writer.position, writer.capacityBits) << "the test's stream is too small for what it wrote";
    return Zunl4BitReader{bytes.data(), std::min(writer.position, writer.capacityBits), 0, false};
  }
  std::string Bits() const {
    std::string s;
    for (int64_t i = 0; i < writer.position; ++i) s += static_cast<char>('0' + ZUNL4_GetBit(bytes.data(), i));
    return s;
  }
};

std::string SplitBits(int value, int m) {
  Stream s;
  ZUNL4_Pack_Num(value, m, &s.writer);
  return s.Bits();
}

}  // namespace

TEST(Zunl4SplitCode, GivesTheStatedBits) {
  EXPECT_EQ(SplitBits(0, 2), "0");
  EXPECT_EQ(SplitBits(1, 2), "10");
  EXPECT_EQ(SplitBits(2, 2), "11");
  EXPECT_EQ(SplitBits(0, 4), "00");
  EXPECT_EQ(SplitBits(1, 4), "01");
  EXPECT_EQ(SplitBits(2, 4), "10");
  EXPECT_EQ(SplitBits(3, 4), "110");
  EXPECT_EQ(SplitBits(4, 4), "111");
  EXPECT_EQ(SplitBits(1, 1), "1");
  EXPECT_EQ(SplitBits(0, 1), "0");
  EXPECT_EQ(SplitBits(0, 0), "");
  EXPECT_EQ(SplitBits(0, -3), "");
  EXPECT_EQ(SplitBits(300, 511), "100101100");  // 9 bits, most significant first
  EXPECT_EQ(SplitBits(5, 7), "101");
  EXPECT_EQ(SplitBits(9, 15), "1001");
}

TEST(Zunl4SplitCode, EveryValueUpTo600RoundTrips) {
  for (int m = 0; m <= 600; ++m) {
    Stream s;
    for (int v = 0; v <= m; ++v) ZUNL4_Pack_Num(v, m, &s.writer);
    Zunl4BitReader r = s.Reader();
    for (int v = 0; v <= m; ++v) ASSERT_EQ(ZUNL4_Unpack_Num(m, &r), v) << "m " << m;
    EXPECT_EQ(r.position, s.writer.position);
    EXPECT_FALSE(r.failed);
  }
}

TEST(Zunl4BitLine, EveryLineUpTo14BitsRoundTrips) {
  for (int n = 0; n <= 14; ++n) {
    for (uint32_t pattern = 0; pattern < (1u << n); ++pattern) {
      std::vector<uint8_t> bits(static_cast<size_t>(n));
      int k = 0;
      for (int i = 0; i < n; ++i) {
        bits[static_cast<size_t>(i)] = (pattern >> i) & 1;
        k += bits[static_cast<size_t>(i)];
      }
      Stream s(64);
      ZUNL4_Pack_BitLine(bits.data(), n, k, &s.writer);
      ZUNL4_Pack_Num(5, 7, &s.writer);  // a field behind the line
      Zunl4BitReader r = s.Reader();
      std::vector<uint8_t> back(static_cast<size_t>(n) + 1, 7);
      ASSERT_TRUE(ZUNL4_Unpack_BitLine(back.data(), n, k, &r)) << n << " " << pattern;
      back.resize(static_cast<size_t>(n));
      ASSERT_EQ(back, bits) << "n " << n << " pattern " << pattern;
      ASSERT_EQ(ZUNL4_Unpack_Num(7, &r), 5);
      ASSERT_EQ(r.position, s.writer.position);
    }
  }
}

TEST(Zunl4BitLine, SmallLinesCostWhatTheRulesSay) {
  const uint8_t one[2] = {0, 1};
  Stream a;
  ZUNL4_Pack_BitLine(one, 2, 1, &a.writer);
  EXPECT_EQ(a.Bits(), "1");  // the index over 0..1
  const uint8_t two[3] = {1, 0, 1};
  Stream b;
  ZUNL4_Pack_BitLine(two, 3, 2, &b.writer);
  EXPECT_EQ(b.Bits(), "10");  // complement: the zero at index 1 over 0..2
  const uint8_t all[4] = {1, 1, 1, 1};
  Stream c;
  ZUNL4_Pack_BitLine(all, 4, 4, &c.writer);
  EXPECT_EQ(c.Bits(), "");
}

TEST(Zunl4ArrayCode, EveryArrayUpToFiveValuesOfFourRoundTrips) {
  for (int n = 0; n <= 5; ++n) {
    for (int a = 0; a <= 4; ++a) {
      int total = 1;
      for (int i = 0; i < n; ++i) total *= a + 1;
      for (int index = 0; index < total; ++index) {
        std::vector<int32_t> values(static_cast<size_t>(n));
        int64_t s = 0;
        for (int i = 0, rest = index; i < n; ++i, rest /= a + 1) {
          values[static_cast<size_t>(i)] = rest % (a + 1);
          s += values[static_cast<size_t>(i)];
        }
        Stream st(64);
        ZUNL4_Pack_Array(values.data(), n, a, s, &st.writer);
        ZUNL4_Pack_Num(3, 7, &st.writer);
        Zunl4BitReader r = st.Reader();
        std::vector<int32_t> back(static_cast<size_t>(n) + 1, -9);
        ASSERT_TRUE(ZUNL4_Unpack_Array(back.data(), n, a, s, &r));
        back.resize(static_cast<size_t>(n));
        ASSERT_EQ(back, values) << "n " << n << " a " << a << " index " << index;
        ASSERT_EQ(ZUNL4_Unpack_Num(7, &r), 3);
        ASSERT_EQ(r.position, st.writer.position);
      }
    }
  }
}

TEST(Zunl4ArrayCode, ImpliedArraysCostNothingAndShortArraysWriteTheirLastValue) {
  const int32_t equal[4] = {3, 3, 3, 3};
  Stream a;
  ZUNL4_Pack_Array(equal, 4, 3, 12, &a.writer);
  EXPECT_EQ(a.writer.position, 0);
  const int32_t single[1] = {9};
  Stream b;
  ZUNL4_Pack_Array(single, 1, 9, 9, &b.writer);
  EXPECT_EQ(b.writer.position, 0);
  const int32_t zeros[3] = {0, 0, 0};
  Stream c;
  ZUNL4_Pack_Array(zeros, 3, 4, 0, &c.writer);
  EXPECT_EQ(c.writer.position, 0);
  // n = 2, a = 3, s = 3, values 1 and 2: b = 3, neither shortcut applies;
  // 1 over 0..3, remaining 2, then the implied 2 over 0..2 all the same.
  const int32_t pair[2] = {1, 2};
  Stream d;
  ZUNL4_Pack_Array(pair, 2, 3, 3, &d.writer);
  EXPECT_EQ(d.Bits(), "01" "11");
}

TEST(Zunl4Codes, TenThousandRandomLargeCasesRoundTrip) {
  std::mt19937 rng(4343);
  for (int trial = 0; trial < 10000; ++trial) {
    Stream s;
    const int kind = trial % 3;
    if (kind == 0) {
      const int64_t m = std::uniform_int_distribution<int64_t>(1, int64_t{1} << 40)(rng);
      const int64_t v = std::uniform_int_distribution<int64_t>(0, m)(rng);
      ZUNL4_Pack_Num(v, m, &s.writer);
      Zunl4BitReader r = s.Reader();
      ASSERT_EQ(ZUNL4_Unpack_Num(m, &r), v);
    } else if (kind == 1) {
      const int n = std::uniform_int_distribution<int>(1, 4000)(rng);
      const double density = std::uniform_real_distribution<double>(0, 1)(rng);
      std::bernoulli_distribution bit(density);
      std::vector<uint8_t> bits(static_cast<size_t>(n));
      int k = 0;
      for (auto& b : bits) k += (b = bit(rng) ? 1 : 0);
      ZUNL4_Pack_BitLine(bits.data(), n, k, &s.writer);
      Zunl4BitReader r = s.Reader();
      std::vector<uint8_t> back(static_cast<size_t>(n));
      ASSERT_TRUE(ZUNL4_Unpack_BitLine(back.data(), n, k, &r));
      ASSERT_EQ(back, bits);
      ASSERT_EQ(r.position, s.writer.position);
    } else {
      const int n = std::uniform_int_distribution<int>(1, 3000)(rng);
      const int a = std::uniform_int_distribution<int>(0, trial % 7 == 0 ? 4000 : 60)(rng);
      // Mostly small values with a few large ones, as coefficient planes are.
      std::geometric_distribution<int> small(std::uniform_real_distribution<double>(0.05, 0.95)(rng));
      std::uniform_int_distribution<int> any(0, a);
      std::vector<int32_t> values(static_cast<size_t>(n));
      int64_t sum = 0;
      for (auto& v : values) {
        v = trial % 5 == 0 ? any(rng) : std::min(a, small(rng));
        sum += v;
      }
      int32_t bound = 0;
      for (int32_t v : values) bound = std::max(bound, v);
      if (trial % 2 == 0) bound = a;  // the coder passes the maximum; any bound above it works too
      ZUNL4_Pack_Array(values.data(), n, bound, sum, &s.writer);
      Zunl4BitReader r = s.Reader();
      std::vector<int32_t> back(static_cast<size_t>(n));
      ASSERT_TRUE(ZUNL4_Unpack_Array(back.data(), n, bound, sum, &r)) << trial;
      ASSERT_EQ(back, values) << "trial " << trial;
      ASSERT_EQ(r.position, s.writer.position);
    }
  }
}

// A reader cut off anywhere inside the data fails, reads nothing past its
// end and writes only its own output.
TEST(Zunl4Codes, ReadersStopAtTheEndOfACutStream) {
  std::mt19937 rng(7);
  std::vector<int32_t> values(500);
  int64_t sum = 0;
  for (auto& v : values) sum += (v = std::uniform_int_distribution<int>(0, 40)(rng));
  Stream s;
  ZUNL4_Pack_Array(values.data(), 500, 40, sum, &s.writer);
  ASSERT_GT(s.writer.position, 100);
  for (int64_t cut = 0; cut < s.writer.position; cut += 7) {
    std::vector<uint8_t> bytes(static_cast<size_t>((cut + 7) / 8));
    std::copy_n(s.bytes.begin(), bytes.size(), bytes.begin());
    Zunl4BitReader r{bytes.data(), cut, 0, false};
    std::vector<int32_t> back(500);
    EXPECT_FALSE(ZUNL4_Unpack_Array(back.data(), 500, 40, sum, &r)) << cut;
    EXPECT_TRUE(r.failed);
  }
  // Counts no array can have are refused before anything is read.
  Zunl4BitReader r{s.bytes.data(), s.writer.position, 0, false};
  std::vector<int32_t> back(4);
  EXPECT_FALSE(ZUNL4_Unpack_Array(back.data(), 4, 3, 13, &r));
  Zunl4BitReader r2{s.bytes.data(), s.writer.position, 0, false};
  std::vector<uint8_t> bits(4);
  EXPECT_FALSE(ZUNL4_Unpack_BitLine(bits.data(), 4, 5, &r2));
}
