// The encoder's front-panel menu: value texts, actions and the preset
// names, directly and through the web panel's path walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/encoder_app.h"
#include "app/encoder_panel_menu.h"
#include "app/web_panel.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "pipeline/ancillary_data.h"
#include "restore_value.h"

namespace {

// Runs the panel's action ids against a temporary settings file and checks the bitrate, restart
// flag, preset list and texts they leave behind. SetUp fixes the process-wide state the actions
// read and puts a recorder in place of preset loading, so a load shows up only as a number in
// loaded_. Tests call the panel functions directly or send text to the web panel, which reaches
// them through the installed LCD hooks.
class PanelMenuTest : public ::testing::Test {
 protected:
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
    loaded_.clear();
    LoadPresetHook = [this](int n) { loaded_.push_back(n); };
    LCD_GetAction_String = Encoder_LCD_GetAction_String;
    LCD_PerfomAction = Encoder_LCD_PerfomAction;
  }
  void TearDown() override {
    // The hook captures this fixture, so it must be gone before the fixture is destroyed.
    LoadPresetHook = nullptr;
    LCD_GetAction_String = [](int) { return std::string(); };
    LCD_PerfomAction = [](int) { return 0; };
    Encoder_Need_Restart_Fast = 0;
    PresetCommand = 0;
    SetApplicationPList(nullptr);
  }
  // Members are built before SetUp runs, so these hold the values from before the test overwrote
  // them.
  RestoreValue<decltype(Network)> network_{Network};
  RestoreValue<decltype(isHDTV)> hd_{isHDTV};
  RestoreValue<decltype(EncoderModel)> model_{EncoderModel};
  TempFolder folder_;
  std::vector<int> loaded_;
};

// The expected values fit a small step of 102.4 kbit/s with the fraction dropped: 1000 - 102.4 =
// 897.6 gives 897, and 1500 + 102.4 gives 1602. Action 1307 takes off 1024, so 1000 stays as it is
// and asks for no restart.
TEST_F(PanelMenuTest, BitrateStepsOnlyAboveTheStep) {
  struct Case {
    int before, action, after, restart;
  } cases[] = {
      {100, 1305, 100, 0}, {1000, 1305, 897, 1}, {1000, 1307, 1000, 0}, {2048, 1307, 1024, 1},
      {1500, 1304, 1602, 1}, {1500, 1038, 1536, 1},
  };
  for (const Case& c : cases) {
    SetTargetBitrate(c.before);
    // A case that changed the bitrate leaves the flag at 1, which would fail the next case that
    // expects 0.
    Encoder_Need_Restart_Fast = 0;
    Encoder_LCD_PerfomAction(c.action);
    EXPECT_EQ(GetTargetBitrate(), c.after) << c.before << " " << c.action;
    EXPECT_EQ(Encoder_Need_Restart_Fast.load(), c.restart) << c.before << " " << c.action;
  }
}

TEST_F(PanelMenuTest, ValueTexts) {
  SetTargetBitrate(1536);
  EXPECT_EQ(Encoder_LCD_GetAction_String(14), "1.50 Mbps");
  SetProfInt("FEC", 5);
  EXPECT_EQ(Encoder_LCD_GetAction_String(35), "10%,10p");
  EXPECT_EQ(Encoder_LCD_GetAction_String(9999), "");
}

TEST_F(PanelMenuTest, PresetActionsAndNames) {
  Encoder_LCD_PerfomAction(1540);
  // Load actions count from 1510, so 1540 means preset 30.
  EXPECT_EQ(loaded_, std::vector<int>({30}));
  LCD_FillPresetName(1);
  for (int n = 0; n < kPanelPresets; ++n) {
    ASSERT_NE(menu_preset_names[n].label, nullptr);
    EXPECT_EQ(menu_preset_names[n].action, 1510 + n);
    EXPECT_EQ(std::string(menu_preset_names[n].label), "Preset#" + std::to_string(n));
  }
  EXPECT_EQ(menu_preset_names[kPanelPresets].label, nullptr);
  // Loading lists the stored presets only.
  SetProfInt("_Preset_7_Present", 1);
  SetProfStr("_Preset_7_Name", "Studio");
  EXPECT_EQ(Encoder_LCD_GetAction_String(1500), "");
  EXPECT_EQ(PresetCommand.load(), 0);
  EXPECT_EQ(std::string(menu_preset_names[0].label), "Studio");
  // The entry keeps its slot number in the action (1510 + 7) although it moved to the first place.
  EXPECT_EQ(menu_preset_names[0].action, 1517);
  EXPECT_EQ(std::string(menu_preset_names[1].label), "");
  EXPECT_EQ(menu_preset_names[1].action, 0);
}

TEST_F(PanelMenuTest, WebPanelWalksTheMenuByLabel) {
  CPHP_lcd panel(0, "127.0.0.1", {});
  SetTargetBitrate(1536);
  // Lower-case labels must find the upper-case menu entries.
  char get[] = "get::network::ip bitrate";
  panel.MessageReceived(get);
  EXPECT_EQ(panel.Reply(), "result=1.50 Mbps");
  char set[] = "set::NETWORK::IP BITRATE::SET 2.0 Mbps";
  panel.MessageReceived(set);
  EXPECT_EQ(GetTargetBitrate(), 2048);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 1);
  char missing[] = "get::NETWORK::IP BITRATE::NO SUCH ENTRY";
  panel.MessageReceived(missing);
  EXPECT_EQ(panel.Reply(), "result=2.00 Mbps");  // the last label found
}

}  // namespace
