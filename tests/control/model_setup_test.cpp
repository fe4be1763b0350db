/*
 * Runs SetupModels and UpdateVideoRes on stored settings and checks the capability flags, slice
 * count, frame size and frame rate they leave in globals. UpdateVideoRes builds on what its
 * previous call left, such as the base width, so Derive calls it twice to reach a settled result.
 */
#include "control/model_setup.h"

#include <gtest/gtest.h>

#include <climits>

#include "../log_capture.h"
#include "control_fixture.h"

namespace {

using ModelSetupTest = ControlTest;

TEST_F(ModelSetupTest, SdSignalOnHdCapableHardware) {
  isHDTVCapable = 1;
  // Starts at 4 so that the 0 expected below has to come from SetupModels.
  Enable2Slice = 4;
  SetProfInt("SDSignal", 1);
  LogCapture log;
  SetupModels();
  EXPECT_EQ(EncoderModel, 9400);
  EXPECT_EQ(isHDTV.load(), 0);
  EXPECT_EQ(downconvert, 1);
  EXPECT_EQ(Enable2Slice, 0);
  EXPECT_EQ(Enable422Support, 1);
  EXPECT_EQ(EnableMultiChannelAudioSupport, 0);
  EXPECT_NE(log.Stop().find("DONCONVERT: ON SDONLY OFF dither: OFF"), std::string::npos);
}

TEST_F(ModelSetupTest, HdCapableDefaultsToHdWithFourSlices) {
  isHDTVCapable = 1;
  SetupModels();
  EXPECT_EQ(isHDTV.load(), 1);
  EXPECT_EQ(Enable2Slice, 4);
  // The default slice count is also written to the settings; a missing key would give -1 here.
  EXPECT_EQ(GetProfInt("Enable2Slice", -1), 4);
  SetProfInt("EnableMultiChannelAudioSupport", 1);
  SetupModels();
  EXPECT_EQ(EnableMultiChannelAudioSupport, 1);
}

struct Geometry {
  int width, height, slices;
  float fps;
};

// After a switch from HD to SD the first call still works with the HD width and only the second
// gives 720, so a single call could return 1920.
Geometry Derive() {
  UpdateVideoRes();
  UpdateVideoRes();
  return {VideoResW, VideoResH, Enable2Slice, VideoFPS};
}

TEST_F(ModelSetupTest, HdGeometry) {
  isHDTVCapable = 1;
  isHDTV = 1;
  SetProfInt("video_standard_hdtv", 0);
  SetProfInt("video_standard", 6);
  SetProfInt("resolution", 3);
  Geometry g = Derive();
  EXPECT_EQ(g.width, 1920);
  EXPECT_EQ(g.height, 1080);
  EXPECT_FLOAT_EQ(g.fps, 50.0f);
  EXPECT_EQ(g.slices, 4);

  // Resolution 6 halves the height from 1080 to 540, and the slices drop from 4 to 2. The 720p
  // step below inherits that 2.
  SetProfInt("resolution", 6);
  g = Derive();
  EXPECT_EQ(g.height, 540);
  EXPECT_EQ(g.slices, 2);

  // 720p at standard 2: 50 frames/s, the slice count stays.
  SetProfInt("video_standard_hdtv", 1);
  SetProfInt("video_standard", 2);
  SetProfInt("resolution", 3);
  g = Derive();
  EXPECT_EQ(g.width, 1280);
  EXPECT_EQ(g.height, 720);
  EXPECT_FLOAT_EQ(g.fps, 50.0f);
  EXPECT_EQ(g.slices, 2);
}

TEST_F(ModelSetupTest, SdGeometryAndFrameRateReduction) {
  isHDTVCapable = 0;
  isHDTV = 0;
  SetProfInt("video_standard", 2);
  SetProfInt("resolution", 4);
  Geometry g = Derive();
  EXPECT_EQ(g.height, 288);
  EXPECT_FLOAT_EQ(g.fps, 25.0f);
  // 34 takes the rate to three quarters, 25 * 3 / 4 = 18.75, while 1 halves it, 29.97 / 2 =
  // 14.985. BaseVideoFPS keeps the unreduced rate.
  SetProfInt("codecHalfFrameRate", 34);
  g = Derive();
  EXPECT_FLOAT_EQ(g.fps, 18.75f);
  EXPECT_FLOAT_EQ(BaseVideoFPS, 25.0f);
  SetProfInt("video_standard", 0);
  SetProfInt("resolution", 3);
  SetProfInt("codecHalfFrameRate", 1);
  g = Derive();
  EXPECT_EQ(g.width, 720);
  EXPECT_EQ(g.height, 480);
  EXPECT_NEAR(g.fps, 29.97f / 2, 1e-4);
}

TEST_F(ModelSetupTest, FirstSdCallAfterHdFollowsTheHdWidth) {
  isHDTVCapable = 1;
  isHDTV = 1;
  SetProfInt("resolution", 3);
  Derive();
  ASSERT_EQ(BaseWidth, 1920);
  isHDTV = 0;
  UpdateVideoRes();
  EXPECT_EQ(VideoResW, 1920);
  UpdateVideoRes();
  EXPECT_EQ(VideoResW, 720);
}

// The video geometry takes the colour format the codec is set up with: a
// stored format other than 4:2:0 (0) or 4:2:2 (1) is taken as 4:2:0.
TEST_F(ModelSetupTest, GeometryTakesOnlyTheColourFormatsTheCodecSizes) {
  Enable422Support = 1;
  struct Case {
    int stored, expected;
  } cases[] = {{INT_MIN, 0}, {-1, 0}, {0, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 0}, {INT_MAX, 0}};
  for (const Case& c : cases) {
    SetProfInt("ColorSpace", c.stored);
    // A value no row expects, so a call that left ColorSpace alone would fail instead of passing
    // on the previous row's result.
    ColorSpace = -7;
    UpdateVideoRes();
    EXPECT_EQ(ColorSpace, c.expected) << c.stored;
  }
}

TEST_F(ModelSetupTest, FisheyeForcesFullResolution) {
  video_fisheye = 1;
  isHDTVCapable = 1;
  isHDTV = 1;
  SetProfInt("resolution", 1);
  SetProfInt("downconvert", 1);
  SetProfInt("ColorSpace", 1);
  video_resolution = 1;
  UpdateVideoRes();
  // The forced values replace the stored settings as well as the globals, so the user's earlier
  // choice is gone afterwards.
  EXPECT_EQ(GetProfInt("resolution", -1), 3);
  EXPECT_EQ(GetProfInt("downconvert", -1), 0);
  EXPECT_EQ(GetProfInt("ColorSpace", -1), 0);
  EXPECT_EQ(video_resolution, 3);
  EXPECT_EQ(ColorSpace, 0);
}

}  // namespace
