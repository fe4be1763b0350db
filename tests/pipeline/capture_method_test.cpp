// Capture method selection: the stored method, the source link, the restart
// question and the start entry point.
#include "pipeline/capture_method.h"

#include "capture_fixture.h"

namespace {

class CaptureMethodTest : public CaptureFixture {
 protected:
  void SetUp() override {
    CaptureFixture::SetUp();
    devices_ = {Camera("USB Video", "usb-1"), Camera("FaceTime HD Camera", "ft-2"), Microphone("Mic", "mic-1")};
  }
};

TEST_F(CaptureMethodTest, StoredCardWithDeviceAudioLoadsAsCard) {
  SetProfInt("useAVF", 3);
  SetProfInt("autoAPI", 0);
  SetProfInt("video_source", 5);
  LoadCaptureSettings();
  EXPECT_EQ(useAVF, 2);
  EXPECT_EQ(autoAPI, 0);
  EXPECT_EQ(video_source, 5);

  useAVF = 1;
  setAVF(3);
  EXPECT_EQ(useAVF, 2);
  EXPECT_EQ(GetProfInt("useAVF", -1), 2);
}

TEST_F(CaptureMethodTest, CameraSourceSelectsDevicesAndOpensTheBuiltInCamera) {
  useAVF = 2;
  checkSource(2);
  EXPECT_EQ(useAVF, 1);
  ASSERT_TRUE(avfInitDone.load());
  EXPECT_EQ(idxSight, 2);
  ASSERT_TRUE(videoDeviceInput);
  EXPECT_EQ(videoDeviceInput->device()->uniqueID(), "ft-2");

  // A source that names no path keeps the method; a card source selects
  // the card.
  checkSource(1);
  EXPECT_EQ(useAVF, 1);
  checkSource(5);
  EXPECT_EQ(useAVF, 2);

  // Without the automatic link nothing changes.
  autoAPI = 0;
  checkSource(2);
  EXPECT_EQ(useAVF, 2);
}

TEST_F(CaptureMethodTest, OnlyTheSecondMethodChangeAsksForARestart) {
  useAVF = 2;
  setAVF(2);  // no change: no question, the first change is still to come
  setAVF(1);
  for (const auto& alert : alerts()) ADD_FAILURE() << alert.title << ": " << alert.text;
  setAVF(2);
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_EQ(alerts()[0].title, "Warning");
  EXPECT_EQ(alerts()[0].text,
            "App restart is recommended after capture method was changed. Do you want to proceed?");
}

TEST_F(CaptureMethodTest, QuestionsAnswerWithTheButtonChosen) {
  // The default button ("No, thank you") answers 1 for the restart
  // question and refuses the network test.
  EXPECT_EQ(AskRestartApp(), 1);
  EXPECT_EQ(AskPerformTest(), 0);
  SetCaptureAlertResponder([](const char*, const char*, const char*, const char*) { return 0; });
  EXPECT_EQ(AskRestartApp(), 0);
  EXPECT_EQ(AskPerformTest(), 1);
}

TEST_F(CaptureMethodTest, StartingTwiceStartsOnceAndStoppingWarns) {
  auto pattern = std::make_shared<FakeDevice>("Pattern", "p", std::vector<MediaKind>{MediaKind::kVideo});
  devices_ = {pattern};
  if (!avf) {
    avfStartCapture();
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].title, "AVF Start");
    EXPECT_EQ(alerts()[0].text, "AVF is not initialized");
  }
  ASSERT_EQ(avfInit(nullptr), 1);
  avfStartCapture();
  avfStartCapture();
  EXPECT_EQ(sink_.runs(), 1);
  EXPECT_TRUE(pCaptureSession->isRunning());
  avfStopCapture();
  EXPECT_FALSE(pCaptureSession->isRunning());
  avfStopCapture();  // logs a warning only
  EXPECT_EQ(avfStarted.load(), 0);
}

}  // namespace
