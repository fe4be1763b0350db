/*
 * Windows, controls, menus, alerts and file choosers are exercised here with no screen. The window
 * tests register descriptions under a resource name, make windows from them and let hits reach a
 * window's onHit handler, either directly or through a modal loop. A scripted responder plays the
 * user: steps are queued under a window's title, have to be queued before the loop runs, and a
 * default answer takes over when they run out. Responder, menu bar and main run loop are shared by
 * the whole process, so the fixtures and tests put back what they change.
 */
#include "host/control_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/file_dialogs.h"
#include "host/run_loop.h"
#include "host/scripted_responder.h"

namespace {

// Without a range the control is described as 0 to 0. The check box relies on this: it is
// described without one and must still come out with a maximum of 1.
ControlDescription Control(ControlKind kind, int32_t id, int16_t minimum = 0, int16_t maximum = 0) {
  ControlDescription control;
  control.kind = kind;
  control.id = id;
  control.minimum = minimum;
  control.maximum = maximum;
  return control;
}

// Windows of a private resource name, and a clean responder per test.
class WindowModel : public ::testing::Test {
 protected:
  // Runs before each test, so the same two names are registered again each time, with the same
  // content.
  void SetUp() override {
    ScriptedResponder::Reset();
    WindowDescription dialog;
    dialog.title = "Sample";
    // Buttons 1 and 2 are the ones that end RunModal's loop. Button 3 is there for a hit that
    // leaves the loop running.
    dialog.controls = {Control(ControlKind::kButton, 1), Control(ControlKind::kButton, 2),
                       Control(ControlKind::kButton, 3), Control(ControlKind::kText, 4),
                       Control(ControlKind::kCheckBox, 5), Control(ControlKind::kSlider, 6, -500, 500),
                       Control(ControlKind::kList, 7)};
    // The range 1 to 3 matches the three items, as items count from 1. A scripted value of 9 is
    // therefore held to 3.
    ControlDescription popup = Control(ControlKind::kPopup, 8, 1, 3);
    popup.items = {"One", "Two", "Three"};
    popup.value = 2;
    dialog.controls.push_back(popup);
    ControlDescription placeholder = Control(ControlKind::kPlain, 1000);
    // The fourth number is the right edge: the first test reads bounds.right back as 340.
    placeholder.bounds = {10, 20, 250, 340};
    dialog.controls.push_back(placeholder);
    HostRegisterWindow("test", "Sample", dialog);
    WindowDescription drawer;
    drawer.drawer = true;
    HostRegisterWindow("test", "Drawer", drawer);
  }
  void TearDown() override {
    // Disposes what is still listed in made_. A test that disposes a window itself has to take it
    // off the list first, or it would be disposed twice.
    for (WindowRef window : made_) HostDisposeWindow(window);
    ScriptedResponder::Reset();
  }
  // Uses EXPECT because ASSERT cannot stand in a function that returns a value. A failed creation
  // is reported, and the test then goes on with a null window.
  WindowRef Make(const char* name) {
    WindowRef window = nullptr;
    EXPECT_EQ(HostCreateWindowFromNib("test", name, &window), 0);
    made_.push_back(window);
    return window;
  }
  // Runs a modal loop whose handler ends on 1 or 2 and records every hit.
  std::vector<int32_t> RunModal(WindowRef window) {
    std::vector<int32_t> hits;
    // Each call installs a new handler with its own list, so one window can be run several times
    // and the hits of an earlier run do not show up in a later one.
    window->onHit = [window, &hits](int32_t id) {
      hits.push_back(id);
      if (id == 1 || id == 2) {
        HostQuitModalLoop(window);
        return true;
      }
      return false;
    };
    HostRunModalLoop(window);
    return hits;
  }
  std::vector<WindowRef> made_;
};

TEST_F(WindowModel, AWindowMadeFromItsDescriptionHasItsControls) {
  WindowRef window = Make("Sample");
  EXPECT_EQ(window->title, "Sample");
  EXPECT_FALSE(window->visible);
  std::vector<int32_t> ids;
  for (const auto& [signature, id] : window->ControlIds()) {
    EXPECT_EQ(signature, 0u);
    ids.push_back(id);
  }
  // The description lists its ids in rising order, so this cannot tell resource order from sorted
  // order. The next test uses unsorted ids for that.
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 1000}));
  const HostControl* slider = window->FindControl(0, 6);
  EXPECT_EQ(slider->kind, ControlKind::kSlider);
  EXPECT_EQ(slider->minimum, -500);
  EXPECT_EQ(slider->maximum, 500);
  EXPECT_EQ(window->FindControl(0, 5)->maximum, 1);  // a check box is 0 or 1
  const HostControl* popup = window->FindControl(0, 8);
  // The control is reached through a const pointer while the count takes a plain MenuRef, hence
  // the cast. Counting does not change the menu.
  EXPECT_EQ(HostCountMenuItems(const_cast<MenuRef>(&popup->popup)), 3);
  EXPECT_EQ(popup->value, 2);
  EXPECT_EQ(window->FindControl(0, 1000)->bounds.right, 340);
  EXPECT_EQ(window->FindControl(0, 99), nullptr);

  // Starts as a non-null value so the check below proves that a failed creation sets the result to
  // null and does not merely leave it alone.
  WindowRef missing = reinterpret_cast<WindowRef>(1);
  EXPECT_EQ(HostCreateWindowFromNib("test", "NoSuchWindow", &missing), -1);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(HostCreateWindowFromNib("nosuchnib", "Sample", &missing), -1);
}

// A window keeps its controls in the resource's order with their layout:
// label, group, pane, shown only, beside the one before; a list's column
// titles are not pop-up items.
TEST_F(WindowModel, ControlsKeepTheResourcesOrderAndLayout) {
  WindowDescription form;
  ControlDescription rate = Control(ControlKind::kText, 150);
  rate.layout.caption = "Target bitrate (kbit/s)";
  rate.layout.section = "Rate";
  rate.layout.pane = 100;
  ControlDescription summary = Control(ControlKind::kText, 20);
  summary.layout.readOnly = true;
  summary.layout.trailing = true;
  ControlDescription list = Control(ControlKind::kList, 5);
  // The same items field that fills a pop-up's menu becomes column titles when the control is a
  // list.
  list.items = {"Interface", "Address"};
  // The ids run 150, 20, 5, 1 on purpose: a registry that sorted them would give 1, 5, 20, 150.
  form.controls = {rate, summary, list, Control(ControlKind::kButton, 1)};
  HostRegisterWindow("test", "Form", form);
  WindowRef window = Make("Form");
  std::vector<int32_t> order;
  for (const auto& [signature, id] : window->ControlsInOrder()) order.push_back(id);
  EXPECT_EQ(order, (std::vector<int32_t>{150, 20, 5, 1}));
  const HostControl* made = window->FindControl(0, 150);
  EXPECT_EQ(made->layout.caption, "Target bitrate (kbit/s)");
  EXPECT_EQ(made->layout.section, "Rate");
  EXPECT_EQ(made->layout.pane, 100);
  EXPECT_FALSE(made->layout.readOnly);
  EXPECT_TRUE(window->FindControl(0, 20)->layout.readOnly);
  EXPECT_TRUE(window->FindControl(0, 20)->layout.trailing);
  const HostControl* columns = window->FindControl(0, 5);
  EXPECT_EQ(columns->columns, (std::vector<std::string>{"Interface", "Address"}));
  EXPECT_EQ(HostCountMenuItems(const_cast<MenuRef>(&columns->popup)), 0);
  // A control removed leaves the order; one added later comes last.
  window->RemoveControl(0, 20);
  window->AddControl(0, 7);
  order.clear();
  for (const auto& [signature, id] : window->ControlsInOrder()) order.push_back(id);
  // Sorted by id, 7 would stand between 5 and 150. At the end it shows that a new control is
  // appended.
  EXPECT_EQ(order, (std::vector<int32_t>{150, 5, 1, 7}));
}

TEST_F(WindowModel, ShowSelectMoveAndDrawers) {
  WindowRef a = Make("Sample");
  WindowRef b = Make("Sample");
  HostShowWindow(a);
  HostShowWindow(b);
  // Showing b after a does not bring it forward: a stays in front until b is selected. Hiding b
  // then leaves a, the other visible window, in front.
  EXPECT_EQ(HostFrontWindow(), a);
  HostSelectWindow(b);
  EXPECT_EQ(HostFrontWindow(), b);
  HostHideWindow(b);
  EXPECT_EQ(HostFrontWindow(), a);
  HostMoveWindow(a, 6, 45);
  EXPECT_EQ(a->x, 6);
  EXPECT_EQ(a->y, 45);

  WindowRef drawer = Make("Drawer");
  // The parent is set by hand, since the description carries none. Disposing a below has to find
  // this link and clear it.
  drawer->parent = a;
  EXPECT_TRUE(drawer->isDrawer);
  EXPECT_FALSE(drawer->drawerOpen);
  HostOpenDrawer(drawer);
  EXPECT_TRUE(drawer->drawerOpen);
  HostCloseDrawer(drawer);
  EXPECT_FALSE(drawer->drawerOpen);
  HostOpenDrawer(a);  // not a drawer: nothing opens
  EXPECT_FALSE(a->drawerOpen);
  HostDisposeWindow(a);
  // a was made first, so it is the first entry. It leaves the list because TearDown would dispose
  // it again.
  made_.erase(made_.begin());
  EXPECT_EQ(drawer->parent, nullptr);  // a disposed parent is forgotten
  EXPECT_FALSE(HostWindowExists(a));
}

TEST_F(WindowModel, ListRowsComeFromTheDataCallback) {
  WindowRef window = Make("Sample");
  HostControl* list = window->FindControl(0, 7);
  list->rowCount = 3;
  list->rowData = [](int row, int column) { return "r" + std::to_string(row) + "c" + std::to_string(column); };
  // The second argument is the column. The callback is asked for rows 0 to rowCount - 1, so three
  // rows of column 2 give r0c2, r1c2 and r2c2.
  EXPECT_EQ(HostListRows(list, 2), (std::vector<std::string>{"r0c2", "r1c2", "r2c2"}));
  // The callback stays set here, so the empty result comes from the row count alone.
  list->rowCount = 0;
  EXPECT_TRUE(HostListRows(list, 0).empty());
  EXPECT_TRUE(HostListRows(nullptr, 0).empty());
}

TEST_F(WindowModel, AHitTogglesACheckBoxBeforeTheHandlerSeesIt) {
  WindowRef window = Make("Sample");
  int seen = -1;
  window->onHit = [&](int32_t id) {
    // Reads the value from inside the handler. Seeing 1 after the first hit and 0 after the second
    // shows that the toggle happens before the call.
    seen = window->FindControl(0, id)->value;
    return true;
  };
  EXPECT_TRUE(HostHitControl(window, 5));
  EXPECT_EQ(seen, 1);
  HostHitControl(window, 5);
  EXPECT_EQ(seen, 0);
}

TEST_F(WindowModel, TheResponderPlaysItsScriptThroughTheModalLoop) {
  WindowRef window = Make("Sample");
  std::string lookedAt;
  ScriptedResponder::Script(
      "Sample", {ResponderStep::Look([&](WindowRef shown) { lookedAt = shown->FindControl(0, 4)->editText; }),
                 ResponderStep::Text(4, "typed"), ResponderStep::Value(6, 750), ResponderStep::Value(8, 9),
                 ResponderStep::Hit(3), ResponderStep::Hit(2), ResponderStep::Hit(1)});
  // Set after the script is queued but before the loop runs. The Look step runs when its turn
  // comes, so it sees this text, and the Text step after it replaces it with the typed one.
  window->FindControl(0, 4)->editText = "shown";
  const std::vector<int32_t> hits = RunModal(window);
  EXPECT_EQ(hits, (std::vector<int32_t>{3, 2}));  // steps after the loop ended are dropped
  EXPECT_EQ(lookedAt, "shown");
  EXPECT_EQ(window->FindControl(0, 4)->editText, "typed");
  EXPECT_EQ(window->FindControl(0, 6)->value, 500);  // a slider keeps to its range
  // The pop-up is held to its range in the same way: 9 comes down to 3.
  EXPECT_EQ(window->FindControl(0, 8)->value, 3);
  EXPECT_EQ(ScriptedResponder::History(), (std::vector<std::string>{"Sample"}));
}

TEST_F(WindowModel, WithoutAScriptTheDefaultAnswers) {
  WindowRef window = Make("Sample");
  EXPECT_EQ(RunModal(window), (std::vector<int32_t>{1}));  // the default button
  ScriptedResponder::SetDefaultAnswer(2);
  EXPECT_EQ(RunModal(window), (std::vector<int32_t>{2}));
  // Scripts are used one per run, in order.
  ScriptedResponder::SetDefaultAnswer(0);
  ScriptedResponder::Script("Sample", {ResponderStep::Hit(3), ResponderStep::Hit(2)});
  // This script has no hit that ends the loop. After 3 the default answer takes over and presses
  // 1, so the last run records 3 and 1.
  ScriptedResponder::Script("Sample", {ResponderStep::Hit(3)});
  EXPECT_EQ(RunModal(window), (std::vector<int32_t>{3, 2}));
  EXPECT_EQ(RunModal(window), (std::vector<int32_t>{3, 1}));
}

// The handler reports each hit as handled but does not quit the loop. One default answer is given,
// and then the loop has to end by itself with modalRunning cleared.
TEST_F(WindowModel, AWindowNothingEndsIsClosedSoNoRunHangs) {
  WindowRef window = Make("Sample");
  int hits = 0;
  window->onHit = [&](int32_t) {
    ++hits;
    return true;
  };
  HostRunModalLoop(window);
  EXPECT_EQ(hits, 1);
  EXPECT_FALSE(window->modalRunning);
}

TEST_F(WindowModel, TimersRunWhileAModalWindowWaits) {
  VirtualClock clock;
  // The run loop keeps a pointer to a clock that lives in this test, so it is set back to null
  // before the test returns.
  MainRunLoop().SetClock(&clock);
  WindowRef window = Make("Sample");
  int ticks = 0;
  // The timer is added before RunModal installs the handler. That works because the hit looks up
  // onHit when the fifth tick fires, by which time the loop is running.
  const TimerId timer = MainRunLoop().AddTimer(0.1, [&] {
    if (++ticks == 5) HostHitControl(window, 2);
  });
  // A front end that never answers: only the timer's hit ends the loop.
  HostSetModalDriver([](WindowRef) {});
  const std::vector<int32_t> hits = RunModal(window);
  // Driver, timer and clock outlive the test unless taken down, and the timer's callback refers to
  // local variables.
  HostSetModalDriver(nullptr);
  MainRunLoop().RemoveTimer(timer);
  MainRunLoop().SetClock(nullptr);
  EXPECT_EQ(hits, (std::vector<int32_t>{2}));
  EXPECT_EQ(ticks, 5);
}

TEST_F(WindowModel, AlertsTakeScriptedAnswersElseTheDefault) {
  // With nothing scripted the answer is 1. A scripted 0 comes back as it is, while -1 is accepted
  // only where a third button exists.
  EXPECT_EQ(HostRunAlert("Capture", "Use the card?", "Yes", "No", nullptr), 1);
  ScriptedResponder::ScriptAlert(0);
  EXPECT_EQ(HostRunAlert("Capture", "Again?", "Yes", "No", nullptr), 0);
  ScriptedResponder::ScriptAlert(-1);  // no third button: the default
  // An empty third title counts as no button, just as null does above.
  EXPECT_EQ(HostRunAlert("Capture", "Once more?", "Yes", "No", ""), 1);
  EXPECT_EQ(ScriptedResponder::Alerts(),
            (std::vector<std::string>{"Capture: Use the card?", "Capture: Again?", "Capture: Once more?"}));
}

TEST_F(WindowModel, FileChoosersGivePosixPathsOrCancel) {
  std::string path;
  bool replacing = true;
  // The chooser runs as a window titled PutFile. The folder typed into control 5 is joined to the
  // suggested name with a slash, giving /tmp/records/VideoFile.zunl3.
  ScriptedResponder::Script("PutFile", {ResponderStep::Text(5, "/tmp/records"), ResponderStep::Hit(1)});
  EXPECT_EQ(HostRunPutFileDialog("Pick", "VideoFile.zunl3", &path, &replacing), 0);
  EXPECT_EQ(path, "/tmp/records/VideoFile.zunl3");
  ScriptedResponder::Script("PutFile", {ResponderStep::Hit(2)});
  EXPECT_EQ(HostRunPutFileDialog("Pick", "x", &path, &replacing), kUserCanceled);
  // Cancelling empties the path, which still held the result of the first chooser.
  EXPECT_EQ(path, "");
  // Here control 4 takes the whole path, not just a folder.
  ScriptedResponder::Script("GetFile", {ResponderStep::Text(4, "/etc/hostname"), ResponderStep::Hit(1)});
  EXPECT_EQ(HostRunGetFileDialog("Open", &path), 0);
  EXPECT_EQ(path, "/etc/hostname");
}

class MenuManager : public ::testing::Test {
 protected:
  void TearDown() override {
    // The bar is cleared before the menus are disposed, so that it does not refer to menus that
    // are gone.
    HostClearMenuBar();
    for (MenuRef menu : menus_) HostDisposeMenu(menu);
  }
  MenuRef New(int16_t id, const char* title) {
    menus_.push_back(HostNewMenu(id, title));
    return menus_.back();
  }
  std::vector<MenuRef> menus_;
};

TEST_F(MenuManager, ItemsInsertDeleteAndTheirStates) {
  MenuRef menu = New(128, "File");
  HostAppendMenuItem(menu, "B");
  // The number is the item to insert after, with 0 meaning the front. B becomes A B, then A B C,
  // and 99 puts D last.
  HostInsertMenuItem(menu, "A", 0);
  HostInsertMenuItem(menu, "C", 2);
  HostInsertMenuItem(menu, "D", 99);  // beyond the end: appended
  EXPECT_EQ(HostCountMenuItems(menu), 4);
  EXPECT_EQ(HostGetMenuItem(menu, 1)->text, "A");
  EXPECT_EQ(HostGetMenuItem(menu, 3)->text, "C");
  // Removing B moves C up to position 2. Position 9 does not exist, and deleting it changes
  // nothing.
  HostDeleteMenuItem(menu, 2);
  HostDeleteMenuItem(menu, 9);
  EXPECT_EQ(HostGetMenuItem(menu, 2)->text, "C");
  EXPECT_EQ(HostGetMenuItem(menu, 0), nullptr);
  HostSetMenuItemText(menu, 1, "Alpha");
  EXPECT_EQ(HostGetMenuItem(menu, 1)->text, "Alpha");
  // Item 0 stands for the menu itself, so this turns off the whole menu. Reading item 0 gives
  // null, as above.
  HostEnableMenuItem(menu, 0, false);
  EXPECT_FALSE(menu->enabled);
  HostInsertMenu(menu);
  EXPECT_EQ(HostGetMenuHandle(128), menu);
  EXPECT_EQ(HostGetMenuHandle(129), nullptr);
}

TEST_F(MenuManager, DumpOfASampleBarEqualsItsGoldenText) {
  MenuRef file = New(128, "File");
  MenuRef video = New(130, "Video");
  MenuRef source = New(7, "");
  MenuRef loop = New(8, "");
  HostAppendMenuItem(file, "Open");
  HostSetItemCmd(file, 1, 'O');
  HostAppendMenuItem(file, "------------------");
  HostEnableMenuItem(file, 2, false);
  HostAppendMenuItem(file, "Quit");
  HostSetItemCmd(file, 3, 'Q');
  HostAppendMenuItem(video, "Source");
  // Command character 0x1B says that the item opens a submenu, and the mark then holds that
  // submenu's id. The dump prints this as > 7 and shows neither as a key or a mark.
  HostSetItemCmd(video, 1, 0x1B);
  HostSetItemMark(video, 1, 7);
  HostAppendMenuItem(video, "Deinterlace");
  HostCheckMenuItem(video, 2, true);
  HostAppendMenuItem(source, "Test Pattern");
  HostCheckMenuItem(source, 1, true);
  HostAppendMenuItem(source, "More");
  HostSetItemCmd(source, 2, 0x1B);
  HostSetItemMark(source, 2, 8);
  HostAppendMenuItem(loop, "Back");  // a submenu that leads back to 7
  HostSetItemCmd(loop, 1, 0x1B);
  // Menu 7 leads to 8 and 8 back to 7. The dump has to stop at a menu it is already inside, so
  // Back prints > 7 with nothing below it.
  HostSetItemMark(loop, 1, 7);
  HostEnableMenuItem(loop, 0, false);
  // Submenus are inserted apart from the bar's own menus: they appear in the dump below the item
  // that opens them and not at the top level.
  HostInsertSubmenu(source);
  HostInsertSubmenu(loop);
  HostInsertMenu(file);
  HostInsertMenu(video);
  // A submenu is printed straight after its item, four spaces further in, which is why Deinterlace
  // follows all of menus 7 and 8.
  const char* golden =
      "menu 128 \"File\"\n"
      "  1 \"Open\" cmd 'O'\n"
      "  2 \"------------------\" disabled\n"
      "  3 \"Quit\" cmd 'Q'\n"
      "menu 130 \"Video\"\n"
      "  1 \"Source\" > 7\n"
      "    menu 7 \"\"\n"
      "      1 \"Test Pattern\" checked\n"
      "      2 \"More\" > 8\n"
      "        menu 8 \"\" disabled\n"
      "          1 \"Back\" > 7\n"
      "  2 \"Deinterlace\" checked\n";
  EXPECT_EQ(HostDumpMenuBar(), golden);
  EXPECT_EQ(HostDumpMenu(nullptr), "");
}

}  // namespace
