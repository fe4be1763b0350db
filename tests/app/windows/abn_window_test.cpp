#include "app/windows/abn_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/menus/menu_bar.h"
#include "app/panels/web_panel.h"
#include "app/program/encoder_app.h"
#include "base/dialog_controls.h"
#include "base/settings.h"
#include "control/bitrate_negotiation.h"
#include "host/scripted_responder.h"
#include "pipeline/capture_ring.h"
#include "restore_value.h"
#include "transport/bandwidth_test_client.h"
#include "transport/mpudp_adapter.h"
#include "transport/redundancy_settings.h"
#include "app/shell_fixture.h"

namespace {

// The window shows the run's own words: the tests set those.
class AbnWindowTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ResetAbnWindow();
    ResetMenuBar();
    for (std::atomic<int>* word : {&ABN_STATUS, &ABN_STOP, &ABN_BITRATE, &ABN_TIME_LEFT, &EstimatedLatency})
      *word = 0;
    ABN_MIN_BITRATE = ABN_MAX_DELAY = -1;
    AbnHook().startABN = [this](int profile) {
      started_.push_back(profile);
      ABN_STATUS = 1;
      return true;
    };
    AbnHook().selectVisualSettings = [this](int a, int b, int bitrate, float vbr) {
      char text[64];
      std::snprintf(text, sizeof text, "%d%d %d %g", a, b, bitrate, static_cast<double>(vbr));
      applied_.push_back(text);
    };
  }
  void TearDown() override {
    ResetAbnWindow();
    ResetMenuBar();
    ShellTest::TearDown();
  }
  static std::string Text(int32_t id) {
    char buffer[256];
    return GetWndString(ABNWindow, id, buffer, sizeof buffer);
  }
  std::vector<int> started_;
  std::vector<std::string> applied_;
  RestoreValue<std::atomic<int>> status_{ABN_STATUS}, stop_{ABN_STOP}, bitrate_{ABN_BITRATE},
      timeLeft_{ABN_TIME_LEFT}, minBitrate_{ABN_MIN_BITRATE}, maxDelay_{ABN_MAX_DELAY}, latency_{EstimatedLatency};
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
  EXPECT_EQ(started_, (std::vector<int>{3}));
  EXPECT_EQ(seen, (std::vector<std::string>{"Testing Action Mode UDP mode", "Testing RTT", "2345 ms (RTT)",
                                            "1 min 15 sec", "2.00 Mbps", "ANY", "ANY"}));
  EXPECT_EQ(applied_, (std::vector<std::string>{"01 2048 0.8"}));
  EXPECT_EQ(ABNWindow, nullptr);
}

// With the multi-path transport ("UseMPUDP" 1) the window says so in its
// title and shows the profile's limits and the estimated latency.
TEST_F(AbnWindowTest, MultiPathRunShowsTovrModeAndTheProfileLimits) {
  std::vector<std::string> seen;
  ScriptedResponder::Script(
      "ABN", {ResponderStep::Look([&](WindowRef) {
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
  OSX_DoABN(2);
  EXPECT_EQ(MenuBar().UseMPUDP, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"Testing Talking Head Mode TOVR mode", "Testing Talking Head Mode TOVR mode",
                                            "1.5 sec", "512 Kbps", "2.5 sec", "2.00 Mbps"}));
}

TEST_F(AbnWindowTest, CancelAppliesNoSettings) {
  ScriptedResponder::Script("ABN", {ResponderStep::Hit(1), ResponderStep::Look([](WindowRef) {
                                      EXPECT_EQ(Abn().stop.load(), 2);
                                      ABN_STATUS = 0;  // the negotiation acted on the stop
                                      Abn().stop = 0;
                                      UpdateABNWindowInt();
                                    })});
  OSX_DoABN(1);
  EXPECT_EQ(ABNCanceld.load(), 1);
  EXPECT_EQ(MenuBar().EncoderStopped, 1);
  EXPECT_TRUE(applied_.empty());
}

TEST_F(AbnWindowTest, ARefusedStartClosesTheWindowWithoutAModalLoop) {
  AbnHook().startABN = [](int) { return false; };
  OSX_DoABN(2);
  EXPECT_TRUE(ScriptedResponder::History().empty());
  EXPECT_EQ(ABNWindow, nullptr);
  EXPECT_TRUE(applied_.empty());
  OSX_DoABN(-1);  // only logged
  EXPECT_TRUE(ScriptedResponder::History().empty());
}

TEST_F(AbnWindowTest, TimeLeftTexts) {
  ScriptedResponder::Script("ABN", {ResponderStep::Look([&](WindowRef) {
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
