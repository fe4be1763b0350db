#include "app/windows/abn_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/menus/menu_bar.h"
#include "app/panels/web_panel.h"
#include "app/program/encoder_app.h"
#include "app/windows/control_window.h"
#include "base/dialog_controls.h"
#include "base/settings.h"
#include "control/bitrate_negotiation.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/one_click_presets.h"
#include "control/quiet_negotiation_host.h"
#include "host/scripted_responder.h"
#include "pipeline/capture_ring.h"
#include "transport/bandwidth_test_client.h"
#include "transport/mpudp_adapter.h"
#include "transport/net_layer.h"
#include "transport/redundancy_settings.h"
#include "app/shell_fixture.h"

namespace {

// A negotiation that starts and then waits at its first tick until the
// test has seen the window (or the run is stopped): meanwhile the
// negotiation's words are the test's to set.
class ParkedNegotiationHost : public QuietNegotiationHost {
 public:
  void WaitTick() override {
    started = true;
    while (!released.load() && ABN_STOP.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Waits (bounded) until the run has reached its first tick.
  bool WaitStarted() {
    for (int i = 0; i < 20000 && !started.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return started.load();
  }
  std::atomic<bool> started{false};
  std::atomic<bool> released{false};
};

class AbnWindowTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ResetAbnWindow();
    ResetMenuBar();
    SetNegotiationHost(&host_);
    ABN_STATUS = 0;
    ABN_STOP = 0;
    Encoder_Need_Restart_Fast = 0;
    Encoder_Need_Restart = 0;
  }
  void TearDown() override {
    CancelABNThread();
    AssembleProgram();  // the program's own negotiation host again
    ABN_STATUS = 0;
    ABN_STOP = 0;
    ABN_BITRATE = 0;
    ABN_TIME_LEFT = 0;
    ABN_MIN_BITRATE = 0;
    ABN_MAX_DELAY = 0;
    EstimatedLatency = 0;
    Encoder_Need_Restart_Fast = 0;
    Encoder_Need_Restart = 0;
    EncoderStopped = 0;
    ResetAbnWindow();
    ResetMenuBar();
    ShellTest::TearDown();
  }
  static std::string Text(int32_t id) {
    char buffer[256];
    return GetWndString(ABNWindow, id, buffer, sizeof buffer);
  }
  ParkedNegotiationHost host_;
};

TEST_F(AbnWindowTest, Titles) {
  EXPECT_EQ(AbnTitle(1, 0), "Testing Low Delay Mode UDP mode");
  EXPECT_EQ(AbnTitle(7, 1), "Testing Satellite Mode TOVR mode");
  EXPECT_EQ(AbnTitle(0, 0), "Testing Reliable Mode UDP mode");
}

TEST_F(AbnWindowTest, RunsRefreshesAndAppliesTheSettingsOfItsProfile) {
  std::vector<std::string> seen;
  ScriptedResponder::Script(
      "ABN", {ResponderStep::Look([&](WindowRef) {
                EXPECT_TRUE(host_.WaitStarted());
                seen.push_back(Text(100));
                ABN_STATUS = 12345;
                ABN_TIME_LEFT = 75;
                ABN_BITRATE = 2048;
                UpdateABNWindowInt();
                seen.push_back(Text(100));
                seen.push_back(Text(11));
                seen.push_back(Text(12));
                seen.push_back(Text(10));
                seen.push_back(Text(20));
                seen.push_back(Text(21));
                ABN_STATUS = 0;  // finished
                UpdateABNWindowInt();
              })});
  SetProfStr("ABN_VBR", "0.8");  // seconds, a decimal
  OSX_DoABN(3);
  EXPECT_EQ(seen, (std::vector<std::string>{"Testing Action Mode UDP mode", "Testing RTT", "2345 ms (RTT)",
                                            "1 min 15 sec", "2.00 Mbps", "ANY", "ANY"}));
  // The visual settings of the profile were chosen: the stream starts
  // again through a restart.
  EXPECT_EQ(Encoder_Need_Restart.load(), 9002);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 1);
  EXPECT_EQ(ABNWindow, nullptr);
}

// With the multi-path transport ("UseMPUDP" 1) the window says so in its
// title and shows the profile's limits and the estimated latency.
TEST_F(AbnWindowTest, MultiPathRunShowsTovrModeAndTheProfileLimits) {
  std::vector<std::string> seen;
  ScriptedResponder::Script(
      "ABN", {ResponderStep::Look([&](WindowRef) {
                EXPECT_TRUE(host_.WaitStarted());
                seen.push_back(Text(100));
                ABN_MIN_BITRATE = 512;
                ABN_MAX_DELAY = 2500;
                EstimatedLatency = 1500;
                ABN_STATUS = 5;  // running, before the round-trip test
                UpdateABNWindowInt();
                for (int32_t id : {100, 11, 20, 21}) seen.push_back(Text(id));
                ABN_MIN_BITRATE = 2048;
                UpdateABNWindowInt();
                seen.push_back(Text(20));
                ABN_STATUS = 0;
                UpdateABNWindowInt();
              })});
  SetProfInt("UseMPUDP", 1);
  UseMPUDP = 0;
  OSX_DoABN(2);
  // The window shows the stored choice; the live switch is the network
  // layer's, which its next opening loads.
  EXPECT_EQ(UseMPUDP, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"Testing Talking Head Mode TOVR mode", "Testing Talking Head Mode TOVR mode",
                                            "1.5 sec", "512 Kbps", "2.5 sec", "2.00 Mbps"}));
}

// The one-click panel of the program's control window: a button loads its
// preset and starts the negotiation with its profile; button 1 asks for
// the longest delay first, and starts nothing when that is cancelled.
TEST_F(AbnWindowTest, OneClickButtonsLoadTheirPresetAndStartTheNegotiation) {
  ASSERT_EQ(CreateControlWindow(nullptr), 0);
  ASSERT_NE(OneClick, nullptr);
  clearOCpreset(0);
  setOCvalue(1, 2, "900");
  setOCvalue(2, 2, "2500");
  std::string title;
  // The stored multi-path choice the window opens with: read before the
  // click, as the run the window starts may store its own.
  int storedMultiPath = -1;
  // The window of the run as it shows, then its cancel.
  auto runAndCancel = [&] {
    ScriptedResponder::Script("ABN", {ResponderStep::Look([&](WindowRef) { title = Text(100); }),
                                      ResponderStep::Hit(1), ResponderStep::Look([](WindowRef) {
                                        ABN_STATUS = 0;  // the run acted on the stop
                                        UpdateABNWindowInt();
                                      })});
  };
  // A button's click; the cancelled run's thread ends, and the restart the
  // changed settings asked for is taken as done (the supervisor's part),
  // before the next.
  auto click = [](int32_t button) {
    HostHitControl(OneClick, button);
    CancelABNThread();
    ABN_STOP = 0;
    ABN_STATUS = 0;
    Encoder_Need_Restart_Fast = 0;
    Encoder_Need_Restart = 0;
  };
  auto history = [] {
    std::string names;
    for (const std::string& name : ScriptedResponder::History()) names += name + " ";
    return names;
  };

  runAndCancel();
  storedMultiPath = ShellSettingInt("UseMPUDP");
  click(2);
  EXPECT_EQ(GetTargetBitrate(), 2500);
  EXPECT_EQ(ocActiveNo, 2);
  EXPECT_EQ(title, AbnTitle(2, storedMultiPath));
  EXPECT_EQ(history(), "ABN ");

  ScriptedResponder::Reset();
  title.clear();
  ScriptedResponder::Script("Delay", {ResponderStep::Hit(1)});
  runAndCancel();
  storedMultiPath = ShellSettingInt("UseMPUDP");
  click(1);
  EXPECT_EQ(GetTargetBitrate(), 900);
  EXPECT_EQ(title, AbnTitle(1, storedMultiPath));
  EXPECT_EQ(history(), "Delay ABN ");

  ScriptedResponder::Reset();
  ScriptedResponder::Script("Delay", {ResponderStep::Hit(2)});
  SetTargetBitrate(1500);
  click(1);
  EXPECT_EQ(GetTargetBitrate(), 900);  // the preset loads all the same
  EXPECT_EQ(history(), "Delay ");
}

TEST_F(AbnWindowTest, CancelStopsTheRunAndAppliesNoSettings) {
  const int bitrate = GetTargetBitrate();
  ScriptedResponder::Script("ABN", {ResponderStep::Hit(1), ResponderStep::Look([](WindowRef) {
                                      EXPECT_EQ(ABN_STOP.load(), 2);
                                      ABN_STATUS = 0;  // the negotiation acted on the stop
                                      ABN_STOP = 0;
                                      UpdateABNWindowInt();
                                    })});
  OSX_DoABN(2);
  EXPECT_EQ(ABNCanceld.load(), 1);
  EXPECT_EQ(EncoderStopped.load(), 1);
  EXPECT_EQ(GetTargetBitrate(), bitrate);
  EXPECT_EQ(Encoder_Need_Restart.load(), 0);
}

TEST_F(AbnWindowTest, ARefusedStartClosesTheWindowWithoutAModalLoop) {
  Encoder_Need_Restart_Fast = 1;  // a restart is asked for: no negotiation starts
  OSX_DoABN(2);
  EXPECT_TRUE(ScriptedResponder::History().empty());
  EXPECT_EQ(ABNWindow, nullptr);
  EXPECT_FALSE(host_.started.load());
  OSX_DoABN(-1);  // only logged
  EXPECT_TRUE(ScriptedResponder::History().empty());
}

TEST_F(AbnWindowTest, TimeLeftTexts) {
  ScriptedResponder::Script("ABN", {ResponderStep::Look([&](WindowRef) {
                                     EXPECT_TRUE(host_.WaitStarted());
                                     std::vector<std::string> texts;
                                     for (int left : {75, 59, -4}) {
                                       ABN_TIME_LEFT = left;
                                       UpdateABNWindowInt();
                                       texts.push_back(Text(12));
                                     }
                                     EXPECT_EQ(texts, (std::vector<std::string>{"1 min 15 sec", "59 seconds",
                                                                                "0 seconds"}));
                                     ABN_STATUS = 0;
                                     UpdateABNWindowInt();
                                   })});
  OSX_DoABN(0);
}

// The window and the web panel show one run's words alike.
TEST_F(AbnWindowTest, ShowsTheRunsWordsAsTheWebPanelAnswersThem) {
  CPHP_lcd panel(0, "127.0.0.1", {});
  auto ask = [&panel](const char* word) {
    std::string text = word;
    panel.MessageReceived(text.data());
    return panel.Reply().substr(std::string("result=").size());
  };
  ScriptedResponder::Script("ABN", {ResponderStep::Look([&](WindowRef) {
                                     ABN_STATUS = 41;
                                     ABN_BITRATE = 2815;
                                     ABN_TIME_LEFT = 13;
                                     ABN_MIN_BITRATE = 700;
                                     ABN_MAX_DELAY = 900;
                                     EstimatedLatency = 640;
                                     UpdateABNWindowInt();
                                     EXPECT_EQ(Text(10), ask("abn_bitrate"));
                                     EXPECT_EQ(Text(10), "2.75 Mbps");
                                     EXPECT_EQ(Text(11), ask("tovr_latency"));
                                     EXPECT_EQ(Text(12), ask("abn_time_left") + " seconds");
                                     EXPECT_EQ(Text(20), ask("abn_min_bitrate"));
                                     EXPECT_EQ(Text(21), ask("abn_max_delay"));
                                     ABN_STATUS = 0;
                                     UpdateABNWindowInt();
                                   })});
  SetProfInt("UseMPUDP", 1);
  OSX_DoABN(4);
  EXPECT_EQ(ABNWindow, nullptr);
}

// In the program the timers keep the window current while a run is on:
// the status timer asks for a refresh, the menu timer carries it out, and
// the refresh after the run's end closes the window.
TEST_F(AbnWindowTest, TheTimersRefreshTheWindowDuringARun) {
  std::vector<std::string> seen;
  ScriptedResponder::Script("ABN", {ResponderStep::Look([&](WindowRef) {
                                     ABN_STATUS = 1;  // the run's first stage
                                     for (int left : {8, 6}) {
                                       ABN_TIME_LEFT = left;
                                       ABN_BITRATE = left == 8 ? 0 : 2790;
                                       UpdateStaLoop();
                                       SystemMenuUpdateLoop();
                                       seen.push_back(Text(12) + ", " + Text(10));
                                     }
                                     ABN_STATUS = 0;
                                     UpdateStaLoop();  // idle: no refresh asked
                                     SystemMenuUpdateLoop();
                                     EXPECT_NE(ABNWindow, nullptr);
                                     UpdateABNWindow();  // the run's own at its end
                                     SystemMenuUpdateLoop();
                                   })});
  OSX_DoABN(0);
  EXPECT_EQ(seen, (std::vector<std::string>{"8 seconds, 0 Kbps", "6 seconds, 2.72 Mbps"}));
  EXPECT_EQ(ABNWindow, nullptr);
}

}  // namespace
