// A known pipeline configuration for each test, and the opening and
// closing of the codec and the ring as the encoder restart does them.
#ifndef TESTS_PIPELINE_PIPELINE_FIXTURE_H
#define TESTS_PIPELINE_PIPELINE_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "codec/codec_instance.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/slice_conversion.h"
#include "pipeline/video_encode_thread.h"
#include "transport/net_layer.h"

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPipelineLocks();
    savedAlloc_ = PipelineAllocHook;
    Configure(720, 576, 0);
    // The capture counters are reset only by an opening that gets as far as
    // the ring; a test that opens nothing must not see the frames an
    // earlier test counted.
    CaptureVideoSamples.store(0.0);
    CaptureVideoTime.store(0.0);
  }

  void TearDown() override {
    CloseVideoEncodingBuffers();
    CloseCodec();
    PipelineAllocHook = savedAlloc_;
    ProcessHook = nullptr;
    FlushCaptionsHook = nullptr;
    FindVANCHook = nullptr;
    EncodeVANCHook = nullptr;
    SliceConvertRoutine = SliceColorConvert;
    AudioEncodeThreadRoutine = AudioEncodeThreadStandIn;
    ResetAudioCaptureStateHook = nullptr;
    PrepareCapturePreviewHook.Set(nullptr);
    CapturePreviewHook.Set(nullptr);
    EncodedWidthHook = nullptr;
  }

  // A capture of width x height in UYVY, AVFoundation, `slices` slices,
  // 25 frames/s, 0.1 s of latency (the smallest ring).
  static void Configure(int width, int height, int slices) {
    Enable2Slice = slices;
    VideoFPS = 25.0f;
    BaseVideoFPS = 25.0f;
    VideoResW = BaseWidth = mac_hw_W = width;
    VideoResH = mac_hw_H = height;
    ColorSpace = 0;
    codecBufferSizeSeconds = 0.1f;
    Capture10Bits = 0;
    VANC_lines = 0;
    video_3D = 0;
    video_fisheye = 0;
    // The processor's fisheye method; the OpenCL device is opened only by
    // the test that checks it (in a child process of its own).
    isOpenCL = 0;
    CaptureVANC = 0;
    useAVF = 1;
    codecHalfFrameRate = 0;
    VideoMediaFormat = 1;
    isBlackMagicCapture = 0;
    EncoderSwapFields = 0;
    codecEnableDeinterlace = 0;
    video_resolution = 3;
    ABN_STATUS.store(0);
    AAC_delay.store(0.0);
    codecBitrate = 4000;
    codecBitrate_Target.store(4000);
    NetworkBytesInBuffer.store(0);
    EnableEncoding.store(0);
  }

  // Codec, ring and encoding on, as the restart leaves them.
  static void Open() {
    ASSERT_EQ(InitCodec(), 1);
    InitVideoEncodingBuffers();
    ASSERT_NE(hVideoEncodeThread.load(), nullptr);
    SetEncoding(1);
  }

  static void SetEncoding(int on) {
    CriticalSectionLock lock(&vstack);
    EnableEncoding.store(on);
  }

 private:
  void* (*savedAlloc_)(size_t) = nullptr;
};

// A UYVY picture with a pattern that differs from line to line and pixel
// to pixel.
inline std::vector<unsigned char> PatternUYVY(int width, int height, int seed = 0) {
  std::vector<unsigned char> picture(static_cast<size_t>(2) * width * height);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < 2 * width; ++c) {
      picture[static_cast<size_t>(r) * 2 * width + c] =
          static_cast<unsigned char>((r * 7 + c * 3 + seed * 13 + (r * c) / 5) & 0xFF);
    }
  }
  return picture;
}

#endif  // TESTS_PIPELINE_PIPELINE_FIXTURE_H
