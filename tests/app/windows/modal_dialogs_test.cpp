/*
 * Drives the modal dialogs from scripts: a test queues steps under a window's name with
 * ScriptedResponder::Script, then calls the dialog function, which plays them against the open
 * window. The script has to be queued before the call. Look steps copy control values into locals
 * while the window exists, and the expectations on those locals follow once the call has returned.
 * Outcomes are read from the return code, the caller's buffers, the stored settings and the live
 * globals. Later runs inside one test often start from what an earlier run stored, so their order
 * matters.
 */
#include "app/windows/modal_dialogs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "app/windows/main_nib.h"
#include "app/windows/preview_output.h"
#include "base/dialog_controls.h"
#include "control/preset_groups.h"
#include "pipeline/codec_setup.h"
#include "app/shell_fixture.h"

namespace {

using Step = ResponderStep;

// The id must exist in the window, because the result of FindControl is dereferenced directly.
std::string Text(WindowRef window, int32_t id) { return window->FindControl(0, id)->editText; }
int Value(WindowRef window, int32_t id) { return window->FindControl(0, id)->value; }

class ModalDialogs : public ShellTest {};

// The cancel run comes first and types "new" before hitting button 2, so an unchanged "old" shows
// that typed text reaches the buffer only on confirm. The second run then reuses the same buffer
// with button 1.
TEST_F(ModalDialogs, InputCancelLeavesTheBufferConfirmGivesTheTypedText) {
  char text[132] = "old";
  std::string title;
  std::string prompt;
  std::string shown;
  int32_t focus = 0;
  // The lambda writes to locals by reference while the dialog call is still running. The title and
  // texts are copied out here because the window is disposed by the time the call returns.
  ScriptedResponder::Script("InputDialog", {Step::Look([&](WindowRef window) {
                                              title = window->title;
                                              prompt = Text(window, 3) + "|" + Text(window, 5);
                                              shown = Text(window, 4);
                                              focus = window->focus;
                                            }),
                                            Step::Text(4, "new"), Step::Hit(2)});
  EXPECT_EQ(MacMakeInputDialog("Bitrate", "Target bitrate", "kbps", text, sizeof text), 0);
  EXPECT_STREQ(text, "old");
  EXPECT_EQ(title, "Bitrate");
  EXPECT_EQ(prompt, "Target bitrate|kbps");
  EXPECT_EQ(shown, "old");
  EXPECT_EQ(focus, 4);
  EXPECT_EQ(InputWindow, nullptr);  // disposed

  ScriptedResponder::Script("InputDialog", {Step::Text(4, "2500"), Step::Hit(1)});
  EXPECT_EQ(MacMakeInputDialog("Bitrate", "Target bitrate", "kbps", text, sizeof text), 1);
  EXPECT_STREQ(text, "2500");
}

TEST_F(ModalDialogs, ATypedTextIsCutToTheCallersBuffer) {
  // The control hands over up to 191 characters; a 132-byte buffer takes
  // 131 of them and nothing is written beyond it.
  struct Case {
    size_t size;
    size_t expected;
  };
  // Of the 300 characters typed, the shorter limit wins: size 132 leaves min(191, 131) = 131, size
  // 256 leaves min(191, 255) = 191, and size 1 has room for the terminator alone, so the length is
  // 0.
  for (const Case& c : {Case{132, 131}, Case{256, 191}, Case{1, 0}}) {
    // Sixteen '#' bytes lie behind the size reported to the dialog and act as a guard area. The
    // first byte is zeroed so that the dialog starts from an empty string, since the '#' fill
    // itself has no terminator.
    std::vector<char> buffer(c.size + 16, '#');
    buffer[0] = '\0';
    ScriptedResponder::Script("InputDialog", {Step::Text(4, std::string(300, 'x')), Step::Hit(1)});
    EXPECT_EQ(MacMakeInputDialog("t", "p", "l", buffer.data(), c.size), 1);
    EXPECT_EQ(std::strlen(buffer.data()), c.expected) << "size " << c.size;
    for (size_t i = c.size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << "size " << c.size;
  }
}

// Adds two groups on top of the saved list for each test. TearDown goes in the opposite order and
// reverts the list before the base fixture is torn down.
class PresetDialog : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Two groups in the list (in memory; put back afterwards).
    SaveTempGroupList();
    // A failed assertion in SetUp keeps the test body from running, so the tests can count on
    // Studio coming before Field.
    ASSERT_EQ(AddPresetGroup("Studio"), 1);
    ASSERT_EQ(AddPresetGroup("Field"), 1);
  }
  void TearDown() override {
    RevertToTempGroupList();
    ShellTest::TearDown();
  }
};

// The popup counts its items from 1 and begins with an empty one, so group g appears as item g +
// 2: -1 gives 1, 0 gives 2 and 1 gives 3. On return, group holds the item number and no longer the
// index that was passed in.
TEST_F(PresetDialog, GroupMinusOneSelectsTheEmptyFirstItemAndItemThreeIsReturned) {
  char name[128] = "Evening";
  int group = -1;
  int mask = 0;
  std::vector<std::string> items;
  int shownGroup = 0;
  ScriptedResponder::Script("SavePresets", {Step::Look([&](WindowRef window) {
                                              HostMenu* popup = &window->FindControl(0, 6)->popup;
                                              for (int i = 1; i <= HostCountMenuItems(popup); ++i) {
                                                items.push_back(HostGetMenuItem(popup, i)->text);
                                              }
                                              shownGroup = Value(window, 6);
                                            }),
                                            Step::Value(6, 3), Step::Text(4, "Night"), Step::Hit(1)});
  EXPECT_EQ(MacMakePresetDialog(name, sizeof name, &group, &mask), 1);
  // Has to be fatal, because the lines below index the first item and step back two from the end.
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0], "");
  // Compares just the tail, where the groups added by SetUp end up, so this line does not depend
  // on what stands between them and the empty item.
  EXPECT_EQ(std::vector<std::string>(items.end() - 2, items.end()), (std::vector<std::string>{"Studio", "Field"}));
  EXPECT_EQ(shownGroup, 1);
  EXPECT_EQ(group, 3);  // the caller takes 3 - 2 = group 1
  EXPECT_STREQ(name, "Night");
}

TEST_F(PresetDialog, TheMaskComesFromBoxesTenToThirteen) {
  struct Case {
    int start;
    std::vector<int32_t> toggled;
    int expected;
  };
  // Boxes 10, 11, 12 and 13 stand for the bits 1, 2, 4 and 8, and a hit flips the box from its
  // starting state. Starting at 15, a hit on box 11 clears bit 2 and leaves 13; starting at 0,
  // boxes 10 and 12 give 1 + 4 = 5. The case with 6 and no hits shows that the boxes are set from
  // the incoming mask.
  const Case cases[] = {{0, {}, 0},      {0, {10}, 1},      {0, {11}, 2},         {0, {12}, 4},
                        {0, {13}, 8},    {0, {10, 12}, 5},  {15, {11}, 13},       {15, {10, 11, 12, 13}, 0},
                        {6, {}, 6}};
  for (const Case& c : cases) {
    char name[128] = "p";
    int group = 0;
    int mask = c.start;
    std::vector<Step> steps;
    for (int32_t box : c.toggled) steps.push_back(Step::Hit(box));
    // The confirming hit has to come last, as it ends the dialog.
    steps.push_back(Step::Hit(1));
    ScriptedResponder::Script("SavePresets", steps);
    EXPECT_EQ(MacMakePresetDialog(name, sizeof name, &group, &mask), 1);
    EXPECT_EQ(mask, c.expected) << "start " << c.start;
    EXPECT_EQ(group, 2);  // group 0 shown and kept
  }
}

TEST_F(PresetDialog, CancelAndCloseReturnZeroAndKeepTheBuffers) {
  for (const Step& ending : {Step::Hit(2), Step::Close()}) {
    char name[128] = "Keep";
    int group = 1;
    int mask = 9;
    // Changes all three values before the dialog ends. Box 12 would turn the mask 9 into 9 + 4 =
    // 13, and the popup moves to item 2, so the untouched variables show that a cancelled or
    // closed dialog writes nothing back.
    ScriptedResponder::Script("SavePresets", {Step::Text(4, "Other"), Step::Hit(12), Step::Value(6, 2), ending});
    EXPECT_EQ(MacMakePresetDialog(name, sizeof name, &group, &mask), 0);
    EXPECT_STREQ(name, "Keep");
    EXPECT_EQ(group, 1);
    EXPECT_EQ(mask, 9);
  }
  // A long name is cut to the buffer: at most 127 characters.
  char name[128] = "";
  int group = -1;
  int mask = 0;
  ScriptedResponder::Script("SavePresets", {Step::Text(4, std::string(180, 'n')), Step::Hit(1)});
  EXPECT_EQ(MacMakePresetDialog(name, sizeof name, &group, &mask), 1);
  EXPECT_EQ(std::strlen(name), 127u);
}

// The function returns 1 after confirm and after cancel alike, so the stored settings and the
// global are what tell the two apart.
TEST_F(ModalDialogs, PreferQualityClampsToZeroTo300AndCancelStoresNothing) {
  codecPreferQuality = 0;
  // Binding to this reference type also makes the test depend on the global being a
  // std::atomic<int>; another type would not compile.
  std::atomic<int>& prefer = codecPreferQuality;
  std::vector<std::string> shown;
  bool enabledBefore = true;
  bool enabledAfter = false;
  // The text fields start out disabled and become enabled once check box 12 is hit. The typed 1000
  // and -5 fall outside 0 to 300 and are stored as the nearest limit.
  ScriptedResponder::Script("PrefQuality", {Step::Look([&](WindowRef window) {
                                              shown = {Text(window, 10), Text(window, 11),
                                                       std::to_string(Value(window, 12))};
                                              enabledBefore = window->FindControl(0, 10)->enabled;
                                            }),
                                            Step::Hit(12), Step::Look([&](WindowRef window) {
                                              enabledAfter = window->FindControl(0, 11)->enabled;
                                            }),
                                            Step::Text(10, "1000"), Step::Text(11, "-5"), Step::Hit(1)});
  EXPECT_EQ(MacMakePreferQDialog(), 1);
  EXPECT_EQ(shown, (std::vector<std::string>{"40", "40", "0"}));
  EXPECT_FALSE(enabledBefore);
  EXPECT_TRUE(enabledAfter);
  EXPECT_EQ(Setting("codecPreferQualityI"), "300");
  EXPECT_EQ(Setting("codecPreferQualityP"), "0");
  EXPECT_EQ(Setting("codecPreferQuality"), "1");
  EXPECT_EQ(prefer, 1);

  // The box is on from the previous run, so this hit turns it off. After the cancel both the old
  // number and the switched-on state must still be stored.
  ScriptedResponder::Script("PrefQuality", {Step::Hit(12), Step::Text(10, "7"), Step::Hit(2)});
  EXPECT_EQ(MacMakePreferQDialog(), 1);
  EXPECT_EQ(Setting("codecPreferQualityI"), "300");
  EXPECT_EQ(Setting("codecPreferQuality"), "1");
  EXPECT_EQ(prefer, 1);
  // Number reading skips leading blanks and stops at the first character that is not a digit, so "
  // 120x" gives 120.
  ScriptedResponder::Script("PrefQuality", {Step::Text(10, "abc"), Step::Text(11, " 120x"), Step::Hit(1)});
  MacMakePreferQDialog();
  EXPECT_EQ(Setting("codecPreferQualityI"), "0");  // no digits give 0
  EXPECT_EQ(Setting("codecPreferQualityP"), "120");
  // The global outlives this test, so it is put back to 0 for whatever runs next in the process.
  codecPreferQuality = 0;
}

TEST_F(ModalDialogs, ParallaxFollowsTheTextAndSliderAndCancelRestores) {
  SetProfInt("video_3d_parallax", 100);
  std::vector<int> seen;
  // While the dialog is open the parallax global follows the controls and the preview flag is 1.
  // The typed 750 is limited to 500 in both the slider and the global, before anything is
  // confirmed; this is why cancelling has to restore the global and not just skip the store.
  ScriptedResponder::Script("Parallax", {Step::Look([&](WindowRef window) {
                                           seen = {std::stoi(Text(window, 4)), Value(window, 5),
                                                   video_3d_parallax.load(), video_parallax_preview.load()};
                                         }),
                                         Step::Text(4, "750"), Step::Hit(4), Step::Look([&](WindowRef window) {
                                           seen.push_back(Value(window, 5));
                                           seen.push_back(video_3d_parallax.load());
                                         }),
                                         Step::Hit(2)});
  EXPECT_EQ(MacParlaxDialog(), 0);
  EXPECT_EQ(seen, (std::vector<int>{100, 100, 100, 1, 500, 500}));
  EXPECT_EQ(video_3d_parallax.load(), 100);  // cancelled: the stored value again
  EXPECT_EQ(video_parallax_preview.load(), 0);
  EXPECT_EQ(Setting("video_3d_parallax"), "100");

  std::string afterSlider;
  std::string afterReset;
  // Covers the opposite direction: moving the slider to -42 rewrites the text and the live value,
  // and button 3 brings text and slider to 0. The closing -900 is limited to -500, which
  // confirming stores.
  ScriptedResponder::Script("Parallax", {Step::Value(5, -42), Step::Hit(5), Step::Look([&](WindowRef window) {
                                           afterSlider = Text(window, 4) + "/" + std::to_string(video_3d_parallax.load());
                                         }),
                                         Step::Hit(3), Step::Look([&](WindowRef window) {
                                           afterReset = Text(window, 4) + "/" + std::to_string(Value(window, 5));
                                         }),
                                         Step::Text(4, "-900"), Step::Hit(4), Step::Hit(1)});
  MacParlaxDialog();
  EXPECT_EQ(afterSlider, "-42/-42");
  EXPECT_EQ(afterReset, "0/0");
  EXPECT_EQ(Setting("video_3d_parallax"), "-500");
  EXPECT_EQ(video_3d_parallax.load(), -500);
}

TEST_F(ModalDialogs, DelayTextSliderAndReset) {
  // A reference and not a copy, so that each read, including those inside Look steps, sees the
  // current value.
  const int& maxMs = NetworkTestMaxMs;
  struct Case {
    const char* typed;
    int ms;
  };
  // Seconds are typed and milliseconds kept, limited to 400 to 8000: "0.2" is 200 and rises to
  // 400, "9.5" is 9500 and drops to 8000. Text without a number counts as 0 and so also ends at
  // 400. An exponent is not read: "1e9" stops after the 1 and gives 1000. That case must stay
  // last, because the script after the loop expects the dialog to open with 1.0 and 1000.
  for (const Case& c : {Case{"0.2", 400}, Case{"9.5", 8000}, Case{"2.3", 2300}, Case{"4", 4000},
                        Case{"abc", 400}, Case{"1e9", 1000}}) {
    int slider = 0;
    ScriptedResponder::Script("Delay", {Step::Text(4, c.typed), Step::Hit(4),
                                        Step::Look([&](WindowRef window) { slider = Value(window, 5); }),
                                        Step::Hit(1)});
    EXPECT_EQ(MacABNDelayDialog(), 1) << c.typed;
    EXPECT_EQ(slider, c.ms) << c.typed;
    EXPECT_EQ(Setting("NetworkTestMaxMs"), std::to_string(c.ms)) << c.typed;
    EXPECT_EQ(maxMs, c.ms) << c.typed;
  }
  std::string shown;
  std::string afterReset;
  std::string afterSlider;
  ScriptedResponder::Script("Delay", {Step::Look([&](WindowRef window) {
                                        shown = window->title + "|" + Text(window, 4) + "|" +
                                                std::to_string(Value(window, 5));
                                      }),
                                      Step::Hit(3), Step::Look([&](WindowRef window) {
                                        // Reads the global while the dialog is open: reset has
                                        // already changed it to 2000 ahead of any confirm, so the
                                        // cancel at the end must bring back 1000.
                                        afterReset = Text(window, 4) + "|" + std::to_string(Value(window, 5)) + "|" +
                                                     std::to_string(maxMs);
                                      }),
                                      Step::Value(5, 3500), Step::Hit(5), Step::Look([&](WindowRef window) {
                                        afterSlider = Text(window, 4);
                                      }),
                                      Step::Hit(2)});
  EXPECT_EQ(MacABNDelayDialog(), 0);
  EXPECT_EQ(shown, "Select Max Delay|1.0|1000");
  EXPECT_EQ(afterReset, "2.0|2000|2000");
  EXPECT_EQ(afterSlider, "3.5");
  EXPECT_EQ(Setting("NetworkTestMaxMs"), "1000");  // cancelled: unchanged
  EXPECT_EQ(maxMs, 1000);

  // Reset and confirm store 2000.
  ScriptedResponder::Script("Delay", {Step::Hit(3), Step::Hit(1)});
  EXPECT_EQ(MacABNDelayDialog(), 1);
  EXPECT_EQ(Setting("NetworkTestMaxMs"), "2000");
}

TEST_F(ModalDialogs, MessageDialogsShowTheirTextAndReturnZero) {
  std::vector<std::string> shown;
  // Puts the window's name in front of the text, so the comparison also proves which window each
  // function opened. These scripts contain no button step, and the dialogs are still expected to
  // return.
  const auto look = [&] { return Step::Look([&](WindowRef window) { shown.push_back(window->name + ":" + Text(window, 4)); }); };
  ScriptedResponder::Script("ErrorDialog", {look()});
  ScriptedResponder::Script("SimpleErrorDialog", {look()});
  ScriptedResponder::Script("ErrorDialog3", {look()});
  ScriptedResponder::Script("About", {Step::Look([&](WindowRef window) {
                                        shown.push_back(window->name + ":" + Text(window, 4) + "," + Text(window, 5));
                                      })});
  EXPECT_EQ(MacMakeErrorDialog("one"), 0);
  EXPECT_EQ(MacMakeErrorDialog2("two"), 0);
  EXPECT_EQ(MacMakeErrorDialog3("three"), 0);
  EXPECT_EQ(MacMakeAboutDialog("Kelvarine", "Encoder"), 0);
  EXPECT_EQ(shown, (std::vector<std::string>{"ErrorDialog:one", "SimpleErrorDialog:two", "ErrorDialog3:three",
                                             "About:Kelvarine,Encoder"}));
}

TEST_F(ModalDialogs, ClassicRoutines) {
  WindowRef window = nullptr;
  WindowDescription description;
  ControlDescription text;
  text.kind = ControlKind::kText;
  text.id = 4;
  ControlDescription box;
  box.kind = ControlKind::kCheckBox;
  box.id = 5;
  box.value = 1;
  description.controls = {text, box};
  // The window is described here in code, which gives the routines one text control and one check
  // box with known ids and values.
  HostRegisterWindow("classic", "Dialog", description);
  ASSERT_EQ(HostCreateWindowFromNib("classic", "Dialog", &window), 0);
  SetDlgNumber(window, 4, -123);
  EXPECT_EQ(GetDlgNumber(window, 4), -123);
  SetDlgString(window, 4, "hello world");
  // Room for five characters and the terminator, so "hello world" comes back as "hello".
  char small[6];
  EXPECT_STREQ(GetDlgString(window, 4, small, sizeof small), "hello");
  EXPECT_EQ(GetButtonState(window, 5), 1);
  // No control has the id 99; a missing control reads as 0.
  EXPECT_EQ(GetDlgNumber(window, 99), 0);
  HostDisposeWindow(window);
  // A Pascal string carries its length in the first byte, followed by the characters. One byte
  // counts to 255 at most, so the 400-character text below is cut to that length.
  const unsigned char* pascal = C2Pascal("abc");
  EXPECT_EQ(pascal[0], 3);
  EXPECT_EQ(std::memcmp(pascal + 1, "abc", 3), 0);
  EXPECT_EQ(C2Pascal(std::string(400, 'a').c_str())[0], 255);
}

}  // namespace

namespace {

// The dialog helpers of the foundation on a window of the model.
TEST_F(ModalDialogs, HelpersOnAModelWindowCutTextsAndKeepSixteenBitValues) {
  WindowRef window = nullptr;
  ASSERT_EQ(CreateMainNibWindow("TOVRDialog", &window), 0);
  // The same 300 characters are read back through two limits: the 16-byte buffer leaves 15, while
  // the 512-byte one is large enough to show the control's own limit of 191.
  SetWndString(window, 702, std::string(300, 'a').c_str());
  char small[16];
  EXPECT_STREQ(GetWndString(window, 702, small, sizeof small), std::string(15, 'a').c_str());
  char large[512];
  EXPECT_EQ(std::strlen(GetWndString(window, 702, large, sizeof large)), 191u);
  // Just the low 16 bits survive, read as a signed number: 70000 - 65536 = 4464, while -1 comes
  // back unchanged.
  SetWndInt(window, 700, 70000);
  EXPECT_EQ(GetWndInt(window, 700), 70000 - 65536);
  SetWndInt(window, 700, -1);
  EXPECT_EQ(GetWndInt(window, 700), -1);
  // For an id that is not in the window, the number reads as 0 and the text as an empty string.
  EXPECT_EQ(GetWndInt(window, 9999), 0);
  EXPECT_STREQ(GetWndString(window, 9999, small, sizeof small), "");
  DisableItem(window, 702);
  EXPECT_FALSE(window->FindControl(0, 702)->enabled);
  HostDisposeWindow(window);
}

// A refusal returns 0, the same as a cancel, and leaves the text alone. The result starts at -1 so
// that the 0 must come from the call, and joining the thread first makes both variables ready to
// read here.
TEST_F(ModalDialogs, AModalDialogOffTheMainThreadIsRefused) {
  char text[32] = "kept";
  int result = -1;
  std::thread other([&] { result = MacMakeInputDialog("t", "p", "l", text, sizeof text); });
  other.join();
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(text, "kept");
}

}  // namespace
