#include "app/gui/qt_shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/windows/control_window.h"
#include "app/menus/menu_bar.h"
#include "app/menus/menu_model.h"
#include "app/windows/preview_output.h"
#include "base/dialog_controls.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "control/encoder_settings.h"
#include "host/run_loop.h"
#include "pipeline/capture_method.h"
#include "pipeline/capture_ring.h"
#include "wait_until.h"

namespace {

// A moving picture: a bright bar that steps right with each frame.
void MovingPicture(int frame, std::vector<uint8_t>* y, std::vector<uint8_t>* u, std::vector<uint8_t>* v, int w, int h) {
  y->assign(static_cast<size_t>(w) * h, 40);
  u->assign(y->size() / 4, 128);
  v->assign(y->size() / 4, 128);
  const int x0 = (frame * 37) % (w - 40);
  for (int row = 0; row < h; ++row)
    for (int x = x0; x < x0 + 40; ++x) (*y)[static_cast<size_t>(row) * w + x] = 235;
}

int64_t Difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return -1;
  int64_t changed = 0;
  for (size_t i = 0; i < a.size(); ++i) changed += a[i] != b[i];
  return changed;
}

class QtShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The OpenGL preview needs a display (Xvfb in the test run).
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
      GTEST_SKIP() << "no display: run under xvfb-run";
    }
    SetApplicationPList(folder_.File("settings.plist").c_str());
    MainRunLoop().SetMainThread();
    menu_model::ResetMenuModel();
    ResetMenuBar();
    ResetControlWindow();
    InitMacLibs();
    ResetPreview();
    view_.Init();
    SetPreviewView(&view_);
    app_ = HostNewMenu(kAppMenuId, "Kelvarine");
    for (const char* text : {"About", "Check for Updates...", "Automatic Update Checks"}) HostAppendMenuItem(app_, text);
    service_ = HostNewMenu(kServiceMenuId, "Capture");
    HostInsertMenu(app_);
    HostInsertMenu(service_);
    useAVF = 0;
    autoAPI = 1;
    CheckUpdateMenuInt();
    SetTargetBitrate(2750);  // the encoder's target, which the window shows
    ASSERT_EQ(CreateControlWindow(nullptr), 0);
    UpdateControlWindow();
    int argc = 1;
    static char name[] = "qt_shell_test";
    static char* argv[] = {name, nullptr};
    ASSERT_TRUE(GuiStart(&argc, argv, nullptr, MacControlWnd));
  }
  void TearDown() override {
    if (app_ == nullptr) return;
    GuiStop();
    ResetControlWindow();
    ResetPreview();
    const MenuBarState& s = MenuBar();
    for (int16_t id : {s.menu_Service_API, s.menu_Service_Video, s.menu_Service_Audio, s.menu_Service_DV}) {
      while (MenuRef menu = id != 0 ? HostFindInsertedMenu(id) : nullptr) {
        HostRemoveInsertedMenu(menu);
        HostDisposeMenu(menu);
      }
    }
    HostClearMenuBar();
    HostDisposeMenu(app_);
    HostDisposeMenu(service_);
    menu_model::ResetMenuModel();
    ResetMenuBar();
    SetApplicationPList(nullptr);
  }
  void ShowFrame(int frame) {
    MovingPicture(frame, &y_, &u_, &v_, 320, 180);
    MacOutputFrame(y_.data(), u_.data(), v_.data(), 320, 180, 0, 320, 180);
    GuiProcessEvents(150);
  }
  TempFolder folder_;
  PreviewView view_;
  MenuRef app_ = nullptr;
  MenuRef service_ = nullptr;
  std::vector<uint8_t> y_, u_, v_;
};

TEST_F(QtShellTest, WindowsShowTheModelAndAMenuCommandReachesIt) {
  // The menu bar shows the model's menus with their marks.
  const std::string bar = GuiMenuBarText();
  EXPECT_NE(bar.find("Capture:"), std::string::npos) << bar;
  EXPECT_NE(bar.find("Real-Time Preview*"), std::string::npos) << bar;

  // The control window's bitrate field shows the encoder's target.
  GuiProcessEvents(100);
  EXPECT_EQ(GuiControlText(150), "2750");

  // The preview moves between two screenshots.
  std::vector<uint32_t> first;
  std::vector<uint32_t> second;
  int w = 0;
  int h = 0;
  ShowFrame(1);
  ASSERT_TRUE(GuiGrab("preview", &first, &w, &h));
  ShowFrame(2);
  ASSERT_TRUE(GuiGrab("preview", &second, &w, &h));
  EXPECT_GT(Difference(first, second), static_cast<int64_t>(first.size()) / 50);

  // "Disable Preview" through the Qt menu writes the setting in the model.
  MenuRef menu = HostGetMenuHandle(kServiceMenuId);
  int item = 0;
  for (int i = 1; i <= HostCountMenuItems(menu); ++i)
    if (menu_model::FindIDByIndex(menu, i) == 11039) item = i;
  ASSERT_NE(item, 0);
  ASSERT_TRUE(GuiTriggerMenu(kServiceMenuId, item));
  char text[512];
  EXPECT_STREQ(GetProfStr("preview_org", text, "?"), "2");

  // Typing into the bitrate field and applying stores the typed value.
  GuiTypeControlText(150, "3000");
  ApplyControlSettingsOnly();
  EXPECT_STREQ(GetProfStr("TargetBitrate", text, "?"), "3000");

}

// The preview draws the ring's packed pictures: blue before the first,
// then the picture's colours by the BT.601 matrix (the colour-bar values of
// the standard as the oracle), again after a size change.
TEST_F(QtShellTest, PreviewDrawsTheRingsPicturesInTheirColours) {
  std::vector<uint32_t> shot;
  int w = 0;
  int h = 0;
  ASSERT_TRUE(GuiGrab("preview", &shot, &w, &h));
  for (uint32_t pixel : shot) ASSERT_EQ(pixel & 0xFFFFFFu, 0x0000FFu);

  struct Bar {
    uint8_t y, cb, cr;
    int r, g, b;
  };
  const Bar bars[] = {{235, 128, 128, 255, 255, 255}, {16, 128, 128, 0, 0, 0},     {81, 90, 240, 255, 0, 0},
                      {145, 54, 34, 0, 255, 0},       {41, 240, 110, 0, 0, 255}, {210, 16, 146, 255, 255, 0}};
  int size = 0;
  for (const Bar& bar : bars) {
    // Every other bar at another size: the textures are defined again.
    const int pw = size % 2 ? 160 : 320;
    const int ph = size % 2 ? 90 : 180;
    ++size;
    y_.assign(static_cast<size_t>(pw) * ph, bar.y);
    u_.assign(y_.size() / 4, bar.cb);
    v_.assign(y_.size() / 4, bar.cr);
    ASSERT_EQ(MacOutputFrame(y_.data(), u_.data(), v_.data(), pw, ph, 0, pw, ph), 1);
    GuiProcessEvents(100);
    ASSERT_TRUE(GuiGrab("preview", &shot, &w, &h));
    const uint32_t centre = shot[static_cast<size_t>(h / 2) * w + w / 2];
    const int r = (centre >> 16) & 255;
    const int g = (centre >> 8) & 255;
    const int b = centre & 255;
    EXPECT_NEAR(r, bar.r, 4) << int(bar.y);
    EXPECT_NEAR(g, bar.g, 4) << int(bar.y);
    EXPECT_NEAR(b, bar.b, 4) << int(bar.y);
  }
  EXPECT_EQ(GuiPreviewTextureDefinitions(), 4 * size);
}

// A modal window of the model shows as a Qt dialog: what the user types
// and clicks there reaches the model window, and the dialog goes when the
// model's modal loop ends.
TEST_F(QtShellTest, ModalWindowIsARealDialog) {
  WindowDescription description;
  description.title = "Ask";
  ControlDescription text;
  text.kind = ControlKind::kText;
  text.id = 10;
  ControlDescription ok;
  ok.kind = ControlKind::kButton;
  ok.id = 1;
  ok.title = "OK";
  description.controls = {text, ok};
  HostRegisterWindow("qt-shell-test", "Ask", description);
  WindowRef window = nullptr;
  ASSERT_EQ(HostCreateWindowFromNib("qt-shell-test", "Ask", &window), 0);
  std::string answered;
  window->onHit = [&](int32_t id) {
    if (id != 1) return false;
    answered = window->FindControl(0, 10)->editText;
    HostQuitModalLoop(window);
    return true;
  };
  bool dialogSeen = false;
  QTimer::singleShot(200, [&] {
    QDialog* dialog = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(top); d != nullptr && d->isVisible()) dialog = d;
    if (dialog == nullptr) {
      HostQuitModalLoop(window);
      return;
    }
    dialogSeen = dialog->windowTitle() == "Ask";
    auto* edit = dialog->findChild<QLineEdit*>();
    edit->insert("typed in the dialog");
    emit edit->textEdited(edit->text());
    dialog->findChild<QPushButton*>()->click();
  });
  HostRunModalLoop(window);
  EXPECT_TRUE(dialogSeen);
  EXPECT_EQ(answered, "typed in the dialog");
  EXPECT_FALSE(window->modalRunning);
  HostDisposeWindow(window);
}

// A dialog opened by a menu command, which runs on the run loop from the
// Qt timer that drives it, keeps the run loop's timers and the calls other
// threads post going while it is up.
TEST_F(QtShellTest, TheRunLoopGoesOnWhileAMenuCommandsDialogIsUp) {
  WindowDescription description;
  description.title = "Wait";
  ControlDescription ok;
  ok.kind = ControlKind::kButton;
  ok.id = 1;
  ok.title = "OK";
  description.controls = {ok};
  HostRegisterWindow("qt-shell-test", "Wait", description);
  WindowRef window = nullptr;
  ASSERT_EQ(HostCreateWindowFromNib("qt-shell-test", "Wait", &window), 0);
  int ticks = 0;
  const auto timer = MainRunLoop().AddTimer(0.01, [&] { ++ticks; });
  int ticksAtOpen = -1, ticksWhileUp = -1;
  bool postedRan = false;
  // Once the dialog is up, another thread posts a call; the dialog closes
  // once the run loop has ticked and run the call meanwhile, or after the
  // generous wait without them (a loaded machine only makes that take
  // longer).
  const auto start = std::chrono::steady_clock::now();
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!window->modalRunning) return;
    if (ticksAtOpen < 0) {
      ticksAtOpen = ticks;
      std::thread([&] { MainRunLoop().Post([&] { postedRan = true; }); }).join();
      return;
    }
    if ((ticks > ticksAtOpen && postedRan) || std::chrono::steady_clock::now() - start > kGenerousWait) {
      ticksWhileUp = ticks - ticksAtOpen;
      watch.stop();
      HostQuitModalLoop(window);
    }
  });
  watch.start(10);
  bool done = false;
  MainRunLoop().Post([&] {
    HostRunModalLoop(window);
    done = true;
  });
  while (!done && std::chrono::steady_clock::now() - start < 2 * kGenerousWait) GuiProcessEvents(50);
  watch.stop();
  MainRunLoop().RemoveTimer(timer);
  EXPECT_TRUE(done);
  EXPECT_GT(ticksWhileUp, 0);
  EXPECT_TRUE(postedRan);
  HostDisposeWindow(window);
}

// GuiStart over display, in a process of its own: 0 when it answers false.
[[noreturn]] void StartOn(const std::string& display) {
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  int argc = 1;
  static char name[] = "qt_shell_test";
  static char* argv[] = {name, nullptr};
  std::exit(GuiStart(&argc, argv, nullptr, nullptr) ? 1 : 0);
}

// A display that cannot be reached (a DISPLAY left from a closed session,
// an X server that is gone) makes GuiStart answer false, so that the
// program runs headless, instead of Qt ending the process.
TEST(QtShellDisplay, AnUnreachableDisplayIsAnsweredNotFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int number = 1000;
  while (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0) ++number;
  EXPECT_EXIT(StartOn(":" + std::to_string(number)), testing::ExitedWithCode(0), "");
}

}  // namespace
