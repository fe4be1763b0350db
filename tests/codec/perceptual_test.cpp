// Perceptual thresholds, block statistics and quality measures. C_PSNRYUV
// is checked against ffmpeg's psnr filter on raw 4:2:0 files.
#include "codec/perceptual.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec_instance.h"
#include "codec/dct.h"
#include "oracle_tools.h"

namespace {

// The instance only borrows the array through a raw pointer, so the fixture must outlive each
// filter call that uses it. A copied fixture would still point at the first one's array. The array
// holds no usable values until FilterHVS_dct2_Preset has run.
struct ThresholdFixture {
  _CodecInstanceStruct instance{};
  int16_t thresholds[64];
  ThresholdFixture() { instance.hvsThresholds = thresholds; }
};

// The expected scale is the quantiser minus 12, held between 0 and 90: 13 gives 1, 100 gives 88,
// and both 102 and 500 give 90. Each threshold is that scale times its VisualThreshold2 entry,
// capped at 8096.
TEST(PerceptualTest, ThresholdsFollowTheFrameQuantiser) {
  struct Case {
    int quant;
    int scale;
  } cases[] = {{0, 0}, {12, 0}, {13, 1}, {100, 88}, {102, 90}, {500, 90}};
  for (const Case& c : cases) {
    ThresholdFixture f;
    f.instance.quant = c.quant;
    FilterHVS_dct2_Preset(&f.instance);
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(f.thresholds[i], std::min(c.scale * VisualThreshold2[i], 8096))
          << c.quant << "@" << i;
    }
  }
  ThresholdFixture f;
  f.instance.quant = 100;
  FilterHVS_dct2_Preset(&f.instance);
  // The loop above reads the same table as its expected values, so a changed table entry would
  // pass there. These literals pin two entries: 176 = 88 * 2 and 2816 = 88 * 32.
  EXPECT_EQ(f.thresholds[1], 176);
  EXPECT_EQ(f.thresholds[63], 2816);
}

TEST(PerceptualTest, ThresholdFilterRemovesOnlySmallAcCoefficients) {
  ThresholdFixture f;
  f.instance.quant = 100;
  FilterHVS_dct2_Preset(&f.instance);
  alignas(16) int16_t block[64] = {};
  block[0] = 3;  // the DC is never changed
  block[1] = 21;
  block[8] = -22;
  block[62] = 351;
  block[63] = -352;
  C_FilterHVS_dct2(&f.instance, block);
  EXPECT_EQ(block[0], 3);
  EXPECT_EQ(block[1], 0);    // 8 * 21 < 176
  EXPECT_EQ(block[8], -22);  // 8 * 22 = 176 is not below
  EXPECT_EQ(block[62], 0);   // threshold 88 * 32 = 2816
  EXPECT_EQ(block[63], -352);

  // Quantiser 12: nothing is removed.
  f.instance.quant = 12;
  // The filter reads the stored thresholds, not the quantiser, so the preset must run again after
  // quant changes. With scale 0 each threshold is 0, and 8 * 1 is not below 0, so even ones
  // survive.
  FilterHVS_dct2_Preset(&f.instance);
  std::fill(block, block + 64, int16_t{1});
  C_FilterHVS_dct2(&f.instance, block);
  for (int16_t v : block) EXPECT_EQ(v, 1);
}

TEST(PerceptualTest, GeneralFilterUsesScaleTimesTable) {
  alignas(16) int16_t block[64];
  std::fill(block, block + 64, int16_t{100});
  block[0] = 1;
  block[1] = 4;     // table 4, scale 10: limit 40, 8 * 4 = 32 removed
  block[2] = -5;    // table 9: limit 90, 40 removed
  block[63] = 938;  // table 751: limit 7510, 7504 removed
  C_FilterHVS(block, VisualThreshold, 10);
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(block[1], 0);
  EXPECT_EQ(block[2], 0);
  EXPECT_EQ(block[63], 0);
  EXPECT_EQ(block[9], 100);  // table 4: 800 kept
  block[63] = 939;           // 7512 kept
  // This variant takes no table argument. The result matches VisualThreshold at scale 10: 8 * 939
  // = 7512 is not below the limit of 7510.
  FilterHVS_dct(block, 10);
  EXPECT_EQ(block[63], 939);
}

// The activity as the vector kernels compute it: per value ((S - 64x)^2 >> 6),
// S^2 mod 64 once, then + 2048 >> 12, plus one.
int AccumulatedVariance(const int16_t* block) {
  int32_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += block[i];
  uint32_t acc = 0;
  for (int i = 0; i < 64; ++i) {
    // Expanding the square gives S^2 - 128Sx + 4096x^2, so each term leaves the same remainder as
    // S^2 when divided by 64. Summed over 64 values, the shifts drop exactly S^2 mod 64, which is
    // why adding it once after the loop restores the exact total 64 * sum(x^2) - S^2.
    const int32_t d = sum - 64 * block[i];
    acc += static_cast<uint32_t>(d) * static_cast<uint32_t>(d) >> 6;
  }
  acc += static_cast<uint32_t>(sum * sum) % 64;
  return static_cast<int>((acc + 2048) >> 12) + 1;
}

TEST(PerceptualTest, VarianceAndEnergy) {
  alignas(16) int16_t block[64];
  // A flat block has no spread, so only the final plus one remains. The activity is therefore at
  // least 1.
  std::fill(block, block + 64, int16_t{77});
  EXPECT_EQ(C_GetVariance(block), 1);
  // Here S = 64 and the squares add up to 128, so 64 * 128 - 64^2 = 4096. Rounding gives (4096 +
  // 2048) >> 12 = 1, and the plus one makes 2.
  for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(i < 32 ? 0 : 2);
  EXPECT_EQ(C_GetVariance(block), 2);
  EXPECT_EQ(C_GetMSE64(block), 32 * 4);

  std::mt19937 rng(64);
  // Kind 0 draws pixel values, kind 1 signed differences, and kind 2 only the extremes -255 and
  // 255, which give the largest possible sum of squares for this range.
  for (int kind = 0; kind < 3; ++kind) {
    std::uniform_int_distribution<int> value(kind == 1 ? -255 : 0, 255);
    for (int trial = 0; trial < 5000; ++trial) {
      int64_t squares = 0;
      for (int16_t& v : block) {
        v = static_cast<int16_t>(kind == 2 ? (rng() % 2 ? 255 : -255) : value(rng));
        squares += v * v;
      }
      ASSERT_EQ(C_GetVariance(block), AccumulatedVariance(block)) << kind << "/" << trial;
      ASSERT_EQ(C_GetMSE64(block), squares);
    }
  }
}

// The base pattern depends only on position and seedShift, so two pictures with the same shift
// differ only by their noise. Clamping after the noise is added stops a bright sample from
// wrapping round to a dark one, for example 254 + 6 becomes 255. Rows are packed, with a stride
// equal to the width.
std::vector<uint8_t> Picture(std::mt19937& rng, int width, int height, int noise, int seedShift) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * height);
  std::uniform_int_distribution<int> n(-noise, noise);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      p[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>(std::clamp(((x * 3 + y * 5 + seedShift) % 256) + n(rng), 0, 255));
  return p;
}

// 65025 is 255 squared, the peak signal power of 8-bit samples. Identical pictures have no error
// to divide by, so they get the fixed value 100 that the measures under test also return. Both
// vectors must have the same size.
double ExpectedPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum == 0 ? 100.0 : 10 * std::log10(65025.0 / (sum / a.size()));
}

TEST(PerceptualTest, PlanePsnrAndIdenticalPictures) {
  std::mt19937 rng(9);
  const int w = 64, h = 64;
  const auto a = Picture(rng, w, h, 0, 0);
  const auto b = Picture(rng, w, h, 6, 0);
  EXPECT_NEAR(C_PSNR(a.data(), b.data(), h, w), ExpectedPsnr(a, b), 1e-4);
  EXPECT_EQ(C_PSNR(a.data(), a.data(), h, w), 100.0f);
  // C_PSNRYUV takes width before height, whereas the other measures here take height first.
  // Passing the luma plane as chroma stays in bounds because format 0 needs only 32x32 chroma
  // samples.
  EXPECT_EQ(C_PSNRYUV(a.data(), a.data(), a.data(), a.data(), a.data(), a.data(), w, h, 0), 100.0f);
  EXPECT_EQ(BlockPSNR(0, a.data(), a.data(), h, w), 100.0f);
  EXPECT_EQ(BlockPSNR_3(0, a.data(), a.data(), h, w), 100.0f);
  EXPECT_EQ(BlockPSNR_4(0, a.data(), a.data(), h, w), 100.0f);
  EXPECT_EQ(LocalPSNR(a.data(), a.data(), h, w), 100.0f);
  EXPECT_EQ(GetVQM(a.data(), a.data(), h, w), 100.0f);
  InitPSNR();
}

TEST(PerceptualTest, PsnrYuvWeighsPlanesBySampleCount) {
  std::mt19937 rng(10);
  const int w = 32, h = 16;
  for (int format : {0, 1, 2, 3}) {
    // Format 0 halves the chroma in both directions, 1 halves only its width, 2 quarters its width
    // and 3 keeps it at full size. For this 32x16 picture, format 2 gives chroma planes of 8x16.
    const int cw = format == 3 ? w : format == 2 ? w / 4 : w / 2;
    const int ch = format == 0 ? h / 2 : h;
    const auto ya = Picture(rng, w, h, 0, 1), yb = Picture(rng, w, h, 3, 1);
    const auto ua = Picture(rng, cw, ch, 0, 2), ub = Picture(rng, cw, ch, 9, 2);
    const auto va = Picture(rng, cw, ch, 0, 3), vb = Picture(rng, cw, ch, 1, 3);
    double sum = 0;
    for (size_t i = 0; i < ya.size(); ++i) sum += (ya[i] - yb[i]) * (ya[i] - yb[i]);
    for (size_t i = 0; i < ua.size(); ++i) sum += (ua[i] - ub[i]) * (ua[i] - ub[i]);
    for (size_t i = 0; i < va.size(); ++i) sum += (va[i] - vb[i]) * (va[i] - vb[i]);
    // The squared errors of all three planes are pooled before the logarithm, rather than
    // averaging three PSNR values. Format 0 divides by 512 + 2 * 128 = 768 samples. The noise
    // levels 3, 9 and 1 differ, so a wrong plane weight would shift the result.
    const double expected = 10 * std::log10(65025.0 / (sum / (w * h + 2.0 * cw * ch)));
    EXPECT_NEAR(
        C_PSNRYUV(ya.data(), yb.data(), ua.data(), ub.data(), va.data(), vb.data(), w, h, format),
        expected, 1e-4)
        << format;
  }
}

// A temporary folder of the test's own, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "klv_psnr_XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs the string's own writable buffer.
    // On failure path_ stays empty, which the caller must check before using the folder.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor. Pass
    // this class by reference, since a destroyed copy would delete the folder while the original
    // still uses it.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Runs ffmpeg's psnr filter on two raw yuv420p pictures; returns the
// "average:" value of its summary line, or NaN.
double FfmpegAveragePsnr(const TempFolder& folder, int width, int height) {
  const std::string a = (folder.path() / "a.yuv").string();
  const std::string b = (folder.path() / "b.yuv").string();
  const std::string log = (folder.path() / "log.txt").string();
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // Raw files carry no header, so the pixel format and size must come before each input. ffmpeg
  // writes its summary to stderr, hence the redirection of both streams into the log.
  const std::string command = "ffmpeg -hide_banner -nostdin -f rawvideo -pix_fmt yuv420p -s " +
                              size + " -i '" + a + "' -f rawvideo -pix_fmt yuv420p -s " + size +
                              " -i '" + b + "' -lavfi psnr -f null - > '" + log + "' 2>&1";
  if (std::system(command.c_str()) != 0) return std::nan("");
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("average:");
    if (line.find("PSNR y:") == std::string::npos || at == std::string::npos) continue;
    const std::string value = line.substr(at + 8);
    // Identical pictures are reported as infinity, mapped here to the 100 that C_PSNRYUV returns
    // for them. Otherwise strtod stops at the first character after the number, so the rest of the
    // line does no harm.
    if (value.rfind("inf", 0) == 0) return 100.0;
    return std::strtod(value.c_str(), nullptr);
  }
  return std::nan("");
}

TEST(PerceptualTest, PsnrYuvAgreesWithFfmpeg) {
  KLV_REQUIRE_TOOL("ffmpeg");
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  std::mt19937 rng(420);
  struct Case {
    int width, height, noiseY, noiseC;
  } cases[] = {{64, 48, 4, 12}, {48, 32, 20, 2}};
  // The first case puts most of the noise in the chroma, the second in the luma, so agreement
  // depends on how the planes are weighted.
  for (const Case& c : cases) {
    const int cw = c.width / 2, ch = c.height / 2;
    const auto ya = Picture(rng, c.width, c.height, 0, 5),
               yb = Picture(rng, c.width, c.height, c.noiseY, 5);
    const auto ua = Picture(rng, cw, ch, 0, 7), ub = Picture(rng, cw, ch, c.noiseC, 7);
    const auto va = Picture(rng, cw, ch, 0, 11), vb = Picture(rng, cw, ch, c.noiseC, 11);
    std::vector<uint8_t> fileA(ya), fileB(yb);
    // yuv420p stores the whole Y plane, then U, then V, so the chroma planes must be appended in
    // this order.
    fileA.insert(fileA.end(), ua.begin(), ua.end());
    fileA.insert(fileA.end(), va.begin(), va.end());
    fileB.insert(fileB.end(), ub.begin(), ub.end());
    fileB.insert(fileB.end(), vb.begin(), vb.end());
    WriteFile(folder.path() / "a.yuv", fileA);
    WriteFile(folder.path() / "b.yuv", fileB);
    const double reference = FfmpegAveragePsnr(folder, c.width, c.height);
    ASSERT_FALSE(std::isnan(reference)) << "ffmpeg gave no psnr summary";
    const float ours = C_PSNRYUV(ya.data(), yb.data(), ua.data(), ub.data(), va.data(), vb.data(),
                                 c.width, c.height, 0);
    EXPECT_NEAR(ours, reference, 0.01) << c.width << "x" << c.height;
  }
}

TEST(PerceptualTest, BlockMeasures) {
  const int w = 64, h = 64;
  std::vector<uint8_t> a(w * h, 100), b(w * h, 100);
  // B steps by 10 across the vertical edge at column 8 of row 3; A differs
  // there by 4. One position counts: m = 16 / 2.
  for (int x = 8; x < w; ++x) b[3 * w + x] = 110;
  for (int x = 8; x < w; ++x) a[3 * w + x] = 106;
  // A's row 3 from column 8 differs from B by -4 everywhere, but only the
  // edge positions where B steps count: column 8 of row 3 (vertical edge),
  // and no horizontal edge at rows 8.. (B is flat there).
  EXPECT_NEAR(BlockPSNR(0, a.data(), b.data(), h, w), 10 * std::log10(65025.0 / 8.0), 1e-4);

  // 2x2 sums: A exceeds B by at most 4 * 6 = 24 in the group at (0, 0).
  std::vector<uint8_t> c(w * h, 100);
  c[0] = c[1] = c[w] = c[w + 1] = 106;
  // With no excess the formula gives 51100 / 511 = 100, and an excess of 24 lowers it to about
  // 95.3. Row 3 of a still holds 106 from column 8 on, but c is lower there, so it adds no excess.
  EXPECT_NEAR(BlockPSNR_4(0, c.data(), a.data(), h, w), (51100 - 100 * 24) / 511.0, 1e-4);
  // Only excess of A over B counts.
  const std::vector<uint8_t> level(w * h, 100);
  EXPECT_EQ(BlockPSNR_4(0, level.data(), c.data(), h, w), 100.0f);

  // LocalPSNR: the worst of the four tiles of a 128x128 picture.
  std::vector<uint8_t> big(128 * 128, 50), other(128 * 128, 50);
  for (int y = 64; y < 128; ++y)
    for (int x = 64; x < 128; ++x) other[y * 128 + x] = 52;  // tile error 4
  other[0] = 51;                                             // tile error 1/4096
  // Two tiles differ, by mean errors of 4 and 1/4096. Averaging over the picture would give an
  // error near 1, so only picking the worst tile yields the expected value.
  EXPECT_NEAR(LocalPSNR(big.data(), other.data(), 128, 128), 10 * std::log10(65025.0 / 4.0), 1e-4);
  EXPECT_EQ(LocalPSNR(big.data(), other.data(), 63, 128), 100.0f) << "no tile fits";

  // BlockPSNR_3 on flat blocks: every activity is 1, so w = d = the block's
  // energy; the worst block has 64 differences of 2.
  std::vector<uint8_t> d(a.size(), 100);
  for (int y = 8; y < 16; ++y)
    for (int x = 16; x < 24; ++x) d[y * w + x] = 102;
  std::vector<uint8_t> flat(a.size(), 100);
  // The block's squared error is used as a sum, 64 * 4 = 256, and is not divided by its 64
  // samples.
  EXPECT_NEAR(BlockPSNR_3(0, flat.data(), d.data(), h, w), 10 * std::log10(65025.0 / 256.0), 1e-4);

  // The visual metric falls as the error grows.
  std::vector<uint8_t> noisy1(a.size()), noisy2(a.size());
  std::mt19937 rng(3);
  // Both pictures use the same n, scaled by 1 or 4, so they share one noise pattern and differ
  // only in its strength. Values stay within 92 to 108 and cannot wrap.
  for (size_t i = 0; i < a.size(); ++i) {
    const int n = static_cast<int>(rng() % 5) - 2;
    noisy1[i] = static_cast<uint8_t>(100 + n);
    noisy2[i] = static_cast<uint8_t>(100 + 4 * n);
  }
  const float small = GetVQM(flat.data(), noisy1.data(), h, w);
  const float large = GetVQM(flat.data(), noisy2.data(), h, w);
  EXPECT_GT(small, large);
  EXPECT_LT(small, 100.0f);
}

// BlockPSNR_3 on textured pictures (a width that leaves a partial block
// column) against the formula computed here in 64-bit integers and double.
TEST(PerceptualTest, BlockPsnr3WeighsEveryBlockByItsActivity) {
  const int w = 44, h = 24;
  std::vector<uint8_t> a(w * h), b(w * h);
  std::mt19937 rng(11);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Activity that grows to the right, errors that grow downwards.
      a[y * w + x] = static_cast<uint8_t>(60 + static_cast<int>(rng() % (4 + 8 * (x / 8))));
      // The error range widens with each block row: always 0 in the first, -1 to 1 in the second
      // and -2 to 2 in the third.
      const int e = static_cast<int>(rng() % (1 + 2 * (y / 8))) - y / 8;
      b[y * w + x] = static_cast<uint8_t>(a[y * w + x] + e);
    }
  }
  // Integer division drops the last 4 columns: 44 / 8 gives 5 whole blocks across, and 24 / 8
  // gives 3 down, so 15 blocks count.
  const int blocksX = w / 8, blocksY = h / 8;
  std::vector<double> v, d;
  double mean = 0;
  for (int by = 0; by < blocksY; ++by) {
    for (int bx = 0; bx < blocksX; ++bx) {
      int64_t sum = 0, squares = 0, error = 0;
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
          const int p = (8 * by + r) * w + 8 * bx + c;
          sum += a[p];
          squares += a[p] * a[p];
          error += (b[p] - a[p]) * (b[p] - a[p]);
        }
      }
      v.push_back(static_cast<double>((64 * squares - sum * sum + 2048) / 4096 + 1));
      d.push_back(static_cast<double>(error));
      mean += v.back();
    }
  }
  mean /= static_cast<double>(v.size());
  double worst = 0;
  for (size_t k = 0; k < v.size(); ++k) {
    // The weight is 1 when a block's activity equals the mean, nears 2 for flat blocks and nears
    // 1/2 for busy ones. With a mean of 10, activity 1 gives 21 / 12 = 1.75 and activity 100 gives
    // 120 / 210 = 0.57. The activity comes from the first picture only.
    worst = std::max(worst, (v[k] + 2 * mean) * d[k] / (2 * v[k] + mean));
  }
  ASSERT_GT(worst, 0);
  EXPECT_NEAR(BlockPSNR_3(0, a.data(), b.data(), h, w), 10 * std::log10(65025.0 / worst), 1e-4);
  // Only squared differences count: swapping the error's sign changes nothing.
  std::vector<uint8_t> mirrored(w * h);
  for (size_t i = 0; i < a.size(); ++i) {
    mirrored[i] = static_cast<uint8_t>(std::clamp(2 * a[i] - b[i], 0, 255));
  }
  // Had the clamp changed a sample, its error would no longer mirror the original one and the
  // exact comparison below would mean nothing.
  bool clipped = false;
  for (size_t i = 0; i < a.size(); ++i) clipped |= 2 * a[i] - b[i] < 0 || 2 * a[i] - b[i] > 255;
  ASSERT_FALSE(clipped);
  EXPECT_EQ(BlockPSNR_3(0, a.data(), mirrored.data(), h, w), BlockPSNR_3(0, a.data(), b.data(), h, w));
}

TEST(PerceptualTest, FilterExpAndErrorHvs) {
  alignas(16) int16_t levels[64] = {};
  levels[3] = 7;
  levels[8] = 5;
  // This level is a sign bit plus the magnitude 9, not two's complement. The filter must cut the
  // magnitude to 1 and keep the top bit.
  levels[20] = static_cast<int16_t>(0x8009);
  FilterExp_dct(levels);
  EXPECT_EQ(levels[3], 7);
  EXPECT_EQ(levels[8], 1);
  EXPECT_EQ(static_cast<uint16_t>(levels[20]), 0x8001);
  EXPECT_EQ(levels[21], 0);

  alignas(16) int16_t coefficients[64] = {};
  alignas(16) int16_t reference[64];
  // A lone DC of 1024 transforms to a flat block of 1024 / 8 = 128, which equals the reference.
  // Lowering one reference sample to 120 then costs the absolute difference 8, not its square 64.
  coefficients[0] = 1024;
  std::fill(reference, reference + 64, int16_t{128});
  EXPECT_EQ(ErrorHVS_dct(coefficients, reference), 0);
  reference[5] = 120;
  EXPECT_EQ(ErrorHVS_dct(coefficients, reference), 8);
}

// The step-error table is filled once, whichever thread asks first, and
// every caller returns with it complete.
TEST(PerceptualTest, StepErrorTableIsBuiltOnceWithoutARace) {
  std::vector<std::thread> threads;
  std::vector<int> seen(4, -1);
  for (int t = 0; t < 4; ++t) {
    // Each thread writes only its own element of seen, so no lock is needed, and t is captured by
    // value because the loop changes it. The joins must finish before seen is read.
    threads.emplace_back([t, &seen] {
      AdaptiveMatix_Init();
      seen[t] = DCT_step_Error[63];
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(seen[t], DCT_step_Error[63]);
  // Each entry is rebuilt from its definition: a single coefficient of 100 is transformed back,
  // the absolute pixels are summed and divided by the square root of that position's weight, and
  // the cast cuts off the fraction.
  for (int i = 0; i < 64; ++i) {
    alignas(16) int16_t block[64] = {};
    alignas(16) int16_t pixels[64];
    block[i] = 100;
    C_IEEE_IDCT(block, pixels);
    int sum = 0;
    for (int16_t v : pixels) sum += std::abs(v);
    EXPECT_EQ(DCT_step_Error[i], static_cast<int>(sum / std::sqrt(PerceptualWeight[i]))) << i;
  }
  EXPECT_GT(DCT_step_Error[0], 0);
  EXPECT_EQ(AdaptiveMatix_Create(), 0);
}

TEST(PerceptualTest, QualityMatrixIsTheMpeg2DefaultIntraMatrix) {
  // First row and last column of ISO/IEC 13818-2's default intra matrix.
  const int firstRow[8] = {8, 16, 19, 22, 26, 27, 29, 34};
  // The matrix is indexed row by row. Both lists share the corner entry 7, so these checks pin 15
  // of the 64 values.
  const int lastColumn[8] = {34, 37, 38, 40, 48, 58, 69, 83};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(VQM_mat[i], firstRow[i]);
    EXPECT_EQ(VQM_mat[8 * i + 7], lastColumn[i]);
  }
}

}  // namespace
