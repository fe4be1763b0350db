// The front panel's menu engine walked with its four keys over the
// encoder's own menu tables: after every key, the two lines the display
// shows.  The value hook answers "v<action>", so each line shows which
// entry's value it holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/panels/encoder_panel_menu.h"
#include "app/panels/front_panel.h"
#include "base/log.h"
#include "restore_value.h"

namespace {

constexpr int kOtherKey = 7;

// A line as the display shows it: lengthened to the panel's width.
std::string Shown(std::string text) {
  if (text.size() < kPanelLineWidth) text.append(kPanelLineWidth - text.size(), ' ');
  return text;
}

struct Step {
  int key;
  const char* line1;
  const char* line2;
};

class FrontPanelEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnableTxtOutThread.store(1);
    LCD_EnableInfoUpdate.store(1);
    // The full-duplex main menu, whatever model an earlier test set up.
    menu_root[0].submenu = menu_main;
    LCD_GetAction_String = [this](int action) { return "v" + std::to_string(action) + suffix_; };
    LCD_PerfomAction = [this](int action) {
      performed_.push_back(action);
      lineDuringAction_ = ShownPanelLine(1);
      return 0;
    };
    LCD_MenuPrepare = [this](int action) { prepared_.push_back(action); };
    LCD_ResetMenuStack();
  }
  void TearDown() override {
    LCD_GetAction_String = [](int) { return std::string(); };
    LCD_PerfomAction = [](int) { return 0; };
    LCD_MenuPrepare = [](int) {};
    LCD_ResetMenuStack();
  }
  // Presses each key and checks both lines after it.
  void Walk(const std::vector<Step>& steps) {
    int number = 0;
    for (const Step& step : steps) {
      ++number;
      LCD_ProcessMenu(step.key);
      EXPECT_EQ(ShownPanelLine(1), Shown(step.line1)) << "key " << number << " (" << step.key << ")";
      EXPECT_EQ(ShownPanelLine(2), Shown(step.line2)) << "key " << number << " (" << step.key << ")";
    }
  }

  RestoreValue<decltype(EnableTxtOutThread)> output_{EnableTxtOutThread};
  RestoreValue<decltype(LCD_EnableInfoUpdate)> info_{LCD_EnableInfoUpdate};
  RestoreValue<const LCDMenuEntry*> root_{menu_root[0].submenu};
  std::string suffix_;
  std::vector<int> performed_;
  std::vector<int> prepared_;
  std::string lineDuringAction_;
};

TEST_F(FrontPanelEngineTest, WalksTheEncoderMenusWithTheFourKeys) {
  Walk({
      // The first key leaves the status lines for the main menu; the root's
      // entry has no action, so line 1 keeps the current entry's value.
      {kKeyDown, "ENCODER MENU v1", "1.NETWORK v1"},
      {kKeyDown, "ENCODER MENU v11", "2.INPUT v11"},
      {kKeyDown, "ENCODER MENU v2", "3.ENCODER v2"},
      {kKeyUp, "ENCODER MENU v11", "2.INPUT v11"},
      {kKeyDown, "ENCODER MENU v2", "3.ENCODER v2"},
      // Enter opens the submenu; line 1 names the entry one level up with
      // that entry's value.
      {kKeySelect, "ENCODER v2", "1.VIDEO v2"},
      {kKeyDown, "ENCODER v2", "2.AUDIO v3"},
      {kKeyDown, "ENCODER v2", "3.DUPLEX v7135"},
      // Down stops at the last entry, up at the first.
      {kKeyDown, "ENCODER v2", "3.DUPLEX v7135"},
      {kKeyUp, "ENCODER v2", "2.AUDIO v3"},
      {kKeyUp, "ENCODER v2", "1.VIDEO v2"},
      {kKeyUp, "ENCODER v2", "1.VIDEO v2"},
      // A key without a meaning changes nothing.
      {kOtherKey, "ENCODER v2", "1.VIDEO v2"},
      // Escape goes up one level, where the entry stays selected.
      {kKeyBack, "ENCODER MENU v2", "3.ENCODER v2"},
  });
  EXPECT_EQ(prepared_, std::vector<int>({2}));
  EXPECT_TRUE(performed_.empty());

  // Enter on an action entry: "PLEASE WAIT" while the action runs, then
  // the menu again.
  Walk({
      {kKeySelect, "ENCODER v2", "1.VIDEO v2"},
      {kKeyDown, "ENCODER v2", "2.AUDIO v3"},
      {kKeyDown, "ENCODER v2", "3.DUPLEX v7135"},
      {kKeySelect, "ENCODER v2", "3.DUPLEX v7135"},
  });
  EXPECT_EQ(performed_, std::vector<int>({7135}));
  EXPECT_EQ(lineDuringAction_, Shown("PLEASE WAIT"));

  // Escape at the main menu returns to the status lines, blank until the
  // next hand-over; the next key comes back where the menu was left.
  Walk({
      {kKeyBack, "ENCODER MENU v2", "3.ENCODER v2"},
      {kKeyBack, "", ""},
      {kKeyUp, "ENCODER MENU v2", "3.ENCODER v2"},
  });
  EXPECT_EQ(LCD_EnableInfoUpdate.load(), 0);
  LCD_ProcessMenu(kKeyBack);
  EXPECT_EQ(LCD_EnableInfoUpdate.load(), 1);
}

TEST_F(FrontPanelEngineTest, ExtendedDisplayShowsTheLiveValueOverBothLines) {
  Walk({
      {kKeyDown, "ENCODER MENU v1", "1.NETWORK v1"},
      {kKeyDown, "ENCODER MENU v11", "2.INPUT v11"},
      {kKeyDown, "ENCODER MENU v2", "3.ENCODER v2"},
      {kKeyDown, "ENCODER MENU v4", "4.DECODER v4"},
      {kKeyDown, "ENCODER MENU v0", "5.PRESETS v0"},
      {kKeyDown, "ENCODER MENU v1900", "6.METADATA v1900"},
      {kKeyDown, "ENCODER MENU v0", "7.INFO v0"},
      // The information entries open the extended display; their title is
      // the entry's number and label.
      {kKeySelect, "INFO v33", "1.VERSION v33"},
      {kKeyDown, "INFO v1133", "2.BD v1133"},
      {kKeySelect, "2.BD", "v1133"},
  });
  EXPECT_EQ(extended_id, 1133);
  EXPECT_STREQ(extended_header, "2.BD");
  EXPECT_STREQ(extended_str, "v1133");
  // The value is read anew on every key: a changed value shows.
  suffix_ = "*";
  Walk({
      {kKeyDown, "2.BD", "v1133*"},
      {kKeyUp, "2.BD", "v1133*"},
      {kKeyBack, "INFO v1133*", "2.BD v1133*"},
      {kKeyBack, "ENCODER MENU v0*", "7.INFO v0*"},
  });
  EXPECT_EQ(prepared_, std::vector<int>({0, 1133}));
}

TEST_F(FrontPanelEngineTest, TitledExtendedDisplayAndTheTenLevels) {
  // An entry whose value is shown titled by its label alone.
  static const LCDMenuEntry kLatency[] = {{"LATENCY", SHOW_EXTENDED1, 29}, {nullptr, nullptr, 0}};
  static LCDMenuEntry kTop[] = {{"TOP", kLatency, 5}, {nullptr, nullptr, 0}};
  menu_root[0].submenu = kTop;
  LCD_ResetMenuStack();
  Walk({
      {kKeyDown, "ENCODER MENU v5", "1.TOP v5"},
      {kKeySelect, "LATENCY", "v29"},
      {kKeySelect, "LATENCY", "v29"},
      {kKeyBack, "LATENCY", "v29"},
      {kKeyBack, "ENCODER MENU v5", "1.TOP v5"},
  });
  EXPECT_EQ(extended_id, 29);

  // A table that opens itself: the stack holds ten levels, enter at the
  // deepest opens nothing more, and as many escapes lead back out.
  static LCDMenuEntry kSelf[] = {{"DEEPER", kSelf, 9}, {nullptr, nullptr, 0}};
  menu_root[0].submenu = kSelf;
  LCD_ResetMenuStack();
  LCD_EnableInfoUpdate.store(0);
  for (int i = 0; i < 2 * kMenuLevels; ++i) LCD_ProcessMenu(kKeySelect);
  EXPECT_EQ(menu_index, kMenuLevels - 1);
  Walk({{kKeyBack, "DEEPER v9", "1.DEEPER v9"}});
  for (int i = 0; i < kMenuLevels - 3; ++i) LCD_ProcessMenu(kKeyBack);
  EXPECT_EQ(menu_index, 1);
  Walk({{kKeyBack, "", ""}});
}

TEST_F(FrontPanelEngineTest, EncoderHooksShowTheirValueTexts) {
  // With the encoder's own hooks, the walk shows the encoder's value texts.
  LCD_GetAction_String = Encoder_LCD_GetAction_String;
  LCD_ProcessMenu(kKeyDown);
  EXPECT_EQ(ShownPanelLine(2), Shown("1.NETWORK " + Encoder_LCD_GetAction_String(1)));
  EXPECT_EQ(ShownPanelLine(1).rfind("ENCODER MENU ", 0), 0u) << ShownPanelLine(1);
}

}  // namespace
