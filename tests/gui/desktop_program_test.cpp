// The encoder program's desktop (what --gui starts) on its default, the
// test pattern: the real windows show the menu bar, the control window
// with the bitrate setting and a moving preview; a command chosen in the Qt
// menu reaches the model; the preview window's quit ends the run through
// the orderly quit.  Needs a display (xvfb-run in the test run).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

#include "app/program/app_settings.h"
#include "app/windows/control_window.h"
#include "app/program/encoder_app.h"
#include "app/program/program_assembly.h"
#include "app/gui/qt_shell.h"
#include "app/menus/menu_bar.h"
#include "app/menus/menu_model.h"
#include "app/menus/video_audio_menus.h"
#include "app/windows/preview_output.h"
#include "app/windows/preview_window.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "codec/dispatch.h"
#include "control/encoder_settings.h"
#include "control/record_file.h"
#include "control/model_setup.h"
#include "pipeline/ancillary_data.h"
#include "host/run_loop.h"
#include "host/scripted_responder.h"
#include "log_capture.h"
#include "free_port.h"
#include "record_entries.h"

namespace {

// The test's own folder (settings, record file).
std::string g_folder;

void WriteSettings(const std::string& path) {
  std::ofstream f(path);
  auto key = [&f](const char* k, const std::string& v) { f << "  <key>" << k << "</key><string>" << v << "</string>\n"; };
  f << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
       "<plist version=\"1.0\">\n<dict>\n";
  key("FirstRunDone", "1");
  key("LocalStreaming", "1");
  key("SDOnly", "1");
  key("Meta_DRM", "Test rights");  // no missing-metadata prompt at launch
  key("TargetBitrate", "1200");
  key("udp_port", std::to_string(FreeLoopbackPort(SOCK_DGRAM)));
  key("PHPENCODER", std::to_string(FreeLoopbackPort(SOCK_STREAM)));
  f << "</dict>\n</plist>\n";
}

// Runs Qt's loop in short steps until done() holds (60 s at most).
template <class Predicate>
bool ProcessUntil(Predicate done) {
  for (int step = 0; step < 600; ++step) {
    if (done()) return true;
    GuiProcessEvents(100);
  }
  return done();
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

void ShowsTheEncoderAndReachesTheModel() {
  char text[512];
  // The menu bar: the application menu and the capture menu, whose items
  // the program's timer builds.
  std::string bar;
  EXPECT_TRUE(ProcessUntil([&bar] {
    bar = GuiMenuBarText();
    return bar.find("Stop  Encoder") != std::string::npos;
  })) << bar;
  EXPECT_NE(bar.find("Kelvarine:"), std::string::npos) << bar;
  EXPECT_NE(bar.find("Capture:"), std::string::npos) << bar;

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

  // The preview moves: the encoder's pictures arrive and two screenshots a
  // while apart differ.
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

  // The screenshots for the README, with the whole menu bar on the preview
  // window.
  if (const char* shots = std::getenv("KLV_GUI_SCREENSHOTS")) {
    GuiSaveScreenshot("preview", std::string(shots) + "/preview_window.png");
    GuiSaveScreenshot("control", std::string(shots) + "/control_window.png");
  }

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
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    GTEST_SKIP() << "no display: run under xvfb-run";
  }
  TempFolder folder;
  g_folder = folder.path();
  WriteSettings(folder.File("settings.plist"));
  SetApplicationPList(folder.File("settings.plist").c_str());
  LogCapture log;  // the run's log file in a folder of its own

  // As main starts the program with --gui.
  CodecInitCPUDependentPointers();
  MainRunLoop().SetMainThread();
  isHDTVCapable = 1;
  ScriptedFrontEnd front(ShowsTheEncoderAndReachesTheModel);
  AssembleProgram({&front});
  static char name[] = "kelvarine_encoder";
  static char* argv[] = {name, nullptr};
  EXPECT_EQ(RunProgram(1, argv), 0);
  EXPECT_FALSE(StartupFailed());
  const std::string text2 = log.Stop();
  // After the quit: the recording, capture, codec and network closed in
  // that order.
  size_t at = text2.find("Quit at once\n");
  EXPECT_NE(at, std::string::npos);
  for (const char* step : {"Shutting down", "Stop video capture call", "CloseCodec Start"}) {
    at = text2.find(step, at == std::string::npos ? 0 : at);
    EXPECT_NE(at, std::string::npos) << step;
  }
  SetApplicationPList(nullptr);
}

}  // namespace
