#include "app/windows/preview_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/menus/menu_bar.h"
#include "base/settings.h"
#include "codec/codec_instance.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "control/web_preview.h"
#include "image/converters.h"
#include "pipeline/ancillary_data.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/capture_ring.h"
#include "pipeline/capture_sample_sink.h"
#include "pipeline/codec_setup.h"
#include "pipeline/slice_conversion.h"
#include "app/shell_fixture.h"
#include "log_capture.h"

namespace {

struct Planes {
  Planes(int w, int h, bool is422) : width(w), height(h) {
    std::mt19937 random(static_cast<uint32_t>(w * 31 + h));
    y.resize(static_cast<size_t>(w) * h);
    u.resize(is422 ? y.size() / 2 : y.size() / 4);
    v.resize(u.size());
    for (auto* plane : {&y, &u, &v})
      for (auto& byte : *plane) byte = static_cast<uint8_t>(random());
  }
  // Hands the planes out as the preview's picture.
  void Show(PreviewPicture* p) {
    p->y = y.data();
    p->u = u.data();
    p->v = v.data();
    p->width = width;
    p->height = height;
  }
  int width, height;
  std::vector<uint8_t> y, u, v;
};

// The preview over a codec instance of its own: its source and output
// planes are the test's picture.
class PreviewTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ResetMenuBar();
    InitMacLibs();
    ResetPreview();
    view_.Init();
    SetPreviewView(&view_);
    savedInstance_ = pCI;
    Point(&instance_, &picture_);
    pCI = &instance_;
    EncoderVideoSamples = 0;
    isHDTV = 0;
    codecAudioOnly = 0;
    InRestart = 0;
    ABN_STATUS = 0;
    log_ = std::make_unique<LogCapture>();
  }
  void TearDown() override {
    log_.reset();
    pCI = savedInstance_;
    EncoderVideoSamples = 0;
    codecAudioOnly = 0;
    InRestart = 0;
    ABN_STATUS = 0;
    ResetPreview();
    ResetMenuBar();
    ShellTest::TearDown();
  }
  static void Point(_CodecInstanceStruct* instance, Planes* planes) {
    instance->srcY = instance->refY = planes->y.data();
    instance->srcU = instance->refU = planes->u.data();
    instance->srcV = instance->refV = planes->v.data();
    instance->width = planes->width;
    instance->height = planes->height;
    instance->colorFormat = 0;
  }
  static void NextFrame() { EncoderVideoSamples = EncoderVideoSamples.load() + 1; }
  bool Logged(const std::string& text) { return log_->Text().find(text) != std::string::npos; }

  PreviewView view_;
  Planes picture_{64, 32, false};
  _CodecInstanceStruct instance_{};
  _CodecInstanceStruct* savedInstance_ = nullptr;
  std::unique_ptr<LogCapture> log_;
};

TEST_F(PreviewTest, WithoutRealTimeEverySixteenthCallShowsAPicture) {
  MenuBar().preview_rt = 0;
  std::vector<int> shownAt;
  for (int call = 1; call <= 48; ++call) {
    NextFrame();
    const uint64_t before = view_.pictures;
    OSX_PREVIEW();
    if (view_.pictures != before) shownAt.push_back(call);
  }
  EXPECT_EQ(shownAt, (std::vector<int>{16, 32, 48}));
}

TEST_F(PreviewTest, RealTimeOnFourProcessorsShowsEveryNewFrameOnce) {
  PreviewPace().logicalCpus = 4;
  for (int call = 0; call < 3; ++call) {
    MenuBar().previewRebuilds.fetch_add(1);  // the unsliced picture spends real time; a rebuild allows it again
    NextFrame();
    OSX_PREVIEW();
    OSX_PREVIEW();  // the same frame again: nothing new
  }
  EXPECT_EQ(view_.pictures, 3u);
}

// Real time shows one unsliced picture per menu rebuild; the capture side
// keeps that count itself and leaves the menu's setting as loaded.
TEST_F(PreviewTest, RealTimeWaitsForTheNextRebuildWithoutTouchingTheMenu) {
  PreviewPace().logicalCpus = 4;
  struct Step {
    bool rebuild;
    uint64_t pictures;
  };
  const Step steps[] = {{false, 1}, {false, 1}, {false, 1}, {true, 2}, {false, 2}, {true, 3}};
  for (const Step& step : steps) {
    if (step.rebuild) MenuBar().previewRebuilds.fetch_add(1);
    NextFrame();
    OSX_PREVIEW();
    EXPECT_EQ(view_.pictures, step.pictures);
    EXPECT_EQ(MenuBar().preview_rt.load(), 1);
  }
}

// While the encoder restarts, with the preview disabled and during a
// negotiation, a banner takes the picture's place.
TEST_F(PreviewTest, BannersInPlaceOfThePicture) {
  MenuBar().preview_rt = 0;
  auto sixteen = [&] {
    for (int i = 0; i < 16; ++i) OSX_PREVIEW();
  };
  const uint8_t first = picture_.y[0];
  InRestart = 1;
  sixteen();
  EXPECT_EQ(w1, kBlueWidth);
  EXPECT_EQ(view_.pictures, 1u);
  EXPECT_TRUE(Logged("preview: Restarting encoder\n"));
  InRestart = 0;
  SetProfInt("preview_org", 2);
  sixteen();
  EXPECT_TRUE(Logged("preview: Preview Disabled\n"));
  ABN_STATUS = 1;
  sixteen();
  EXPECT_TRUE(Logged("preview: ABN in progress: Preview Disabled\n"));
  EXPECT_EQ(view_.pictures, 3u);  // three banners, no encoder picture
  EXPECT_EQ(w1, kBlueWidth);
  EXPECT_EQ(picture_.y[0], first);
}

TEST_F(PreviewTest, AudioOnlyModeShowsAUniformPictureWithItsText) {
  MenuBar().preview_rt = 0;
  codecAudioOnly = 1;
  for (int i = 0; i < 16; ++i) OSX_PREVIEW();
  ASSERT_EQ(view_.pictures, 1u);
  EXPECT_EQ(picture_.u[0], 255);
  EXPECT_EQ(picture_.v[5], 0);
  int lit = 0;
  for (uint8_t byte : picture_.y) lit += byte != 0;
  EXPECT_GT(lit, 0);
}

// The planes handed over are the codec's own (the P-frame reference for
// "Preview Output"): they are blanked only while the running encoder drops
// video, whatever the menu's copy of the setting says until its next rebuild.
TEST_F(PreviewTest, AudioOnlyBlanksTheCodecPlanesOnlyWhileThePipelineIsAudioOnly) {
  struct Case {
    int menuCopy;
    int pipeline;
    bool blanked;
  };
  const Case cases[] = {{1, 0, false}, {0, 1, true}, {1, 1, true}, {0, 0, false}};
  MenuBar().preview_rt = 0;
  for (const Case& c : cases) {
    MenuBar().codecAudioOnly = c.menuCopy;
    codecAudioOnly = c.pipeline;
    const Planes before = picture_;
    for (int i = 0; i < 16; ++i) OSX_PREVIEW();
    const bool untouched = picture_.y == before.y && picture_.u == before.u && picture_.v == before.v;
    EXPECT_EQ(untouched, !c.blanked) << "menu " << c.menuCopy << " pipeline " << c.pipeline;
    if (c.blanked) {
      EXPECT_EQ(picture_.u, std::vector<uint8_t>(picture_.u.size(), 255));
    }
    picture_ = Planes(picture_.width, picture_.height, false);
    Point(&instance_, &picture_);
  }
  EXPECT_EQ(view_.pictures, 4u);
}

TEST_F(PreviewTest, RingSlotsRunInTurnAndHoldTheConvertedPicture) {
  EXPECT_EQ(view_.z_cnt, -1);
  std::vector<int> slots;
  const Planes p420(64, 32, false);
  const Planes p422(64, 32, true);
  for (int i = 0; i < 5; ++i) {
    const Planes& p = i % 2 ? p422 : p420;
    Planes copy = p;
    ASSERT_EQ(MacOutputFrame(copy.y.data(), copy.u.data(), copy.v.data(), 64, 32, i % 2, 64, 32), 1);
    slots.push_back(view_.z_cnt);
    std::vector<uint8_t> direct(64 * 32 * 2);
    (i % 2 ? C_YUV422ToYUY2 : C_YUV420ToYUY2)(copy.y.data(), copy.u.data(), copy.v.data(), direct.data(), 64, 32,
                                              64, 32, 128);
    EXPECT_EQ(std::vector<uint8_t>(view_.Slot(view_.z_cnt), view_.Slot(view_.z_cnt) + direct.size()), direct) << i;
  }
  EXPECT_EQ(slots, (std::vector<int>{0, 1, 2, 3, 0}));
  EXPECT_EQ(view_.textureDefinitions, 4);  // one size: defined once
  EXPECT_EQ(view_.textureUpdates, 5u);
  // The countdown of pictures shown wraps after the smallest int.
  VideoCounter = INT_MIN;
  Planes last = p420;
  ASSERT_EQ(MacOutputFrame(last.y.data(), last.u.data(), last.v.data(), 64, 32, 0, 64, 32), 1);
  EXPECT_EQ(VideoCounter, INT_MAX);
  Planes other(32, 16, false);
  MacOutputFrame(other.y.data(), other.u.data(), other.v.data(), 32, 16, 0, 32, 16);
  EXPECT_EQ(view_.textureDefinitions, 8);
}

TEST_F(PreviewTest, PicturesLargerThanTheRingAreSkipped) {
  std::vector<uint8_t> big(static_cast<size_t>(3856) * 2160);
  EXPECT_EQ(MacOutputFrame(big.data(), big.data(), big.data(), 3856, 2160, 0, 3856, 2160), 0);
  EXPECT_EQ(MacOutputFrame(big.data(), big.data(), big.data(), 1920, 2176, 0, 1920, 2176), 0);
  EXPECT_EQ(view_.pictures, 0u);
  EXPECT_EQ(w1, 0);
}

// A size change on the producing thread must not wait for the main thread:
// here the main thread is blocked (as behind a restart waiting for this
// frame) and never runs its loop, yet the frame is handed over.
TEST_F(PreviewTest, SizeChangeOnTheProducingThreadNeverWaitsForTheMainThread) {
  Planes a(64, 32, false);
  Planes b(128, 64, false);
  std::promise<int> done;
  std::thread producer([&] {
    int shown = MacOutputFrame(a.y.data(), a.u.data(), a.v.data(), 64, 32, 0, 64, 32);
    shown += MacOutputFrame(b.y.data(), b.u.data(), b.v.data(), 128, 64, 0, 128, 64);
    done.set_value(shown);
  });
  auto result = done.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  producer.join();
  EXPECT_EQ(result.get(), 2);
  EXPECT_EQ(view_.textureDefinitions, 8);
  EXPECT_EQ(view_.w_prev, 128);
}

// Sliced HD: four slices of 64 x 16 assembled into one 64 x 64 picture,
// from the planes that "preview_org" names; the view's ring holds the
// packed picture of the stacked slices.
class SlicedPreviewTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    saved_ = {BaseWidth, video_resolution, VideoResH, ColorSpace, Enable2Slice};
    BaseWidth = 64;
    video_resolution = 3;
    VideoResH = 64;
    ColorSpace = 0;
    Enable2Slice = 4;
    isHDTV = 1;
    ASSERT_EQ(GetResolution(), 64);
    AllocSlicePreview();
    for (int i = 0; i < 4; ++i) {
      source_.emplace_back(64, 16, false);
      output_.emplace_back(64, 16, false);
      for (auto& byte : output_.back().y) byte ^= 0x55;
    }
    for (int i = 0; i < 4; ++i) {
      instances_[i].srcY = source_[i].y.data();
      instances_[i].srcU = source_[i].u.data();
      instances_[i].srcV = source_[i].v.data();
      instances_[i].refY = output_[i].y.data();
      instances_[i].refU = output_[i].u.data();
      instances_[i].refV = output_[i].v.data();
      instances_[i].width = 64;
      instances_[i].height = 16;
      instances_[i].colorFormat = 0;
    }
    Present(4);
    MenuBar().preview_rt = 0;
  }
  void TearDown() override {
    Present(0);
    DeleteSlicePreview();
    BaseWidth = saved_[0];
    video_resolution = saved_[1];
    VideoResH = saved_[2];
    ColorSpace = saved_[3];
    Enable2Slice = saved_[4];
    isHDTV = 0;
    PreviewTest::TearDown();
  }
  // The first n slices have an instance.
  void Present(int n) {
    for (int i = 0; i < kMaxSliceEncoders; ++i) pSliceCI[i] = i < n && i < 4 ? &instances_[i] : nullptr;
  }
  void SixteenCalls() {
    for (int i = 0; i < 16; ++i) OSX_PREVIEW();
  }
  // The four slices one below the other, packed.
  std::vector<uint8_t> Stacked(const std::vector<Planes>& slices) {
    Planes whole(64, 64, false);
    for (int i = 0; i < 4; ++i) {
      std::copy(slices[i].y.begin(), slices[i].y.end(), whole.y.begin() + i * 64 * 16);
      std::copy(slices[i].u.begin(), slices[i].u.end(), whole.u.begin() + i * 32 * 8);
      std::copy(slices[i].v.begin(), slices[i].v.end(), whole.v.begin() + i * 32 * 8);
    }
    std::vector<uint8_t> packed(64 * 64 * 2);
    C_YUV420ToYUY2(whole.y.data(), whole.u.data(), whole.v.data(), packed.data(), 64, 64, 64, 64, 128);
    return packed;
  }
  std::vector<uint8_t> Shown() const {
    return std::vector<uint8_t>(view_.Slot(view_.z_cnt), view_.Slot(view_.z_cnt) + 64 * 64 * 2);
  }
  std::vector<Planes> source_, output_;
  _CodecInstanceStruct instances_[4] = {};
  std::vector<int> saved_;
};

TEST_F(SlicedPreviewTest, SlicesAreAssembledIntoOnePicture) {
  for (int org : {0, 1}) {
    SCOPED_TRACE(org);
    SetProfInt("preview_org", org);
    const uint64_t before = view_.pictures;
    SixteenCalls();
    ASSERT_EQ(view_.pictures, before + 1);
    EXPECT_EQ(Shown(), Stacked(org == 0 ? source_ : output_));
  }
}

TEST_F(SlicedPreviewTest, APartialPictureIsNotShown) {
  // A slice without an instance.
  Present(3);
  SixteenCalls();
  EXPECT_EQ(view_.pictures, 0u);
  // Without a second slice nothing is copied at all.
  Present(1);
  SixteenCalls();
  EXPECT_EQ(view_.pictures, 0u);
  // During a negotiation only its banner is shown.
  Present(4);
  ABN_STATUS = 1;
  SixteenCalls();
  EXPECT_EQ(w1, kBlueWidth);
  ABN_STATUS = 0;
  // Without the slice buffer nothing is shown.
  DeleteSlicePreview();
  const uint64_t before = view_.pictures;
  SixteenCalls();
  EXPECT_EQ(view_.pictures, before);
}

}  // namespace
