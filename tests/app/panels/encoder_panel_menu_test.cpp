// The encoder's front-panel menu: value texts, actions and the preset
// names, directly and through the web panel's path walk.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/program/encoder_app.h"
#include "app/panels/encoder_panel_menu.h"
#include "app/panels/web_panel.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "pipeline/ancillary_data.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/slice_conversion.h"
#include "transport/net_layer.h"
#include "transport/redundancy_settings.h"
#include "transport/send_thread.h"
#include "transport/single_path_sender.h"
#include "log_capture.h"
#include "restore_value.h"

namespace {

// Commands and preset loads are checked through the log: the tests compare what was written there
// between two calls of Commands() or Loaded(). Settings go to a file in the fixture's own folder,
// so each test starts without the settings another test stored.
class PanelMenuTest : public ::testing::Test {
 protected:
  // The restart flag, the preset command and the two hooks are process-wide words, so they are set
  // here instead of being taken as an earlier test left them.
  void SetUp() override {
    SetApplicationPList(folder_.File("settings.plist").c_str());
    Encoder_Need_Restart_Fast = 0;
    PresetCommand = 0;
    // The bitrate's corrections read the process-wide line type, input and
    // model: these tests are for an IP line, an SD input and the start-up
    // model, whatever an earlier test set.
    Network = 0;
    isHDTV.store(0);
    EncoderModel = 3000;
    // The capture starts only now, so the first Commands() or Loaded() of a test searches from the
    // start of this text and finds nothing from earlier tests.
    log_ = std::make_unique<LogCapture>();
    LCD_GetAction_String = Encoder_LCD_GetAction_String;
    LCD_PerfomAction = Encoder_LCD_PerfomAction;
  }
  // The hooks get neutral stubs, not the functions they held before SetUp. The settings path is
  // dropped here because folder_ is destroyed only after TearDown, so no later test is left with a
  // path into a folder that has gone.
  void TearDown() override {
    log_.reset();
    LCD_GetAction_String = [](int) { return std::string(); };
    LCD_PerfomAction = [](int) { return 0; };
    Encoder_Need_Restart_Fast = 0;
    PresetCommand = 0;
    SetApplicationPList(nullptr);
  }
  // Members are constructed before SetUp runs, so these guards are given the values from before
  // SetUp overwrites Network, isHDTV and EncoderModel. For the same reason they must stay members
  // and not become locals of SetUp.
  RestoreValue<decltype(Network)> network_{Network};
  RestoreValue<decltype(isHDTV)> hd_{isHDTV};
  RestoreValue<decltype(EncoderModel)> model_{EncoderModel};
  // The menu commands the actions run change the frame rate, which bounds
  // the buffer length from below.
  RestoreValue<decltype(codecHalfFrameRate)> halfRate_{codecHalfFrameRate};
  RestoreValue<decltype(BaseVideoFPS)> baseRate_{BaseVideoFPS};
  TempFolder folder_;
  // The menu commands the actions handed to the dispatcher, and the
  // numbered presets they loaded, since the last call.
  std::vector<int> Commands() { return Numbers("front-panel menu command "); }
  std::vector<int> Loaded() { return Numbers("LoadPreset: "); }
  // Finds each occurrence of the prefix in the log text added since the last call for that prefix
  // and reads the number right behind it. The numbers come back in the order they were logged, so
  // a test can check the order as well as the values.
  std::vector<int> Numbers(const std::string& prefix) {
    const std::string text = log_->Text();
    std::vector<int> numbers;
    // The search resumes at the stored end of the text; a prefix not asked for before gets
    // position 0 from the map. Going on from at + 1 moves past the match just read, without which
    // the loop would not end.
    for (size_t at = text.find(prefix, seen_[prefix]); at != std::string::npos; at = text.find(prefix, at + 1))
      numbers.push_back(std::atoi(text.c_str() + at + prefix.size()));
    // Stored even when nothing was found, so a bare call to Commands() or Loaded() serves to
    // discard what was logged so far.
    seen_[prefix] = text.size();
    return numbers;
  }
  std::unique_ptr<LogCapture> log_;
  // Kept per prefix: reading the commands does not use up the preset loads logged in the same
  // stretch of text, and the other way round.
  std::map<std::string, size_t> seen_;
};

// A step down that the bitrate is too small for leaves it unchanged and asks for no restart. The
// small steps fit 102.4 with the fraction dropped: 1000 - 102.4 = 897.6 gives 897, and 1500 +
// 102.4 = 1602.4 gives 1602. The large step is 1024, so 1000 stays and 2048 becomes 1024.
TEST_F(PanelMenuTest, BitrateStepsOnlyAboveTheStep) {
  struct Case {
    int before, action, after, restart;
  } cases[] = {
      {100, 1305, 100, 0}, {1000, 1305, 897, 1}, {1000, 1307, 1000, 0}, {2048, 1307, 1024, 1},
      {1500, 1304, 1602, 1}, {1500, 1038, 1536, 1},
  };
  for (const Case& c : cases) {
    SetTargetBitrate(c.before);
    // Cleared after the bitrate is set up and before the action, so the flag checked below can
    // only come from the action itself.
    Encoder_Need_Restart_Fast = 0;
    Encoder_LCD_PerfomAction(c.action);
    EXPECT_EQ(GetTargetBitrate(), c.after) << c.before << " " << c.action;
    EXPECT_EQ(Encoder_Need_Restart_Fast.load(), c.restart) << c.before << " " << c.action;
  }
}

TEST_F(PanelMenuTest, ValueTexts) {
  SetTargetBitrate(1536);
  // The text counts 1024 to the Mbps: 1536 / 1024 = 1.50.
  EXPECT_EQ(Encoder_LCD_GetAction_String(14), "1.50 Mbps");
  SetProfInt("FEC", 5);
  EXPECT_EQ(Encoder_LCD_GetAction_String(35), "10%,10p");
  // An id without a value text gives an empty string, not an error.
  EXPECT_EQ(Encoder_LCD_GetAction_String(9999), "");
}

TEST_F(PanelMenuTest, PresetActionsAndNames) {
  // Discards any load logged so far, so the next call reports this action's load alone.
  Loaded();
  // Preset actions start at 1510, so 1540 stands for preset 30.
  Encoder_LCD_PerfomAction(1540);
  EXPECT_EQ(Loaded(), std::vector<int>({30}));
  // With 1 the list takes in every preset slot, stored or not; a slot without a stored name is
  // labelled by its number.
  LCD_FillPresetName(1);
  for (int n = 0; n < kPanelPresets; ++n) {
    ASSERT_NE(menu_preset_names[n].label, nullptr);
    EXPECT_EQ(menu_preset_names[n].action, 1510 + n);
    EXPECT_EQ(std::string(menu_preset_names[n].label), "Preset#" + std::to_string(n));
  }
  // The table has one entry more than there are presets, and its null label is what ends a walk
  // over the table.
  EXPECT_EQ(menu_preset_names[kPanelPresets].label, nullptr);
  // Loading lists the stored presets only.
  SetProfInt("_Preset_7_Present", 1);
  SetProfStr("_Preset_7_Name", "Studio");
  // Asking for this text has a side effect: it returns nothing to show but refills the preset list
  // and selects what a preset action will do next.
  EXPECT_EQ(Encoder_LCD_GetAction_String(1500), "");
  EXPECT_EQ(PresetCommand.load(), 0);
  EXPECT_EQ(std::string(menu_preset_names[0].label), "Studio");
  // The action carries the preset's number, not its place in the list: preset 7 stands first but
  // keeps 1510 + 7 = 1517.
  EXPECT_EQ(menu_preset_names[0].action, 1517);
  // A short list ends in an empty label with action 0, unlike the null label that ends the whole
  // table.
  EXPECT_EQ(std::string(menu_preset_names[1].label), "");
  EXPECT_EQ(menu_preset_names[1].action, 0);
}

TEST_F(PanelMenuTest, WebPanelWalksTheMenuByLabel) {
  CPHP_lcd panel(0, "127.0.0.1", {});
  SetTargetBitrate(1536);
  char get[] = "get::network::ip bitrate";
  // The labels are matched without regard to case: this path is in lower case, the next one in
  // capitals, and both reach the same menu.
  panel.MessageReceived(get);
  EXPECT_EQ(panel.Reply(), "result=1.50 Mbps");
  char set[] = "set::NETWORK::IP BITRATE::SET 2.0 Mbps";
  panel.MessageReceived(set);
  // "2.0 Mbps" is 2 * 1024 = 2048, in the same unit as the 1536 set above.
  EXPECT_EQ(GetTargetBitrate(), 2048);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 1);
  // A path with a label the menu does not hold is refused whole: neither
  // the action of the last label found is reported nor, in a set request,
  // run.
  Encoder_Need_Restart_Fast = 0;
  char missing[] = "get::NETWORK::IP BITRATE::NO SUCH ENTRY";
  panel.MessageReceived(missing);
  EXPECT_EQ(panel.Reply(), "result=unknown");
  char wrongSet[] = "set::NETWORK::SET 1.0 Mbps";  // IP BITRATE left out
  panel.MessageReceived(wrongSet);
  EXPECT_EQ(panel.Reply(), "result=unknown");
  // Still the value from the accepted request; running the named action in spite of the incomplete
  // path would have changed it to 1.0 Mbps.
  EXPECT_EQ(GetTargetBitrate(), 2048);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 0);
}

// The coded-bitrate text only shows the encoder's figure: the negotiation's
// measured result stays what the negotiation set, however often a status page
// reads the text.
TEST_F(PanelMenuTest, CodedBitrateTextLeavesTheNegotiatedBitrate) {
  RestoreValue<decltype(ABN_BITRATE)> negotiated{ABN_BITRATE};
  RestoreValue<decltype(codecStatBitrate)> coded{codecStatBitrate};
  // A figure that differs from both coded bitrates used below, so any write from the text function
  // would show.
  ABN_BITRATE = 1234;
  codecStatBitrate = 800.5f;
  // Below the Mbps range the fraction is dropped, not rounded: 800.5 reads 800.
  EXPECT_EQ(Encoder_LCD_GetAction_String(23), "800Kbps");
  EXPECT_EQ(ABN_BITRATE, 1234);
  CPHP_lcd panel(0, "127.0.0.1", {});
  codecStatBitrate = 3072;
  char get[] = "get::INFO::C-BITRATE";
  panel.MessageReceived(get);
  // 3072 / 1024 = 3.00. This is the same text as value 23, now read through the web panel's path.
  EXPECT_EQ(panel.Reply(), "result=3.00Mbps");
  EXPECT_EQ(ABN_BITRATE, 1234);
}

}  // namespace

namespace {

// Every value text of the table, each from the state it reads.
TEST_F(PanelMenuTest, ValueTextTable) {
  // The expected text for value 37 depends on the machine running the test: an address where there
  // are at least two interfaces, "N/A" otherwise.
  const std::string oneInterfaceN1 = IP_GetNumberOfInterfaces() >= 2 ? GetLocalIPAddr(1) : "N/A";
  // Each row's set function prepares only the state its text depends on. The rows run in order and
  // what they set stays in force, so a row with an empty set function sees whatever the rows
  // before it left.
  struct Case {
    std::function<void()> set;
    int id;
    std::string text;
  } cases[] = {
      {[] { SetProfInt("Network", 0); }, 1, "IP-mode"},
      {[] { SetProfInt("Network", 1), SetProfInt("E1", 1), NetworkMultiplex = 1; }, 1, "E1 MULT"},
      {[] { SetProfInt("Network", 1), SetProfInt("E1", 0), NetworkMultiplex = 2; }, 1, "T1 SINGLE"},
      {[] { SetProfInt("Network", 2); }, 1, "ASI-mode"},
      {[] { SetProfInt("Network", 1), SetProfInt("E1", 1), NetworkMultiplex = 0; }, 28, "E1 BROAD"},
      {[] { isHDTV = 0, video_resolution = 3; }, 2, "(D1)"},
      {[] { isHDTV = 0, video_resolution = 6; }, 2, "(Single Field)"},
      {[] { isHDTV = 1, downconvert = 0, video_resolution = 1; }, 2, "(2/3-HDTV)"},
      {[] { isHDTV = 1, downconvert = 0, video_resolution = 5; }, 2, ""},
      {[] { SetProfInt("AudioCodec", 0), SetProfInt("AAC_full", 1), codecSoundChannels = 2,
            AudioSamplingRate = 48000; }, 3, "AAC 2CH/48k"},
      {[] { SetProfInt("AudioCodec", 0), SetProfInt("AAC_full", 0), codecSoundChannels = 1,
            AudioSamplingRate = 44100; }, 3, "AAC-LB 1CH/44.1k"},
      {[] { SetProfInt("AudioCodec", 1), AudioIsLowBitrate = 1, codecSoundChannels = 1,
            AudioSamplingRate = 48000; }, 3, "GSM-LB 1-CH/48k"},
      {[] { SetProfInt("AudioCodec", 2), AudioIsLowBitrate = 0, codecSoundChannels = 2,
            AudioSamplingRate = 32000; }, 3, "CELP 2-CH"},
      {[] { SetProfInt("codecEnableSFrame", 0); }, 6, "OFF"},
      {[] { codecEnableSoftF = 1; }, 7, "ON"},
      {[] { SetProfInt("video_source", 2); }, 9, "SDI"},
      {[] { SetProfInt("video_source", 4); }, 9, ""},
      {[] { SetProfInt("audio_input", 3), IsAJACapture = 0; }, 10, "SDI-1/2"},
      {[] { SetProfInt("audio_input", 3), IsAJACapture = 4; }, 10, "SDI-EMB"},
      {[] { SetProfInt("audio_input", 6); }, 10, ""},
      {[] { isHDTV = 0, SetProfInt("video_source", 1), SetProfInt("audio_input", 1); }, 11, "COMP XLR"},
      {[] { isHDTV = 1, IsAJACapture = 0, SetProfInt("video_standard_hdtv", 1),
            SetProfInt("video_standard", 2); }, 11, "720p/50"},
      {[] { isHDTV = 1, IsAJACapture = 4, SetProfInt("video_source", 2), SetProfInt("video_standard_hdtv", 0),
            SetProfInt("video_standard", 0); }, 11, "SDI-1080i/59.94"},
      {[] { isHDTV = 1, IsAJACapture = 4, SetProfInt("video_source", 1); }, 43, "COM-1080i"},
      {[] { isHDTV = 0, SetProfInt("video_standard", 1); }, 12, "NTSC-J"},
      {[] { isHDTV = 1, SetProfInt("video_standard", 1); }, 12, "23.98"},
      {[] { isHDTV = 1, SetProfInt("video_standard", 3); }, 12, ""},
      {[] { SetProfInt("Telco", 1); }, 13, "OFF"},
      {[] { SetProfInt("Telco", 0); }, 13, "ON"},
      {[] { SetProfInt("Telco", 2), SetTargetBitrate(2048); }, 13, "2.00 Mbps"},
      {[] { SetTargetBitrate(1536); }, 24, "1.50 Mbps"},
      {[] { SetDecoderIP(0, "10.1.2.3"); }, 38, "10.1.2.3"},
      {[] { SetBufferSize(2.5f); }, 16, "2.5 SEC"},
      {[] { SetProfInt("aud_vol", 128); }, 17, "50%"},
      {[] { codecStatBitrate = 800.5f; }, 23, "800Kbps"},
      {[] { codecStatBitrate = 2048; }, 23, "2.00Mbps"},
      {[] { codecStatQuality = 12, codecStatQualityA = 30; }, 25, "12-30"},
      {[] { codecStatBufferP = 42; }, 29, "42%"},
      {[] { NetworkBytesInBuffer = 5000; }, 30, "4K"},
      {[] {}, 32, "OFF"},
      {[] { SetIFrameDist(90); }, 34, "90"},
      {[] { SetProfInt("FEC", 0); }, 35, "OFF"},
      {[] { SetProfInt("FEC", 11); }, 35, "50%,2p"},
      {[] { SetProfInt("FEC", 12); }, 35, "3% RS-64/2"},
      {[] { SetProfInt("FEC", 30); }, 35, "42% RS-64/48"},
      {[] {}, 37, oneInterfaceN1},
      {[] {}, 7009, "N/A"},
      {[] { codecPacketSize = 1356; }, 40, "1364"},
      {[] { ColorSpace = 1; }, 42, "4:2:2"},
      {[] { ColorSpace = 0; }, 42, "4:2:0"},
      {[] { codecRecycleIntraBlock = 1; }, 50, "ON"},
      {[] { SetProfInt("sd_16_9", 0); }, 745, "OFF"},
      {[] {}, 1133, "AUG-6-2020"},
      {[] { SetProfInt("codecHalfFrameRate", 0); }, 1800, "FULL FPS"},
      {[] { SetProfInt("codecHalfFrameRate", 4); }, 1800, "1/5 FPS"},
      {[] { SetProfInt("codecHalfFrameRate", 5); }, 1800, "UKN FSP"},
      {[] { SetProfInt("codecHalfFrameRate", 9); }, 1800, "1/10 FPS"},
      {[] { SetProfInt("codecHalfFrameRate", 34); }, 1800, "1/34 FPS"},
      {[] { UseMPUDP = 1; }, 3142, "ON"},
      {[] { SetProfInt("FullDuplex", 0); }, 7135, "HALF"},
      {[] { SetProfInt("FullDuplex", 1); }, 7135, "FULL"},
      {[] {}, 4, ""},
      {[] {}, 9999, ""},
  };
  // The rows assign these globals directly, so their values are saved here and put back at the
  // end. What goes through SetProfInt needs no such care, as it lands in the fixture's own
  // settings file.
  const int hd = isHDTV.load(), dc = downconvert, resolution = video_resolution, aja = IsAJACapture;
  const int colour = ColorSpace, channels = codecSoundChannels, mpudp = UseMPUDP, packet = codecPacketSize;
  RestoreValue<decltype(codecHalfFrameRate)> half{codecHalfFrameRate};
  codecHalfFrameRate.store(2);  // the running rate, as the last restart set it
  const int negotiated = ABN_BITRATE;
  for (const Case& c : cases) {
    c.set();
    // Several texts are worked out from the state. FEC 12 is 2 parity in 64 + 2, 3%, and FEC 30 is
    // 48 in 64 + 48, 42% with the fraction dropped. A packet size of 1356 shows 8 more, 1364, and
    // 5000 bytes in the buffer read as 4K (5000 / 1024 = 4.88).
    EXPECT_EQ(Encoder_LCD_GetAction_String(c.id), c.text) << "value " << c.id;
  }
  EXPECT_EQ(ABN_BITRATE, negotiated);  // the coded-bitrate text leaves the negotiation's result alone
  // FRAME-RATE shows the stored choice; the capture thread's rate is left to the restart.
  EXPECT_EQ(codecHalfFrameRate.load(), 2);
  isHDTV = hd, downconvert = dc, video_resolution = resolution, IsAJACapture = aja, ColorSpace = colour;
  codecSoundChannels = channels, UseMPUDP = mpudp, codecPacketSize = packet;
  // These are put back to 0, not to a saved value, so later tests find them at 0 whatever they
  // held before.
  codecStatBitrate = 0, NetworkMultiplex = 0, NetworkBytesInBuffer = 0, codecEnableSoftF = 0;
  codecRecycleIntraBlock = 0;
}

// The actions that are menu commands: the command handed over and the
// switch set opposite to the wanted state first.
TEST_F(PanelMenuTest, ActionCommandTable) {
  // A row names the action, the command it must hand over and, for an on/off entry, the switch
  // that command flips.
  struct Case {
    // The switch set before the command (none: null), a plain or an atomic word.
    struct Switch {
      // Leaves both functions empty, which the loop reads as "no switch". Without this constructor
      // a nullptr in the table would be ambiguous between the int and the atomic pointer.
      Switch(std::nullptr_t) {}
      Switch(int* word) : set([word](int v) { *word = v; }), get([word] { return *word; }) {}
      Switch(std::atomic<int>* word) : set([word](int v) { word->store(v); }), get([word] { return word->load(); }) {}
      std::function<void(int)> set;
      std::function<int()> get;
    };
    int action, command;
    Switch flag;
    // The state the action must force before its command flips the switch, so the final state is 1
    // minus this.
    int flagBefore;
  } cases[] = {
      {1001, 40011, nullptr, 0}, {1004, 40014, nullptr, 0}, {1007, 40006, &codecEnableSoftF, 0},
      {1008, 40006, &codecEnableSoftF, 1}, {1010, 40005, &codecEnableMinMaxF, 1}, {1014, 1029, nullptr, 0},
      {1019, 4015, nullptr, 0},  {1020, 4014, nullptr, 0},  {1023, 1008, nullptr, 0},
      {1027, 40009, nullptr, 0}, {1028, 301, nullptr, 0},   {1034, 302, nullptr, 0},
      {1058, 40008, nullptr, 0}, {1060, 40017, nullptr, 0}, {1070, 40017, nullptr, 0},
      {1071, 3, nullptr, 0},     {1104, 1085, nullptr, 0},  {1309, 40051, &CaptureVANC, 0},
      {1404, 5120, nullptr, 0},  {1408, 40034, nullptr, 0}, {1603, 40063, nullptr, 0},
      {1700, 40036, &codecEnableDeinterlace, 0}, {1702, 40037, nullptr, 0},
      {1708, 40038, &EncoderSwapFields, 1}, {1712, 40027, &codecEnableOdctF, 1},
      {1717, 40059, &codecRecycleIntraBlock, 0}, {1718, 40059, &codecRecycleIntraBlock, 1},
      {1719, 40064, nullptr, 0}, {1802, 40026, nullptr, 0}, {1807, 40025, nullptr, 0},
      {1901, 6205, nullptr, 0},  {1906, 40060, nullptr, 0}, {2002, 40062, nullptr, 0},
      {3142, 6206, nullptr, 0},  {7135, 40066, nullptr, 0}, {7800, 40074, nullptr, 0},
      {7804, 40073, nullptr, 0},
  };
  for (const Case& c : cases) {
    // The switch starts in the wanted state, the case where a bare toggle goes wrong. For action
    // 1007 it starts at 1, the action forces it to 0 and the command flips it back to 1; a toggle
    // alone would end at 0.
    if (c.flag.set) c.flag.set(1 - c.flagBefore);
    Commands();
    EXPECT_EQ(PanelActionCommand(c.action), c.command) << "action " << c.action;
    Encoder_LCD_PerfomAction(c.action);
    // Comparing the whole list also catches a command handed over twice or an extra one beside it.
    EXPECT_EQ(Commands(), std::vector<int>({c.command})) << "action " << c.action;
    // The flag was set opposite to the wanted state; the command switched it.
    if (c.flag.get) {
      EXPECT_EQ(c.flag.get(), 1 - c.flagBefore) << "action " << c.action;
    }
  }
  // Switches the encoder keeps only as settings, and the captions switch.
  Commands();
  Encoder_LCD_PerfomAction(1715);  // "TURN ON"
  // The default of -1 tells a setting that was not written from one stored as 0, which matters for
  // the "TURN OFF" check below.
  EXPECT_EQ(GetProfInt("EncoderMonitorCPU", -1), 1);
  Encoder_LCD_PerfomAction(1818);  // "TURN OFF"
  EXPECT_EQ(GetProfInt("sd_16_9", -1), 0);
  Encoder_LCD_PerfomAction(1709);  // "TURN ON"
  EXPECT_EQ(EnableLine21.load(), 1);
  EXPECT_EQ(GetProfInt("EnableLine21", -1), 1);
  EXPECT_EQ(Commands(), std::vector<int>({40044, 40067, 40032}));
  // No guard restores these switches, so they are set to fixed values here for the tests that
  // follow.
  codecEnableSoftF = codecEnableMinMaxF = CaptureVANC = codecEnableDeinterlace = 0;
  codecEnableOdctF = codecRecycleIntraBlock = 0;
  EncoderSwapFields = 1;
  EnableLine21 = 1;
}

// These actions change a setting themselves instead of handing over a menu command. Most ask for a
// restart; a step that is refused and a new I-frame distance do not. For example, 1500 + 1024 =
// 2524 restarts, while stepping 102 down by the small step leaves both the bitrate and the flag
// alone.
TEST_F(PanelMenuTest, DirectSettingsAndTheirRestarts) {
  struct Case {
    std::function<void()> before;
    int action;
    std::function<bool()> after;
    int restart;
  } cases[] = {
      {[] { SetTargetBitrate(1500); }, 1035, [] { return GetTargetBitrate() == 512; }, 1},
      {[] { SetTargetBitrate(1500); }, 1059, [] { return GetTargetBitrate() == 5632; }, 1},
      {[] { SetTargetBitrate(1500); }, 1306, [] { return GetTargetBitrate() == 2524; }, 1},
      {[] { SetTargetBitrate(102); }, 1305, [] { return GetTargetBitrate() == 102; }, 0},
      {[] { SetBufferSize(2.5f); }, 1051, [] { return GetBufferSize() == 5.0f; }, 1},
      {[] { SetBufferSize(2.5f); }, 1056, [] { return GetBufferSize() == 0.1f; }, 1},  // 0 reads as the least
      {[] { SetBufferSize(2.5f); }, 1300, [] { return std::abs(GetBufferSize() - 2.6f) < 1e-4; }, 1},
      {[] { SetBufferSize(2.5f); }, 1303, [] { return std::abs(GetBufferSize() - 1.5f) < 1e-4; }, 1},
      {[] { SetBufferSize(1.0f); }, 1303, [] { return GetBufferSize() == 1.0f; }, 0},
      {[] { SetBufferSize(0.1f); }, 1301, [] { return std::abs(GetBufferSize() - 0.1f) < 1e-4; }, 0},
      {[] { SetDecoderIP(0, "10.0.0.9"); }, 1049, [] { return std::string(GetDecoderIP(0)) == "224.1.1.1"; }, 1},
      {[] { SetDecoderIP(0, "10.0.0.9"); }, 1050,
       [] { return std::string(GetDecoderIP(0)) == kPanelUnicastDecoder; }, 1},
      {[] { SetProfInt("FEC", 0); }, 1203, [] { return GetProfInt("FEC", -1) == 3; }, 1},
      {[] { SetProfInt("FEC", 0); }, 9012, [] { return GetProfInt("FEC", -1) == 12; }, 1},
      {[] { SetProfInt("FEC", 0); }, 9030, [] { return GetProfInt("FEC", -1) == 30; }, 1},
      {[] { codecPreferQuality = 0; }, 1713,
       [] { return codecPreferQuality == 1 && GetProfInt("codecPreferQuality", -1) == 1; }, 1},
      {[] { codecPreferQuality = 1; }, 1714,
       [] { return codecPreferQuality == 0 && GetProfInt("codecPreferQuality", -1) == 0; }, 1},
      {[] {}, 7007, [] { return true; }, 1},
      {[] { SetIFrameDist(300); }, 1085, [] { return GetIFrameDist() == 100; }, 0},
      {[] { SetIFrameDist(300); }, 1092, [] { return GetIFrameDist() == 1; }, 0},
  };
  for (const Case& c : cases) {
    c.before();
    // Cleared after before(), so a restart asked for while preparing the row is not counted as the
    // action's.
    Encoder_Need_Restart_Fast = 0;
    Encoder_LCD_PerfomAction(c.action);
    EXPECT_TRUE(c.after()) << "action " << c.action;
    EXPECT_EQ(Encoder_Need_Restart_Fast.load(), c.restart) << "action " << c.action;
  }
  EXPECT_TRUE(Commands().empty());
  // The factory preset loads (and restarts), ids without a meaning only log.
  Encoder_Need_Restart_Fast = 0;
  // The factory preset asks for a restart but logs no numbered load, which is why the check that
  // Loaded() is empty further down still holds.
  Encoder_LCD_PerfomAction(1505);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 1);
  Encoder_Need_Restart_Fast = 0;
  // 1550 and 1559 lie just past the 40 presets, whose last action is 1510 + 39 = 1549, so they
  // must load nothing.
  for (int action : {1072, 1073, 1100, 1101, 1500, 1501, 1502, 3141, 1550, 1559, 0, 99999})
    Encoder_LCD_PerfomAction(action);
  EXPECT_TRUE(Commands().empty());
  EXPECT_TRUE(Loaded().empty());
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 0);
  codecPreferQuality = 0;
}

// Every entry of the tree that opens nothing does something (a command,
// a setting or a preset), apart from the entries that only log.
TEST_F(PanelMenuTest, EveryLeafOfTheTreeActs) {
  // To be extended only for an entry that is meant to do nothing but log; any other leaf without
  // an effect should fail the test.
  const std::set<int> onlyLogged = {0, 1072, 1073, 1100, 1101};
  std::set<const LCDMenuEntry*> seen;
  // Starting from menu_root alone would miss tables that hang in the tree only for some models, as
  // the model tests below show for menu_main2000 and video_select_hdtv.
  std::vector<const LCDMenuEntry*> tables = {menu_root, menu_main2000, video_main_hdtv, video_select_hdtv,
                                              audio_in_aja};
  std::set<int> leaves;
  while (!tables.empty()) {
    const LCDMenuEntry* table = tables.back();
    tables.pop_back();
    // A table can be reached from more than one entry, so each is walked once. The two
    // SHOW_EXTENDED values stand in the submenu field but call up the extended display, and the
    // preset list changes with the stored presets, so none of them is walked.
    if (!seen.insert(table).second || table == SHOW_EXTENDED || table == SHOW_EXTENDED1 ||
        table == menu_preset_names)
      continue;
    for (const LCDMenuEntry* e = table; e->label; ++e) {
      if (e->submenu) tables.push_back(e->submenu);
      else leaves.insert(e->action);
    }
  }
  // Guards the loop below: if the walk broke off early, a nearly empty set of leaves would pass
  // without testing much.
  EXPECT_GT(leaves.size(), 150u);
  for (int action : leaves) {
    if (onlyLogged.count(action)) continue;
    // A new I-frame distance neither logs a command nor asks for a restart, so it is recognised by
    // comparing before and after. An entry that sets the distance already in force would therefore
    // count as doing nothing.
    const int frames = GetIFrameDist();
    Commands();
    Loaded();
    Encoder_Need_Restart_Fast = 0;
    Encoder_LCD_PerfomAction(action);
    const bool acted = !Commands().empty() || !Loaded().empty() || Encoder_Need_Restart_Fast.load() ||
                       GetIFrameDist() != frames;
    EXPECT_TRUE(acted) << "action " << action;
  }
}

TEST_F(PanelMenuTest, PresetListsAfterStoreAndLoad) {
  // Gives every entry a known label first, so the check on entry 3 can tell that a shorter refill
  // leaves the entries behind its end alone.
  LCD_FillPresetName(1);  // all 40
  SetProfInt("_Preset_3_Present", 7);
  SetProfStr("_Preset_3_Name", "Studio A");
  SetProfInt("_Preset_9_Present", 7);
  EXPECT_EQ(Encoder_LCD_GetAction_String(1502), "");
  // Texts 1500 and 1502 both list the stored presets but choose different commands, 0 and 2; the
  // command decides what the next preset action does.
  EXPECT_EQ(PresetCommand.load(), 2);
  EXPECT_EQ(std::string(menu_preset_names[0].label), "Studio A");
  EXPECT_EQ(menu_preset_names[0].action, 1513);
  // A preset that is present but has no stored name falls back to its number.
  EXPECT_EQ(std::string(menu_preset_names[1].label), "Preset#9");
  EXPECT_EQ(menu_preset_names[1].action, 1519);
  // The list ends at an empty entry; the entries behind it keep their
  // earlier contents and the terminator stays.
  EXPECT_EQ(std::string(menu_preset_names[2].label), "");
  EXPECT_EQ(menu_preset_names[2].action, 0);
  EXPECT_EQ(std::string(menu_preset_names[3].label), "Preset#3");
  EXPECT_EQ(menu_preset_names[kPanelPresets].label, nullptr);

  // Delete (the command chosen last) on preset 3, then the refill.
  Encoder_LCD_PerfomAction(1513);
  // Deleting writes 0 to the present flag; the default of -1 would show up if the setting were
  // missing instead.
  EXPECT_EQ(GetProfInt("_Preset_3_Present", -1), 0);
  // The list closed up: preset 9 moved from the second place to the first, and the empty end entry
  // followed it.
  EXPECT_EQ(std::string(menu_preset_names[0].label), "Preset#9");
  EXPECT_EQ(std::string(menu_preset_names[1].label), "");

  // A stored name too long for the label is cut to it.
  SetProfStr("_Preset_9_Name", std::string(300, 'n').c_str());
  LCD_FillPresetName(0);
  EXPECT_EQ(std::string(menu_preset_names[0].label), std::string(127, 'n'));
}

// The entries behind the deleted one move up together with the terminator, so the table stays
// properly ended. The result is 1 when an entry went and 0 when none matched.
TEST(PanelMenuEngine, DeleteTakesTheFirstMatchOnly) {
  LCDMenuEntry table[] = {{"A", nullptr, 5}, {"B", nullptr, 7}, {"C", nullptr, 5}, {nullptr, nullptr, 0}};
  EXPECT_EQ(LCD_MenuDeleteSub(table, 9), 0);
  EXPECT_STREQ(table[0].label, "A");
  // Both A and C carry action 5; only A goes, and it takes the second call below to remove C.
  EXPECT_EQ(LCD_MenuDeleteSub(table, 5), 1);
  EXPECT_STREQ(table[0].label, "B");
  EXPECT_STREQ(table[1].label, "C");
  EXPECT_EQ(table[2].label, nullptr);
  EXPECT_EQ(LCD_MenuDeleteSub(table, 5), 1);
  EXPECT_STREQ(table[0].label, "B");
  EXPECT_EQ(table[1].label, nullptr);
  // The terminator's action is 0 as well, so the search has to stop at the null label before it
  // compares actions.
  EXPECT_EQ(LCD_MenuDeleteSub(table, 0), 0);  // the terminator is no entry
}

// The input has the form of the compiler's __DATE__, which pads a one-digit day with a second
// blank; both blanks together become a single dash. An empty input gives an empty text.
TEST(PanelMenuEngine, BuildDateText) {
  EXPECT_EQ(PanelBuildDate("Aug  6 2020"), "AUG-6-2020");
  EXPECT_EQ(PanelBuildDate("Dec 14 2026"), "DEC-14-2026");
  EXPECT_EQ(PanelBuildDate(""), "");
}

// The labels of a menu table, '|' between them.
std::string Labels(const LCDMenuEntry* t) {
  std::string out;
  // The separator is added only once something has been written, so a table with no entries gives
  // an empty string.
  for (; t->label; ++t) out += std::string(out.empty() ? "" : "|") + t->label;
  return out;
}

// Inside a death test's process: the mismatches found, printed at the end;
// the process exits 0 only when there were none.
struct Mismatches {
  // Collects instead of using the EXPECT macros, because failures recorded in a death test's child
  // process do not reach the parent; only the exit code and the error output do.
  void Expect(const std::string& got, const std::string& want) {
    if (got != want) found.push_back(got + " != " + want);
  }
  [[noreturn]] void PrintAndExit() const {
    for (const std::string& p : found) fprintf(stderr, "%s\n", p.c_str());
    // The exit code is the verdict the parent checks: 0 passes, 1 fails the EXPECT_EXIT.
    exit(found.empty() ? 0 : 1);
  }
  std::vector<std::string> found;
};

// Model set-up fits the tables once, in a process of its own (the tables
// are the program's).
TEST(PanelMenuModel, HdCapableHalfDuplexModel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: untouched tables
  // The globals set in this block change only in the child process, so nothing has to be restored.
  // The network menu is compared with one of two lists because the entries for a second interface
  // stay only where the machine has one.
  EXPECT_EXIT(
      {
        isHDTVCapable = 1;
        EncoderModel = 9400;
        IsAJACapture = 0;
        IsHalfDuplex = 1;
        isDV = 0;
        Enable422Support = 1;
        SetupPanelMenus();
        SetupPanelMenus();  // the second call changes nothing
        Mismatches problems;
        problems.Expect(menu_root[0].submenu == menu_main2000 ? "2000" : "main", "2000");
        problems.Expect(Labels(menu_input), "VIDEO-IN|AUDIO-IN|STANDARD");
        problems.Expect(menu_input[0].submenu == video_select_hdtv && menu_input[0].action == 43 ? "hd" : "sd", "hd");
        problems.Expect(Labels(video_select_hdtv), "SET 1080i|SET 720p");
        problems.Expect(Labels(audio_in_aja), "AES|SDI-EMB");
        problems.Expect(Labels(menu_standard), "59.94|23.98|50|24");
        problems.Expect(std::to_string(menu_standard[3].action), "1104");
        problems.Expect(menu_encoder[0].submenu == video_main_hdtv && video_main == video_main_hdtv ? "hd" : "sd", "hd");
        const bool twoInterfaces = IP_GetNumberOfInterfaces() > 1;
        problems.Expect(Labels(menu_network), twoInterfaces ? "IP BITRATE|BUFFER|FEC|SHUFFLE|TOVR|BROADCAST|MULTIPLEX|"
                                                     "DISABLE SECOND|TARGET IP|RECONNECT"
                                                   : "IP BITRATE|BUFFER|FEC|SHUFFLE|TOVR|TARGET IP|RECONNECT");
        problems.Expect(Labels(menu_audio_code), "SET AAC CODEC|SET GSM CODEC|SET GSM LOW|SET CELP|SET AAC LOW|"
                                        "SET CELP LOW|SET MONO|SET STEREO|SET 4-CH|SET 5.1CH|SET 8-CH|"
                                        "SET 44.1 kHz|SET 48 kHz");
        problems.PrintAndExit();
      },
      ::testing::ExitedWithCode(0), "");
}

// The counterpart of the HD test: without multi-channel audio, 4:2:2 or HD, the matching entries
// must be gone from the tables, while the video and audio level entries stay.
TEST(PanelMenuModel, SmallSdModelLosesWhatItLacks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: untouched tables
  // The profile entry is looked for by its action, 42, the id whose value text is "4:2:2" or
  // "4:2:0"; with Enable422Support at 0 there must be no such entry in video_main_sdtv.
  EXPECT_EXIT(
      {
        isHDTVCapable = 0;
        EncoderModel = 1000;
        IsHalfDuplex = 0;
        isDV = 0;
        Enable422Support = 0;
        EnableMultiChannelAudioSupport = 0;
        SetupPanelMenus();
        Mismatches problems;
        problems.Expect(menu_root[0].submenu == menu_main ? "main" : "2000", "main");
        problems.Expect(Labels(video_in), "S-VIDEO|COMPOSITE");
        problems.Expect(Labels(audio_in), "RCA|XLR|AES|SDI-1/2|SDI-3/4");
        problems.Expect(Labels(menu_input), "VIDEO-IN|AUDIO-IN|VIDEO LEVEL|AUDIO LEVEL|STANDARD");
        problems.Expect(Labels(menu_standard), "NTSC|PAL|NTSC-J");
        problems.Expect(Labels(menu_audio_code), "SET GSM CODEC|SET GSM LOW|SET CELP|SET AAC LOW|SET CELP LOW|"
                                        "SET 44.1 kHz|SET 48 kHz");
        problems.Expect(video_main == video_main_sdtv ? "sd" : "hd", "sd");
        bool profile = false;
        for (const LCDMenuEntry* e = video_main_sdtv; e->label; ++e) profile = profile || e->action == 42;
        problems.Expect(profile ? "profile" : "none", "none");
        problems.PrintAndExit();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
