// The encoder program's desktop (what --gui starts) on its default, the
// test pattern, checked through Qt's widget tree as a user would see it:
// the control window's three tabs with every item on its own page under a
// label, the shown-only items read-only, the drawers docked to the preview
// window, the picture in its own aspect with the front-panel lines under
// it, the menus marking what streams, a dialog with its prompt as a label;
// the bitrate edited in the control window reaches the stream; closing the
// preview window quits in order.  Also the program binary itself: Ctrl-C
// ends a --gui run with exit 0 after the ordered shut-down.  And the menus
// through the same windows: a command chosen in the Qt menu reaches the
// model, the record menu records and quits.  The program runs once a
// process: each whole-program test in a process of its own (CTest runs
// them so).  Needs a display (xvfb-run in the test run).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/gui/qt_shell.h"
#include "app/menus/menu_bar.h"
#include "app/menus/menu_model.h"
#include "app/menus/network_menu.h"
#include "app/menus/video_audio_menus.h"
#include "app/program/app_settings.h"
#include "app/program/encoder_app.h"
#include "app/program/program_assembly.h"
#include "app/receiver/stream_receiver.h"
#include "app/settings_plist.h"
#include "app/windows/control_window.h"
#include "app/windows/preview_output.h"
#include "app/windows/preview_window.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "codec/dispatch.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "control/record_file.h"
#include "free_port.h"
#include "host/run_loop.h"
#include "host/scripted_responder.h"
#include "log_capture.h"
#include "pipeline/ancillary_data.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "record_entries.h"

extern char** environ;

namespace {

#ifndef KLV_ENCODER_PROGRAM
#define KLV_ENCODER_PROGRAM ""
#endif

constexpr uint32_t kTabs = 0x74616273;  // 'tabs'

// The test's own folder (settings, record file).
std::string g_folder;

void WriteSettings(const std::string& path, int udpPort, int bitrate) {
  WriteSettingsPlist(path, {{"FirstRunDone", "1"},
                            {"LocalStreaming", "1"},
                            {"SDOnly", "1"},
                            {"Meta_DRM", "Test rights"},  // no missing-metadata prompt at launch
                            {"TargetBitrate", std::to_string(bitrate)},
                            {"udp_port", std::to_string(udpPort)},
                            {"PHPENCODER", std::to_string(FreeLoopbackPort(SOCK_STREAM))}});
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs Qt's loop in short steps until done() holds (120 s at most: the
// bound only ends a run that never gets there).
template <class Predicate>
bool ProcessUntil(Predicate done) {
  for (int step = 0; step < 1200; ++step) {
    if (done()) return true;
    GuiProcessEvents(100);
  }
  return done();
}

// The menu bar's text once the program's timer has built the capture
// menu's items, with the application and the capture menu on it.
std::string TheProgramsMenuBar() {
  std::string bar;
  EXPECT_TRUE(ProcessUntil([&bar] {
    bar = GuiMenuBarText();
    return bar.find("Stop  Encoder") != std::string::npos;
  })) << bar;
  EXPECT_NE(bar.find("Kelvarine:"), std::string::npos) << bar;
  EXPECT_NE(bar.find("Capture:"), std::string::npos) << bar;
  return bar;
}

uint64_t PreviewPictures() {
  std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
  PreviewView* view = PreviewViewOf();
  return view != nullptr ? view->pictures : 0;
}

// The encoder's own pictures, not the 480 x 240 banners.
bool EncoderPicturesShown() {
  std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
  return PreviewViewOf() != nullptr && PreviewViewOf()->pictures > 0 && w1 != kBlueWidth;
}

int64_t Changed(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return -1;
  int64_t changed = 0;
  for (size_t i = 0; i < a.size(); ++i) changed += a[i] != b[i];
  return changed;
}

// The name the display server holds for the first window whose name
// matches pattern ("" when xdotool is missing or finds none).
std::string XWindowName(const std::string& pattern) {
  const std::string command = "xdotool search --name '" + pattern + "' getwindowname 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string name;
  char buffer[512];
  if (std::fgets(buffer, sizeof buffer, pipe) != nullptr) name = buffer;
  pclose(pipe);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

int MenuItemOf(int16_t menuId, int32_t commandId) {
  MenuRef menu = HostGetMenuHandle(menuId);
  for (int i = 1; menu != nullptr && i <= HostCountMenuItems(menu); ++i)
    if (menu_model::FindIDByIndex(menu, i) == commandId) return i;
  return 0;
}

template <class T>
T* Named(const char* name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == name)
      if (auto* found = qobject_cast<T*>(top)) return found;
    if (auto* found = top->findChild<T*>(name)) return found;
  }
  return nullptr;
}

QWidget* ControlWidget(QWidget* within, int32_t id) {
  return within->findChild<QWidget*>(QStringLiteral("id:%1").arg(id));
}

// What the user reads as the control's name: the label beside it, or its
// own title.
QString LabelOf(QWidget* widget) {
  if (auto* box = qobject_cast<QCheckBox*>(widget)) return box->text();
  if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
  QWidget* scope = widget->window();
  for (QLabel* label : scope->findChildren<QLabel*>())
    if (label->buddy() == widget) return label->text();
  // A list stands alone in its group: the group's title names it.
  if (qobject_cast<QTreeWidget*>(widget) != nullptr) {
    for (QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget())
      if (auto* group = qobject_cast<QGroupBox*>(up)) return group->title();
  }
  return QString();
}

// Shown only: a label, a bar, a read-only field or a list the user cannot
// edit; never an edit box.
bool ReadOnly(QWidget* widget) {
  if (qobject_cast<QLabel*>(widget) != nullptr || qobject_cast<QProgressBar*>(widget) != nullptr) return true;
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->isReadOnly();
  if (auto* list = qobject_cast<QTreeWidget*>(widget)) return list->editTriggers() == QAbstractItemView::NoEditTriggers;
  return false;
}

bool Within(QWidget* widget, QWidget* ancestor) {
  for (QWidget* up = widget; up != nullptr; up = up->parentWidget())
    if (up == ancestor) return true;
  return false;
}

QRect GlobalRect(QWidget* widget) { return {widget->mapToGlobal(QPoint(0, 0)), widget->size()}; }

// No restart running or asked for, encoding on: the stream runs at its
// rate (a restart's catch-up would count as a burst).
bool Settled() {
  return InRestart.load() == 0 && EncoderInRestartLoop.load() == 0 && Encoder_Need_Restart_Fast.load() == 0 &&
         EnableEncoding.load() != 0;
}

// The receiver's rate over a stretch of the stream (kbit/s): at least ms
// long, and on until a packet has come (at most two minutes), so that a
// machine too busy to send for a while makes the rate lower, never none.
double MeasureKbps(StreamReceiver& receiver, int ms) {
  receiver.Poll(0);
  const int64_t bytes = receiver.counts().bytes;
  const int64_t start = NowMs();
  while (NowMs() - start < ms || (receiver.counts().bytes == bytes && NowMs() - start < 120000)) {
    receiver.Poll(50);
    GuiProcessEvents(20);
  }
  return (receiver.counts().bytes - bytes) * 8.0 / (NowMs() - start);
}

// The Qt front end with the test's steps run once the windows show, on
// the main thread, before the event loop runs on until the quit.
class ScriptedFrontEnd : public FrontEnd {
 public:
  explicit ScriptedFrontEnd(std::function<void()> script) : script_(std::move(script)) {}
  bool Open(int* argc, char** argv) override { return QtFrontEnd().Open(argc, argv); }
  void Show() override { QtFrontEnd().Show(); }
  void Run() override {
    // The launch and the windows' showing are posted to the run loop.
    MainRunLoop().Advance(0);
    script_();
    // A step that failed early left the program running: it quits.
    if (!MainRunLoop().QuitRequested()) MainRunLoop().Quit();
    QtFrontEnd().Run();
  }
  void Close() override { QtFrontEnd().Close(); }
  void OpenUrl(const char* url) override { QtFrontEnd().OpenUrl(url); }

 private:
  std::function<void()> script_;
};

// The program starts and ends once a process: a second whole-program test
// in the same process is skipped (CTest runs each in a process of its own).
bool g_programRan = false;

// As main starts the program with --gui, the test's steps run by the front
// end once the windows show; the program's exit status.
int RunAsWithGui(std::function<void()> steps) {
  g_programRan = true;
  CodecInitCPUDependentPointers();
  MainRunLoop().SetMainThread();
  isHDTVCapable = 1;
  ScriptedFrontEnd front(std::move(steps));
  AssembleProgram({&front});
  static char name[] = "kelvarine_encoder";
  static char* argv[] = {name, nullptr};
  return RunProgram(1, argv);
}

// The Capture menu's two commands: whether each is enabled.
std::pair<bool, bool> StopAndStartEnabled(QMainWindow* window) {
  std::pair<bool, bool> enabled{false, false};
  for (QAction* top : window->menuBar()->actions()) {
    if (top->text() != "Capture" || top->menu() == nullptr) continue;
    for (QAction* action : top->menu()->actions()) {
      if (action->text() == "Stop  Encoder") enabled.first = action->isEnabled();
      if (action->text() == "Start Encoder") enabled.second = action->isEnabled();
    }
  }
  return enabled;
}

// The preview moves: the encoder's pictures arrive and two screenshots a
// while apart differ.
void ExpectThePreviewMoves() {
  ASSERT_TRUE(ProcessUntil(EncoderPicturesShown)) << "no encoder picture in the preview";
  // Screenshots a few pictures apart differ; one of another size (the
  // window still taking the pictures' size) starts the comparison anew.
  std::vector<uint32_t> first;
  std::vector<uint32_t> second;
  int w = 0;
  int h = 0;
  ASSERT_TRUE(GuiGrab("preview", &first, &w, &h));
  int64_t changed = 0;
  EXPECT_TRUE(ProcessUntil([&] {
    const uint64_t shown = PreviewPictures();
    ProcessUntil([&] { return PreviewPictures() >= shown + 5; });
    if (!GuiGrab("preview", &second, &w, &h)) return false;
    changed = Changed(first, second);
    if (changed < 0) first.swap(second);
    return changed > static_cast<int64_t>(first.size()) / 100;
  })) << changed << " of " << first.size() << " pixels changed";
}

// Why a whole-program test cannot run here (null: it can).
const char* CannotRunTheProgram() {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
    return "no display: run under xvfb-run";
  if (g_programRan) return "the program runs once a process: run this test alone";
  return nullptr;
}

// The program on the settings file, the steps run once the windows show;
// the run's log.  It ends with exit status 0 after a start-up that did not
// fail.
std::string RunWithSettings(const std::string& settings, std::function<void()> steps) {
  SetApplicationPList(settings.c_str());
  LogCapture log;  // the run's log file in a folder of its own
  EXPECT_EQ(RunAsWithGui(std::move(steps)), 0);
  EXPECT_FALSE(StartupFailed());
  std::string text = log.Stop();
  SetApplicationPList(nullptr);
  return text;
}

// The orderly quit after the preview window was closed: its log lines.
void ExpectTheOrderlyQuit(const std::string& text) {
  size_t at = text.find("Closing Encoder\n");
  EXPECT_NE(at, std::string::npos);
  for (const char* step : {"StopCapture", "CloseVideoEncodingBuffers", "CloseCodec", "Net_Layer_Close"}) {
    at = text.find(std::string("Closing Encoder: ") + step, at == std::string::npos ? 0 : at);
    EXPECT_NE(at, std::string::npos) << step;
  }
  EXPECT_NE(text.find("Encoder closed", at == std::string::npos ? 0 : at), std::string::npos);
}

// The steps of the windows' test, run on the main thread once the windows
// show; *closed once the preview window was closed.
void ShowsTheRunningEncoderAsTheUserReadsIt(StreamReceiver& receiver, bool* closed) {
  // The menu bar: the application menu and the capture menu, whose items
  // the program's timer builds.
  const std::string bar = TheProgramsMenuBar();

  ExpectThePreviewMoves();
  int w = 0;
  int h = 0;

  // One window: the preview window, with the control window docked at its
  // right edge and the one-click panel below the picture; nothing else is
  // a window of its own, so nothing covers anything.
  auto* window = Named<QMainWindow>("previewWindow");
  auto* control = Named<QDockWidget>("controlWindow");
  auto* oneClick = Named<QDockWidget>("oneClickPanel");
  auto* view = Named<QWidget>("previewView");
  ASSERT_TRUE(window != nullptr && control != nullptr && oneClick != nullptr && view != nullptr);
  int windows = 0;
  for (QWidget* top : QApplication::topLevelWidgets()) windows += top->isVisible() ? 1 : 0;
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(window->dockWidgetArea(control), Qt::RightDockWidgetArea);
  EXPECT_EQ(window->dockWidgetArea(oneClick), Qt::BottomDockWidgetArea);
  EXPECT_FALSE(control->isFloating());
  EXPECT_FALSE(oneClick->isFloating());
  EXPECT_TRUE(control->isVisible());
  EXPECT_TRUE(oneClick->isVisible());
  const QRect central = GlobalRect(window->centralWidget());
  EXPECT_GE(GlobalRect(control).left(), central.right());
  EXPECT_GE(GlobalRect(oneClick).top(), central.bottom());
  EXPECT_FALSE(GlobalRect(control).intersects(central));
  EXPECT_FALSE(GlobalRect(oneClick).intersects(central));
  // The drawers move with the window (once the X server has moved it).
  const QPoint before = GlobalRect(control).topLeft();
  window->move(window->pos() + QPoint(40, 30));
  EXPECT_TRUE(ProcessUntil([&] { return GlobalRect(control).topLeft() - before == QPoint(40, 30); }))
      << "the control window stayed at (" << GlobalRect(control).left() - before.x() << ", "
      << GlobalRect(control).top() - before.y() << ") from where it was";
  window->move(window->pos() - QPoint(40, 30));

  // The control window: a tab control with three pages, every item of the
  // model's panes on the page its pane names, under a label that is a
  // name, not a number; shown-only items read-only.
  auto* tabs = qobject_cast<QTabWidget*>(ControlWidget(control, 99));
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 3);
  WindowRef model = MacControlWnd;
  ASSERT_NE(model, nullptr);
  std::vector<QWidget*> pages;
  for (int32_t pane : {100, 200, 300}) {
    auto* page = control->findChild<QWidget*>(QStringLiteral("pane:%1").arg(pane));
    ASSERT_NE(page, nullptr) << pane;
    EXPECT_GE(tabs->indexOf(page->parentWidget()->parentWidget()), 0) << pane;  // page in its scroll area
    pages.push_back(page);
  }
  const QRegularExpression number(QStringLiteral("^[\\s\\d.,:()%-]*$"));
  int placed = 0;
  for (const auto& [signature, id] : model->ControlsInOrder()) {
    HostControl* c = model->FindControl(signature, id);
    if (signature == kTabs || c->kind == ControlKind::kPlain) continue;
    QWidget* widget = ControlWidget(control, id);
    ASSERT_NE(widget, nullptr) << id;
    const QString label = LabelOf(widget);
    EXPECT_FALSE(label.isEmpty() || number.match(label).hasMatch()) << id << " labelled \"" << label.toStdString() << "\"";
    if (c->layout.pane != 0) {
      // The table's ids name their pane: 1xx the first, 2xx the second, 3xx the third.
      EXPECT_EQ(c->layout.pane, id / 100 * 100) << id;
      EXPECT_TRUE(Within(widget, pages[static_cast<size_t>(id / 100 - 1)])) << id;
      ++placed;
    } else {
      for (QWidget* page : pages) EXPECT_FALSE(Within(widget, page)) << id;
    }
    if (c->layout.readOnly) {
      EXPECT_TRUE(ReadOnly(widget)) << id;
    }
  }
  EXPECT_EQ(placed, 42);
  for (int32_t id : {111, 121, 220, 310, 320, 330, 331, 340, 350, 360, 370, 380, 381, 382, 391, 392, 291, 501, 502})
    EXPECT_TRUE(ReadOnly(ControlWidget(control, id))) << id;
  for (int32_t id : {110, 120, 130, 131, 132, 150, 160, 230, 242, 243}) {
    auto* edit = qobject_cast<QLineEdit*>(ControlWidget(control, id));
    EXPECT_TRUE(edit != nullptr && !edit->isReadOnly()) << id;
  }
  const std::pair<int32_t, const char*> labels[] = {{110, "Decoder address 1"},        {130, "Port"},
                                                    {131, "Multicast TTL"},            {132, "Packet size"},
                                                    {150, "Target bitrate (kbit/s)"}, {160, "Buffer (s)"}};
  for (const auto& [id, text] : labels) EXPECT_EQ(LabelOf(ControlWidget(control, id)).toStdString(), text);
  // The one-click panel: the five presets, the control window's button and its own.
  for (int32_t id : {1, 2, 3, 4, 5, 6, 10}) {
    auto* button = qobject_cast<QPushButton*>(ControlWidget(oneClick, id));
    EXPECT_TRUE(button != nullptr && button->isVisible()) << id;
  }

  // The preview keeps the picture's aspect, at 1:1 where the view is big
  // enough; outside the picture the view is black.
  int x = 0, y = 0, pictureWidth = 0, pictureHeight = 0;
  ASSERT_TRUE(GuiPreviewPicture(&x, &y, &w, &h, &pictureWidth, &pictureHeight));
  EXPECT_EQ(pictureWidth, 720);
  EXPECT_EQ(pictureHeight, 480);
  EXPECT_NEAR(static_cast<double>(w) / h, static_cast<double>(pictureWidth) / pictureHeight,
              0.01 * pictureWidth / pictureHeight);
  if (view->width() >= pictureWidth && view->height() >= pictureHeight) {
    EXPECT_EQ(w, pictureWidth);
    EXPECT_EQ(h, pictureHeight);
  }
  {
    std::vector<uint32_t> shot;
    int sw = 0, sh = 0;
    ASSERT_TRUE(GuiGrab("preview", &shot, &sw, &sh));
    int64_t lit = 0;
    int64_t outside = 0;
    for (int row = 0; row < sh; ++row)
      for (int col = 0; col < sw; ++col) {
        const bool in = col >= x && col < x + w && row >= y && row < y + h;
        const bool dark = (shot[static_cast<size_t>(row) * sw + col] & 0xFFFFFFu) == 0;
        if (!in) outside += dark ? 0 : 1;
        if (in) lit += dark ? 0 : 1;
      }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(lit, static_cast<int64_t>(w) * h / 2);
  }
  // The two front-panel lines under the picture.
  for (int32_t id : {2001, 2002}) {
    auto* line = qobject_cast<QLabel*>(ControlWidget(window, id));
    ASSERT_NE(line, nullptr) << id;
    EXPECT_TRUE(line->isVisible());
    EXPECT_GE(GlobalRect(line).top(), GlobalRect(view).bottom()) << id;
  }

  // The Video menu marks one resolution, the streaming one (SD at full
  // size here), and no HD standard while SD streams.
  const auto menuText = [](const std::string& text, const std::string& title) {
    const size_t at = text.find("\n" + title + ":");
    if (at == std::string::npos) return std::string();
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  };
  std::string menus;
  EXPECT_TRUE(ProcessUntil([&] {
    menus = GuiMenuBarText();
    return menuText(menus, "Video").find("Full frame-rate") != std::string::npos;
  })) << menus;
  {
    static const char* const kResolutions[] = {"1080i",   "720p",    "HD Full", "HD 3/4", "HD 2/3",
                                               "HD 1/2",  "HD Single Fld", "SD Full", "SD 3/4 ", "SD 2/3 ",
                                               "SD 1/2",  "SD Single Fld", "SD CIF",  "SD QVGA"};
    const std::string video = menuText(menus, "Video");
    std::vector<std::string> marked;
    for (const char* item : kResolutions)
      if (video.find(std::string(" ") + item + "*,") != std::string::npos) marked.push_back(item);
    EXPECT_EQ(marked, std::vector<std::string>{"SD Full"}) << video;
    EXPECT_EQ(GetResolution(), 720);
    EXPECT_EQ(VideoResH, 480);
  }
  // The capture menu: the running encoder can be stopped, not started.
  EXPECT_EQ(StopAndStartEnabled(window), std::make_pair(true, false));

  // A dialog of the menus: its prompt is a label, the field its only
  // editable part, nothing cut at the default font, OK the default button.
  bool dialogSeen = false;
  QTimer::singleShot(1500, [&] {
    QDialog* dialog = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(top); d != nullptr && d->isVisible()) dialog = d;
    if (dialog == nullptr) return;
    dialogSeen = true;
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Set Target Bitrate");
    const QList<QLineEdit*> fields = dialog->findChildren<QLineEdit*>();
    EXPECT_EQ(fields.size(), 1);
    if (!fields.isEmpty()) {
      EXPECT_EQ(fields[0]->text().toStdString(), std::to_string(GetTargetBitrate()));
    }
    bool prompt = false;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      prompt = prompt || label->text() == "Input target bitrate";
      if (label->isVisible() && !label->text().isEmpty()) {
        EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
        EXPECT_GE(label->height(), label->minimumSizeHint().height()) << label->text().toStdString();
      }
    }
    EXPECT_TRUE(prompt);
    QPushButton* cancel = nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      if (button->text() == "OK") {
        EXPECT_TRUE(button->isDefault());
      }
      if (button->text() == "Cancel") cancel = button;
      EXPECT_GE(button->width(), button->minimumSizeHint().width()) << button->text().toStdString();
    }
    EXPECT_GE(dialog->width(), dialog->minimumSizeHint().width());
    if (const char* shots = std::getenv("KLV_GUI_SCREENSHOTS")) dialog->grab().save(QString(shots) + "/dialog.png");
    if (cancel != nullptr) cancel->click();
  });
  const int bitrateItem = MenuItemOf(kNetworkMenuId, 315);
  ASSERT_NE(bitrateItem, 0) << menus;
  ASSERT_TRUE(GuiTriggerMenu(kNetworkMenuId, bitrateItem));
  EXPECT_TRUE(ProcessUntil([&] { return dialogSeen; }));
  GuiProcessEvents(300);

  // The screenshots for the README: the whole window, the preview with its
  // lines, the control window on each of its tabs.
  if (const char* shots = std::getenv("KLV_GUI_SCREENSHOTS")) {
    GuiProcessEvents(2000);
    GuiSaveScreenshot("window", std::string(shots) + "/desktop.png");
    GuiSaveScreenshot("preview", std::string(shots) + "/preview_window.png");
    static const char* const kTabFiles[] = {"control_network.png", "control_video_audio.png", "control_statistics.png"};
    for (int tab = 0; tab < 3; ++tab) {
      tabs->setCurrentIndex(tab);
      GuiProcessEvents(1200);
      GuiSaveScreenshot("control", std::string(shots) + "/" + kTabFiles[tab]);
    }
    tabs->setCurrentIndex(0);
  }

  // The bitrate typed into the control window and applied reaches the
  // stream: encoder control takes it, and the receiver's rate follows it
  // down (a loaded machine can only make it lower still).
  EXPECT_TRUE(ProcessUntil(Settled));
  const double fullKbps = MeasureKbps(receiver, 4000);
  GuiTypeControlText(150, "600");
  GuiClickControl(3);
  EXPECT_EQ(GetTargetBitrate(), 600);
  EXPECT_TRUE(ProcessUntil([] { return codecBitrate_Target.load() == 600 && Settled(); }));
  GuiProcessEvents(3000);  // the rate control's buffer settles
  const double lowKbps = MeasureKbps(receiver, 6000);
  EXPECT_GT(lowKbps, 0);
  EXPECT_LT(lowKbps, 600 * 1.4) << "at 2400 it was " << fullKbps;
  EXPECT_EQ(GuiControlText(150), "600");

  // Streaming, the title and the front-panel line say LIVE.
  EXPECT_TRUE(ProcessUntil([&] { return window->windowTitle().endsWith(QStringLiteral(" LIVE")); }))
      << window->windowTitle().toStdString();
  EXPECT_TRUE(ProcessUntil([] { return GuiPanelLine(2).rfind("LIVE", 0) == 0; })) << GuiPanelLine(2);

  // Stop in the control window: the stream ends, the Capture menu offers
  // the start instead of the stop, and the title and the front-panel line
  // say stopped.
  GuiClickControl(2);
  EXPECT_TRUE(ProcessUntil([&] { return StopAndStartEnabled(window) == std::make_pair(false, true); }));
  receiver.Poll(0);
  EXPECT_TRUE(ProcessUntil([&] {
    const int64_t before = receiver.counts().packets;
    receiver.Poll(1000);
    return receiver.counts().packets == before;
  }));
  EXPECT_TRUE(ProcessUntil([&] { return window->windowTitle().endsWith(QStringLiteral(" STOPPED")); }))
      << window->windowTitle().toStdString();
  EXPECT_EQ(GuiWindowTitle(), window->windowTitle().toStdString());
  EXPECT_TRUE(ProcessUntil([] { return GuiPanelLine(2).find("STOPPED") != std::string::npos; })) << GuiPanelLine(2);

  // Closing the preview window quits in order, and Qt's loop ends with it.
  window->close();
  EXPECT_TRUE(MainRunLoop().QuitRequested());
  *closed = true;
}

TEST(DesktopProgram, WindowsShowTheRunningEncoderAsTheUserReadsIt) {
  if (const char* why = CannotRunTheProgram()) GTEST_SKIP() << why;
  TempFolder folder;
  StreamReceiver receiver(720, 480);
  ASSERT_TRUE(receiver.Open("127.0.0.1", 0)) << receiver.lastError();
  WriteSettings(folder.File("settings.plist"), receiver.Port(), 2400);
  bool closed = false;
  const std::string text = RunWithSettings(folder.File("settings.plist"),
                                           [&] { ShowsTheRunningEncoderAsTheUserReadsIt(receiver, &closed); });
  EXPECT_TRUE(closed);
  if (closed) ExpectTheOrderlyQuit(text);
}

void ShowsTheEncoderAndReachesTheModel() {
  char text[512];
  // The menu bar: the application menu and the capture menu, whose items
  // the program's timer builds.
  const std::string bar = TheProgramsMenuBar();

  // The front panel's two lines under the preview: "LIVE" once capture
  // runs; the window title tells the encoder's state, as the display
  // server shows it to the desktop.
  std::string lines;
  EXPECT_TRUE(ProcessUntil([&lines] {
    const std::string line = GuiPanelLine(2);
    if (lines.find(line) == std::string::npos) lines += "[" + line + "] ";
    return line.rfind("LIVE", 0) == 0;
  })) << lines;
  EXPECT_FALSE(GuiPanelLine(1).empty());
  std::string title;
  EXPECT_TRUE(ProcessUntil([&title] {
    title = GuiWindowTitle();
    return title.rfind("Kelvarine Nortavex Encoder: ", 0) == 0 && title.find(" LIVE") != std::string::npos;
  })) << title;
  EXPECT_NE(title.find(std::to_string(GetTargetBitrate()) + "kbps"), std::string::npos) << title;
  std::string shown;
  EXPECT_TRUE(ProcessUntil([&] {
    shown = XWindowName("^Kelvarine Nortavex Encoder: ");
    return !shown.empty() && shown == GuiWindowTitle();
  })) << "the display server names the window [" << shown << "]";

  ExpectThePreviewMoves();

  // The control window's bitrate field shows the setting (as encoder
  // control reads it) once the first restart has loaded it.
  const std::string bitrate = GetProfStr("TargetBitrate", text, "?");
  EXPECT_TRUE(ProcessUntil([&] { return GuiControlText(150) == bitrate; }))
      << GuiControlText(150) << " against " << bitrate;
  EXPECT_EQ(std::to_string(GetTargetBitrate()), bitrate);

  // Every menu of the bar, built by the program's timers: the Qt menu bar
  // holds the Video, Audio, Network, Presets and Metadata menus with their
  // items.
  const auto menuText = [](const std::string& bar, const std::string& title) {
    const size_t at = bar.find("\n" + title + ":");
    if (at == std::string::npos) return std::string();
    return bar.substr(at + 1, bar.find('\n', at + 1) - at - 1);
  };
  const struct {
    const char* title;
    std::vector<const char*> items;
  } kMenus[] = {
      {"Video", {"4:2:0 Profile", "Closed Captions", "Full frame-rate", "Min-Max Filter", "De-interlace"}},
      {"Audio", {"AAC", "GSM", "Mono", "44100 Hz", "48000 Hz"}},
      {"Network", {"Change Target Bitrate", "Enable Stuffing", "FEC - Parity", "FEC - Reed Solomon"}},
      {"Presets", {"Edit Groups...", "Save Current Settings", "Load Factory Default Settings", "One Click"}},
      {"Metadata", {"Edit metadata", "Transmit Meta-Data"}},
  };
  std::string menus;
  EXPECT_TRUE(ProcessUntil([&] {
    menus = GuiMenuBarText();
    for (const auto& menu : kMenus)
      for (const char* item : menu.items)
        if (menuText(menus, menu.title).find(std::string(" ") + item) == std::string::npos) return false;
    return true;
  })) << menus;
  // Their order on the bar is the order of their menu ids.
  size_t previous = 0;
  for (const char* title : {"Kelvarine:", "Capture:", "Video:", "Audio:", "Network:", "Presets:", "Metadata:"}) {
    const size_t at = menus.find(title);
    EXPECT_NE(at, std::string::npos) << title;
    if (at == std::string::npos) continue;
    EXPECT_GE(at, previous) << title;
    previous = at;
  }

  // "Closed Captions" chosen in the Qt Video menu: the dispatcher turns the
  // captions off, and the rebuilt Qt menu drops its mark.
  ASSERT_NE(menuText(menus, "Video").find(" Closed Captions*,"), std::string::npos) << menus;
  const int captions = MenuItemOf(kVideoMenuId, 40032);
  ASSERT_NE(captions, 0) << menus;
  ASSERT_TRUE(GuiTriggerMenu(kVideoMenuId, captions));
  EXPECT_STREQ(GetProfStr("EnableLine21", text, "?"), "0");
  EXPECT_EQ(EnableLine21.load(), 0);
  EXPECT_TRUE(ProcessUntil([&] {
    menus = GuiMenuBarText();
    return menuText(menus, "Video").find(" Closed Captions,") != std::string::npos;
  })) << menus;

  // "Disable Preview" chosen in the Qt menu: the model's setting changes
  // and the preview shows its banner in place of the encoder's picture.
  const int item = MenuItemOf(kServiceMenuId, 11039);
  ASSERT_NE(item, 0) << bar;
  ASSERT_TRUE(GuiTriggerMenu(kServiceMenuId, item));
  EXPECT_STREQ(GetProfStr("preview_org", text, "?"), "2");
  EXPECT_TRUE(ProcessUntil([] {
    std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
    return w1 == kBlueWidth;
  }));


  // Record > "Record to File...": the record-file dialog (answered as a
  // user types a name and a folder) names the file, which grows until
  // "Stop Recording" and then reads back whole.
  ScriptedResponder::Script("PutFile", {ResponderStep::Text(4, "menu-record.zunl3"),
                                        ResponderStep::Text(5, g_folder), ResponderStep::Hit(1)});
  ASSERT_TRUE(GuiTriggerMenu(kRecordMenuId, kRecordToFileItem));
  const std::string recordPath = g_folder + "/menu-record.zunl3";
  EXPECT_EQ(isRecording(), 1);
  EXPECT_TRUE(ProcessUntil([&] { return ReadRecordEntries(recordPath).entries > 10; }));
  ASSERT_TRUE(GuiTriggerMenu(kRecordMenuId, kStopRecordingItem));
  EXPECT_EQ(isRecording(), 0);
  const RecordEntries record = ReadRecordEntries(recordPath);
  ASSERT_GE(record.bytes.size(), 12u);
  EXPECT_EQ(std::string(record.bytes.begin(), record.bytes.begin() + 4), "ZUNL");
  EXPECT_EQ(record.end, record.bytes.size()) << "record file cut inside an entry";
  EXPECT_GT(record.entries, 10);

  // Record > "Quit at Once": the run loop ends, and with it Qt's loop; the
  // program closes in order after it.
  ASSERT_TRUE(GuiTriggerMenu(kRecordMenuId, kQuitAtOnceItem));
  EXPECT_TRUE(MainRunLoop().QuitRequested());
}

TEST(DesktopProgram, WindowsShowTheRunningEncoderAndItsMenuReachesTheModel) {
  if (const char* why = CannotRunTheProgram()) GTEST_SKIP() << why;
  TempFolder folder;
  g_folder = folder.path();
  WriteSettings(folder.File("settings.plist"), FreeLoopbackPort(SOCK_DGRAM), 1200);
  const std::string text2 = RunWithSettings(folder.File("settings.plist"), ShowsTheEncoderAndReachesTheModel);
  // After the quit: the recording, capture, codec and network closed in
  // that order.
  size_t at = text2.find("Quit at once\n");
  EXPECT_NE(at, std::string::npos);
  for (const char* step : {"Shutting down", "Stop video capture call", "CloseCodec Start"}) {
    at = text2.find(step, at == std::string::npos ? 0 : at);
    EXPECT_NE(at, std::string::npos) << step;
  }
}

// The encoder program with --gui on display (":N"; empty: the test's own),
// its console in folder; streaming to receiver.
class GuiProgram {
 public:
  GuiProgram(const TempFolder& folder, StreamReceiver& receiver, const std::string& display)
      : console_(folder.File("console.txt")) {
    WriteSettings(folder.File("settings.plist"), receiver.Port(), 1200);
    const std::string program = KLV_ENCODER_PROGRAM;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, console_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.path().c_str());
    const std::string settings = folder.File("settings.plist");
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--gui"),
                               const_cast<char*>("--settings"), const_cast<char*>(settings.c_str()), nullptr};
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
      if (display.empty() || std::string(*e).rfind("DISPLAY=", 0) != 0) environment.emplace_back(*e);
    if (!display.empty()) environment.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~GuiProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  void Signal(int number) const { kill(pid_, number); }
  // Waits (a bounded while) for the program to end; its wait status, -1
  // when it did not.
  int Wait() {
    int status = -1;
    const int64_t start = NowMs();
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && NowMs() - start < 120000) usleep(10000);
    if (done != pid_) return -1;
    pid_ = 0;
    return status;
  }
  std::string Console() const {
    std::ifstream file(console_);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

 private:
  std::string console_;
  pid_t pid_ = 0;
};

// Waits for the stream (the bound only ends a run that never streams),
// then receives for ms more.
bool Streams(StreamReceiver& receiver, int ms) {
  const int64_t start = NowMs();
  while (receiver.counts().packets == 0 && NowMs() - start < 180000) receiver.Poll(100);
  if (receiver.counts().packets == 0) return false;
  const int64_t streaming = NowMs();
  while (NowMs() - streaming < ms) receiver.Poll(100);
  return true;
}

// Waits (a bounded while) until the program's console shows what.
bool WaitUntilText(const GuiProgram& run, const char* what) {
  const int64_t start = NowMs();
  while (run.Console().find(what) == std::string::npos && NowMs() - start < 60000) usleep(50000);
  return run.Console().find(what) != std::string::npos;
}

std::string Tail(const std::string& text) { return text.substr(text.size() > 4000 ? text.size() - 4000 : 0); }

// The ordered shut-down after the signal, once.
void ExpectOrderedShutDown(const std::string& text) {
  size_t at = text.find("Signal 2: quitting");
  const std::string tail = Tail(text);
  EXPECT_NE(at, std::string::npos) << tail;
  for (const char* step : {"Shutting down", "Stop video capture call", "CloseVideoEncodingBuffers done.",
                           "CloseCodec Done!", "IP sockets are closed"}) {
    at = text.find(step, at == std::string::npos ? 0 : at);
    EXPECT_NE(at, std::string::npos) << step << "\n" << tail;
  }
  EXPECT_EQ(text.find("Uninitialized"), std::string::npos) << tail;
  // Once: Qt's closing of its windows on the way out is no second quit.
  const size_t signal = text.find("Signal 2: quitting");
  if (signal != std::string::npos) {
    EXPECT_EQ(text.find("CloseVideoEncodingBuffers is already done", signal), std::string::npos) << tail;
    EXPECT_EQ(text.find("Closing Encoder", signal), std::string::npos) << tail;
    EXPECT_EQ(text.find("Shutting down", text.find("Shutting down", signal) + 1), std::string::npos) << tail;
  }
}

// The program binary with --gui: Ctrl-C ends the run through the ordered
// shut-down with exit status 0, and the console shows a front-panel line
// only when it changes.
TEST(DesktopProgram, CtrlCEndsAGuiRunInOrderWithExitZero) {
  const std::string program = KLV_ENCODER_PROGRAM;
  if (program.empty() || access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "encoder program not built";
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: run under xvfb-run";
  TempFolder folder;
  StreamReceiver receiver(720, 480);
  ASSERT_TRUE(receiver.Open("127.0.0.1", 0)) << receiver.lastError();
  GuiProgram run(folder, receiver, "");
  ASSERT_TRUE(run.started());
  // A few seconds of stream, so the statistics line has changed and repeated.
  const bool streamed = Streams(receiver, 5000);
  run.Signal(SIGINT);
  const int status = run.Wait();
  const std::string text = run.Console();
  ASSERT_TRUE(streamed) << Tail(text);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Tail(text);
  ExpectOrderedShutDown(text);
  // No front-panel line twice in a row on the console.
  std::string previous[3];
  int repeats = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("LCD1: ", 0) != 0 && line.rfind("LCD2: ", 0) != 0) continue;
    const int which = line[3] - '0';
    repeats += line == previous[which] ? 1 : 0;
    previous[which] = line;
  }
  EXPECT_EQ(repeats, 0);
}

// Ctrl-C in a terminal reaches the display server of xvfb-run as well: the
// display goes away under the program.  It streams on without windows and
// still ends in order with exit 0 at the signal.
TEST(DesktopProgram, ADisplayThatGoesAwayLeavesTheEncoderStreamingUntilCtrlC) {
  const std::string program = KLV_ENCODER_PROGRAM;
  if (program.empty() || access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "encoder program not built";
  // Run with the other desktop tests, under xvfb-run.
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: run under xvfb-run";
  const char* server = "/usr/bin/Xvfb";
  if (access(server, X_OK) != 0) GTEST_SKIP() << "no Xvfb";
  // A display server of the test's own, which tells its display number.
  int numberPipe[2];
  ASSERT_EQ(pipe(numberPipe), 0);
  const std::string fd = std::to_string(numberPipe[1]);
  std::vector<char*> serverArgv = {const_cast<char*>(server), const_cast<char*>("-displayfd"),
                                   const_cast<char*>(fd.c_str()), const_cast<char*>("-screen"),
                                   const_cast<char*>("0"), const_cast<char*>("1280x1024x24"),
                                   const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
  pid_t xvfb = 0;
  ASSERT_EQ(posix_spawn(&xvfb, server, nullptr, nullptr, serverArgv.data(), environ), 0);
  close(numberPipe[1]);
  std::string number;
  char c = 0;
  while (read(numberPipe[0], &c, 1) == 1 && c != '\n') number += c;
  close(numberPipe[0]);
  auto endServer = [&xvfb] {
    if (xvfb > 0) {
      kill(xvfb, SIGKILL);
      waitpid(xvfb, nullptr, 0);
      xvfb = 0;
    }
  };
  if (number.empty()) {
    endServer();
    FAIL() << "the display server told no display number";
  }
  TempFolder folder;
  StreamReceiver receiver(720, 480);
  ASSERT_TRUE(receiver.Open("127.0.0.1", 0)) << receiver.lastError();
  GuiProgram run(folder, receiver, ":" + number);
  ASSERT_TRUE(run.started());
  const bool streamed = Streams(receiver, 2000);
  // The display server ends first (it takes its Ctrl-C at once).
  kill(xvfb, SIGINT);
  waitpid(xvfb, nullptr, 0);
  xvfb = 0;
  const bool noticed = WaitUntilText(run, "The display went away");
  const int64_t packets = receiver.counts().packets;
  const bool streamsOn = Streams(receiver, 2000) && receiver.counts().packets > packets;
  run.Signal(SIGINT);
  const int status = run.Wait();
  const std::string text = run.Console();
  ASSERT_TRUE(streamed) << Tail(text);
  EXPECT_TRUE(noticed) << Tail(text);
  EXPECT_TRUE(streamsOn) << Tail(text);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Tail(text);
  ExpectOrderedShutDown(text);
}

}  // namespace
