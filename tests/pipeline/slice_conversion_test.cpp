// Slice colour conversion: sliced against whole-picture conversion, the
// converter chosen per picture height, an outside oracle (ffmpeg), and
// reading bounded by the captured buffer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/converters.h"
#include "image/deinterlace.h"
#include "image/fisheye_map.h"
#include "image/opencl_transform.h"
#include "image/picture_oracle.h"
#include "log_capture.h"
#include "oracle_tools.h"
#include "pipeline_fixture.h"

namespace {

// A planar 4:2:0 picture of the capture size.
struct Picture420 {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> y, u, v;
  Picture420(int w, int h)
      : width(w), height(h), y(static_cast<size_t>(w) * h), u(static_cast<size_t>(w) * h / 4), v(u.size()) {}
};

class SliceConversionTest : public PipelineTest {
 protected:
  // Opens codec and ring with no consumer, so converted frames stay.
  void OpenHolding() {
    Open();
    AAC_delay.store(1000.0);
  }

  // Delivers one frame and returns the slot's picture (capture size,
  // assembled from the slices in sliced mode).
  static Picture420 ConvertOne(const unsigned char* data, size_t bytes) {
    std::vector<unsigned char> copy(data, data + bytes);
    return ConvertInPlace(copy.data(), bytes);
  }

  static Picture420 ConvertInPlace(unsigned char* data, size_t bytes) {
    const int before = VBUFFER_INDEX.load();
    EXPECT_EQ(DataVideoCallBack(0.04 * (before + 1), data, static_cast<int>(bytes)), 0);
    EXPECT_EQ(VBUFFER_INDEX.load(), before + 1);
    return SlotPicture(before);
  }

  static Picture420 SlotPicture(int index) {
    const int w = VideoResW;
    const int h = VideoResH;
    Picture420 picture(w, h);
    if (Enable2Slice == 0) {
      const unsigned char* slot = VBUFFER[index];
      const int W = pCI->width;
      const int ypix = CodecYPixels(pCI);
      const int cpix = CodecUPixels(pCI);
      for (int r = 0; r < h; ++r) memcpy(&picture.y[static_cast<size_t>(r) * w], slot + r * W, w);
      for (int r = 0; r < h / 2; ++r) {
        memcpy(&picture.u[static_cast<size_t>(r) * w / 2], slot + ypix + r * W / 2, w / 2);
        memcpy(&picture.v[static_cast<size_t>(r) * w / 2], slot + ypix + cpix + r * W / 2, w / 2);
      }
      return picture;
    }
    auto** table = reinterpret_cast<unsigned char**>(VBUFFER[index]);
    const int S0 = pSliceCI[0].load()->height;
    for (int j = 0; j < Enable2Slice; ++j) {
      _CodecInstanceStruct* instance = pSliceCI[j].load();
      const unsigned char* Y = table[j];
      EXPECT_NE(Y, nullptr) << j;
      if (Y == nullptr) continue;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(Y) % 16, 0u);
      const int W = instance->width;
      const unsigned char* U = Y + CodecYPixels(instance);
      const unsigned char* V = U + CodecUPixels(instance);
      const int f = j * S0;
      const int n = std::min(instance->height, h - f);
      for (int r = 0; r < n; ++r) memcpy(&picture.y[static_cast<size_t>(f + r) * w], Y + r * W, w);
      for (int r = 0; r < n / 2; ++r) {
        memcpy(&picture.u[static_cast<size_t>(f / 2 + r) * w / 2], U + r * W / 2, w / 2);
        memcpy(&picture.v[static_cast<size_t>(f / 2 + r) * w / 2], V + r * W / 2, w / 2);
      }
    }
    return picture;
  }

  // The whole picture through one converter call.
  static Picture420 Whole(UnpackFrameFn* convert, const std::vector<unsigned char>& source, int w, int h) {
    Picture420 picture(w, h);
    std::vector<unsigned char> copy = source;
    convert(copy.data(), picture.y.data(), picture.u.data(), picture.v.data(), w, h, w, h, 2 * w);
    return picture;
  }
};

void ExpectSamePicture(const Picture420& a, const Picture420& b, const char* what) {
  ASSERT_EQ(a.y.size(), b.y.size());
  // Band by band, so a failure names the rows.
  for (int r = 0; r < a.height; ++r) {
    ASSERT_EQ(0, memcmp(&a.y[static_cast<size_t>(r) * a.width], &b.y[static_cast<size_t>(r) * a.width], a.width))
        << what << ": luma row " << r;
  }
  for (int r = 0; r < a.height / 2; ++r) {
    const size_t at = static_cast<size_t>(r) * a.width / 2;
    ASSERT_EQ(0, memcmp(&a.u[at], &b.u[at], a.width / 2)) << what << ": U row " << r;
    ASSERT_EQ(0, memcmp(&a.v[at], &b.v[at], a.width / 2)) << what << ": V row " << r;
  }
}

TEST_F(SliceConversionTest, FourSlicesOf1080LinesEqualTheWholePictureQuasiConversion) {
  Configure(1920, 1080, 4);
  OpenHolding();
  const std::vector<unsigned char> source = PatternUYVY(1920, 1080, 3);
  const Picture420 sliced = ConvertOne(source.data(), source.size());
  ExpectSamePicture(sliced, Whole(UYVYToYUV420_Quasi, source, 1920, 1080), "4 slices vs quasi");
  // The plain converter takes the upper line's chroma: not what 1080
  // lines use.
  const Picture420 plain = Whole(UYVYToYUV420, source, 1920, 1080);
  EXPECT_NE(sliced.u, plain.u);
  EXPECT_EQ(sliced.y, plain.y);
}

TEST_F(SliceConversionTest, SliceCountsAgreeWithEachOther) {
  const std::vector<unsigned char> source = PatternUYVY(1920, 1080, 5);
  Configure(1920, 1080, 8);
  OpenHolding();
  const Picture420 eight = ConvertOne(source.data(), source.size());
  CloseVideoEncodingBuffers();
  Configure(1920, 1080, 2);
  OpenHolding();
  const Picture420 two = ConvertOne(source.data(), source.size());
  ExpectSamePicture(eight, two, "8 slices vs 2 slices");
}

TEST_F(SliceConversionTest, SevenHundredTwentyLinesUseThePlainConverter) {
  Configure(1280, 720, 2);
  OpenHolding();
  const std::vector<unsigned char> source = PatternUYVY(1280, 720, 9);
  const Picture420 sliced = ConvertOne(source.data(), source.size());
  ExpectSamePicture(sliced, Whole(UYVYToYUV420, source, 1280, 720), "720 lines vs plain");
}

TEST_F(SliceConversionTest, UnslicedPictureEqualsThePlainConverter) {
  Configure(720, 576, 0);
  OpenHolding();
  const std::vector<unsigned char> source = PatternUYVY(720, 576, 11);
  const Picture420 unsliced = ConvertOne(source.data(), source.size());
  ExpectSamePicture(unsliced, Whole(UYVYToYUV420, source, 720, 576), "unsliced vs plain");
}

struct FormatCase {
  int format;
  int width;
  int height;
  int slices;
};

double Psnr(const std::vector<unsigned char>& a, const unsigned char* b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// ffmpeg's own UYVY to 4:2:0 conversion of a smooth colour picture (its
// "gradients" source): the Quasi chroma layout halves the horizontal
// chroma detail, so sharp colour edges (testsrc2) stay near 36 dB, while
// camera-like pictures stay well above 40 dB.
TEST_F(SliceConversionTest, SlicedPicturesAgainstFfmpegAbove40dB) {
  KLV_REQUIRE_TOOL("ffmpeg");
  const FormatCase cases[] = {{1, 1920, 1080, 4}, {1, 1280, 720, 2}};
  for (const FormatCase& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::vector<uint8_t> uyvy = klv_test::CommandOutput(
        "ffmpeg -v error -f lavfi -i gradients=size=" + size + ":seed=29 -frames:v 1 -pix_fmt uyvy422 -f rawvideo -");
    ASSERT_EQ(uyvy.size(), static_cast<size_t>(c.width) * c.height * 2);
    klv_test::TempFolder folder;
    const std::string input = folder.File("frame.uyvy");
    ASSERT_TRUE(klv_test::WriteFile(input, uyvy));
    const std::vector<uint8_t> yuv = klv_test::CommandOutput("ffmpeg -v error -f rawvideo -pix_fmt uyvy422 -s " +
                                                             size + " -i '" + input +
                                                             "' -pix_fmt yuv420p -f rawvideo -");
    const size_t luma = static_cast<size_t>(c.width) * c.height;
    ASSERT_EQ(yuv.size(), luma * 3 / 2);
    Configure(c.width, c.height, c.slices);
    OpenHolding();
    const Picture420 sliced = ConvertOne(uyvy.data(), uyvy.size());
    EXPECT_GT(Psnr(sliced.y, yuv.data()), 40.0) << size;
    EXPECT_GT(Psnr(sliced.u, yuv.data() + luma), 40.0) << size;
    EXPECT_GT(Psnr(sliced.v, yuv.data() + luma + luma / 4), 40.0) << size;
    CloseVideoEncodingBuffers();
    CloseCodec();
  }
}

// Each capture format from a buffer of exactly its size: AddressSanitizer
// reports any byte read past it.

TEST_F(SliceConversionTest, ExactSizeSourceBuffersAreNeverReadPast) {
  const FormatCase cases[] = {
      {1, 1920, 1080, 4}, {4, 1920, 1080, 4}, {5, 1920, 1080, 4}, {5, 1280, 720, 2},
      {1, 720, 576, 0},   {4, 720, 576, 0},   {5, 1280, 720, 0},  {5, 720, 486, 0},
  };
  for (const FormatCase& c : cases) {
    Configure(c.width, c.height, c.slices);
    VideoMediaFormat = c.format;
    OpenHolding();
    const size_t bytes = static_cast<size_t>(CaptureLinePitch(c.format, c.width)) * c.height;
    klv_test::ExactBuffer source(bytes, 0x5A);
    const Picture420 picture = ConvertInPlace(source.data(), bytes);
    EXPECT_EQ(picture.width, c.width);
    CloseVideoEncodingBuffers();
    CloseCodec();
  }
}

TEST_F(SliceConversionTest, ScaledSlicesReadOnlyTheCapturedBuffer) {
  // A 1920-wide capture encoded 1280 wide: each slice scales its share.
  for (int format : {1, 4}) {
    Configure(1920, 1080, 4);
    VideoMediaFormat = format;
    EncodedWidthHook = [] { return 1280; };
    OpenHolding();
    EXPECT_EQ(pSliceCI[0].load()->width, 1280);
    const size_t bytes = 1920u * 2 * 1080;
    klv_test::ExactBuffer source(bytes, 0x80);
    EXPECT_EQ(DataVideoCallBack(0.04, source.data(), static_cast<int>(bytes)), 0);
    EXPECT_EQ(VBUFFER_INDEX.load(), 1);
    CloseVideoEncodingBuffers();
    CloseCodec();
  }
}

// The card's picture starts some lines into its buffer (swapped fields,
// three lines of the standard); lines beyond the buffer come out black
// instead of being read from past it.
TEST_F(SliceConversionTest, LinesBeyondTheCapturedBufferComeOutBlack) {
  Configure(720, 576, 0);
  useAVF = 2;
  isBlackMagicCapture = 1;
  EncoderSwapFields = 1;
  video_standard = 0;  // three more lines
  OpenHolding();
  std::vector<unsigned char> pattern = PatternUYVY(720, 576, 1);
  klv_test::ExactBuffer source(pattern.size());
  memcpy(source.data(), pattern.data(), pattern.size());
  const Picture420 picture = ConvertInPlace(source.data(), source.size());
  // Line r of the picture is line r + 4 of the buffer.
  for (int r = 0; r < 572; ++r) {
    for (int c = 0; c < 720; c += 97) {
      ASSERT_EQ(picture.y[static_cast<size_t>(r) * 720 + c], pattern[static_cast<size_t>(r + 4) * 1440 + 2 * c + 1])
          << r << "," << c;
    }
  }
  for (int r = 572; r < 576; ++r) {
    for (int c = 0; c < 720; ++c) ASSERT_EQ(picture.y[static_cast<size_t>(r) * 720 + c], 16) << r << "," << c;
  }
  for (int c = 0; c < 360; ++c) EXPECT_EQ(picture.u[287 * 360 + c], 128);

  // A buffer of half a picture: the lower half is black, in sliced mode
  // too.
  CloseVideoEncodingBuffers();
  CloseCodec();
  Configure(1920, 1080, 4);
  OpenHolding();
  const std::vector<unsigned char> full = PatternUYVY(1920, 1080, 2);
  klv_test::ExactBuffer half(full.size() / 2);
  memcpy(half.data(), full.data(), half.size());
  const Picture420 halfPicture = ConvertInPlace(half.data(), half.size());
  EXPECT_EQ(halfPicture.y[0], full[1]);
  EXPECT_EQ(halfPicture.y[static_cast<size_t>(539) * 1920], full[static_cast<size_t>(539) * 3840 + 1]);
  for (int r = 540; r < 1080; r += 7) EXPECT_EQ(halfPicture.y[static_cast<size_t>(r) * 1920 + 5], 16) << r;
}

// A device frame a few lines taller than the slices together (1280x722..728
// at 720 lines, 1920x1090..1096 at 1080): the last slice takes no more lines
// than its planes hold (AddressSanitizer checks), and the lines that fit are
// converted as in any frame of that height.
TEST_F(SliceConversionTest, AFrameTallerThanItsSlicesStaysWithinThem) {
  struct Case {
    int width, height, slices, taller;
  };
  const Case cases[] = {{1280, 720, 2, 722}, {1280, 720, 2, 728}, {1920, 1080, 4, 1090}, {1920, 1080, 4, 1096}};
  for (const Case& c : cases) {
    Configure(c.width, c.height, c.slices);
    OpenHolding();
    mac_hw_H = c.taller;
    const std::vector<unsigned char> source = PatternUYVY(c.width, c.taller, 7);
    klv_test::ExactBuffer exact(source.size());
    memcpy(exact.data(), source.data(), source.size());
    const Picture420 sliced = ConvertInPlace(exact.data(), exact.size());
    const Picture420 whole = Whole(UYVYToYUV420_Quasi, source, c.width, c.taller);
    Picture420 expected(c.width, c.height);
    memcpy(expected.y.data(), whole.y.data(), expected.y.size());
    memcpy(expected.u.data(), whole.u.data(), expected.u.size());
    memcpy(expected.v.data(), whole.v.data(), expected.v.size());
    ExpectSamePicture(sliced, expected, ("taller frame of " + std::to_string(c.taller) + " lines").c_str());
    CloseVideoEncodingBuffers();
    CloseCodec();
  }
}

TEST_F(SliceConversionTest, TenBitLinesEndInWholeGroupsWithinTheBuffer) {
  // 1280 pixels: 214 groups of six read 3424 bytes of a 3416-byte line.
  EXPECT_EQ(CaptureLinePitch(5, 1280), 3416);
  EXPECT_EQ(CaptureLineReadBytes(5, 1280), 3424);
  EXPECT_EQ(CaptureLinePitch(5, 1920), 5120);
  EXPECT_EQ(CaptureLineReadBytes(5, 1920), 5120);
  EXPECT_EQ(CaptureLinePitch(1, 720), 1440);
  EXPECT_EQ(CaptureLinePitch(6, 720), 2160);
}

// The device method is the OpenCL transform (PoCL's CPU device here), whose
// result equals the processor map's byte for byte; without a usable device
// it falls back to that same map. The OpenCL runtime keeps threads for the
// process's life, and LeakSanitizer's check at exit does not survive them
// ending beside the conversion threads: the device runs in a child process
// that leaves without that check.
TEST_F(SliceConversionTest, DeviceFisheyeMapEqualsTheProcessorMap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Configure(1920, 1080, 4);
        video_fisheye = 1;
        isOpenCL = 1;
        use_gpu = 0;
        OpenHolding();
        // The program source is found from the test's working folder when
        // ctest runs it; elsewhere the fallback is what runs.
        bool deviceUsed = true;
        if (FILE* program = fopen("../Resources/YUV420_FY_2_EQUI.cl", "rb")) {
          fclose(program);
          deviceUsed = OclTransformActive();
        }
        const std::vector<unsigned char> source = PatternUYVY(1920, 1080, 4);
        const Picture420 mapped = ConvertOne(source.data(), source.size());
        // The device takes each line pair's chroma from the upper line, as
        // the portable converter does.
        const Picture420 plain = Whole(C_UYVYToYUV420, source, 1920, 1080);
        Picture420 expected(1920, 1080);
        Init_FY_2_EQUI(1920, 1080);
        C_YUV420_FY_2_EQUI_SLICED(plain.y.data(), plain.u.data(), plain.v.data(), expected.y.data(),
                                  expected.u.data(), expected.v.data(), 0, 1080, 0, 0, 0, 0);
        const bool same = mapped.y == expected.y && mapped.u == expected.u && mapped.v == expected.v;
        CloseVideoEncodingBuffers();
        ClearOpenCL();
        const bool released = OclLiveHandleCount() == 0;
        std::fprintf(stderr, "device used %d, same picture %d, handles released %d\n", deviceUsed, same, released);
        std::fflush(stderr);
        std::_Exit(deviceUsed && same && released ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The processor path maps each slice with the image library's sliced
// remap (checked against its own model in the image tests): the four
// slices together equal one remap of the whole converted capture.
TEST_F(SliceConversionTest, ProcessorFisheyeMapIsTheImageLibrarysRemap) {
  Configure(1920, 1080, 4);
  video_fisheye = 1;
  isOpenCL = 0;
  OpenHolding();
  const std::vector<unsigned char> source = PatternUYVY(1920, 1080, 4);
  const Picture420 mapped = ConvertOne(source.data(), source.size());
  const Picture420 plain = Whole(UYVYToYUV420, source, 1920, 1080);
  Picture420 expected(1920, 1080);
  Init_FY_2_EQUI(1920, 1080);
  C_YUV420_FY_2_EQUI_SLICED(plain.y.data(), plain.u.data(), plain.v.data(), expected.y.data(), expected.u.data(),
                            expected.v.data(), 0, 1080, 0, 0, 0, 0);
  EXPECT_NE(expected.y, plain.y) << "the map moves pixels";
  ExpectSamePicture(mapped, expected, "fisheye map");
  video_fisheye = 0;
}

// The processor map is made for a 1920x1080 capture: at another size (any
// non-zero switch value, the device not in use) the slices are left as they
// are, never written past (AddressSanitizer checks), and the refusal is
// logged once, not for every slice of every frame.
TEST_F(SliceConversionTest, ProcessorFisheyeMapLeavesOtherSizesAlone) {
  for (const int fisheye : {1, 2}) {
    Configure(1280, 720, 2);
    video_fisheye = fisheye;
    OpenHolding();
    const std::vector<unsigned char> source = PatternUYVY(1280, 720, 5);
    LogCapture log;
    Picture420 picture = ConvertOne(source.data(), source.size());
    picture = ConvertOne(source.data(), source.size());
    const std::string text = log.Stop();
    const std::string refusal = "360 map: a 1280x720 capture encoded 1280 wide is not a 1920x1080 fisheye frame";
    const size_t first = text.find(refusal);
    EXPECT_NE(first, std::string::npos) << fisheye << "\n" << text;
    EXPECT_EQ(text.find(refusal, first + 1), std::string::npos) << fisheye << ": logged more than once";
    for (int r = 0; r < 720; r += 31) EXPECT_EQ(picture.y[static_cast<size_t>(r) * 1280 + 640], 0) << fisheye;
    EXPECT_EQ(picture.u[0], 128) << fisheye;
    CloseVideoEncodingBuffers();
    CloseCodec();
  }
  video_fisheye = 0;
}

// A device frame of the codec plane's width but another height (device
// captures report the size of each frame): the frame is the source, the
// plane the destination. A top-down picture starts at the plane's first
// row, a bottom-up one ends at its last; the rows a shorter frame does not
// reach come out black (the converters clear the plane for a size that
// differs) rather than keep the older picture of the slot, and a taller
// frame is cut to the plane (AddressSanitizer checks).
TEST_F(SliceConversionTest, AnEqualWidthFrameOfAnotherHeightFillsThePlaneRowsInOrder) {
  struct Case {
    int format;
    int height;
  };
  const Case cases[] = {{1, 640}, {1, 800}, {4, 640}, {4, 800}, {5, 640}, {5, 800}, {6, 640}, {6, 800}};
  constexpr int kW = 1280, kH = 720;
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format) + ", " + std::to_string(c.height) + " lines");
    Configure(kW, kH, 0);
    VideoMediaFormat = c.format;
    OpenHolding();
    mac_hw_H = c.height;
    const int pitch = CaptureLinePitch(c.format, kW);
    // A pattern of pitch bytes a line (UYVY pattern of pitch / 2 pixels).
    const std::vector<unsigned char> pattern = PatternUYVY(pitch / 2, c.height, 3);
    klv_test::ExactBuffer source(pattern.size());
    memcpy(source.data(), pattern.data(), pattern.size());
    // The plain reference: the frame converted as a picture of its own size
    // by the portable converter (the one that takes frames of another size).
    UnpackFrameFn* convert = c.format == 1   ? C_UYVYToYUV420
                             : c.format == 4 ? C_YUY2ToYUV420
                             : c.format == 5 ? C_CrYCbYToYUV420
                                             : C_BMP24ToYUV420;
    Picture420 plain(kW, c.height);
    // A 10-bit line is read in whole groups, past a 1280-pixel line's end.
    std::vector<unsigned char> copy = pattern;
    copy.resize(pattern.size() + 16);
    convert(copy.data(), plain.y.data(), plain.u.data(), plain.v.data(), kW, c.height, kW, c.height, pitch);
    // The slot the frame goes into still holds an older picture.
    const int index = VBUFFER_INDEX.load();
    memset(VBUFFER[index], 0xEE, static_cast<size_t>(CodecYPixels(pCI)) + 2 * CodecUPixels(pCI));
    const Picture420 picture = ConvertInPlace(source.data(), source.size());
    const int rows = std::min(kH, c.height);
    // Plane row of the frame's row k (counted from its first row for a
    // top-down frame, from its last for a bottom-up one).
    const bool bottomUp = c.format == 6;
    auto planeRow = [&](int k) { return bottomUp ? kH - 1 - k : k; };
    auto frameRow = [&](int k) { return bottomUp ? c.height - 1 - k : k; };
    for (int k = 0; k < rows; ++k) {
      ASSERT_EQ(0, memcmp(&picture.y[static_cast<size_t>(planeRow(k)) * kW],
                          &plain.y[static_cast<size_t>(frameRow(k)) * kW], kW))
          << "luma of frame row " << frameRow(k);
    }
    for (int k = 0; k < rows / 2; ++k) {
      const int planeChroma = bottomUp ? kH / 2 - 1 - k : k;
      const int frameChroma = bottomUp ? c.height / 2 - 1 - k : k;
      ASSERT_EQ(0, memcmp(&picture.u[static_cast<size_t>(planeChroma) * kW / 2],
                          &plain.u[static_cast<size_t>(frameChroma) * kW / 2], kW / 2))
          << "U of frame row pair " << frameChroma;
    }
    for (int k = rows; k < kH; ++k) {
      for (int x = 0; x < kW; x += 53) ASSERT_EQ(picture.y[static_cast<size_t>(planeRow(k)) * kW + x], 0) << k;
    }
    for (int k = rows / 2; k < kH / 2; ++k) {
      const int planeChroma = bottomUp ? kH / 2 - 1 - k : k;
      ASSERT_EQ(picture.v[static_cast<size_t>(planeChroma) * kW / 2 + 7], 128) << k;
    }
    CloseVideoEncodingBuffers();
    CloseCodec();
  }
}

// The same for 4:2:2 planes: the frame's rows that the plane holds are the
// frame's own picture (the same bytes from every 4:2:2 converter at one
// size), the plane rows a shorter frame does not reach are black, and a
// taller frame is cut to the plane (AddressSanitizer checks).
TEST_F(SliceConversionTest, AnEqualWidthFrameOfAnotherHeightFillsThe422PlaneRowsInOrder) {
  struct Case {
    int format;
    int height;
  };
  const Case cases[] = {{1, 640}, {1, 800}, {4, 640}, {4, 800}, {5, 640}, {5, 800}};
  constexpr int kW = 1280, kH = 720;
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format) + ", " + std::to_string(c.height) + " lines");
    Configure(kW, kH, 0);
    ColorSpace = 1;
    VideoMediaFormat = c.format;
    OpenHolding();
    ASSERT_EQ(CodecColourFormat(), 1);
    mac_hw_H = c.height;
    const int pitch = CaptureLinePitch(c.format, kW);
    const std::vector<unsigned char> pattern = PatternUYVY(pitch / 2, c.height, 7);
    klv_test::ExactBuffer source(pattern.size());
    memcpy(source.data(), pattern.data(), pattern.size());
    UnpackFrameFn* convert = c.format == 1 ? C_UYVYToYUV422 : c.format == 4 ? C_YUY2ToYUV422 : C_CrYCbYToYUV422;
    const size_t luma = static_cast<size_t>(kW) * c.height, chroma = luma / 2;
    std::vector<unsigned char> copy = pattern, y(luma), u(chroma), v(chroma);
    copy.resize(pattern.size() + 16);  // whole 10-bit groups, as above
    convert(copy.data(), y.data(), u.data(), v.data(), kW, c.height, kW, c.height, pitch);
    const int index = VBUFFER_INDEX.load();
    const int ypix = CodecYPixels(pCI), cpix = CodecUPixels(pCI);
    ASSERT_EQ(ypix, kW * kH);
    ASSERT_EQ(cpix, kW / 2 * kH);
    memset(VBUFFER[index], 0xEE, static_cast<size_t>(ypix) + 2 * cpix);
    EXPECT_EQ(DataVideoCallBack(0.04, source.data(), static_cast<int>(source.size())), 0);
    const unsigned char* Y = VBUFFER[index];
    const unsigned char* U = Y + ypix;
    const unsigned char* V = U + cpix;
    const int rows = std::min(kH, c.height);
    const size_t lumaRows = static_cast<size_t>(kW) * rows, chromaRows = lumaRows / 2;
    EXPECT_EQ(0, memcmp(Y, y.data(), lumaRows)) << "luma";
    EXPECT_EQ(0, memcmp(U, u.data(), chromaRows)) << "U";
    EXPECT_EQ(0, memcmp(V, v.data(), chromaRows)) << "V";
    for (size_t i = lumaRows; i < static_cast<size_t>(ypix); ++i) ASSERT_EQ(Y[i], 0) << "luma byte " << i;
    for (size_t i = chromaRows; i < static_cast<size_t>(cpix); ++i) {
      ASSERT_EQ(U[i], 128) << "U byte " << i;
      ASSERT_EQ(V[i], 128) << "V byte " << i;
    }
    CloseVideoEncodingBuffers();
    CloseCodec();
  }
}

// The menus reload the live colour format from the settings at any time; a
// new value stored since the last set-up is taken at the next one. Until
// then frames are converted for the planes the codec was made with.
TEST_F(SliceConversionTest, AColourFormatChangedSinceTheSetUpWaitsForTheNext) {
  struct Case {
    int width, height, slices;
  };
  for (const Case& c : {Case{1280, 720, 0}, Case{1920, 1080, 4}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.slices) +
                 " slices");
    Configure(c.width, c.height, c.slices);
    OpenHolding();
    const std::vector<unsigned char> frame = PatternUYVY(c.width, c.height, 5);
    const Picture420 before = ConvertOne(frame.data(), frame.size());
    ColorSpace = 1;
    const Picture420 after = ConvertOne(frame.data(), frame.size());
    EXPECT_EQ(CodecColourFormat(), 0);
    EXPECT_TRUE(after.y == before.y);
    EXPECT_TRUE(after.u == before.u);
    EXPECT_TRUE(after.v == before.v);
    CloseVideoEncodingBuffers();
    CloseCodec();
  }
}

// Each plane goes through the min/max de-interlacer with threshold 10.
TEST_F(SliceConversionTest, DeinterlacerIsTheMinmaxKernelOnEachPlane) {
  Configure(720, 576, 0);
  codecEnableDeinterlace = 1;
  OpenHolding();
  const std::vector<unsigned char> source = PatternUYVY(720, 576, 6);
  const Picture420 first = ConvertOne(source.data(), source.size());
  const Picture420 second = ConvertOne(source.data(), source.size());
  Picture420 expected = Whole(UYVYToYUV420, source, 720, 576);
  const Picture420 plain = expected;
  struct {
    std::vector<unsigned char>* plane;
    int w, h;
  } planes[] = {{&expected.y, 720, 576}, {&expected.u, 360, 288}, {&expected.v, 360, 288}};
  for (auto& p : planes) {
    QvdilWorkData work{};
    ASSERT_EQ(C_dil_init_minmax(&work, p.w, p.h), 1);
    std::vector<unsigned char> in = *p.plane;
    work.currentPlane = in.data();
    C_dil_minmax(p.plane->data(), p.w, p.h, 10, &work);
    C_dil_deinit_minmax(&work);
  }
  EXPECT_NE(expected.y, plain.y) << "the pattern is combed: the de-interlacer changes it";
  ExpectSamePicture(first, expected, "de-interlaced");
  ExpectSamePicture(second, first, "second frame");
  codecEnableDeinterlace = 0;
}

TEST_F(SliceConversionTest, ASliceWithoutItsInstanceOrDestinationIsLeftAndLogged) {
  Configure(1280, 720, 2);
  OpenHolding();
  _CodecInstanceStruct* saved = pSliceCI[1].exchange(nullptr);
  unsigned char* savedDestination = CnvDstBuffer;
  LogCapture log;
  CnvDstBuffer = VBUFFER[0];
  SliceColorConvert(1);
  CnvDstBuffer = nullptr;
  pSliceCI[1].store(saved);
  SliceColorConvert(1);
  const std::string text = log.Stop();
  CnvDstBuffer = savedDestination;
  EXPECT_NE(text.find("SliceColorConvert: pSliceCI[id]=0, id=1"), std::string::npos) << text;
  EXPECT_NE(text.find("SliceColorConvert: CnvDstBuffer=0, id=1"), std::string::npos) << text;
}

}  // namespace

namespace {

using SliceConversion422Test = SliceConversionTest;

// 4:2:2 slices: each slice's planes hold its band of the whole-picture
// conversion, one chroma row per line.
TEST_F(SliceConversion422Test, FourSlicesOf422EqualTheWholePictureBandByBand) {
  Configure(1920, 1080, 4);
  ColorSpace = 1;
  OpenHolding();
  std::vector<unsigned char> source = PatternUYVY(1920, 1080, 8);
  std::vector<unsigned char> copy = source;
  ASSERT_EQ(DataVideoCallBack(0.04, copy.data(), static_cast<int>(copy.size())), 0);
  std::vector<unsigned char> y(1920u * 1080), u(960u * 1080), v(960u * 1080);
  UYVYToYUV422(source.data(), y.data(), u.data(), v.data(), 1920, 1080, 1920, 1080, 3840);
  auto** table = reinterpret_cast<unsigned char**>(VBUFFER[0]);
  for (int j = 0; j < 4; ++j) {
    _CodecInstanceStruct* instance = pSliceCI[j].load();
    const unsigned char* Y = table[j];
    const unsigned char* U = Y + CodecYPixels(instance);
    const unsigned char* V = U + CodecUPixels(instance);
    const int f = j * 272;
    const int n = std::min(272, 1080 - f);
    for (int r = 0; r < n; ++r) {
      ASSERT_EQ(0, memcmp(Y + r * 1920, &y[static_cast<size_t>(f + r) * 1920], 1920)) << j << " Y " << r;
      ASSERT_EQ(0, memcmp(U + r * 960, &u[static_cast<size_t>(f + r) * 960], 960)) << j << " U " << r;
      ASSERT_EQ(0, memcmp(V + r * 960, &v[static_cast<size_t>(f + r) * 960], 960)) << j << " V " << r;
    }
  }
}

// Planar captures are copied into the slot: format 2 from one buffer (a
// short buffer leaves the rest black), format 3 from three plane pointers.
TEST_F(SliceConversionTest, PlanarCapturesAreCopied) {
  Configure(720, 576, 0);
  VideoMediaFormat = 2;
  OpenHolding();
  const size_t luma = 720u * 576;
  std::vector<unsigned char> planar(luma * 3 / 2);
  for (size_t i = 0; i < planar.size(); ++i) planar[i] = static_cast<unsigned char>(i * 13 / 7);
  Picture420 copied = ConvertOne(planar.data(), planar.size());
  EXPECT_EQ(0, memcmp(copied.y.data(), planar.data(), luma));
  EXPECT_EQ(0, memcmp(copied.u.data(), planar.data() + luma, luma / 4));
  EXPECT_EQ(0, memcmp(copied.v.data(), planar.data() + luma * 5 / 4, luma / 4));
  klv_test::ExactBuffer shortBuffer(luma + 100);
  memcpy(shortBuffer.data(), planar.data(), shortBuffer.size());
  copied = ConvertInPlace(shortBuffer.data(), shortBuffer.size());
  EXPECT_EQ(0, memcmp(copied.y.data(), planar.data(), luma));
  EXPECT_EQ(0, memcmp(copied.u.data(), planar.data() + luma, 100));
  EXPECT_EQ(copied.u[100], 128);
  EXPECT_EQ(copied.v[0], 128);

  VideoMediaFormat = 3;
  unsigned char* pointers[3] = {planar.data(), planar.data() + luma, planar.data() + luma * 5 / 4};
  copied = ConvertInPlace(reinterpret_cast<unsigned char*>(pointers), sizeof pointers);
  EXPECT_EQ(0, memcmp(copied.v.data(), planar.data() + luma * 5 / 4, luma / 4));
}

TEST_F(SliceConversionTest, AnUnsupportedFormatLeavesTheSlotAndIsLogged) {
  Configure(720, 576, 0);
  VideoMediaFormat = 9;
  OpenHolding();
  std::vector<unsigned char> source = PatternUYVY(720, 576);
  LogCapture log;
  const Picture420 picture = ConvertOne(source.data(), source.size());
  const std::string text = log.Stop();
  EXPECT_NE(text.find("SliceColorConvert:981, ERROR, unsupported video format color=9, size=720x576"),
            std::string::npos)
      << text;
  EXPECT_EQ(picture.y[0], 0);  // still the black slot
  EXPECT_EQ(picture.u[0], 128);
}

}  // namespace

namespace {

// A remap that copies view lines as they are (0xEE beyond the view), so
// the test sees which view and which lines each slice asked for.
void CopyingRemap(const unsigned char* srcY, const unsigned char*, const unsigned char*, unsigned char* dstY,
                  unsigned char*, unsigned char*, int firstLine, int lines, int width, int height, int outWidth,
                  int views) {
  EXPECT_EQ(views, 2);
  EXPECT_EQ(outWidth, width);
  for (int r = 0; r < lines; ++r) {
    const int line = firstLine + r;
    if (line < height) {
      memcpy(dstY + static_cast<size_t>(r) * outWidth, srcY + static_cast<size_t>(line) * width, outWidth);
    } else {
      memset(dstY + static_cast<size_t>(r) * outWidth, 0xEE, outWidth);
    }
  }
}

TEST_F(SliceConversionTest, ThreeDFisheyeSlicesTakeEverySecondLineOfTheirView) {
  Configure(1920, 1080, 4);
  video_fisheye = 1;
  video_3D = 1;
  auto* savedRemap = FisheyeRemapSlice;
  FisheyeRemapSlice = CopyingRemap;
  OpenHolding();
  // Two views one after the other; luma tells view and line apart.
  const size_t viewBytes = 1920u * 1080 * 2;
  klv_test::ExactBuffer source(2 * viewBytes, 0x80);
  for (int view = 0; view < 2; ++view) {
    for (int line = 0; line < 1080; ++line) {
      unsigned char* row = source.data() + view * viewBytes + static_cast<size_t>(line) * 3840;
      for (int c = 1; c < 3840; c += 2) row[c] = static_cast<unsigned char>(view * 100 + line % 100);
    }
  }
  ASSERT_EQ(DataVideoCallBack(0.04, source.data(), static_cast<int>(source.size())), 0);
  FisheyeRemapSlice = savedRemap;
  auto** table = reinterpret_cast<unsigned char**>(VBUFFER[0]);
  const int S0 = 272;
  for (int j = 0; j < 4; ++j) {
    const int f = j * S0;
    const int n = std::min(S0, 1080 - f);
    const int view = j < 2 ? 0 : 1;
    const int viewLine = view == 0 ? 2 * f : 2 * (f - 2 * S0);
    for (int k = 0; k < n; k += 37) {
      const int line = viewLine + 2 * k;
      const int expected = line < 1080 ? view * 100 + line % 100 : 0xEE;
      ASSERT_EQ(table[j][static_cast<size_t>(k) * 1920 + 7], expected) << "slice " << j << " row " << k;
    }
  }
  video_3D = 0;
}

}  // namespace
