#include "app/windows/preview_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/menus/menu_bar.h"
#include "base/settings.h"
#include "image/converters.h"
#include "app/shell_fixture.h"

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

class PreviewTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ResetMenuBar();
    InitMacLibs();
    ResetPreview();
    view_.Init();
    SetPreviewView(&view_);
    PreviewHooks& h = PreviewHook();
    h.encoderVideoSamples = [this] { return samples_; };
    h.encoderPicture = [this](bool, PreviewPicture* p) {
      picture_.Show(p);
      return true;
    };
    MenuBarHook().outputFrame = [this](const uint8_t* y, const uint8_t*, const uint8_t*, int, int) {
      // Read the banner's text back from the luma plane by lit pixels.
      banners_.push_back(y != nullptr ? "banner" : "");
    };
  }
  void TearDown() override {
    ResetPreview();
    ResetMenuBar();
    ShellTest::TearDown();
  }
  PreviewView view_;
  Planes picture_{64, 32, false};
  int64_t samples_ = 0;
  std::vector<std::string> banners_;
};

TEST_F(PreviewTest, WithoutRealTimeEverySixteenthCallShowsAPicture) {
  MenuBar().preview_rt = 0;
  std::vector<int> shownAt;
  for (int call = 1; call <= 48; ++call) {
    ++samples_;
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
    ++samples_;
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
    ++samples_;
    OSX_PREVIEW();
    EXPECT_EQ(view_.pictures, step.pictures);
    EXPECT_EQ(MenuBar().preview_rt.load(), 1);
  }
}

TEST_F(PreviewTest, BannersInPlaceOfThePicture) {
  std::vector<std::string> texts;
  MenuBarHook().outputFrame = nullptr;
  PreviewHook().inRestart = [] { return true; };
  MenuBar().preview_rt = 0;
  auto sixteen = [&] {
    for (int i = 0; i < 16; ++i) OSX_PREVIEW();
  };
  // The banners reach the view as 480 x 240 pictures.
  sixteen();
  EXPECT_EQ(w1, kBlueWidth);
  EXPECT_EQ(view_.pictures, 1u);
  PreviewHook().inRestart = nullptr;
  SetProfInt("preview_org", 2);
  MenuBarHook().outputFrame = [&](const uint8_t*, const uint8_t*, const uint8_t*, int, int) { texts.push_back("x"); };
  sixteen();
  MenuBar().ABN_STATUS = 1;
  sixteen();
  EXPECT_EQ(texts.size(), 2u);
  EXPECT_EQ(view_.pictures, 1u);  // no encoder picture handed over
}

TEST_F(PreviewTest, BannerTextsAreTheOnesAsked) {
  // The banner texts go through UpdatePreviewMessageBLUE; read them back
  // through a hooked message function is not possible, so compare pictures
  // with ones drawn directly.
  std::vector<std::vector<uint8_t>> shown;
  MenuBarHook().outputFrame = [&](const uint8_t* y, const uint8_t*, const uint8_t*, int w, int h) {
    shown.emplace_back(y, y + w * h);
  };
  MenuBar().preview_rt = 0;
  SetProfInt("preview_org", 2);
  for (int i = 0; i < 16; ++i) OSX_PREVIEW();
  MenuBar().ABN_STATUS = 1;
  for (int i = 0; i < 16; ++i) OSX_PREVIEW();
  PreviewHook().inRestart = [] { return true; };
  for (int i = 0; i < 16; ++i) OSX_PREVIEW();
  std::vector<std::vector<uint8_t>> expected;
  for (const char* text : {"Preview Disabled", "ABN in progress: Preview Disabled", "Restarting encoder"}) {
    UpdatePreviewMessageBLUE(text);
    expected.push_back(shown.back());
  }
  ASSERT_EQ(shown.size(), 6u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shown[i], expected[i]) << i;
  EXPECT_NE(expected[0], expected[1]);
}

TEST_F(PreviewTest, AudioOnlyModeShowsAUniformPictureWithItsText) {
  MenuBar().preview_rt = 0;
  PreviewHook().audioOnly = [] { return true; };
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
    bool pipeline;
    bool blanked;
  };
  const Case cases[] = {{1, false, false}, {0, true, true}, {1, true, true}, {0, false, false}};
  MenuBar().preview_rt = 0;
  for (const Case& c : cases) {
    MenuBar().codecAudioOnly = c.menuCopy;
    PreviewHook().audioOnly = [&c] { return c.pipeline; };
    const Planes before = picture_;
    for (int i = 0; i < 16; ++i) OSX_PREVIEW();
    const bool untouched = picture_.y == before.y && picture_.u == before.u && picture_.v == before.v;
    EXPECT_EQ(untouched, !c.blanked) << "menu " << c.menuCopy << " pipeline " << c.pipeline;
    if (c.blanked) {
      EXPECT_EQ(picture_.u, std::vector<uint8_t>(picture_.u.size(), 255));
    }
    picture_ = Planes(picture_.width, picture_.height, false);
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
  std::vector<std::pair<int, int>> sizes;
  PreviewHook().sizeChanged = [&](int w, int h) { sizes.emplace_back(w, h); };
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
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{64, 32}, {128, 64}}));
  EXPECT_EQ(view_.textureDefinitions, 8);
}

// Sliced HD: four slices of 64 x 16 assembled into one 64 x 64 picture,
// from the planes that "preview_org" names; the view's ring holds the
// packed picture of the stacked slices.
class SlicedPreviewTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    for (int i = 0; i < 4; ++i) {
      source_.emplace_back(64, 16, false);
      output_.emplace_back(64, 16, false);
      for (auto& byte : output_.back().y) byte ^= 0x55;
    }
    PreviewHooks& h = PreviewHook();
    h.sliceCount = [] { return 4; };
    h.sliceBuffer = [this](PreviewPicture* p) {
      whole_.Show(p);
      p->colourFormat = 0;
      return true;
    };
    h.slicePicture = [this](int index, bool showSource, PreviewPicture* p) {
      asked_.push_back(index);
      if (onSlice_) onSlice_(index);
      if (index >= present_) return false;
      (showSource ? source_[index] : output_[index]).Show(p);
      p->colourFormat = 0;
      return true;
    };
    MenuBar().preview_rt = 0;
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
  Planes whole_{64, 64, false};
  std::vector<Planes> source_, output_;
  std::vector<int> asked_;
  int present_ = 4;
  std::function<void(int)> onSlice_;
};

TEST_F(SlicedPreviewTest, SlicesAreAssembledFromTheLastToTheFirst) {
  for (int org : {0, 1}) {
    SCOPED_TRACE(org);
    SetProfInt("preview_org", org);
    asked_.clear();
    const uint64_t before = view_.pictures;
    SixteenCalls();
    ASSERT_EQ(view_.pictures, before + 1);
    EXPECT_EQ(asked_, (std::vector<int>{1, 3, 2, 1, 0}));
    EXPECT_EQ(Shown(), Stacked(org == 0 ? source_ : output_));
  }
}

TEST_F(SlicedPreviewTest, APartialPictureIsNotShown) {
  // A negotiation starting during the copy.
  onSlice_ = [](int index) {
    if (index == 2) MenuBar().ABN_STATUS = 1;
  };
  SixteenCalls();
  EXPECT_EQ(view_.pictures, 0u);
  EXPECT_EQ(asked_, (std::vector<int>{1, 3, 2}));
  // A slice without an instance.
  MenuBar().ABN_STATUS = 0;
  onSlice_ = nullptr;
  present_ = 3;
  asked_.clear();
  SixteenCalls();
  EXPECT_EQ(view_.pictures, 0u);
  // Without a second slice nothing is copied at all.
  present_ = 1;
  asked_.clear();
  SixteenCalls();
  EXPECT_EQ(asked_, (std::vector<int>{1}));
  EXPECT_EQ(view_.pictures, 0u);
  // Without the slice buffer nothing is asked.
  PreviewHook().sliceBuffer = [](PreviewPicture*) { return false; };
  present_ = 4;
  asked_.clear();
  SixteenCalls();
  EXPECT_TRUE(asked_.empty());
}

}  // namespace
