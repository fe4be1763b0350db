#include "app/windows/abn_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/menus/menu_bar.h"
#include "base/dialog_controls.h"
#include "base/settings.h"
#include "host/scripted_responder.h"
#include "app/shell_fixture.h"

namespace {

class AbnWindowTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ResetAbnWindow();
    ResetMenuBar();
    AbnHook().startABN = [this](int profile) {
      started_.push_back(profile);
      MenuBar().ABN_STATUS = 1;
      return true;
    };
    AbnHook().selectVisualSettings = [this](int a, int b, int bitrate, int vbr) {
      applied_.push_back(std::to_string(a) + std::to_string(b) + " " + std::to_string(bitrate) + " " +
                         std::to_string(vbr));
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
                MenuBar().ABN_STATUS = 12345;
                Abn().timeLeft = 75;
                Abn().bitrate = 2048;
                UpdateABNWindowInt();
                seen.push_back(Text(100));
                seen.push_back(Text(11));
                seen.push_back(Text(12));
                seen.push_back(Text(10));
                seen.push_back(Text(20));
                seen.push_back(Text(21));
                MenuBar().ABN_STATUS = 0;  // finished
                UpdateABNWindowInt();
              })});
  SetProfInt("ABN_VBR", 3);
  OSX_DoABN(3);
  EXPECT_EQ(started_, (std::vector<int>{3}));
  EXPECT_EQ(seen, (std::vector<std::string>{"Testing Action Mode UDP mode", "Testing RTT", "2345 ms (RTT)",
                                            "1 min 15 sec", "2.00 Mbps", "ANY", "ANY"}));
  EXPECT_EQ(applied_, (std::vector<std::string>{"01 2048 3"}));
  EXPECT_EQ(ABNWindow, nullptr);
}

// With the multi-path transport ("UseMPUDP" 1) the window says so in its
// title and shows the profile's limits and the estimated latency.
TEST_F(AbnWindowTest, MultiPathRunShowsTovrModeAndTheProfileLimits) {
  std::vector<std::string> seen;
  ScriptedResponder::Script(
      "ABN", {ResponderStep::Look([&](WindowRef) {
                seen.push_back(Text(100));
                Abn().minBitrate = 512;
                Abn().maxDelay = 2500;
                Abn().estimatedLatency = 1500;
                MenuBar().ABN_STATUS = 5;  // running, before the round-trip test
                UpdateABNWindowInt();
                for (int32_t id : {100, 11, 20, 21}) seen.push_back(Text(id));
                Abn().minBitrate = 2048;
                UpdateABNWindowInt();
                seen.push_back(Text(20));
                MenuBar().ABN_STATUS = 0;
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
                                      MenuBar().ABN_STATUS = 0;  // the negotiation acted on the stop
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
                                       Abn().timeLeft = left;
                                       UpdateABNWindowInt();
                                       texts.push_back(Text(12));
                                     }
                                     EXPECT_EQ(texts, (std::vector<std::string>{"1 min 15 sec", "59 seconds",
                                                                                "0 seconds"}));
                                     MenuBar().ABN_STATUS = 0;
                                     UpdateABNWindowInt();
                                   })});
  OSX_DoABN(0);
}

}  // namespace
