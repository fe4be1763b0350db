// Start-up in-process, up to its failure exits: the values it derives on
// the way, no codec and no restart request after a failure, and timers
// that keep running over a disposed capture record without touching it.
#include <gtest/gtest.h>

#include <string>

#include "app/windows/abn_window.h"
#include "app/program/encoder_app.h"
#include "app/panels/encoder_panel_menu.h"
#include "app/panels/web_panel.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "control/bitrate_negotiation.h"
#include "control/encoder_restart.h"
#include "control/stream_commands.h"
#include "host/run_loop.h"
#include "pipeline/capture_method.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "transport/bandwidth_test_client.h"
#include "transport/kl_rtp.h"

namespace {

class EncoderStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetApplicationPList(folder_.File("settings.plist").c_str());
    SetProfInt("PHPENCODER", 0);  // no panel port taken by the test
    MainRunLoop().SetClock(&clock_);
    AppHooks() = EncoderAppHooks{};
    AppHooks().bundleVersion = [] { return std::string("3.169 01"); };
    AppHooks().macText = [] { return std::string("001122334455"); };
    AppHooks().restartVideoEncoder = [this](int kind) {
      ++restarts_;
      // A restart ends with the capture grabbing: without that the
      // supervisor's recovery restarts again as soon as the process is
      // older than its half-second recovery spacing.
      CriticalSectionLock lock(&csmaccapture);
      if (pBroadcastData) pBroadcastData->isGrabbing = 1;
      return kind;
    };
    Encoder_Need_Restart_Fast = 0;
  }
  void TearDown() override {
    RemoveEventHandlers(MainRunLoop());
    JoinRestartThreads();
    MainRunLoop().SetClock(nullptr);
    AppHooks() = EncoderAppHooks{};
    EnableAVStats = 1;
    MenuCommandHook = nullptr;
    LoadPresetHook = nullptr;
    Encoder_Need_Restart_Fast = 0;
    SetUpNetworkMenuCommand = 0;
    EnableNetworkSend = 0;
    SetApplicationPList(nullptr);
  }
  static std::string Setting(const char* key) {
    char text[512];
    return GetProfStr(key, text, "<missing>");
  }

  TempFolder folder_;
  VirtualClock clock_;
  int restarts_ = 0;
};

TEST_F(EncoderStartupTest, MetadataDialogThatCannotBeShownTakesTheFailureExit) {
  SetProfStr("BufferSuze", "2.5");
  SetProfStr("DecoderIP", "10.1.1.1");
  SetProfStr("DecoderIP2", "10.1.1.2");
  SetProfInt("LocalStreaming", 1);
  SetProfInt("Meta_Network3_Flag", 1);
  int dialogs = 0;
  AppHooks().editMetadata = [&dialogs] {
    ++dialogs;
    return 0;
  };
  CloseCodec();
  EXPECT_EQ(InitEncoderApp(), 0);
  EXPECT_TRUE(StartupFailed());
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(CodecWasInited, 0);  // the codec is not opened
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 0);

  // What start-up derived before the failure.
  EXPECT_EQ(Setting("Meta_LiveVersion"), "01");
  EXPECT_EQ(STREAM_ID & 0xFF, 94);
  EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), 2.5f);
  EXPECT_EQ(Setting("DecoderIP"), "127.0.0.1");
  EXPECT_EQ(Setting("DecoderIP2"), "127.0.0.1");

  // The timers keep running; the supervisor finds no request to carry out.
  MainRunLoop().Advance(3000);
  JoinRestartThreads();
  EXPECT_EQ(restarts_, 0);
  DisposeBroadcastData();
  DisposeBroadcastData();
  MainRunLoop().Advance(1000);
}

TEST_F(EncoderStartupTest, NoGrabberTakesTheFailureExit) {
  SetProfStr("BufferSuze", "abc");
  AppHooks().makeGrabber = [] { return static_cast<intptr_t>(0); };
  EXPECT_EQ(InitEncoderApp(), 0);
  EXPECT_TRUE(StartupFailed());
  EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), 0.0f);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 0);
  EXPECT_EQ(MainRunLoop().TimerCount(), 0u);  // failed before the timers
}

TEST_F(EncoderStartupTest, MasterFlagSkipsTheDialogAndRequestsTheFirstRestart) {
  SetProfInt("Meta_Slug_Flag", 1);
  Meta_Master_Flag = 1;
  int dialogs = 0;
  AppHooks().editMetadata = [&dialogs] {
    ++dialogs;
    return 0;
  };
  // The lost-device recovery is paced by the real clock: on a slow run it
  // finds capture not yet started by the first restart's thread and adds a
  // restart of its own.  This test counts the request's restarts only.
  EnableAVStats = 0;
  EXPECT_EQ(InitEncoderApp(), 0);
  Meta_Master_Flag = 0;
  EXPECT_FALSE(StartupFailed());
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 1);
  EXPECT_NE(CodecWasInited, 0);
  // The supervisor turns the request into the first restart, once.
  MainRunLoop().Advance(1000);
  JoinRestartThreads();
  MainRunLoop().Advance(1000);
  JoinRestartThreads();
  EXPECT_EQ(restarts_, 1);
  EnableAVStats = 1;

  // The panel's commands go to the dispatcher: its factory load pauses and
  // asks for the Network-menu rebuild with a restart, as the menu's does.
  SetUpNetworkMenuCommand = 0;
  Encoder_Need_Restart_Fast = 0;
  Encoder_LCD_PerfomAction(1505);
  EXPECT_EQ(SetUpNetworkMenuCommand.load(), 1);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 1);
  SetUpNetworkMenuCommand = 0;
  Encoder_Need_Restart_Fast = 0;
  Encoder_LCD_PerfomAction(1404);  // SHUFFLE "SET TO 20"
  EXPECT_EQ(Setting("ShuffleMaxIndex"), "20");
  EXPECT_EQ(SetUpNetworkMenuCommand.load(), 1);
  CloseCodec();
}

// Start-up connects the negotiation: the web panel's stop reaches the run's
// ABN_STOP, and so does the window's stop word at the run's next tick; the
// profiles are looked for among the resources.
TEST_F(EncoderStartupTest, NegotiationIsConnected) {
  SetProfInt("Meta_Slug_Flag", 1);
  Meta_Master_Flag = 1;
  InitEncoderApp();
  Meta_Master_Flag = 0;
  ABN_STOP = 0;
  ASSERT_TRUE(PanelHooks().abnStop);
  PanelHooks().abnStop(3);
  EXPECT_EQ(ABN_STOP.load(), 3);
  ABN_STOP = 0;
  Abn().stop = 2;
  NegotiationHostOf().WaitTick();
  EXPECT_EQ(ABN_STOP.load(), 2);
  EXPECT_EQ(Abn().stop.load(), 0);
  const std::string profiles = NegotiationHostOf().ProfilePath();
  EXPECT_EQ(profiles.substr(profiles.size() - std::string("/oneclick.xml").size()), "/oneclick.xml");
  ASSERT_TRUE(PanelHooks().startAbn);
  ASSERT_TRUE(AbnHook().startABN);
  ABN_STOP = 0;
  SetNegotiationHost(nullptr);
  CloseCodec();
}

}  // namespace
