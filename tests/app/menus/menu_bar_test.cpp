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
#include "base/settings.h"
#include "pipeline/capture_ring.h"
#include "app/shell_fixture.h"

using namespace menu_model;

namespace {

// A fresh menu bar with the application menu (128) and the service menu
// (130), hooks that record every call.
class MenuBarTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ResetMenuModel();
    SeedSubmenuIds(1234);
    ResetMenuBar();
    SetUpHooksAgain();
    app_ = HostNewMenu(kAppMenuId, "Kelvarine");
    for (const char* text : {"About", "Check for Updates...", "Automatic Update Checks"}) HostAppendMenuItem(app_, text);
    service_ = HostNewMenu(kServiceMenuId, "Capture");
    HostInsertMenu(app_);
    HostInsertMenu(service_);
  }
  void SetUpHooksAgain() {
    SeedSubmenuIds(1234);
    MenuBarHooks& h = MenuBarHook();
    h.videoDevices = [this] { return videos_; };
    h.audioDevices = [this] { return audios_; };
    h.load2Shift = [this](int, int) { return shift_; };
    h.restartEncoderThreaded = [this](int kind) { calls_.push_back("restart " + std::to_string(kind)); };
    h.processMenuCommand = [this](int id) { calls_.push_back("pass " + std::to_string(id)); };
    h.stopCapture = [this] { calls_.push_back("stop capture"); };
    h.safePauseEncoding = [this] { calls_.push_back("pause"); };
    h.avfSetDevices = [this](int v, int a) { calls_.push_back("devices " + std::to_string(v) + " " + std::to_string(a)); };
    h.toggleAutoUpdates = [this](int toggle) { return toggle ? (autoUpdates_ = !autoUpdates_) : autoUpdates_; };
    h.exitProcess = [this](int status) { calls_.push_back("exit " + std::to_string(status)); };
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
    DisposeSubmenus();
    HostClearMenuBar();
    ResetMenuModel();
    HostDisposeMenu(app_);
    HostDisposeMenu(service_);
    ResetMenuBar();
    ShellTest::TearDown();
  }
  bool Has(const std::string& call) const { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); }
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

  MenuRef app_ = nullptr;
  MenuRef service_ = nullptr;
  std::vector<std::string> videos_;
  std::vector<std::string> audios_;
  std::vector<std::string> calls_;
  int shift_ = 0;
  int autoUpdates_ = 0;
};

TEST_F(MenuBarTest, DumpsOfTheServiceMenuForEachCaptureMethod) {
  MenuBarState& s = MenuBar();
  // Kind 1 with two devices, the second chosen.
  s.useAVF = 1;
  s.autoAPI = 0;
  s.activeVideo = 2;
  videos_ = {"Test Pattern", "USB Camera"};
  audios_ = {"Test Tone", "DeckLink Audio"};
  ExpectGolden(Rebuild(), "kind1.txt");
  EXPECT_TRUE(Item(s.menu_Service_Video, 11312)->checked);
  EXPECT_FALSE(Item(s.menu_Service_Video, 11310)->checked);

  // Kind 3 leaves out the card's own audio devices.
  s.useAVF = 3;
  s.activeAudio = 1;
  audios_ = {"Test Tone", "DeckLink Audio", "Blackmagic Audio", "USB Mic"};
  const std::string kind3 = Rebuild();
  ExpectGolden(kind3, "kind3.txt");
  EXPECT_EQ(kind3.find("DeckLink"), std::string::npos);
  EXPECT_EQ(kind3.find("Blackmagic Audio"), std::string::npos);
  EXPECT_EQ(Position(HostGetMenuHandle(s.menu_Service_Audio), 11354), 5);  // ids stay by list index
  EXPECT_EQ(s.activeVideo, 0);

  s.useAVF = 2;
  ExpectGolden(Rebuild(), "kind2.txt");

  s.useAVF = 0;
  s.autoAPI = 1;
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
  EXPECT_EQ(s.needUpdateMenu.load(), 0);
}

TEST_F(MenuBarTest, AvShiftItemShowsOffOrMilliseconds) {
  MenuBarState& s = MenuBar();
  s.useAVF = 1;
  s.autoAPI = 0;
  EXPECT_NE(Rebuild().find("\"AV shift [OFF]\""), std::string::npos);
  shift_ = 40;
  EXPECT_NE(Rebuild().find("\"AV shift [40 ms]\""), std::string::npos);
  s.autoAPI = 1;
  EXPECT_EQ(Rebuild().find("AV shift"), std::string::npos);
}

// The typed delay reaches the store as the number typed; a number beyond
// int stays at the end of its sign (the store then clamps it).
TEST_F(MenuBarTest, AudioDelayDialogPassesTheTypedNumber) {
  MenuBarState& s = MenuBar();
  s.useAVF = 1;
  s.autoAPI = 0;
  s.activeVideo = 1;
  s.activeAudio = 2;
  std::vector<std::string> saved;
  MenuBarHook().save2Shift = [&](int video, int audio, int ms) {
    saved.push_back(std::to_string(video) + " " + std::to_string(audio) + " " + std::to_string(ms));
  };
  struct Case {
    const char* typed;
    const char* saved;
  };
  for (const Case& c : {Case{"350", "1 2 350"}, Case{"-2500", "1 2 -2500"}, Case{"12ms", "1 2 12"},
                        Case{"none", "1 2 0"}, Case{"99999999999999999999", "1 2 2147483647"},
                        Case{"-99999999999999999999", "1 2 -2147483648"}}) {
    saved.clear();
    CheckUpdateMenuInt();
    ScriptedResponder::Script("InputDialog", {ResponderStep::Text(4, c.typed), ResponderStep::Hit(1)});
    Choose(kServiceMenuId, 11400);
    EXPECT_EQ(saved, std::vector<std::string>{c.saved}) << c.typed;
  }
}

TEST_F(MenuBarTest, NegotiationOrMissingMenuLeavesTheRequestSet) {
  MenuBarState& s = MenuBar();
  s.needUpdateMenu = 1;
  s.ABN_STATUS = 1;
  CheckUpdateMenuInt();
  EXPECT_EQ(s.needUpdateMenu.load(), 1);
  EXPECT_EQ(s.countCheckUpdateMenu, 0);
  s.ABN_STATUS = 0;
  HostRemoveMenu(service_);
  CheckUpdateMenuInt();
  EXPECT_EQ(s.needUpdateMenu.load(), 1);
  HostInsertMenu(service_);
  CheckUpdateMenuInt();
  EXPECT_EQ(s.needUpdateMenu.load(), 0);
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
    DisposeSubmenus();
    ResetMenuModel();
    ResetMenuBar();
    SetUpHooksAgain();
    if (c.id == 11005) MenuBar().EncoderStopped = 1;
    CheckUpdateMenuInt();
    calls_.clear();
    Choose(kServiceMenuId, c.id);
    if (c.key != nullptr) {
      EXPECT_EQ(Setting(c.key), c.value);
    }
    EXPECT_EQ(Has("restart 1"), c.restart);
    EXPECT_EQ(Has("pass " + std::to_string(c.id)), c.passOn);
  }
  EXPECT_EQ(MenuBar().EncoderStopped, 1);  // the last case stopped it
}

TEST_F(MenuBarTest, StartEncoderClearsTheStopAndPassesItOn) {
  MenuBar().EncoderStopped = 1;
  CheckUpdateMenuInt();
  EXPECT_FALSE(Item(kServiceMenuId, 11004)->enabled);
  EXPECT_TRUE(Item(kServiceMenuId, 11005)->enabled);
  Choose(kServiceMenuId, 11005);
  EXPECT_EQ(MenuBar().EncoderStopped, 0);
  EXPECT_EQ(calls_, (std::vector<std::string>{"restart 1", "pass 11005"}));
}

TEST_F(MenuBarTest, ChoosingTheMarkedMethodOrDeviceDoesNothing) {
  MenuBarState& s = MenuBar();
  s.useAVF = 1;
  s.autoAPI = 0;
  s.activeVideo = 1;
  s.activeAudio = 1;
  videos_ = {"Test Pattern"};
  audios_ = {"Test Tone"};
  CheckUpdateMenuInt();
  calls_.clear();
  Choose(s.menu_Service_API, 11302);
  Choose(s.menu_Service_Video, 11311);
  Choose(s.menu_Service_Audio, 11351);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(s.needUpdateMenu.load(), 0);

  // Another device: stop, pause, select, restart, pass on.
  Choose(s.menu_Service_Video, 11310);
  EXPECT_EQ(calls_, (std::vector<std::string>{"pause", "stop capture", "devices 0 1", "restart 1", "pass 11310"}));
  EXPECT_EQ(Setting("global3"), "0");
  EXPECT_EQ(s.needUpdateMenu.load(), 1);

  // Another method: kind 2 through "BlackMagic API".
  calls_.clear();
  Choose(s.menu_Service_API, 11303);
  EXPECT_EQ(Setting("useAVF"), "2");
  EXPECT_EQ(Setting("video_source"), "5");
  EXPECT_EQ(Setting("autoAPI"), "0");
  EXPECT_TRUE(Has("restart 1"));
}

TEST_F(MenuBarTest, SourceAndAudioInputAndDvOptions) {
  MenuBarState& s = MenuBar();
  s.useAVF = 0;
  s.autoAPI = 1;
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
  CheckUpdateMenuInt();
  EXPECT_FALSE(HostGetMenuItem(app_, 3)->checked);
  HandleMenu(kAppMenuId, 3);
  EXPECT_TRUE(HostGetMenuItem(app_, 3)->checked);
  HandleMenu(kAppMenuId, 3);
  EXPECT_FALSE(HostGetMenuItem(app_, 3)->checked);
  std::string recorded;
  MenuBarHook().saveAsDialog = [](std::string* path) {
    *path = "/tmp/x.zunl3";
    return 0;
  };
  MenuBarHook().startRecord2File = [&](const std::string& path, int flag) { recorded = path + std::to_string(flag); };
  HandleMenu(kRecordMenuId, 2);
  EXPECT_EQ(recorded, "/tmp/x.zunl30");
  HandleMenu(kRecordMenuId, 8);
  EXPECT_TRUE(Has("exit 0"));
  EXPECT_FALSE(Has("restart 1"));
}

TEST_F(MenuBarTest, TitleForSdAndHdLiveAndStopped) {
  MenuBarState& s = MenuBar();
  MenuBarHook().getTargetBitrate = [] { return 2500; };
  s.hdEncoder = false;
  VideoResW = 720;
  VideoResH = 480;
  BaseVideoFPS = 29.97f;
  s.sd_16_9 = 1;
  s.SDI_ERR = 3;
  UpdateWndTitle();
  EXPECT_EQ(WindowTitle(), "Kelvarine Nortavex Encoder: 720x480@29.97fps/4:2:0/16:9, 2500kbps, SDI err 3, STOPPED");
  EXPECT_EQ(s.title_needs_update.load(), 1);
  s.hdEncoder = true;
  VideoResW = 1920;
  VideoResH = 1080;
  BaseVideoFPS = 59.94f;
  s.ColorSpace = 1;
  s.SDI_ERR = 0;
  s.isGrabbing = 1;
  UpdateWndTitle();
  EXPECT_EQ(WindowTitle(), "Kelvarine Nortavex Encoder: 1920x1080@59.94fps/4:2:2, 2500kbps, SDI err 0, LIVE");
}

TEST_F(MenuBarTest, BlueMessageIsCentredAndALongOneIsCut) {
  std::vector<uint8_t> luma;
  int width = 0;
  MenuBarHook().outputFrame = [&](const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, int h) {
    width = w;
    luma.assign(y, y + w * h);
    EXPECT_EQ(u[0], 255);
    EXPECT_EQ(v[0], 0);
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
  ASSERT_EQ(width, kBlueWidth);
  const auto [first, last] = litColumns();
  EXPECT_NEAR(first + last, kBlueWidth, 20);  // centred
  // 80 characters would start 120 pixels left of the picture.
  UpdatePreviewMessageBLUE(std::string(80, 'W').c_str());
  const auto [first2, last2] = litColumns();
  EXPECT_GE(first2, 0);
  EXPECT_GT(last2, kBlueWidth - 40);
  EXPECT_LT(last2, kBlueWidth);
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
