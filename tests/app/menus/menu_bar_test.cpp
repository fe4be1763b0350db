#include "app/menus/menu_bar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "app/menus/menu_model.h"
#include "app/program/encoder_app.h"
#include "app/windows/preview_output.h"
#include "base/settings.h"
#include "control/encoder_options.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/record_file.h"
#include "host/av_devices.h"
#include "host/run_loop.h"
#include "pipeline/ancillary_data.h"
#include "pipeline/capture_card_input.h"
#include "pipeline/capture_devices.h"
#include "pipeline/capture_method.h"
#include "pipeline/capture_ring.h"
#include "pipeline/capture_sample_sink.h"
#include "pipeline/slice_conversion.h"
#include "transport/bandwidth_test_client.h"
#include "transport/net_layer.h"
#include "app/shell_fixture.h"
#include "log_capture.h"

using namespace menu_model;

namespace {

// A capture device of the host that only has a name and its kinds.
class NamedDevice : public CaptureDevice {
 public:
  NamedDevice(const std::string& name, MediaKind kind)
      : CaptureDevice(name, "id-" + name, "model", {kind}, {}) {}
  std::unique_ptr<SampleSource> OpenSource(MediaKind, std::string* error) override {
    *error = "no source";
    return nullptr;
  }
};

// A fresh menu bar with the application menu (128) and the service menu
// (130) on the real program's assembly.  What the commands do is seen in
// the settings, the encoder's words and the log: the restarts they start
// (refused at once, as nothing is streamed), the commands they pass on.
class MenuBarTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    log_ = std::make_unique<LogCapture>();
    ResetMenuModel();
    SeedSubmenuIds(1234);
    ResetMenuBar();
    app_ = HostNewMenu(kAppMenuId, "Kelvarine");
    for (const char* text : {"About", "Check for Updates...", "Automatic Update Checks"}) HostAppendMenuItem(app_, text);
    service_ = HostNewMenu(kServiceMenuId, "Capture");
    HostInsertMenu(app_);
    HostInsertMenu(service_);
    saved_ = {useAVF, autoAPI, video_source, activeVideo.load(), activeAudio.load(), EncoderStopped.load()};
    EnableNetworkSend = 0;
    SetDevices({}, {});
  }
  void ResetAgain() {
    JoinRestartThreads();
    DisposeSubmenus();
    ResetMenuModel();
    SeedSubmenuIds(1234);
    ResetMenuBar();
  }
  // The submenus live as long as the application; a test disposes of them.
  static void DisposeSubmenus() {
    const MenuBarState& s = MenuBar();
    for (int16_t id : {s.menu_Service_API, s.menu_Service_Video, s.menu_Service_Audio, s.menu_Service_DV}) {
      if (id == 0) continue;
      while (MenuRef menu = HostFindInsertedMenu(id)) {
        HostRemoveInsertedMenu(menu);
        HostDisposeMenu(menu);
      }
    }
  }
  void TearDown() override {
    JoinRestartThreads();
    DisposeSubmenus();
    HostClearMenuBar();
    ResetMenuModel();
    HostDisposeMenu(app_);
    HostDisposeMenu(service_);
    ResetMenuBar();
    SetCaptureDeviceProvider(nullptr);
    avfLoadDevList();
    useAVF = saved_[0];
    autoAPI = saved_[1];
    video_source = saved_[2];
    activeVideo = saved_[3];
    activeAudio = saved_[4];
    EncoderStopped = saved_[5];
    Encoder_Need_Restart_Fast = 0;
    log_.reset();
    ShellTest::TearDown();
  }
  // The capture devices the host lists, loaded as a capture start loads them.
  void SetDevices(std::vector<std::string> videos, std::vector<std::string> audios) {
    SetCaptureDeviceProvider([videos, audios] {
      CaptureDeviceList list;
      for (const std::string& name : videos) list.push_back(std::make_shared<NamedDevice>(name, MediaKind::kVideo));
      for (const std::string& name : audios) list.push_back(std::make_shared<NamedDevice>(name, MediaKind::kAudio));
      return list;
    });
    avfLoadDevList();
  }
  // The log so far, once the restart threads the commands started ended.
  std::string Log() {
    JoinRestartThreads();
    return log_->Text();
  }
  // How many restarts of kind 1 ran (refused at once: nothing is streamed).
  int Restarts() { return static_cast<int>(CountOccurrences(Log(), "IntRestartVideoEncoder Aborted.----- Net=1")); }
  bool PassedOn(int32_t id) { return Log().find("ProcessMenuCommand: " + std::to_string(id) + "\n") != std::string::npos; }
  std::string Rebuild() {
    CheckUpdateMenuInt();
    return HostDumpMenu(service_);
  }
  // The 1-based position of id in menu (0 when absent).
  static int Position(MenuRef menu, int32_t id) {
    for (int item = 1; item <= HostCountMenuItems(menu); ++item)
      if (FindIDByIndex(menu, item) == id) return item;
    return 0;
  }
  const HostMenuItem* Item(int16_t menuId, int32_t id) {
    MenuRef menu = HostGetMenuHandle(menuId);
    return HostGetMenuItem(menu, Position(menu, id));
  }
  // Chooses the item with id in menu menuId.
  void Choose(int16_t menuId, int32_t id) {
    MenuRef menu = HostGetMenuHandle(menuId);
    ASSERT_NE(Position(menu, id), 0) << id;
    HandleMenu(menuId, Position(menu, id));
  }
  static std::string Golden(const std::string& name) {
    std::ifstream in(std::string(KLV_TEST_SOURCE_DIR) + "/menu_bar_golden/" + name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void ExpectGolden(const std::string& dump, const std::string& name) {
    const std::string golden = Golden(name);
    if (golden != dump && std::getenv("KLV_UPDATE_GOLDEN") != nullptr) {
      std::ofstream(std::string(KLV_TEST_SOURCE_DIR) + "/menu_bar_golden/" + name) << dump;
      return;
    }
    if (golden != dump) {
      std::ofstream(folder_.File(name)) << dump;
      ADD_FAILURE() << name << " differs; the dump is in " << folder_.File(name) << ":\n" << dump;
    }
  }

  std::unique_ptr<LogCapture> log_;
  MenuRef app_ = nullptr;
  MenuRef service_ = nullptr;
  std::vector<int> saved_;
};

TEST_F(MenuBarTest, DumpsOfTheServiceMenuForEachCaptureMethod) {
  MenuBarState& s = MenuBar();
  // Kind 1 with two devices, the second chosen.
  useAVF = 1;
  autoAPI = 0;
  SetDevices({"Test Pattern", "USB Camera"}, {"Test Tone", "DeckLink Audio"});
  activeVideo = 2;
  activeAudio = 0;
  ExpectGolden(Rebuild(), "kind1.txt");
  EXPECT_TRUE(Item(s.menu_Service_Video, 11312)->checked);
  EXPECT_FALSE(Item(s.menu_Service_Video, 11310)->checked);

  // Kind 3 leaves out the card's own audio devices.
  useAVF = 3;
  SetDevices({"Test Pattern", "USB Camera"}, {"Test Tone", "DeckLink Audio", "Blackmagic Audio", "USB Mic"});
  activeAudio = 1;
  const std::string kind3 = Rebuild();
  ExpectGolden(kind3, "kind3.txt");
  EXPECT_EQ(kind3.find("DeckLink"), std::string::npos);
  EXPECT_EQ(kind3.find("Blackmagic Audio"), std::string::npos);
  EXPECT_EQ(Position(HostGetMenuHandle(s.menu_Service_Audio), 11354), 5);  // ids stay by list index
  EXPECT_EQ(activeVideo.load(), 0);

  useAVF = 2;
  ExpectGolden(Rebuild(), "kind2.txt");

  useAVF = 0;
  autoAPI = 1;
  SetProfInt("audio_input", 5);
  ExpectGolden(Rebuild(), "auto.txt");
  EXPECT_TRUE(Item(s.menu_Service_Audio, 11041)->checked);

  // DV with the built-in DV audio: the Audio submenu is all disabled.
  SetProfInt("video_source", 1);
  SetProfInt("BuildInDVA", 1);
  const std::string dv = Rebuild();
  ExpectGolden(dv, "dv.txt");
  EXPECT_TRUE(Item(s.menu_Service_DV, 11006)->checked);
  EXPECT_FALSE(Item(s.menu_Service_DV, 11020)->checked);
  MenuRef audio = HostGetMenuHandle(s.menu_Service_Audio);
  for (int item = 1; item <= HostCountMenuItems(audio); ++item) EXPECT_FALSE(HostGetMenuItem(audio, item)->enabled);
  EXPECT_EQ(s.countCheckUpdateMenu, 5);
  EXPECT_EQ(Need_UpdateMenue.load(), 0);
}

TEST_F(MenuBarTest, AvShiftItemShowsOffOrMilliseconds) {
  useAVF = 1;
  autoAPI = 0;
  activeVideo = 0;
  activeAudio = 0;
  Save2Shift(0, 0, 0);
  EXPECT_NE(Rebuild().find("\"AV shift [OFF]\""), std::string::npos);
  Save2Shift(0, 0, 40);
  EXPECT_NE(Rebuild().find("\"AV shift [40 ms]\""), std::string::npos);
  autoAPI = 1;
  EXPECT_EQ(Rebuild().find("AV shift"), std::string::npos);
}

// The typed delay reaches the store as the number typed; a number beyond
// int stays at the end of its sign (the store then clamps it).
TEST_F(MenuBarTest, AudioDelayDialogStoresTheTypedNumberWithinItsLimits) {
  useAVF = 1;
  autoAPI = 0;
  activeVideo = 0;
  activeAudio = 0;
  struct Case {
    const char* typed;
    int stored;
  };
  for (const Case& c : {Case{"350", 350}, Case{"-2500", -2000}, Case{"12ms", 12}, Case{"none", 0},
                        Case{"99999999999999999999", 2000}, Case{"-99999999999999999999", -2000}}) {
    CheckUpdateMenuInt();
    ScriptedResponder::Script("InputDialog", {ResponderStep::Text(4, c.typed), ResponderStep::Hit(1)});
    Choose(kServiceMenuId, 11400);
    EXPECT_EQ(Load2Shift(0, 0), c.stored) << c.typed;
  }
}

TEST_F(MenuBarTest, NegotiationOrMissingMenuLeavesTheRequestSet) {
  MenuBarState& s = MenuBar();
  Need_UpdateMenue = 1;
  ABN_STATUS = 1;
  CheckUpdateMenuInt();
  EXPECT_EQ(Need_UpdateMenue.load(), 1);
  EXPECT_EQ(s.countCheckUpdateMenu, 0);
  ABN_STATUS = 0;
  HostRemoveMenu(service_);
  CheckUpdateMenuInt();
  EXPECT_EQ(Need_UpdateMenue.load(), 1);
  HostInsertMenu(service_);
  CheckUpdateMenuInt();
  EXPECT_EQ(Need_UpdateMenue.load(), 0);
}

struct MenuCase {
  int32_t id;
  const char* key;        // setting written (null: none checked)
  const char* value;      // its value afterwards
  bool restart;
  bool passOn;
};

TEST_F(MenuBarTest, ServiceMenuCommandsWriteSettingsRestartAndPassOn) {
  const MenuCase cases[] = {
      {11005, nullptr, nullptr, true, true},
      {11009, "video_standard", "0", true, true},
      {11012, "video_standard", "2", true, true},
      {11047, "video_standard", "3", true, true},
      {11046, "video_standard", "4", true, true},
      {11013, "LocalStreaming", "1", true, true},
      {11044, "codecAudioOnly", "1", true, true},
      {11048, "UsePSF", "1", true, true},
      {11035, "video_standard_hdtv", "0", true, true},
      {11036, "video_standard_hdtv", "1", true, true},
      {11037, "preview_org", "0", false, false},
      {11038, "preview_org", "1", false, false},
      {11039, "preview_org", "2", false, false},
      {11045, "preview_rt", "0", false, false},
      {11060, "AntiJamming", "1", true, true},
      {12051, "video_3D", "1", true, true},
      {12054, "video_filp_right3D", "1", true, true},
      {12053, "video_360", "1", true, true},
      {12052, "video_fisheye", "1", true, true},
      {12056, "use_gpu", "0", true, true},
      {12057, "BM_lastDetectedDisplayMode", "1214854704", true, true},
      {11004, nullptr, nullptr, false, false},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.id);
    SetApplicationPList(folder_.File("case" + std::to_string(c.id) + ".plist").c_str());
    SetProfInt("LOG", 1);  // the restarts check the log's switch
    SetProfInt("PHPENCODER", 0);
    ResetAgain();
    EncoderStopped = c.id == 11005 ? 1 : 0;
    CheckUpdateMenuInt();
    const int before = Restarts();
    Choose(kServiceMenuId, c.id);
    if (c.key != nullptr) {
      EXPECT_EQ(Setting(c.key), c.value);
    }
    EXPECT_EQ(Restarts() - before, c.restart ? 1 : 0);
    EXPECT_EQ(PassedOn(c.id), c.passOn);
  }
  EXPECT_EQ(EncoderStopped.load(), 1);  // the last case stopped it
}

TEST_F(MenuBarTest, StartEncoderClearsTheStopAndPassesItOn) {
  EncoderStopped = 1;
  CheckUpdateMenuInt();
  EXPECT_FALSE(Item(kServiceMenuId, 11004)->enabled);
  EXPECT_TRUE(Item(kServiceMenuId, 11005)->enabled);
  Choose(kServiceMenuId, 11005);
  EXPECT_EQ(EncoderStopped.load(), 0);
  EXPECT_EQ(Restarts(), 1);
  EXPECT_TRUE(PassedOn(11005));
}

TEST_F(MenuBarTest, ChoosingTheMarkedMethodOrDeviceDoesNothing) {
  MenuBarState& s = MenuBar();
  useAVF = 1;
  autoAPI = 0;
  SetDevices({"Test Pattern"}, {"Test Tone"});
  activeVideo = 1;
  activeAudio = 1;
  CheckUpdateMenuInt();
  Choose(s.menu_Service_API, 11302);
  Choose(s.menu_Service_Video, 11311);
  Choose(s.menu_Service_Audio, 11351);
  EXPECT_EQ(Restarts(), 0);
  EXPECT_EQ(Log().find("ProcessMenuCommand"), std::string::npos);
  EXPECT_EQ(Need_UpdateMenue.load(), 0);

  // Another device: stop and pause, select, restart, pass on.
  Choose(s.menu_Service_Video, 11310);
  const std::string log = Log();
  // Stopped before the restart was launched (on its own thread).
  const size_t stop = log.find("Stop video capture call");
  ASSERT_NE(stop, std::string::npos);
  EXPECT_LT(stop, log.find("Aborted.----- Net=1"));
  EXPECT_LT(stop, log.find("ProcessMenuCommand: 11310"));
  EXPECT_EQ(Restarts(), 1);
  EXPECT_EQ(EncoderStopped.load(), 1);
  EXPECT_EQ(Setting("global3"), "0");
  EXPECT_EQ(activeVideo.load(), 0);
  EXPECT_EQ(Need_UpdateMenue.load(), 1);
}

// A capture method chosen in the menu is the one the next capture start
// runs: the capture words, the stored settings and the restart follow it.
TEST_F(MenuBarTest, CaptureMethodTakesEffectAndIsStoredConsistently) {
  MenuBarState& s = MenuBar();
  useAVF = 1;
  autoAPI = 0;
  video_source = 2;
  firstTimeSetAVF = 1;
  CheckUpdateMenuInt();
  Choose(s.menu_Service_API, 11303);  // BlackMagic API
  EXPECT_EQ(useAVF, 2);
  EXPECT_EQ(autoAPI, 0);
  EXPECT_EQ(video_source, 5);
  EXPECT_EQ(Setting("useAVF"), "2");
  EXPECT_EQ(Setting("video_source"), "5");
  EXPECT_EQ(Setting("autoAPI"), "0");
  EXPECT_EQ(Restarts(), 1);
  EXPECT_NE(Log().find("settings update: useAVF/autoAPI/video_source: 2/0/5"), std::string::npos);
  // The next start (of capture, or of the program, which reads the stored
  // words back) uses the chosen method.
  useAVF = 1, autoAPI = 1, video_source = 2;
  LoadCaptureSettings();
  checkSource(video_source);
  ASSERT_EQ(StartCapture(), 1);
  StopCapture();
  EXPECT_NE(Log().find("start capture: useAVF/autoAPI/video_source: 2/0/5"), std::string::npos) << Log();
  // The first change after start-up asks nothing; the next one asks for
  // the application's restart.
  EXPECT_TRUE(ScriptedResponder::Alerts().empty());
  CheckUpdateMenuInt();
  Choose(s.menu_Service_API, 11302);  // AVF
  EXPECT_EQ(useAVF, 1);
  EXPECT_EQ(video_source, 2);
  EXPECT_EQ(Setting("useAVF"), "1");
  EXPECT_EQ(Setting("video_source"), "2");
  const std::vector<std::string> alerts = ScriptedResponder::Alerts();
  ASSERT_FALSE(alerts.empty());
  EXPECT_EQ(alerts[0], "Warning: App restart is recommended after capture method was changed. Do you want to proceed?")
      << ::testing::PrintToString(alerts);
  // "Auto" lets the source choose: a card source selects the card.
  CheckUpdateMenuInt();
  SetProfInt("video_source", 5);
  Choose(s.menu_Service_API, 11304);
  EXPECT_EQ(autoAPI, 1);
  EXPECT_EQ(useAVF, 2);
  EXPECT_EQ(Setting("autoAPI"), "1");
  EXPECT_EQ(Setting("useAVF"), "2");
}

TEST_F(MenuBarTest, SourceAndAudioInputAndDvOptions) {
  MenuBarState& s = MenuBar();
  useAVF = 0;
  autoAPI = 1;
  CheckUpdateMenuInt();
  Choose(s.menu_Service_Video, 11016);  // AJA
  EXPECT_EQ(Setting("video_source"), "3");
  EXPECT_EQ(Setting("audio_input"), "6");
  Choose(s.menu_Service_Video, 11014);  // DV
  EXPECT_EQ(Setting("video_source"), "1");
  CheckUpdateMenuInt();
  ASSERT_NE(s.menu_Service_DV, 0);
  Choose(s.menu_Service_DV, 11003);
  EXPECT_EQ(Setting("DV_DecoderQuality"), "256");
  Choose(s.menu_Service_DV, 11020);
  EXPECT_EQ(Setting("BuildInDVA"), "0");
  Choose(s.menu_Service_DV, 11008);
  EXPECT_EQ(Setting("DVA12"), "0");
  CheckUpdateMenuInt();
  EXPECT_TRUE(Item(s.menu_Service_DV, 11003)->checked);
  EXPECT_TRUE(Item(s.menu_Service_DV, 11020)->checked);
  EXPECT_TRUE(Item(s.menu_Service_DV, 11008)->checked);
  EXPECT_FALSE(Item(s.menu_Service_DV, 11008)->enabled);  // no built-in DV audio
  EXPECT_TRUE(Item(s.menu_Service_Audio, 11030)->enabled);
}

TEST_F(MenuBarTest, ApplicationAndRecordMenus) {
  InstallMenuBar();
  CheckUpdateMenuInt();
  EXPECT_FALSE(HostGetMenuItem(app_, 3)->checked);
  HandleMenu(kAppMenuId, 3);
  EXPECT_TRUE(HostGetMenuItem(app_, 3)->checked);
  EXPECT_EQ(Setting("SUEnableAutomaticChecks"), "1");
  HandleMenu(kAppMenuId, 3);
  EXPECT_FALSE(HostGetMenuItem(app_, 3)->checked);
  EXPECT_EQ(Setting("SUEnableAutomaticChecks"), "0");

  // The record menu: the file chosen in the save dialog is recorded to,
  // without the stream for item 2; item 3 stops; item 8 quits at once,
  // through the orderly quit.
  MenuRef record = HostGetMenuHandle(kRecordMenuId);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(HostCountMenuItems(record), kQuitAtOnceItem);
  const std::string path = folder_.File("chosen.zunl3");
  ScriptedResponder::Script("PutFile", {ResponderStep::Text(4, "chosen.zunl3"), ResponderStep::Text(5, folder_.path()),
                                        ResponderStep::Hit(1)});
  HandleMenu(kRecordMenuId, kRecordOnlyItem);
  EXPECT_EQ(isRecording(), 1);
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 1);
  HandleMenu(kRecordMenuId, kStopRecordingItem);
  EXPECT_EQ(isRecording(), 0);
  EXPECT_EQ(ReadFileText(path).substr(0, 4), "ZUNL");
  // A cancelled dialog records nothing.
  ScriptedResponder::Script("PutFile", {ResponderStep::Hit(2)});
  HandleMenu(kRecordMenuId, kRecordToFileItem);
  EXPECT_EQ(isRecording(), 0);
  HandleMenu(kRecordMenuId, kQuitAtOnceItem);
  EXPECT_TRUE(MainRunLoop().QuitRequested());
  MainRunLoop().Run();  // takes the quit back
  EXPECT_EQ(Restarts(), 0);
}

TEST_F(MenuBarTest, TitleForSdAndHdLiveAndStopped) {
  const int savedHd = isHDTV.load();
  const int savedColour = ColorSpace;
  const int saved169 = sd_16_9;
  SetTargetBitrate(2500);
  isHDTV = 0;
  VideoResW = 720;
  VideoResH = 480;
  BaseVideoFPS = 29.97f;
  sd_16_9 = 1;
  ColorSpace = 0;
  SDI_ERR = 3;
  pBroadcastData->isGrabbing = 0;
  UpdateWndTitle();
  EXPECT_EQ(WindowTitle(), "Kelvarine Nortavex Encoder: 720x480@29.97fps/4:2:0/16:9, 2500kbps, SDI err 3, STOPPED");
  EXPECT_EQ(title_needs_update.load(), 1);
  isHDTV = 1;
  VideoResW = 1920;
  VideoResH = 1080;
  BaseVideoFPS = 59.94f;
  ColorSpace = 1;
  SDI_ERR = 0;
  pBroadcastData->isGrabbing = 1;
  UpdateWndTitle();
  EXPECT_EQ(WindowTitle(), "Kelvarine Nortavex Encoder: 1920x1080@59.94fps/4:2:2, 2500kbps, SDI err 0, LIVE");
  // Stopped by the operator: a device keeps its grabbing mark after the
  // stop, the title says stopped.
  EncoderStopped = 1;
  UpdateWndTitle();
  EXPECT_EQ(WindowTitle(), "Kelvarine Nortavex Encoder: 1920x1080@59.94fps/4:2:2, 2500kbps, SDI err 0, STOPPED");
  EncoderStopped = 0;
  pBroadcastData->isGrabbing = 0;
  isHDTV = savedHd;
  ColorSpace = savedColour;
  sd_16_9 = saved169;
  title_needs_update = 0;
}

TEST_F(MenuBarTest, BlueMessageIsCentredAndALongOneIsCut) {
  std::vector<uint8_t> luma;
  int width = 0;
  // The picture the preview view was handed: packed Y0 Cb Y1 Cr.
  InitMacLibs();
  PreviewView view;
  view.Init();
  SetPreviewView(&view);
  auto shown = [&] {
    std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
    width = w1;
    const uint8_t* packed = view.Slot(view.z_cnt);
    luma.resize(static_cast<size_t>(w1) * h1);
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = packed[2 * i];
    EXPECT_EQ(packed[1], 255);
    EXPECT_EQ(packed[3], 0);
  };
  auto litColumns = [&] {
    int first = -1;
    int last = -1;
    for (int row = 90; row < 115; ++row)
      for (int x = 0; x < width; ++x)
        if (luma[row * width + x] != 0) {
          if (first < 0 || x < first) first = x;
          if (x > last) last = x;
        }
    return std::pair<int, int>(first, last);
  };
  UpdatePreviewMessageBLUE("Preview Disabled");
  shown();
  ASSERT_EQ(width, kBlueWidth);
  const auto [first, last] = litColumns();
  EXPECT_NEAR(first + last, kBlueWidth, 20);  // centred
  // 80 characters would start 120 pixels left of the picture.
  UpdatePreviewMessageBLUE(std::string(80, 'W').c_str());
  shown();
  const auto [first2, last2] = litColumns();
  EXPECT_GE(first2, 0);
  EXPECT_GT(last2, kBlueWidth - 40);
  EXPECT_LT(last2, kBlueWidth);
  SetPreviewView(nullptr);
}

TEST_F(MenuBarTest, WifiInterfacesAreThoseWithAWirelessEntry) {
  const std::string root = folder_.File("net");
  for (const char* dir : {"", "/lo", "/wlan0", "/wlan0/wireless", "/eth0", "/wlp2s0", "/wlp2s0/wireless"})
    mkdir((root + dir).c_str(), 0700);
  std::vector<char> names(256 * 4);
  const int count = GetWIFIInterfaces(names.data(), 4, root.c_str());
  ASSERT_EQ(count, 2);
  std::vector<std::string> got = {names.data(), names.data() + 256};
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"wlan0", "wlp2s0"}));
  EXPECT_EQ(GetWIFIInterfaces(names.data(), 4, folder_.File("none").c_str()), -1);
}

}  // namespace
