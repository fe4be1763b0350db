/*
 * Drives the preview window the way the host would: the tests create windows, pass events to
 * dialogPreviewEventHandler or hit controls, then look at the front window, the globals and the
 * stored settings. The windows and flags are process-wide, so the fixture resets them on both
 * sides of each test. Drawer settings are written before the windows are created, and
 * windowCheckTimer is called by hand, so a delayed selection happens only when a test runs the
 * timer after enough real time has passed.
 */
#include "app/windows/preview_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/windows/control_window.h"
#include "app/menus/menu_bar.h"
#include "app/windows/preview_output.h"
#include "control/encoder_options.h"
#include "control/model_setup.h"
#include "log_capture.h"
#include "pipeline/ancillary_data.h"
#include "app/shell_fixture.h"

namespace {

class PreviewWindowTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ResetPreviewWindow();
    ResetControlWindow();
    ResetMenuBar();
    ResetPreview();
    // Both flags take part in choosing the window's shape, so a value left by another test would
    // change which window Create() makes.
    isHDTV.store(0);
    downconvert = 0;
  }
  void TearDown() override {
    ResetPreviewWindow();
    ResetControlWindow();
    ResetMenuBar();
    ResetPreview();
    ShellTest::TearDown();
  }
  void Create() {
    // A failing ASSERT returns only from Create(), not from the test that called it; it does keep
    // the control window from being built on a missing parent.
    ASSERT_EQ(CreatePreviewWindow(loop_), 0);
    ASSERT_EQ(CreateControlWindow(PlayerMainWnd), 0);
  }
  // Runs the window timer until the control window is in front (60 s at
  // most); false when it never came.
  static bool TimerSelectsControlWindow() {
    // The steady clock keeps the limit right even if the wall clock is set while the test runs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      windowCheckTimer();
      if (HostFrontWindow() == MacControlWnd) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  RunLoop loop_{&clock_};
};

TEST_F(PreviewWindowTest, TheWindowForThePictureShapeWithItsTitleViewAndTimer) {
  struct Case {
    int hd, down, wide;
    const char* name;
  };
  // Wide standard definition shares the HD window, and downconversion brings an HD picture back to
  // the plain one: {1, 1, 0} gives "Preview" where {1, 0, 0} gives "PreviewHD".
  for (const Case& c : {Case{0, 0, 0, "Preview"}, Case{0, 0, 1, "PreviewHD"}, Case{1, 0, 0, "PreviewHD"},
                        Case{1, 1, 0, "Preview"}}) {
    isHDTV.store(c.hd);
    downconvert = c.down;
    sd_16_9 = c.wide;
    // Set to 1 first, so that the 0 checked below can only come from creating the window.
    MacWasOutput = 1;
    ASSERT_EQ(CreatePreviewWindow(loop_), 0);
    EXPECT_EQ(PlayerMainWnd->name, c.name);
    EXPECT_EQ(PlayerMainWnd->title, "Kelvarine Nortavex");
    EXPECT_TRUE(PlayerMainWnd->visible);
    EXPECT_EQ(GetMainWindow(), PlayerMainWnd);
    EXPECT_NE(WndControl, nullptr);
    EXPECT_EQ(MacWasOutput, 0);
    // A second window replaces the first one's timer.
    EXPECT_EQ(loop_.TimerCount(), 1u);
  }
  MacCloseWindowApp();
  EXPECT_EQ(GetMainWindow(), nullptr);
}

TEST_F(PreviewWindowTest, RestoredFromTheDockSelectsTheControlWindowAfterAPause) {
  SetProfInt("OSX_Drawer", 1);
  Create();
  dialogPreviewEventHandler(PreviewEvent::kCollapsed);
  EXPECT_EQ(isMinimized, 1);
  EXPECT_FALSE(MacControlWnd->visible);

  LogCapture log;
  dialogPreviewEventHandler(PreviewEvent::kExpanded);
  EXPECT_EQ(isMinimized, 0);
  EXPECT_TRUE(MacControlWnd->visible);
  // Without this the control window could already be in front after the restore, and the helper
  // would return true before any delayed selection had run.
  HostSelectWindow(PlayerMainWnd);  // the restored window comes to the front
  EXPECT_TRUE(TimerSelectsControlWindow());
  EXPECT_NE(log.Stop().find("*selected*"), std::string::npos);

  // Once selected it does not fire again by itself.
  HostSelectWindow(PlayerMainWnd);
  // Leaves time for a second selection to come due, so the one timer run below would carry it out
  // if it were still pending.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  windowCheckTimer();
  EXPECT_EQ(HostFrontWindow(), PlayerMainWnd);
}

TEST_F(PreviewWindowTest, AClickInTheControlWindowFirstCancelsTheSelection) {
  SetProfInt("OSX_Drawer", 1);
  Create();
  dialogPreviewEventHandler(PreviewEvent::kExpanded);
  // The hit comes after the restore but before any timer run, so the selection is still waiting
  // when it is cancelled.
  HostHitControl(MacControlWnd, 4);  // "Reload"
  HostSelectWindow(PlayerMainWnd);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  for (int i = 0; i < 3; ++i) windowCheckTimer();
  EXPECT_EQ(HostFrontWindow(), PlayerMainWnd);
}

TEST_F(PreviewWindowTest, WithoutTheDrawerSettingARestoreSelectsNothing) {
  SetProfInt("OSX_Drawer", 0);
  Create();
  HostHideWindow(MacControlWnd);
  dialogPreviewEventHandler(PreviewEvent::kExpanded);
  EXPECT_EQ(isHidden, 1);
  EXPECT_FALSE(MacControlWnd->visible);
}

TEST_F(PreviewWindowTest, DrawerButtonsToggleAndRememberUnlessFixed) {
  struct Case {
    int32_t button;
    const char* key;
    int stored;
    int expected;  // stored after one press
  };
  // Pressing the button opens the drawer in each case, but only a stored 0 becomes 1; the stored 2
  // and 3 come through the press unchanged.
  for (const Case& c : {Case{123, "OSX_Drawer", 0, 1}, Case{123, "OSX_Drawer", 2, 2}, Case{124, "OSX_Drawer2", 0, 1},
                        Case{124, "OSX_Drawer2", 3, 3}}) {
    // The previous case left its value behind. The case's own value is stored only after Create()
    // and the closing of the drawer, so the press is what acts on it.
    SetProfInt("OSX_Drawer", 0);
    SetProfInt("OSX_Drawer2", 0);
    Create();
    WindowRef drawer = c.button == 123 ? MacControlWnd : OneClick;
    HostCloseDrawer(drawer);
    SetProfInt(c.key, c.stored);
    EXPECT_FALSE(HostHitControl(PlayerMainWnd, c.button));
    EXPECT_TRUE(drawer->drawerOpen) << c.button;
    EXPECT_EQ(ShellSettingInt(c.key), c.expected) << c.button << " " << c.stored;
    HostHitControl(PlayerMainWnd, c.button);
    EXPECT_FALSE(drawer->drawerOpen);
  }
}

TEST_F(PreviewWindowTest, EventsHandledAndLeftToTheDefault) {
  Create();
  EXPECT_TRUE(dialogPreviewEventHandler(PreviewEvent::kHandleDeactivate));
  EXPECT_TRUE(dialogPreviewEventHandler(PreviewEvent::kControlHit, 0, 7));  // not a command control
  EXPECT_FALSE(dialogPreviewEventHandler(PreviewEvent::kDragCompleted));
  HostSelectWindow(PlayerMainWnd);
  EXPECT_FALSE(dialogPreviewEventHandler(PreviewEvent::kCommand, kCommandShowWindow));
  EXPECT_TRUE(PlayerMainWnd->visible);
  // Checked before the close, so that the quit seen afterwards must come from closing the window.
  EXPECT_FALSE(MainRunLoop().QuitRequested());
  // Closing the preview window quits through the orderly quit.
  HostCloseWindow(PlayerMainWnd);
  EXPECT_TRUE(MainRunLoop().QuitRequested());
  MainRunLoop().Run();  // takes the quit back
}

}  // namespace
