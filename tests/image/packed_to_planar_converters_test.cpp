// Packed 4:2:2 (UYVY, YUY2, 10-bit CrYCbY) to planar converters: against
// ffmpeg's own conversions of its test pattern, and the edge cases of the
// line kernels, the 10-bit reduction and the clearing rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/converters.h"
#include "oracle_tools.h"
#include "picture_oracle.h"

using klv_test::ExactBuffer;
using klv_test::Planes;

namespace {

// Runs the unpacking converters on packed pictures and compares every written plane with a
// reference. Large pictures come from ffmpeg through klv_test::CommandOutput, which yields nothing
// on failure, so the size checks stop a test before any reference is cut out. Small pictures are
// built by hand, CrYCbY ones through PutGroup, to pin down one rule at a time. Sources and planes
// mostly sit in ExactBuffer allocations, so a kernel that runs over a line or a plane shows up
// under AddressSanitizer. The fixture calls ConverterKernelsInit(0) ahead of each test body,
// before a converter runs.
class PackedToPlanar : public ::testing::Test {
 protected:
  void SetUp() override { ConverterKernelsInit(0); }
};

// One CrYCbY group (four little-endian words) from its twelve 10-bit
// fields in memory order: Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3 Cb2 Y4 Cr2 Y5.
void PutGroup(uint8_t* out, const uint32_t f[12]) {
  // Word w takes fields 3w to 3w + 2 at bits 0, 10 and 20, so word 1 holds Y1, Cb1 and Y2. Fields
  // are not masked here: a value above 1023 would spill into its neighbour. The two spare top bits
  // are set, so a reader that does not mask the third field gets a wrong sample instead of passing
  // by luck.
  for (int w = 0; w < 4; ++w) {
    const uint32_t word = f[3 * w] | (f[3 * w + 1] << 10) | (f[3 * w + 2] << 20) | (3u << 30);
    // Bytes are stored one by one, lowest first, so the layout does not depend on the host's byte
    // order.
    for (int b = 0; b < 4; ++b) out[4 * w + b] = static_cast<uint8_t>(word >> (8 * b));
  }
}

// The plane of a planar picture: `rows` rows of `width` bytes at `offset`.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& picture, size_t offset, size_t bytes) {
  // Nothing is range-checked here: offset + bytes must lie within the picture, so callers compare
  // the picture's size first.
  return std::vector<uint8_t>(picture.begin() + static_cast<long>(offset),
                              picture.begin() + static_cast<long>(offset + bytes));
}

TEST_F(PackedToPlanar, UYVYAndYUY2MatchFfmpegPlanarConversion) {
  KLV_REQUIRE_TOOL("ffmpeg");
  const int w = 1920, h = 1080;
  // The packed pictures are ffmpeg's repacking of its planar one, so the
  // three hold the same samples.
  klv_test::TempFolder folder;
  const std::string planarFile = folder.File("pattern.yuv422p");
  const std::vector<uint8_t> planar = klv_test::TestPattern(w, h, "yuv422p");
  ASSERT_TRUE(klv_test::WriteFile(planarFile, planar));
  // The command ends at the pixel format, so the two calls below append their format and "-" to
  // get the picture on standard output. The path stands in single quotes for the shell.
  const std::string repack = "ffmpeg -v error -f rawvideo -pix_fmt yuv422p -video_size 1920x1080 -i '" + planarFile +
                             "' -f rawvideo -pix_fmt ";
  const std::vector<uint8_t> uyvy = klv_test::CommandOutput(repack + "uyvy422 -");
  const std::vector<uint8_t> yuyv = klv_test::CommandOutput(repack + "yuyv422 -");
  // One byte per luma sample gives 2,073,600 bytes. Each chroma plane has half the columns and all
  // the rows, 1,036,800 bytes, so planar and packed pictures both total twice the luma.
  const size_t lumaBytes = static_cast<size_t>(w) * h;
  const size_t chromaBytes = lumaBytes / 2;
  ASSERT_EQ(uyvy.size(), 2 * lumaBytes);
  ASSERT_EQ(yuyv.size(), 2 * lumaBytes);
  ASSERT_EQ(planar.size(), 2 * lumaBytes);
  // The planar file stores Y, then U, then V without padding, hence the offsets 0, lumaBytes and
  // lumaBytes + chromaBytes.
  const std::vector<uint8_t> refY = Slice(planar, 0, lumaBytes);
  const std::vector<uint8_t> refU = Slice(planar, lumaBytes, chromaBytes);
  const std::vector<uint8_t> refV = Slice(planar, lumaBytes + chromaBytes, chromaBytes);
  const size_t chromaRow = w / 2;

  std::vector<uint8_t> packed = uyvy;
  {
    Planes out = Planes::For422(w, h);
    // Plane size and converted size are passed equal, so the clearing rule for differing sizes
    // plays no part here. The last argument is the source stride, two bytes per pixel.
    C_UYVYToYUV422(packed.data(), out.y.data(), out.u.data(), out.v.data(), w, h, w, h, 2 * w);
    EXPECT_EQ(out.y.Copy(), refY);
    EXPECT_EQ(out.u.Copy(), refU);
    EXPECT_EQ(out.v.Copy(), refV);
  }
  {
    // 4:2:0 keeps the upper line's chroma: row p is 4:2:2 row 2p.
    Planes out = Planes::For420(w, h);
    C_UYVYToYUV420(packed.data(), out.y.data(), out.u.data(), out.v.data(), w, h, w, h, 2 * w);
    EXPECT_EQ(out.y.Copy(), refY);
    for (int p = 0; p < h / 2; ++p) {
      // Output row 1 is compared with the reference at 2 * 960 = 1920, the start of 4:2:2 row 2.
      // ASSERT stops at the first bad row instead of reporting hundreds.
      ASSERT_EQ(0, std::memcmp(&out.U(p, 0), &refU[2 * p * chromaRow], chromaRow)) << "U row " << p;
      ASSERT_EQ(0, std::memcmp(&out.V(p, 0), &refV[2 * p * chromaRow], chromaRow)) << "V row " << p;
    }
  }
  packed = yuyv;
  {
    // From YUY2 both lines write the row: the lower line's chroma remains.
    Planes out = Planes::For420(w, h);
    C_YUY2ToYUV420(packed.data(), out.y.data(), out.u.data(), out.v.data(), w, h, w, h, 2 * w);
    EXPECT_EQ(out.y.Copy(), refY);
    for (int p = 0; p < h / 2; ++p) {
      // Here output row 1 is compared with 4:2:2 row 3. The two kernels differ on purpose in this
      // test, so sharing one chroma rule between them would fail one of the loops.
      ASSERT_EQ(0, std::memcmp(&out.U(p, 0), &refU[(2 * p + 1) * chromaRow], chromaRow)) << "U row " << p;
      ASSERT_EQ(0, std::memcmp(&out.V(p, 0), &refV[(2 * p + 1) * chromaRow], chromaRow)) << "V row " << p;
    }
  }
  {
    Planes out = Planes::For422(w, h);
    C_YUY2ToYUV422(packed.data(), out.y.data(), out.u.data(), out.v.data(), w, h, w, h, 2 * w);
    EXPECT_EQ(out.y.Copy(), refY);
    EXPECT_EQ(out.u.Copy(), refU);
    EXPECT_EQ(out.v.Copy(), refV);
  }
  {
    std::vector<uint8_t> swapped(yuyv.size());
    // The two packed formats differ just in the order within each byte pair, so swapping the pairs
    // of one ffmpeg picture must give the other byte for byte. The count is in bytes, not pixels.
    C_YUY2ToUYVY(yuyv.data(), swapped.data(), static_cast<int>(yuyv.size()));
    EXPECT_EQ(swapped, uyvy);
  }
}

// 1280 is not a multiple of the six pixels of a CrYCbY group: the last
// group of every line is partial, and the planes are allocated at exactly
// 1280 x 720, so any sample written past a line's end on the last row is
// an AddressSanitizer report.
TEST_F(PackedToPlanar, V210MatchesFfmpegDecodeReducedToEightBits) {
  KLV_REQUIRE_TOOL("ffmpeg");
  // A line of 1280 pixels needs 214 groups, or 3424 bytes. The v210 file pads lines to a multiple
  // of 128 bytes, which gives 3456, so the converter must step by the stride and ignore the last
  // 32 bytes.
  const int w = 1280, h = 720, stride = 3456;
  klv_test::TempFolder folder;
  const std::string file = folder.File("pattern.v210");
  ASSERT_EQ(0, std::system(("ffmpeg -v error -f lavfi -i testsrc2=size=1280x720 -frames:v 1 -pix_fmt yuv422p10le "
                            "-c:v v210 -f rawvideo -y '" + file + "'").c_str()));
  const std::vector<uint8_t> v210 = klv_test::CommandOutput("cat '" + file + "'");
  ASSERT_EQ(v210.size(), static_cast<size_t>(stride) * h);
  // The reference is decoded from the same file the converter reads, so both start from identical
  // 10-bit samples, whatever the encoder did to the pattern.
  const std::vector<uint8_t> decoded = klv_test::CommandOutput(
      "ffmpeg -v error -f v210 -video_size 1280x720 -i '" + file + "' -f rawvideo -pix_fmt yuv422p10le -");
  ASSERT_EQ(decoded.size(), static_cast<size_t>(w) * h * 4);
  // The index counts samples, not bytes: each takes two bytes, low byte first. U samples start at
  // lumaCount and V samples at lumaCount + chromaCount.
  auto sample = [&](size_t index) { return static_cast<uint32_t>(decoded[2 * index] | (decoded[2 * index + 1] << 8)); };
  const size_t lumaCount = static_cast<size_t>(w) * h;
  const size_t chromaCount = lumaCount / 2;
  std::vector<uint8_t> refY(lumaCount), refU(chromaCount), refV(chromaCount);
  for (size_t i = 0; i < lumaCount; ++i) {
    // Luma is rounded to nearest, which can overflow eight bits: 1022 gives 1024 >> 2 = 256 and
    // must be held at 255.
    const uint32_t r = (sample(i) + 2) >> 2;
    refY[i] = static_cast<uint8_t>(r > 255 ? 255 : r);
  }
  for (size_t i = 0; i < chromaCount; ++i) {
    // Chroma is cut off, not rounded, so 7 becomes 1. The largest field, 1023, gives 255, so no
    // clamp is needed.
    refU[i] = static_cast<uint8_t>(sample(lumaCount + i) >> 2);
    refV[i] = static_cast<uint8_t>(sample(lumaCount + chromaCount + i) >> 2);
  }

  // Copied into an exact allocation because a vector may own spare capacity, where a read past the
  // last line could go unreported.
  ExactBuffer source(v210.size());
  std::memcpy(source.data(), v210.data(), v210.size());
  {
    Planes out = Planes::For422(w, h);
    C_CrYCbYToYUV422(source.data(), out.y.data(), out.u.data(), out.v.data(), w, h, w, h, stride);
    EXPECT_EQ(out.y.Copy(), refY);
    EXPECT_EQ(out.u.Copy(), refU);
    EXPECT_EQ(out.v.Copy(), refV);
  }
  {
    Planes out = Planes::For420(w, h);
    C_CrYCbYToYUV420(source.data(), out.y.data(), out.u.data(), out.v.data(), w, h, w, h, stride);
    EXPECT_EQ(out.y.Copy(), refY);
    const size_t row = w / 2;
    for (int p = 0; p < h / 2; ++p) {
      // The 10-bit 4:2:0 converter follows the UYVY rule: chroma row p comes from the upper line
      // of the pair, 4:2:2 row 2p.
      ASSERT_EQ(0, std::memcmp(&out.U(p, 0), &refU[2 * p * row], row)) << "U row " << p;
      ASSERT_EQ(0, std::memcmp(&out.V(p, 0), &refV[2 * p * row], row)) << "V row " << p;
    }
  }
}

TEST_F(PackedToPlanar, TenBitSamplesReduceWithSaturatingLuma) {
  struct Case {
    uint32_t luma, chroma;
    uint8_t y, u;
  };
  // Each row gives a luma and a chroma field, then the bytes expected. Luma 2 rounds up to 1 and
  // luma 1022 or 1023 saturates, while chroma 3 drops to 0 and chroma 1023 stays at 255 by plain
  // truncation.
  const Case cases[] = {
      {1019, 1023, 255, 255}, {1021, 3, 255, 0}, {1022, 512, 255, 128}, {1023, 0, 255, 0},
      {0, 4, 0, 1},          {2, 7, 1, 1},      {64, 1020, 16, 255},   {940, 64, 235, 16},
  };
  for (const Case& c : cases) {
    uint32_t fields[12];
    // Luma sits at the odd field numbers and both chroma components at the even ones, so all six
    // pixels of the group must come out alike, wherever they lie in the four words.
    for (int i = 0; i < 12; ++i) fields[i] = (i & 1) ? c.luma : c.chroma;
    ExactBuffer line(16);
    PutGroup(line.data(), fields);
    ExactBuffer y(6), u(3), v(3);
    C_CrYCbYToYUV420_line(line.data(), y.data(), u.data(), v.data(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(y[i], c.y) << "luma " << c.luma;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(u[i], c.u) << "chroma " << c.chroma;
  }
}

// Widths that are not whole steps: exactly `width` samples are written.
TEST_F(PackedToPlanar, LineKernelsWriteExactlyTheLineWidth) {
  // All widths are even, as a pixel pair shares its chroma. 6, 18 and 30 fill whole CrYCbY groups;
  // 2, 8 and 14 leave two pixels over, 34 and 1282 leave four.
  for (int width : {2, 6, 8, 14, 18, 30, 34, 1282}) {
    ExactBuffer uyvy(2 * static_cast<size_t>(width));
    // Since 7 is odd, the byte values repeat only after 256 bytes. A sample taken from a nearby
    // wrong position therefore differs from the expected one.
    for (int i = 0; i < 2 * width; ++i) uyvy[i] = static_cast<uint8_t>(i * 7 + 3);
    ExactBuffer y(width), u(width / 2), v(width / 2);
    C_UYVYToYUV420_line(uyvy.data(), y.data(), u.data(), v.data(), width);
    for (int j = 0; j < width / 2; ++j) {
      ASSERT_EQ(y[2 * j], uyvy[4 * j + 1]);
      ASSERT_EQ(y[2 * j + 1], uyvy[4 * j + 3]);
      ASSERT_EQ(u[j], uyvy[4 * j]);
      ASSERT_EQ(v[j], uyvy[4 * j + 2]);
    }
    // The same line is stored twice at a stride of 2 * width. The second half of y2 must then
    // equal the single-line result, which shows that the pair kernel finds its lower line and
    // writes it directly after the upper one.
    ExactBuffer pair(4 * static_cast<size_t>(width));
    std::memcpy(pair.data(), uyvy.data(), uyvy.size());
    std::memcpy(pair.data() + 2 * width, uyvy.data(), uyvy.size());
    ExactBuffer y2(2 * static_cast<size_t>(width));
    C_UYVYToYUV420_line420(pair.data(), y2.data(), u.data(), v.data(), 2 * width, width);
    EXPECT_EQ(0, std::memcmp(y2.data() + width, y.data(), static_cast<size_t>(width)));

    // CrYCbY lines are whole groups of 16 bytes in memory.
    const int groups = (width + 5) / 6;
    // Rounding up gives two groups for 8 pixels, so each line takes 32 bytes. The buffer holds two
    // such lines for the pair kernel.
    ExactBuffer crycby(32 * static_cast<size_t>(groups));
    for (int g = 0; g < 2 * groups; ++g) {
      uint32_t fields[12];
      // The fields are multiples of 4, so rounded luma and truncated chroma both reduce exactly:
      // 1020 gives 255 either way. The mask keeps the value within ten bits, as PutGroup needs.
      for (int i = 0; i < 12; ++i) fields[i] = static_cast<uint32_t>((g * 12 + i) * 4) & 0x3FF;
      PutGroup(crycby.data() + 16 * g, fields);
    }
    C_CrYCbYToYUV420_line(crycby.data(), y.data(), u.data(), v.data(), width);
    // Both calls read the same upper line, so their first width luma bytes must agree. The chroma
    // buffers are overwritten and not compared.
    C_CrYCbYToYUV420_line420(crycby.data(), y2.data(), u.data(), v.data(), 16 * groups, width);
    EXPECT_EQ(0, std::memcmp(y2.data(), y.data(), static_cast<size_t>(width)));
  }
}

TEST_F(PackedToPlanar, ChromaOfALinePairFollowsEachKernelsRule) {
  // Two lines of one pixel pair each: U 10 (upper) and 20 (lower), or 10
  // and 21; V 200 and 100.
  struct Case {
    uint8_t upperU, lowerU;
    uint8_t expect420, expectYuy2, expectLine420;
  };
  // The pair kernel averages the two lines and rounds halves up: 10 and 20 give 15, 10 and 21 give
  // (10 + 21 + 1) >> 1 = 16. The frame converters copy one line's chroma instead, the upper for
  // UYVY and the lower for YUY2.
  const Case cases[] = {{10, 20, 10, 20, 15}, {10, 21, 10, 21, 16}};
  for (const Case& c : cases) {
    ExactBuffer uyvy(8), yuy2(8);
    const uint8_t lines[2][4] = {{c.upperU, 50, 200, 60}, {c.lowerU, 70, 100, 80}};
    for (int l = 0; l < 2; ++l) {
      std::memcpy(uyvy.data() + 4 * l, lines[l], 4);
      // The same samples in YUY2 order, so a difference between the two results comes from the
      // chroma rule and not from the data.
      const uint8_t swapped[4] = {lines[l][1], lines[l][0], lines[l][3], lines[l][2]};
      std::memcpy(yuy2.data() + 4 * l, swapped, 4);
    }
    Planes a = Planes::For420(2, 2), b = Planes::For420(2, 2);
    C_UYVYToYUV420(uyvy.data(), a.y.data(), a.u.data(), a.v.data(), 2, 2, 2, 2, 4);
    C_YUY2ToYUV420(yuy2.data(), b.y.data(), b.u.data(), b.v.data(), 2, 2, 2, 2, 4);
    EXPECT_EQ(a.U(0, 0), c.expect420);
    EXPECT_EQ(b.U(0, 0), c.expectYuy2);
    EXPECT_EQ(a.V(0, 0), 200);
    EXPECT_EQ(b.V(0, 0), 100);
    for (Planes* p : {&a, &b}) {
      // The first pixel of the upper line and the last of the lower one show that luma is kept
      // from both lines, whichever line gives the chroma.
      EXPECT_EQ(p->Y(0, 0), 50);
      EXPECT_EQ(p->Y(1, 1), 80);
    }
    ExactBuffer y(4), u(1), v(1);
    C_UYVYToYUV420_line420(uyvy.data(), y.data(), u.data(), v.data(), 4, 2);
    EXPECT_EQ(u[0], c.expectLine420);
    // V is averaged like U: 200 and 100 give 150, where the frame converters above keep 200 or
    // 100.
    EXPECT_EQ(v[0], 150);
  }
}

TEST_F(PackedToPlanar, QuasiTakesEvenChromaFromTheUpperLineAndOddFromTheLower) {
  const int w = 8;
  ExactBuffer uyvy(4 * w);
  const uint8_t upper[4] = {0, 10, 20, 30}, lower[4] = {100, 110, 120, 130};
  for (int j = 0; j < 4; ++j) {
    uint8_t* a = uyvy.data() + 4 * j;
    uint8_t* b = uyvy.data() + 2 * w + 4 * j;
    // Chroma rises by 10 from pair to pair and the lower line lies 100 higher, so each output
    // value tells which line and which pairs it came from.
    a[0] = upper[j];
    a[1] = a[3] = static_cast<uint8_t>(j);
    a[2] = 7;
    b[0] = lower[j];
    b[1] = b[3] = static_cast<uint8_t>(40 + j);
    b[2] = 9;
  }
  Planes out = Planes::For420(w, 2);
  C_UYVYToYUV420_Quasi(uyvy.data(), out.y.data(), out.u.data(), out.v.data(), w, 2, w, 2, 2 * w);
  // Each output sample averages two neighbouring pairs of one line, halves rounded up where they
  // occur: upper 0 and 10 give 5, lower 100 and 110 give 105, upper 20 and 30 give 25, lower 120
  // and 130 give 125.
  const uint8_t expectU[4] = {5, 105, 25, 125};
  const uint8_t expectV[4] = {7, 9, 7, 9};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(out.U(0, j), expectU[j]) << j;
    EXPECT_EQ(out.V(0, j), expectV[j]) << j;
    EXPECT_EQ(out.Y(0, 2 * j), j);
    EXPECT_EQ(out.Y(1, 2 * j + 1), 40 + j);
  }
}

TEST_F(PackedToPlanar, PairSwapWorksInPlaceAndOnCountsThatAreNotWholeWords) {
  ExactBuffer bytes(4);
  const uint8_t in[4] = {1, 2, 3, 4};
  std::memcpy(bytes.data(), in, 4);
  ExactBuffer out(4);
  // The separate output must be made first, since the in-place call below changes the input.
  C_YUY2ToUYVY(bytes.data(), out.data(), 4);
  C_YUY2ToUYVY(bytes.data(), bytes.data(), 4);
  const std::vector<uint8_t> expect = {2, 1, 4, 3};
  EXPECT_EQ(out.Copy(), expect);
  EXPECT_EQ(bytes.Copy(), expect);
  // Six bytes: one pair past the last whole word, nothing written beyond.
  ExactBuffer six(6);
  for (int i = 0; i < 6; ++i) six[i] = static_cast<uint8_t>(i + 1);
  C_YUY2ToUYVY(six.data(), six.data(), 6);
  EXPECT_EQ(six.Copy(), (std::vector<uint8_t>{2, 1, 4, 3, 6, 5}));
}

// Sizes that differ: only the destination's rows are cleared (the planes
// here are allocated at exactly the destination rows), and converted lines
// never lie beyond the source's or destination's last row.
TEST_F(PackedToPlanar, ClearsAndConvertsOnlyTheDestinationRows) {
  const int sw = 12, sh = 8;
  ExactBuffer uyvy(2 * static_cast<size_t>(sw) * sh);
  // Source bytes run from 1 to 200, so a converted 8-bit sample can be neither 0, the cleared
  // luma, nor the 0xEE fill.
  for (size_t i = 0; i < uyvy.size(); ++i) uyvy[i] = static_cast<uint8_t>(1 + i % 200);
  const int groups = 2;
  ExactBuffer crycby(16 * static_cast<size_t>(groups) * sh);
  for (int g = 0; g < groups * sh; ++g) {
    uint32_t fields[12];
    // Fields run from 100 to 204, which reduce to luma of at most 51 and at least 25, again clear
    // of both 0 and 0xEE.
    for (int i = 0; i < 12; ++i) fields[i] = static_cast<uint32_t>(100 + 4 * (g + i));
    PutGroup(crycby.data() + 16 * g, fields);
  }
  struct Case {
    const char* name;
    UnpackFrameFn* kernel;
    bool tenBit;
    bool chroma420;
    int dw, dh;
    int convertedWidth, convertedRows;  // rows of the destination written
  };
  // The last four numbers are the destination width and height, then the columns and rows expected
  // to hold converted samples. A 4:2:0 converter works on line pairs, so 5 rows yield 4 converted
  // ones; 10 rows yield 8 because the source has no more.
  const Case cases[] = {
      {"UYVYToYUV420 fewer rows", C_UYVYToYUV420, false, true, sw, 4, sw, 4},
      {"UYVYToYUV420 odd rows", C_UYVYToYUV420, false, true, sw, 5, sw, 4},
      {"UYVYToYUV420 more rows", C_UYVYToYUV420, false, true, sw, 10, sw, 8},
      {"YUY2ToYUV420 narrower", C_YUY2ToYUV420, false, true, 6, 4, 6, 4},
      {"YUY2ToYUV422 fewer rows", C_YUY2ToYUV422, false, false, sw, 3, sw, 3},
      {"UYVYToYUV420_Quasi fewer rows", C_UYVYToYUV420_Quasi, false, true, sw, 6, sw, 6},
      {"UYVYToYUV420I fewer rows", C_UYVYToYUV420I, false, true, sw, 4, sw, 4},
      {"CrYCbYToYUV420 narrower", C_CrYCbYToYUV420, true, true, 6, sh, 6, sh},
      {"CrYCbYToYUV420 odd rows", C_CrYCbYToYUV420, true, true, sw, 5, sw, 4},
      {"CrYCbYToYUV422 fewer rows", C_CrYCbYToYUV422, true, false, sw, 3, sw, 3},
      // A destination taller than the source: the rows below it are black.
      {"UYVYToYUV422 more rows", C_UYVYToYUV422, false, false, sw, 11, sw, 8},
      {"YUY2ToYUV422 more rows", C_YUY2ToYUV422, false, false, sw, 11, sw, 8},
      {"CrYCbYToYUV420 more rows", C_CrYCbYToYUV420, true, true, sw, 10, sw, 8},
      {"CrYCbYToYUV422 more rows", C_CrYCbYToYUV422, true, false, sw, 11, sw, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Planes of the plane width (source width) and destination rows,
    // filled with a value no source sample converts to.
    const uint8_t old = 0xEE;
    // Planes keep the source width even when the destination is narrower, because rows are laid
    // out at that spacing. With 5 rows, 4:2:0 chroma has 5 / 2 = 2 rows.
    Planes out = c.chroma420 ? Planes::For420(sw, c.dh, old) : Planes::For422(sw, c.dh, old);
    c.kernel(c.tenBit ? crycby.data() : uyvy.data(), out.y.data(), out.u.data(), out.v.data(), sw, sh, c.dw, c.dh,
             c.tenBit ? 16 * groups : 2 * sw);
    for (int r = 0; r < c.dh; ++r) {
      for (int x = 0; x < sw; ++x) {
        const bool converted = r < c.convertedRows && x < c.convertedWidth;
        if (converted) {
          ASSERT_NE(out.Y(r, x), old) << r << "," << x;
        } else {
          // In the cases 6 pixels wide, columns 6 to 11 must read 0 as well, so clearing covers
          // the whole plane row and not just the destination width.
          ASSERT_EQ(out.Y(r, x), 0) << r << "," << x;  // cleared, sizes differ
        }
      }
    }
    const int chromaRows = c.chroma420 ? c.dh / 2 : c.dh;
    const int convertedChromaRows = c.chroma420 ? c.convertedRows / 2 : c.convertedRows;
    // Neutral chroma, 128, is expected in rows below the converted ones: a 4:2:0 picture of 10
    // rows has 5 chroma rows, of which row 4 is checked. When both counts are equal, the loop does
    // not run.
    for (int r = convertedChromaRows; r < chromaRows; ++r) {
      for (int j = 0; j < sw / 2; ++j) {
        ASSERT_EQ(out.U(r, j), 128) << "chroma row " << r << "," << j;
        ASSERT_EQ(out.V(r, j), 128) << "chroma row " << r << "," << j;
      }
    }
  }
}

TEST_F(PackedToPlanar, EqualSizesClearNothingAndLeaveAnOddLastRow) {
  const int w = 16, h = 5;
  ExactBuffer uyvy(2 * static_cast<size_t>(w) * h, 9);
  // The fill 0x55 differs from the source byte 9 and from the clearing values 0 and 128, so an
  // untouched row can be told from a converted or a cleared one.
  Planes out = Planes::For420(w, h, 0x55);
  C_UYVYToYUV420(uyvy.data(), out.y.data(), out.u.data(), out.v.data(), w, h, w, h, 2 * w);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) ASSERT_EQ(out.Y(r, x), r < 4 ? 9 : 0x55) << r << "," << x;
  // Five rows give 5 / 2 = 2 chroma rows, both filled from the two whole line pairs. The unpaired
  // fifth line has no chroma row of its own.
  for (size_t i = 0; i < out.u.size(); ++i) ASSERT_EQ(out.u[i], 9);
}

}  // namespace
