// Card frames reach the running pipeline through its video entry.
#include <chrono>
#include <thread>

#include "base/setting_defaults.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "pipeline/capture_card_detection.h"
#include "pipeline/capture_card_input.h"
#include "pipeline/capture_delivery.h"
#include "pipeline_fixture.h"

namespace {

using CardPipelineTest = PipelineTest;

// The simulated 720p50 signal matches the size, rate and standard settings made here, so detection
// has nothing to correct and its frames should flow straight on. Success is measured on the
// pipeline's own sample counter.
TEST_F(CardPipelineTest, DetectedCardFramesEnterTheRing) {
  TempFolder settings;
  SetApplicationPList(settings.File("settings.plist").c_str());
  Configure(1280, 720, 0);
  useAVF = 2;
  VideoFPS = BaseVideoFPS = 50.0f;
  Open();
  LocalCaptureEncoderState state;
  state.isHDTV.store(1);
  SetCaptureEncoderState(&state);
  SetDirectSampleSink(&PipelineDirectSink());
  SetProfInt("BM_lastDetectedDisplayMode", static_cast<int>(FourCharCode('h', 'p', '5', '0')));
  SetProfInt("video_standard", 2);
  SetProfInt("video_standard_hdtv", 1);
  SimulatedCardConfig config;
  config.signal = FourCharCode('h', 'p', '5', '0');
  config.fastClock = true;
  SetSimulatedCard(config);
  // The counter may already be above zero, so progress is measured from this value.
  double before = CaptureVideoSamples.load();
  ASSERT_EQ(BM_CaptureStart(1280, 720, 50, 2, 48000, 1), 1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (CaptureVideoSamples.load() < before + 10 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The card is closed before the sink and the pointers are reset, because state and settings are
  // locals that the running capture still uses.
  BM_Close();
  EXPECT_GE(CaptureVideoSamples.load(), before + 10);
  SetDirectSampleSink(nullptr);
  SetCaptureEncoderState(nullptr);
  SetApplicationPList(nullptr);
}

}  // namespace
