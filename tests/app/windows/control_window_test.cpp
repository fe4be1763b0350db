/*
 * Drives the encoder's control window through its host controls and checks what it shows and what
 * it stores. Most cases follow one path: Store puts a value in the settings and in the encoder's
 * own word, UpdateControlWindow fills the controls, a control may be changed, and
 * ApplyControlSettingsOnly writes the controls back for comparison. The window must be created
 * before it is filled, and filled before it is applied. The remaining cases cover the statistics
 * texts, the buttons and the quit sequence. The words they touch are program-wide, so tests put
 * back what they changed.
 */
#include "app/windows/control_window.h"
#include "app/windows/settings_dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/windows/abn_window.h"
#include "app/menus/menu_bar.h"
#include "base/dialog_controls.h"
#include "base/settings.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/stream_commands.h"
#include "host/run_loop.h"
#include "pipeline/capture_ring.h"
#include "pipeline/frame_process.h"
#include "transport/bandwidth_test_client.h"
#include "transport/net_layer.h"
#include "transport/send_thread.h"
#include "app/program/encoder_app.h"
#include "app/shell_fixture.h"
#include "log_capture.h"

namespace {

class ControlWindowTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ResetControlWindow();
    ResetMenuBar();
    // HD is the starting point; a case that needs the SD-only row set changes this before it calls
    // Create.
    isHDTVCapable = 1;
  }
  void TearDown() override {
    ResetControlWindow();
    ResetMenuBar();
    ShellTest::TearDown();
  }
  void Create() {
    // A failed ASSERT returns from this helper only, so the calling test still runs on to its next
    // line.
    ASSERT_EQ(CreateControlWindow(nullptr), 0);
    ASSERT_NE(MacControlWnd, nullptr);
  }
  static std::string Text(int32_t id) {
    char buffer[256];
    return GetWndString(MacControlWnd, id, buffer, sizeof buffer);
  }
  // Stores a value as encoder control does: the setting and, where the
  // encoder keeps one, its word (which the window shows).
  static void Store(const char* key, const char* value) {
    // The setting is written for every key. A key without a branch below lives in the setting
    // alone.
    SetProfStr(key, value);
    const int number = std::atoi(value);
    const std::string k = key;
    if (k == "resolution") SetResolution(number);
    if (k == "downconvert") downconvert = number;
    if (k == "TargetBitrate") SetTargetBitrate(number);
    if (k == "ColorSpace") SetColorRes(number);
    if (k == "codecMAXIFrameDistance") SetIFrameDist(number);
    if (k == "udp_port") SetDecoderPort(number);
    if (k == "TTL") SetTTL(number);
    if (k == "IP_PackSize") SetIPPack(number);
    if (k == "DecoderIP") SetDecoderIP(0, value);
  }
  // Fill, apply, and compare every key with what was stored.
  void ExpectRoundTrip(const std::vector<std::pair<const char*, const char*>>& settings) {
    // The expected values are read back from the store rather than taken from the arguments. All
    // pairs are stored before the single fill, so settings that belong together, such as
    // resolution and downconvert, are seen in their final combination.
    std::vector<std::string> stored;
    for (auto [key, value] : settings) {
      Store(key, value);
      stored.push_back(Setting(key));
    }
    UpdateControlWindow();
    ApplyControlSettingsOnly();
    for (size_t i = 0; i < settings.size(); ++i) EXPECT_EQ(Setting(settings[i].first), stored[i]) << settings[i].first;
  }
};

TEST_F(ControlWindowTest, FillThenApplyKeepsEveryPopupSetting) {
  for (int hd : {0, 1}) {
    SCOPED_TRACE(hd);
    isHDTVCapable = hd;
    Create();
    const std::vector<int> indexes = hd ? std::vector<int>{0, 1, 2, 3, 6} : std::vector<int>{0, 1, 2, 3, 4, 5, 6};
    // The vector holds bare pointers. The string made by to_string lives until the end of the full
    // expression, so the pointer stays valid through the call but must not be kept after it.
    for (int index : indexes) ExpectRoundTrip({{"resolution", std::to_string(index).c_str()}, {"downconvert", "0"}});
    if (hd) {
      for (int index : {0, 1, 2, 3, 4, 5, 6}) ExpectRoundTrip({{"resolution", std::to_string(index).c_str()}, {"downconvert", "1"}});
    }
  }
  // HD, index 4 with down-conversion: item 11.
  Store("resolution", "4");
  // The loop ended with isHDTVCapable at 1 and an HD window, so item 11 is counted in the HD row
  // set.
  Store("downconvert", "1");
  UpdateControlWindow();
  EXPECT_EQ(GetWndInt(MacControlWnd, 210), 11);

  // These are stored values, not row numbers: item 2 of this pop-up, for instance, stores 34.
  for (const char* rate : {"0", "34", "1", "2", "3", "4", "9"}) ExpectRoundTrip({{"codecHalfFrameRate", rate}});
  // The codec and its variant switch are stored in one call so that a single fill sees both.
  ExpectRoundTrip({{"AudioCodec", "0"}, {"AAC_full", "1"}});
  ExpectRoundTrip({{"AudioCodec", "0"}, {"AAC_full", "0"}});
  ExpectRoundTrip({{"AudioCodec", "1"}, {"Lowbitrate", "0"}});
  ExpectRoundTrip({{"AudioCodec", "1"}, {"Lowbitrate", "1"}});
  ExpectRoundTrip({{"AudioCodec", "2"}, {"Lowbitrate", "1"}});
  ExpectRoundTrip({{"AudioCodec", "2"}, {"Lowbitrate", "0"}});
  for (const char* channels : {"1", "2"}) ExpectRoundTrip({{"SoundChannels", channels}});
  for (const char* rate : {"44100", "48000"}) ExpectRoundTrip({{"AudioSamplingRate", rate}});
  for (const char* multiplex : {"0", "1", "2"}) ExpectRoundTrip({{"Multiplex", multiplex}});
  // Item numbers run one ahead of the value: FEC 3 is item 4 and FEC 31 is item 32.
  for (int fec = 0; fec <= 31; ++fec) ExpectRoundTrip({{"FEC", std::to_string(fec).c_str()}});
  // Many fields go through one fill and one apply, so a value written to the wrong key shows up as
  // a mismatch.
  ExpectRoundTrip({{"ColorSpace", "1"}, {"TargetBitrate", "2500"}, {"codecMAXIFrameDistance", "120"},
                   {"udp_port", "5004"}, {"TTL", "16"}, {"IP_PackSize", "1200"}, {"DecoderIP", "10.0.0.5"},
                   {"codecPreferQuality", "1"}, {"codecPreferQualityI", "77"}, {"codecEnableSoftF", "1"}});
}

// SD forced on HD hardware: the resolution shown is the SD picture that
// streams, and applying it leaves the stored down-conversion as it was.
TEST_F(ControlWindowTest, ForcedSdShowsTheSdRowAndKeepsTheStoredFlag) {
  Create();
  for (const char* key : {"SDOnly", "SDSignal"}) {
    SCOPED_TRACE(key);
    // Both flags are cleared before one is set, so each pass proves that its flag alone forces SD.
    SetProfInt("SDOnly", 0);
    SetProfInt("SDSignal", 0);
    SetProfInt(key, 1);
    SetResolution(3);
    SetProfInt("downconvert", 0);
    UpdateControlWindow();
    EXPECT_EQ(GetWndInt(MacControlWnd, 210), 6);  // "SD Full"
    ApplyControlSettingsOnly();
    EXPECT_EQ(Setting("downconvert"), "0");
    EXPECT_EQ(Setting("resolution"), "3");
    SetWndInt(MacControlWnd, 210, 1);  // "HD Full" chosen: stored as no down-conversion
    ApplyControlSettingsOnly();
    EXPECT_EQ(Setting("downconvert"), "0");
    // Unlike the HD row, an SD row does change the resolution, here to 0, while the
    // down-conversion flag still stays 0.
    SetWndInt(MacControlWnd, 210, 9);  // "SD 1/2"
    ApplyControlSettingsOnly();
    EXPECT_EQ(Setting("resolution"), "0");
    EXPECT_EQ(Setting("downconvert"), "0");
  }
  // The last pass leaves SDSignal at 1.
  SetProfInt("SDOnly", 0);
  SetProfInt("SDSignal", 0);
}

TEST_F(ControlWindowTest, CustomFecEntryIsItem32) {
  Create();
  SetProfInt("FEC", 31);
  UpdateControlWindow();
  EXPECT_EQ(GetWndInt(MacControlWnd, 170), 32);
  // Item numbers start at 1 and the vector at 0, so item 32 is items[31]. The ASSERT on the size
  // guards that index.
  const HostControl* fec = GetRefByID(MacControlWnd, 170);
  ASSERT_GE(fec->popup.items.size(), 32u);
  EXPECT_EQ(fec->popup.items[31].text, "R-S Custom 66% (64/128)");
  UpdateControlWindow();  // refilled, not appended again
  EXPECT_EQ(fec->popup.items.size(), 32u);
}

// Guards against an apply that writes back a stale or default row. With FEC, 3 is shown first as
// item 4, then 1005002 is stored, which matches no row. The next fill and apply must keep 1005002
// although the pop-up cannot show it.
TEST_F(ControlWindowTest, StoredValueWithoutARowSurvivesApplyOfAnotherField) {
  struct Case {
    int hd;
    const char* key;
    const char* shownFirst;  // a value with a row, shown before the stored one
    const char* stored;      // a value the pop-up has no row for
    std::vector<std::pair<const char*, const char*>> others;
  };
  const std::vector<Case> cases = {
      {1, "FEC", "3", "1005002", {}},
      {1, "FEC", "3", "1000000", {}},
      {1, "FEC", "3", "65541", {}},
      {1, "resolution", "3", "5", {{"downconvert", "0"}}},
      {0, "resolution", "3", "9", {}},
      {1, "codecHalfFrameRate", "2", "5", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
    isHDTVCapable = c.hd;
    Create();
    // The companion settings go in first, so that the value under test is filled in its intended
    // combination. They must survive the apply as well.
    for (auto [key, value] : c.others) Store(key, value);
    Store(c.key, c.shownFirst);
    UpdateControlWindow();
    Store(c.key, c.stored);
    Store("TTL", "16");
    UpdateControlWindow();
    // Editing the TTL field gives the apply something real to store. Without the change from 16 to
    // 32, an apply that did nothing would pass too.
    SetWndString(MacControlWnd, 131, "32");
    ApplyControlSettingsOnly();
    EXPECT_EQ(Setting(c.key), c.stored);
    EXPECT_EQ(Setting("TTL"), "32");
    for (auto [key, value] : c.others) EXPECT_EQ(Setting(key), value) << key;
  }
}

// The counterpart of the test above: once a row is picked, the value without a row must give way.
// Item 4 of the FEC pop-up turns 1005002 into 3, and item 2 of the frame rate pop-up turns 5 into
// 34.
TEST_F(ControlWindowTest, ChoosingARowReplacesAStoredValueWithoutOne) {
  struct Case {
    const char* key;
    const char* stored;
    int32_t popup;
    int item;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"FEC", "1005002", 170, 4, "3"},
      {"FEC", "1005002", 170, 32, "31"},
      {"resolution", "5", 210, 2, "2"},
      {"codecHalfFrameRate", "5", 261, 2, "34"},
  };
  Create();
  Store("downconvert", "0");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " item " + std::to_string(c.item));
    Store(c.key, c.stored);
    // One window serves all cases, so this fill has to replace what the previous case selected.
    UpdateControlWindow();
    SetWndInt(MacControlWnd, c.popup, c.item);
    ApplyControlSettingsOnly();
    EXPECT_EQ(Setting(c.key), c.expected);
  }
}

TEST_F(ControlWindowTest, TypedNumbers) {
  // The suffix multiplies by 1024 in either case: 2.5 * 1024 = 2560. Text without digits gives 0.
  EXPECT_EQ(ParseBitrateText("2.5K"), 2560);
  EXPECT_EQ(ParseBitrateText("2.5k"), 2560);
  EXPECT_EQ(ParseBitrateText("2500"), 2500);
  EXPECT_EQ(ParseBitrateText("K"), 0);
  EXPECT_EQ(ParseBitrateText(""), 0);
  Create();
  UpdateControlWindow();
  // Out-of-range input is clamped, not refused: 500 becomes 300, and -3 and -7 become 0.
  SetWndString(MacControlWnd, 242, "500");
  SetWndString(MacControlWnd, 243, "-3");
  SetWndString(MacControlWnd, 150, "2.5K");
  SetWndString(MacControlWnd, 230, "-7");
  ApplyControlSettingsOnly();
  EXPECT_EQ(Setting("codecPreferQualityI"), "300");
  EXPECT_EQ(Setting("codecPreferQualityP"), "0");
  EXPECT_EQ(Setting("TargetBitrate"), "2560");
  EXPECT_EQ(Setting("codecMAXIFrameDistance"), "0");
}

TEST_F(ControlWindowTest, BitrateSimulationStaysWithinOneToHundred) {
  Create();
  EXPECT_EQ(GetWndInt(MacControlWnd, 500), 100);
  HostHitControl(MacControlWnd, 510);
  EXPECT_EQ(GetWndInt(MacControlWnd, 500), 100);
  // Starting from 3 puts the lower limit within one click of button 511, which must stop at 1.
  SetWndInt(MacControlWnd, 500, 3);
  HostHitControl(MacControlWnd, 511);
  EXPECT_EQ(GetWndInt(MacControlWnd, 500), 1);
}

TEST_F(ControlWindowTest, StatisticsTexts) {
  ControlStats stats;
  stats.multiPath = 1;
  // The named interface has state 1 and the second entry has no name. The 0 in that nameless entry
  // does not make the multi-path link count as alive.
  stats.interfaces = {{"eth0", 1, "10.0.0.2", 0, 0, 0}, {"", 0, "", 0, 0, 0}};
  stats.codecStatBitrate = 2400;
  stats.networkBytesInBuffer = 4096;
  stats.actualFps = 29.97;
  stats.bitrateTarget = 3000;
  Create();
  ShowStatsWindow(stats);
  EXPECT_EQ(Text(330), "TOVR, No connection established");
  EXPECT_EQ(Text(340), "2400");
  // The buffer is shown in units of 1024 bytes: 4096 becomes "4".
  EXPECT_EQ(Text(380), "4");
  EXPECT_EQ(Text(350), "29.97");
  EXPECT_EQ(Text(502), "3000");
  EXPECT_EQ(IsAliveTOVR(stats), 0);
  stats.interfaces[0].state = 0;
  stats.estimatedLatency = 180;
  stats.codecStatGPU = 7;
  ShowStatsWindow(stats);
  EXPECT_EQ(Text(330), "TOVR, Latency ~180 ms GPU~7ms");
  EXPECT_EQ(IsAliveTOVR(stats), 1);
  // List rows count from 1, so row 1 is interfaces[0]. The name column carries a suffix that the
  // stored name lacks.
  EXPECT_EQ(TOVRListItemData(stats, 1, "inam"), "eth0(R)");
  EXPECT_EQ(TOVRListItemData(stats, 1, "iipa"), "10.0.0.2");
  EXPECT_EQ(TOVRListItemData(stats, 2, "inam"), "");
  // The latency of 180 is still set, but the UDP text leaves it out, and a GPU figure of 0 drops
  // the GPU part.
  stats.multiPath = 0;
  stats.codecStatGPU = 0;
  ShowStatsWindow(stats);
  EXPECT_EQ(Text(330), "UDP ");
  // The encoder's own figures.
  UpdateStatsWindow();
  EXPECT_EQ(Text(340), std::to_string(static_cast<int>(codecStatBitrate.load())));
}

TEST_F(ControlWindowTest, SummariesAndButtons) {
  LogCapture log;
  VideoResH = 720;
  BaseVideoFPS = 59.94f;
  Create();
  UpdateControlWindow();
  EXPECT_EQ(Text(310), std::to_string(GetResolution()) + "x720, 59.94 fps");
  EXPECT_EQ(Text(320), "AAC, 48000 Hz, Stereo");
  EXPECT_EQ(Text(331), "127.0.0.1:1770");
  // Button 1 starts the stream and restarts the encoder on its thread (a
  // restart sequence already running takes it as a second one).
  EncoderStopped = 1;
  InRestart = 1;
  EXPECT_TRUE(HostHitControl(MacControlWnd, 1));
  // The join must come before InRestart is cleared: the restart thread has to find the flag still
  // set, and its log line has to be written before the log is searched.
  JoinRestartThreads();
  InRestart = 0;
  EXPECT_EQ(EncoderStopped.load(), 0);
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  EXPECT_EQ(Encoder_Need_Restart.load(), 9002);
  EXPECT_NE(log.Text().find("Already restarting! ------------------ Net=1"), std::string::npos);
  // Button 2 stops: a running negotiation is cancelled, the stream stop is
  // scheduled.
  EXPECT_TRUE(HostHitControl(MacControlWnd, 2));
  EXPECT_EQ(EncoderStopped.load(), 1);
  EXPECT_EQ(ABN_STOP.load(), 2);
  EXPECT_EQ(ABNCanceld.load(), 1);
  EXPECT_EQ(StopStreamCommand.load(), 1);
  // The buttons leave their requests in program-wide words that this fixture's own SetUp and
  // TearDown do not clear.
  ABN_STOP = 0;
  ABNCanceld = 0;
  StopStreamCommand = 0;
  StartStreamCommand = 0;
  Encoder_Need_Restart = 0;
  Encoder_Need_Restart_Fast = 0;
  EnableNetworkSend = 0;
  EncoderStopped = 0;
}

TEST_F(ControlWindowTest, QuitLetsARunningRestartFinishThenClosesInOrder) {
  LogCapture log;
  Create();
  HostHitControl(MacControlWnd, 5);
  EXPECT_TRUE(MainRunLoop().QuitRequested());
  MainRunLoop().Run();  // takes the quit back
  const std::string text = log.Stop();
  // The line break in the search text picks the opening line rather than the "Closing Encoder:
  // ..." step lines.
  size_t at = text.find("Closing Encoder\n");
  ASSERT_NE(at, std::string::npos);
  for (const char* step : {"StopCapture", "CloseVideoEncodingBuffers", "CloseCodec", "Net_Layer_Close"}) {
    // Each search starts at the previous match, so the steps must appear in this order. After a
    // miss, at is npos and the later searches miss as well.
    at = text.find(std::string("Closing Encoder: ") + step, at);
    EXPECT_NE(at, std::string::npos) << step;
  }
  // After a missed step the search starts again from 0, so the closing line is judged on its own.
  EXPECT_NE(text.find("Encoder closed", at == std::string::npos ? 0 : at), std::string::npos);
}

}  // namespace
