// The menu command dispatcher: its id table (settings, globals and the
// follow-up requests of each command), the commands that must change
// nothing, the role file, the encryption password, the one-click preset
// dialogs, and the routes from the menu bar, the front panel and the web
// panel into it.
#include "app/menus/menu_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/program/encoder_app.h"
#include "app/panels/encoder_panel_menu.h"
#include "app/panels/front_panel.h"
#include "app/menus/menu_bar.h"
#include "app/menus/menu_model.h"
#include "app/menus/presets_metadata_menus.h"
#include "app/panels/web_panel.h"
#include "app/windows/control_window.h"
#include "base/console.h"
#include "base/settings.h"
#include "base/version.h"
#include "control/control_shell.h"
#include "control/encoder_options.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "control/one_click_presets.h"
#include "control/stream_commands.h"
#include "log_capture.h"
#include "restore_value.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_process.h"
#include "pipeline/slice_conversion.h"
#include "restore_value.h"
#include "app/shell_fixture.h"
#include "transport/net_layer.h"
#include "transport/single_path_sender.h"

namespace {

using Step = ResponderStep;

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<none>";
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// What a command asked for afterwards.
struct Requests {
  int networkMenu = 0;  // SetUpNetworkMenuCommand
  int restart = 0;      // Encoder_Need_Restart_Fast
  int avMenu = 0;       // Need_SetupAVMenu
  bool operator==(const Requests&) const = default;
};
constexpr Requests kNothing{0, 0, 0};
constexpr Requests kNetworkRestart{1, 1, 0};
constexpr Requests kVideoRestart{0, 1, 1};
constexpr Requests kVideoMenu{0, 0, 1};

std::ostream& operator<<(std::ostream& out, const Requests& r) {
  return out << "{network " << r.networkMenu << ", restart " << r.restart << ", av " << r.avMenu << "}";
}

class MenuCommands : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_NE(getcwd(oldFolder_, sizeof oldFolder_), nullptr);
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);  // the role file's folder
    InitPipelineLocks();
    ClearRequests();
    EnableEncoding = 0;
    isHDTVCapable = 1;
    EncoderModel = 9400;
    EnableMultiChannelAudioSupport = 0;
    Enable422Support = 1;
    downconvert = 0;
    video_resolution = 3;
    ColorSpace = 0;
    Network = 0;
    codecEnableMinMaxF = 0;
    codecRecycleIntraBlock = 0;
    CaptureVANC = 0;
    Capture10Bits = 0;
    EncoderMonitorCPU = 0;
    sd_16_9 = 1;
    SDOnly = 0;
    UseMPUDP = 0;
    CodecInsertKeyFrame = 0;
    for (int& mask : ocMask) mask = 0;
    for (std::string& name : ocNames) name.clear();
    // The Presets and Metadata menus, marked so that a rebuild shows.
    presets_ = HostNewMenu(kPresetsMenuId, "Presets");
    metadata_ = HostNewMenu(kMetadataMenuId, "Metadata");
    HostInsertMenu(presets_);
    HostInsertMenu(metadata_);
    // The first build, as at start-up (it gives the buttons their default
    // names).
    SetupPresetsMenu();
    for (int b = 0; b < kOneClickButtons; ++b) ocNames[b].clear();
    Mark();
  }
  void TearDown() override {
    // The two menus; the submenus their builds made go with the program's
    // menus.
    HostRemoveMenu(presets_);
    HostRemoveMenu(metadata_);
    HostDisposeMenu(presets_);
    HostDisposeMenu(metadata_);
    EnableEncoding = 0;
    ClearRequests();
    UseMPUDP = 0;
    CodecInsertKeyFrame = 0;
    for (int& mask : ocMask) mask = 0;
    EXPECT_EQ(chdir(oldFolder_), 0);
    ShellTest::TearDown();
  }
  static void ClearRequests() {
    SetUpNetworkMenuCommand = 0;
    Encoder_Need_Restart_Fast = 0;
    Need_SetupAVMenu = 0;
  }
  static Requests Asked() {
    return {SetUpNetworkMenuCommand.load(), Encoder_Need_Restart_Fast.load(), Need_SetupAVMenu.load()};
  }
  std::string SettingsBytes() const { return FileBytes(folder_.File("settings.plist")); }
  std::string RoleBytes() const { return FileBytes(folder_.File("2000.txt")); }
  // The next input dialog gets typed as its text, then the hit on control.
  static void Type(const std::string& typed, int control = 1) {
    ScriptedResponder::Script("InputDialog", {Step::Text(4, typed), Step::Hit(control)});
  }

  char oldFolder_[4096] = {};
  // A frame rate divider left at 9 makes every later latency read raise
  // the stored latency and ask for a restart.
  RestoreValue<decltype(codecHalfFrameRate)> halfFrameRate_{codecHalfFrameRate};
  // Marks both menus; a rebuild empties and refills a menu, mark and all.
  void Mark() {
    for (MenuRef menu : {presets_, metadata_}) HostAppendMenuItem(menu, "mark");
  }
  // Whether the menu was rebuilt since the last mark (the rebuilds the
  // commands ask for run on the main loop); marks it again.
  bool Rebuilt(MenuRef menu) {
    MainRunLoop().Advance(0);
    const std::string dump = HostDumpMenu(menu);
    HostAppendMenuItem(menu, "mark");
    return dump.find("\"mark\"") == std::string::npos;
  }
  MenuRef presets_ = nullptr;
  MenuRef metadata_ = nullptr;
};

TEST_F(MenuCommands, IdTableStoresTheSettingsAndAsksForItsFollowUp) {
  struct Case {
    int id;
    std::function<void()> before;  // state the command starts from
    std::vector<std::pair<const char*, const char*>> stored;
    Requests asked;
    std::function<bool()> globals;  // the globals it sets
  };
  const std::vector<Case> cases = {
      // SD resolutions on an HD-capable model switch to down-conversion.
      {40013, nullptr, {{"downconvert", "1"}, {"resolution", "2"}}, kVideoRestart,
       [] { return downconvert == 1 && video_resolution == 2; }},
      {40062, nullptr, {{"downconvert", "1"}, {"resolution", "6"}}, kVideoRestart, nullptr},
      {40079, [] { downconvert = 1; }, {{"downconvert", "0"}, {"resolution", "3"}}, kVideoRestart,
       [] { return downconvert == 0 && video_resolution == 3; }},
      {40074, nullptr, {{"downconvert", "0"}, {"resolution", "6"}}, kVideoRestart, nullptr},
      // Every FEC group, up to the custom Reed-Solomon one.
      {5031, nullptr, {{"FEC", "31"}}, kNetworkRestart, nullptr},
      {5000, [] { SetProfInt("FEC", 7); }, {{"FEC", "0"}}, kNetworkRestart, nullptr},
      {5120, nullptr, {{"ShuffleMaxIndex", "20"}}, kNetworkRestart, nullptr},
      // Line types.
      {300, nullptr, {{"Network", "1"}, {"E1", "0"}}, kNetworkRestart, [] { return Network == 1; }},
      {318, nullptr, {{"Network", "1"}, {"E1", "1"}}, kNetworkRestart, [] { return Network == 1; }},
      {320, nullptr, {{"Network", "2"}, {"E1", "<missing>"}}, kNetworkRestart, [] { return Network == 2; }},
      {311, nullptr, {{"LINE_BUILD_OUT", "7"}}, kNetworkRestart, nullptr},
      {302, nullptr, {{"Telco", "1"}}, kNetworkRestart, nullptr},
      {703, nullptr, {{"Multiplex", "2"}}, kNetworkRestart, nullptr},
      {700, nullptr, {{"Multiplex", "1"}}, kNetworkRestart, nullptr},
      {313, nullptr, {{"Enable IP Monitor", "1"}}, kNetworkRestart, nullptr},
      // Negotiation at start: switched off without a dialog, still restarted.
      {40058, [] { SetProfInt("UseABN", 1); }, {{"UseABN", "0"}}, kNetworkRestart, nullptr},
      {40081, nullptr, {{"EncryptionMode", "1"}}, kNetworkRestart, nullptr},
      {40081, [] { SetProfInt("EncryptionMode", 1); }, {{"EncryptionMode", "0"}}, kNetworkRestart, nullptr},
      // The multi-path switch is stored and switched from what is stored; the
      // live one stays the open layer's until the restart's opening.
      {6206, nullptr, {{"UseMPUDP", "1"}}, kNetworkRestart, [] { return UseMPUDP == 0; }},
      {6206,
       [] {
         SetProfInt("UseMPUDP", 1);
         UseMPUDP = 1;
       },
       {{"UseMPUDP", "0"}}, kNetworkRestart, [] { return UseMPUDP == 1; }},
      // Audio.
      {40009, nullptr, {{"SoundChannels", "1"}}, kVideoRestart, nullptr},
      {40043, [] { EnableMultiChannelAudioSupport = 1; }, {{"SoundChannels", "6"}}, kVideoRestart, nullptr},
      {40019, nullptr, {{"AudioCodec", "1"}, {"SoundChannels", "1"}, {"Lowbitrate", "1"}}, kVideoRestart, nullptr},
      {40031, nullptr, {{"AudioCodec", "0"}, {"AAC_full", "0"}, {"SoundChannels", "<missing>"}}, kVideoRestart,
       nullptr},
      {40063, nullptr, {{"AudioCodec", "2"}, {"SoundChannels", "1"}, {"Lowbitrate", "1"}}, kVideoRestart, nullptr},
      {40040, nullptr, {{"AudioSamplingRate", "44100"}}, kVideoRestart,
       [] { return AudioSamplingRate.load() == 44100.0; }},
      // Video options.
      {40026, nullptr, {{"codecHalfFrameRate", "34"}}, kVideoMenu, [] { return codecHalfFrameRate == 34; }},
      {40005, nullptr, {{"codecEnableMinMaxF", "1"}}, kVideoMenu, [] { return codecEnableMinMaxF == 1; }},
      {40005, [] { codecEnableMinMaxF = 7; }, {{"codecEnableMinMaxF", "0"}}, kVideoMenu,
       [] { return codecEnableMinMaxF == 0; }},
      {40029, nullptr, {{"ColorSpace", "1"}}, kVideoRestart, [] { return ColorSpace == 1; }},
      {40029, [] { Enable422Support = 0; }, {{"ColorSpace", "0"}}, kVideoRestart, [] { return ColorSpace == 0; }},
      {40051, nullptr, {{"CaptureVANC", "1"}}, kVideoRestart, [] { return CaptureVANC == 1 && Capture10Bits == 1; }},
      {40059, nullptr, {{"codecRecycleIntraBlock", "1"}}, kVideoRestart,
       [] { return codecRecycleIntraBlock == 1; }},
      {40067, nullptr, {{"sd_16_9", "0"}}, kVideoRestart, [] { return sd_16_9 == 0; }},
      {40068, nullptr, {{"SDOnly", "1"}}, kVideoRestart, [] { return SDOnly == 1; }},
      {40056, nullptr, {{"Enable2Slice", "4"}}, kVideoRestart, nullptr},
      {40066, nullptr, {{"FullDuplex", "1"}}, kVideoRestart, nullptr},
      {40034, nullptr, {{"video_standard_hdtv", "1"}}, kVideoRestart, nullptr},
      {40044, [] { SpeedPerf = 5; }, {{"EncoderMonitorCPU", "1"}}, kVideoMenu,
       [] { return EncoderMonitorCPU == 1 && SpeedPerf == 0; }},
      {40049, nullptr, {{"EnableStuffing", "1"}}, Requests{1, 0, 0}, nullptr},
      // Encoder control words only.
      {1021, nullptr, {}, Requests{0, 1, 0}, nullptr},
      {1032, nullptr, {}, kNothing, [] { return CodecInsertKeyFrame.load() == 1; }},
  };
  for (const Case& c : cases) {
    SetApplicationPList(nullptr);
    const std::string file = folder_.File("settings.plist");
    std::remove(file.c_str());
    SetApplicationPList(file.c_str());
    if (c.before) c.before();
    ClearRequests();
    ProcessMenuCommand(c.id);
    for (const auto& [key, value] : c.stored) EXPECT_EQ(Setting(key), value) << c.id << " " << key;
    EXPECT_EQ(Asked(), c.asked) << c.id;
    if (c.globals) {
      EXPECT_TRUE(c.globals()) << c.id;
    }
    EnableMultiChannelAudioSupport = 0;
    Enable422Support = 1;
  }
  EXPECT_TRUE(ScriptedResponder::History().empty()) << "no command of the table opens a dialog";
}

TEST_F(MenuCommands, CommandsThatMustChangeNothing) {
  SetProfInt("EncryptionMode", 1);
  SetProfInt("FEC", 3);
  struct Case {
    int id;
    std::function<void()> before;
  };
  const std::vector<Case> cases = {
      // The File menu's record and exit entries belong to the shell.
      {4, nullptr}, {59, nullptr}, {60, nullptr}, {61, nullptr}, {62, nullptr},
      // Ids no group names, beside the edges of the groups.
      {0, nullptr}, {-1, nullptr}, {299, nullptr}, {316, nullptr}, {999, nullptr}, {4999, nullptr},
      {5032, nullptr}, {5101, nullptr}, {5121, nullptr}, {6140, nullptr}, {6200, nullptr}, {6331, nullptr},
      {8000, nullptr}, {40004, nullptr}, {40008, nullptr}, {40017, nullptr}, {40083, nullptr},
      // Multichannel audio without the capability.
      {40042, nullptr}, {40043, nullptr}, {40064, nullptr},
      // A preset group that does not exist.
      {7000, nullptr}, {7999, nullptr},
      // An empty numbered preset.
      {6117, nullptr},
      // The encryption password: too short, or cancelled.
      {40082, [] { Type("abcd"); }},
      {40082, [] { Type("longenough", 2); }},
  };
  for (const Case& c : cases) {
    if (c.before) c.before();
    const std::string settings = SettingsBytes();
    ClearRequests();
    EnableEncoding = 1;
    ProcessMenuCommand(c.id);
    EXPECT_EQ(SettingsBytes(), settings) << c.id;
    EXPECT_EQ(Asked(), kNothing) << c.id;
    EXPECT_EQ(EnableEncoding.load(), 1) << c.id << " paused";
    EXPECT_EQ(RoleBytes(), "<none>") << c.id;
    EXPECT_FALSE(Rebuilt(presets_)) << c.id;
    EXPECT_FALSE(Rebuilt(metadata_)) << c.id;
  }
  EXPECT_EQ(CodecInsertKeyFrame.load(), 0);
}

TEST_F(MenuCommands, PausingCommandsStopEncodingOthersDoNot) {
  for (const int id : {40013, 5005, 300, 40009, 40067}) {
    EnableEncoding = 1;
    ProcessMenuCommand(id);
    EXPECT_EQ(EnableEncoding.load(), 0) << id;
  }
  // Restarts without a pause, and options that take effect at once.
  for (const int id : {40059, 40066, 40081, 6206, 40005, 40026, 1021}) {
    EnableEncoding = 1;
    ProcessMenuCommand(id);
    EXPECT_EQ(EnableEncoding.load(), 1) << id;
  }
}

TEST_F(MenuCommands, RoleCommandsWriteExactlyTheWordIntoTheRoleFile) {
  struct Case {
    int id;
    const char* hex;  // the file as xxd reads it
  } cases[] = {
      {40053, "48445f454e434f44455220"},  // "HD_ENCODER "
      {40037, "4445434f44455220"},        // "DECODER ": the longer old text is gone
      {40060, "33445f4445434f44455220"},  // "3D_DECODER "
  };
  const std::string command = "xxd -p " + folder_.File("2000.txt");
  for (const Case& c : cases) {
    ProcessMenuCommand(c.id);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    const bool read = fgets(line, sizeof line, pipe) != nullptr;
    const int status = pclose(pipe);
    ASSERT_TRUE(read && status == 0) << "xxd could not read the role file";
    std::string hex = line;
    while (!hex.empty() && hex.back() == '\n') hex.pop_back();
    EXPECT_EQ(hex, c.hex) << c.id;
    EXPECT_EQ(Asked(), kNothing) << c.id;
  }
  EXPECT_EQ(RoleBytes().size(), 11u);
}

TEST_F(MenuCommands, RoleFileThatCannotBeCreatedIsReportedAndNothingElseChanges) {
  ASSERT_EQ(mkdir(folder_.File("2000.txt").c_str(), 0700), 0);  // a folder in its place
  LogCapture log;
  ASSERT_TRUE(log.started());
  ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  ProcessMenuCommand(40053);
  const std::string logged = log.Stop();
  ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  EXPECT_NE(logged.find("Cannot create 2000.txt"), std::string::npos) << logged;
  EXPECT_EQ(Asked(), kNothing);
}

TEST_F(MenuCommands, EncryptionPasswordDerivesKeysOnlyWhenLongEnoughAndNeverLogsThem) {
  const std::string password = "Kv8#harbour";
  LogCapture log;
  ASSERT_TRUE(log.started());
  // With encryption off the command does nothing, not even the dialog.
  ProcessMenuCommand(40082);
  EXPECT_TRUE(ScriptedResponder::History().empty());
  SetProfInt("EncryptionMode", 1);
  Type("abcd");
  ProcessMenuCommand(40082);
  EXPECT_EQ(Setting("EncryptionKey1"), "<missing>");
  EXPECT_EQ(Asked(), kNothing);
  Type(password);
  ProcessMenuCommand(40082);
  const std::string key = Setting("EncryptionKey1");
  ASSERT_NE(key, "<missing>");
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(Asked(), kNetworkRestart);
  const std::string logged = log.Stop();
  EXPECT_NE(logged.find("6 or more characters"), std::string::npos) << logged;
  EXPECT_EQ(logged.find(password), std::string::npos);
  EXPECT_EQ(logged.find("abcd"), std::string::npos);
  EXPECT_EQ(logged.find(key), std::string::npos);
  EXPECT_EQ(SettingsBytes().find(password), std::string::npos);
  struct stat info{};
  ASSERT_EQ(stat(folder_.File("settings.plist").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(MenuCommands, NegotiationSwitchAsksForTheMaximumOnlyWhenOff) {
  std::string title;
  ScriptedResponder::Script("InputDialog",
                            {Step::Look([&](WindowRef w) { title = w->title; }), Step::Text(4, "4k"), Step::Hit(1)});
  ProcessMenuCommand(40058);
  EXPECT_EQ(title, "Set Maximum Auto-bandwidth Bitrate");
  EXPECT_EQ(Setting("UseABN"), "1");
  EXPECT_EQ(Setting("MaxBitrate"), "4096");
  EXPECT_EQ(Asked(), kNetworkRestart);
  // Cancelled: stored off, and the restart is still asked for.
  SetProfInt("UseABN", 0);
  ClearRequests();
  Type("9k", 2);
  ProcessMenuCommand(40058);
  EXPECT_EQ(Setting("UseABN"), "0");
  EXPECT_EQ(Setting("MaxBitrate"), "4096");
  EXPECT_EQ(Asked(), kNetworkRestart);
  // Any maximum is taken as typed, 0 too: negotiation goes on.
  ClearRequests();
  Type("0");
  ProcessMenuCommand(40058);
  EXPECT_EQ(Setting("UseABN"), "1");
  EXPECT_EQ(Setting("MaxBitrate"), "0");
}

TEST_F(MenuCommands, DialogCommandsRestartOnlyWhenConfirmed) {
  struct Case {
    int id;
    const char* typed;
    const char* key;
    const char* stored;
  } cases[] = {
      {315, "2k", "TargetBitrate", "2048"},  {704, "300", "TTL", "255"},
      {706, "1000", "IP_PackSize", "992"},   {319, "70000", "udp_port", "65535"},
      {312, "10.1.2.3", "DecoderIP", "10.1.2.3"}, {702, "10.1.2.4", "DecoderIP2", "10.1.2.4"},
  };
  for (const Case& c : cases) {
    Type(c.typed, 2);
    ClearRequests();
    EnableEncoding = 1;
    ProcessMenuCommand(c.id);
    EXPECT_EQ(Setting(c.key), "<missing>") << c.id << " cancelled";
    EXPECT_EQ(Asked(), kNothing) << c.id << " cancelled";
    EXPECT_EQ(EnableEncoding.load(), 1) << c.id << " cancelled";
    Type(c.typed);
    ProcessMenuCommand(c.id);
    EXPECT_EQ(Setting(c.key), c.stored) << c.id;
    EXPECT_EQ(Asked(), kNetworkRestart) << c.id;
    EXPECT_EQ(EnableEncoding.load(), 0) << c.id;
  }
  // The key-frame distance only rebuilds the Video menu.
  Type("12000");
  ClearRequests();
  ProcessMenuCommand(4018);
  EXPECT_EQ(Setting("codecMAXIFrameDistance"), "9999");
  EXPECT_EQ(Asked(), kVideoMenu);
}

TEST_F(MenuCommands, OneClickClearsOneOrAllButtons) {
  auto fill = [] {
    for (int b = 1; b <= kOneClickButtons; ++b) setOCvalue(b, 2, "2000");
  };
  struct Case {
    int id;
    int clearedMask;  // bit b-1: button b cleared
  } cases[] = {{6305, 0b00001}, {6311, 0b00010}, {6329, 0b10000}, {6300, 0b11111}, {6306, 0b11111},
               {6330, 0b11111}};
  for (const Case& c : cases) {
    fill();
    Rebuilt(presets_);
    ProcessMenuCommand(c.id);
    for (int b = 1; b <= kOneClickButtons; ++b) {
      const bool cleared = (c.clearedMask >> (b - 1)) & 1;
      const std::string key = "oc" + std::to_string(b) + "_mask";
      EXPECT_EQ(ocMask[b - 1], cleared ? 0 : 4) << c.id << " button " << b;
      EXPECT_EQ(Setting(key.c_str()), cleared ? "0" : "4") << c.id << " button " << b;
    }
    EXPECT_TRUE(Rebuilt(presets_)) << c.id;
    EXPECT_EQ(Asked(), kNothing) << c.id;
  }
}

TEST_F(MenuCommands, PresetAndMetadataCommandsRebuildTheirMenus) {
  ProcessMenuCommand(6300);
  EXPECT_TRUE(Rebuilt(presets_));
  ProcessMenuCommand(6202);  // the save dialog is cancelled: still rebuilt
  EXPECT_TRUE(Rebuilt(presets_));
  EXPECT_FALSE(Rebuilt(metadata_));
  ProcessMenuCommand(6205);
  EXPECT_TRUE(Rebuilt(metadata_));
  EXPECT_FALSE(Rebuilt(presets_));
}

TEST_F(MenuCommands, OneClickDialogsEditTheirFieldWithTitleAndPrompt) {
  ocNames[1] = "Studio";
  struct Case {
    int id;
    int button, field;
    const char* title;
    const char* prompt;
    const char* shown;
  } cases[] = {
      {6301, 1, 0, "Rename preset #1", "Edit preset #1[Low Delay] name", "Low Delay"},
      {6308, 2, 3, "Preset 'Studio'", "Set target IP", "127.0.0.1"},
      {6309, 2, 2, "Preset 'Studio'", "Set target Bitrate", "1500"},
      {6310, 2, 1, "Preset 'Studio'", "Set shaping value", "120"},
  };
  for (const Case& c : cases) {
    std::string title, prompt, shown;
    ScriptedResponder::Script("InputDialog", {Step::Look([&](WindowRef w) {
                                                title = w->title;
                                                prompt = w->FindControl(0, 3)->editText;
                                                shown = w->FindControl(0, 4)->editText;
                                              }),
                                              Step::Text(4, "typed %s"), Step::Hit(2)});
    ProcessMenuCommand(c.id);
    EXPECT_EQ(title, c.title) << c.id;
    EXPECT_EQ(prompt, c.prompt) << c.id;
    EXPECT_EQ(shown, c.shown) << c.id;
    EXPECT_EQ(ocMask[c.button - 1] & (1 << c.field), 0) << c.id << " cancelled";
    Type("typed %s");
    ProcessMenuCommand(c.id);
    EXPECT_EQ(getOCvalue(c.button, c.field, "-"), "typed %s") << c.id;
    EXPECT_EQ(ocMask[c.button - 1] & (1 << c.field), 1 << c.field) << c.id;
  }
  EXPECT_EQ(ocNames[0], "typed %s");
  EXPECT_EQ(Asked(), kNothing);
}

TEST_F(MenuCommands, MetadataSwitchIsForcedOnByARequiredField) {
  ProcessMenuCommand(6205);
  EXPECT_TRUE(Rebuilt(metadata_));
  EXPECT_EQ(Setting("TransmitMetadata"), "0");
  EXPECT_EQ(TransmitMetadata, 0);
  SetProfInt("Meta_Reporter_Flag", 3);
  ProcessMenuCommand(6205);
  EXPECT_TRUE(Rebuilt(metadata_));
  ProcessMenuCommand(6205);
  EXPECT_TRUE(Rebuilt(metadata_));
  EXPECT_EQ(Setting("TransmitMetadata"), "1");
  EXPECT_EQ(TransmitMetadata, 1);
}

TEST_F(MenuCommands, PresetLoadsPauseAndRestartOnlyWhenAPresetLoads) {
  EnableEncoding = 1;
  EXPECT_EQ(LoadPreset(12), 0);  // an empty slot
  EXPECT_EQ(Asked(), kNothing);
  EXPECT_EQ(EnableEncoding.load(), 1);
  ProcessMenuCommand(6201);  // the factory defaults
  EXPECT_EQ(Asked(), kNetworkRestart);
  EXPECT_EQ(EnableEncoding.load(), 0);
  EXPECT_EQ(Setting("PresetCurrentNum"), "-1");
}

// While the error dialog is up, the supervisor's statistics refreshes
// leave "SYS ERROR" on the front panel's first line; once it is closed
// they show the statistics line again.
TEST_F(MenuCommands, SystemErrorShowsTheMessageWithStatisticsHeldOff) {
  ASSERT_FALSE(StartupFailed());  // that holds the line on its own
  StartTxtOutput();
  RestoreValue<decltype(LCD_EnableInfoUpdate)> keepUpdate{LCD_EnableInfoUpdate};
  LCD_EnableInfoUpdate = 1;
  ASSERT_EQ(CreateControlWindow(nullptr), 0);
  // A supervisor tick that refreshes the statistics: it does so at most
  // twice a second.
  auto statisticsTick = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(510));
    SystemControl();
  };
  int statsWhileShown = -1;
  std::string shown, lineWhileShown;
  ScriptedResponder::Script("ErrorDialog", {Step::Look([&](WindowRef w) {
                                              statsWhileShown = EnableAVStats.load();
                                              shown = w->FindControl(0, 4)->editText;
                                              statisticsTick();
                                              statisticsTick();
                                              lineWhileShown = ShownPanelLine(1);
                                            }),
                                            Step::Hit(1)});
  LogCapture log;
  ASSERT_TRUE(log.started());
  ProgramControlShell().ErrMsg("2005, COMPILER ROUNDING ERROR!!. CHECK COMPILATION OPTIONS");
  const std::string logged = log.Stop();
  EXPECT_EQ(statsWhileShown, 0);
  EXPECT_EQ(EnableAVStats.load(), 1);
  EXPECT_EQ(shown, "2005, COMPILER ROUNDING ERROR!!. CHECK COMPILATION OPTIONS");
  EXPECT_NE(logged.find("System error: 2005, COMPILER ROUNDING ERROR"), std::string::npos) << logged;
  EXPECT_EQ(lineWhileShown.rfind("SYS ERROR", 0), 0u) << lineWhileShown;
  statisticsTick();
  EXPECT_EQ(ShownPanelLine(1).rfind(StatsFrontPanelLine(CurrentControlStats()), 0), 0u) << ShownPanelLine(1);
  ResetControlWindow();
}

TEST_F(MenuCommands, AboutBoxShowsTheVersionText) {
  std::string first, second;
  ScriptedResponder::Script("About", {Step::Look([&](WindowRef w) {
                                        first = w->FindControl(0, 4)->editText;
                                        second = w->FindControl(0, 5)->editText;
                                      }),
                                      Step::Hit(1)});
  AboutDlgMac();
  EXPECT_EQ(first, std::string("HD/SD Version ") + GetSoftwareVersion() + " for Intel x86");
  EXPECT_EQ(second, "Aug  6 2020");
}

// Every command path reaches the dispatcher: the menu bar, the front panel
// and the web panel through it.
class CommandPaths : public MenuCommands {
 protected:
  void SetUp() override {
    MenuCommands::SetUp();
    LCD_GetAction_String = Encoder_LCD_GetAction_String;
    LCD_PerfomAction = Encoder_LCD_PerfomAction;
  }
  void TearDown() override {
    LCD_GetAction_String = [](int) { return std::string(); };
    LCD_PerfomAction = [](int) { return 0; };
    ResetMenuBar();
    MenuCommands::TearDown();
  }
  // The panel actions reload live words from the settings (1807 the half
  // frame rate, 1029 the line type, 1032 the multiplex); left behind they
  // would skip frames and clamp bitrates in every later test.
  RestoreValue<decltype(codecHalfFrameRate)> halfRate_{codecHalfFrameRate};
  RestoreValue<decltype(Network)> network_{Network};
  RestoreValue<decltype(NetworkMultiplex)> multiplex_{NetworkMultiplex};
};

TEST_F(CommandPaths, PanelActionsBecomeMenuCommands) {
  struct Case {
    int action;
    const char* key;
    const char* stored;
    Requests asked;
  } cases[] = {
      {1001, "resolution", "0", kVideoRestart},     {1029, "Network", "1", kNetworkRestart},
      {1032, "Multiplex", "1", kNetworkRestart},    {1403, "ShuffleMaxIndex", "10", kNetworkRestart},
      {1902, nullptr, nullptr, kNothing},           {7804, "resolution", "3", kVideoRestart},
      {1807, "codecHalfFrameRate", "9", kVideoMenu},
      // Panel ids that the dispatcher would read as other commands (1021
      // restart, 1032 key frame) mean their panel entries only.
      {1021, nullptr, nullptr, kNothing},
      // Not a command: only logged.
      {1550, nullptr, nullptr, kNothing},           {1072, nullptr, nullptr, kNothing},
  };
  for (const Case& c : cases) {
    ClearRequests();
    Encoder_LCD_PerfomAction(c.action);
    if (c.key) {
      EXPECT_EQ(Setting(c.key), c.stored) << c.action;
    }
    EXPECT_EQ(Asked(), c.asked) << c.action;
  }
  EXPECT_EQ(CodecInsertKeyFrame.load(), 0);
  EXPECT_EQ(RoleBytes(), "HD_ENCODER ");
}

TEST_F(CommandPaths, PanelSwitchesLandOnTheWantedState) {
  struct Case {
    int action;
    std::function<int()> flag;
    const char* key;
    int wanted;
  } cases[] = {
      {1717, [] { return codecRecycleIntraBlock.load(); }, "codecRecycleIntraBlock", 1},
      {1718, [] { return codecRecycleIntraBlock.load(); }, "codecRecycleIntraBlock", 0},
      {1309, [] { return CaptureVANC; }, "CaptureVANC", 1},
      {1715, [] { return EncoderMonitorCPU; }, "EncoderMonitorCPU", 1},
      {1818, [] { return sd_16_9; }, "sd_16_9", 0},
      {1009, [] { return codecEnableMinMaxF; }, "codecEnableMinMaxF", 1},
  };
  for (const Case& c : cases) {
    // Twice from either state: the switch ends on the wanted state.
    for (int repeat = 0; repeat < 2; ++repeat) {
      Encoder_LCD_PerfomAction(c.action);
      EXPECT_EQ(c.flag(), c.wanted) << c.action;
      EXPECT_EQ(Setting(c.key), std::to_string(c.wanted)) << c.action;
    }
  }
}

TEST_F(CommandPaths, WebPanelActionsReachTheDispatcher) {
  CPHP_lcd panel(0, "127.0.0.1", {});  // port 0: no listener, commands only
  char set[] = "set::action::1030";
  panel.MessageReceived(set);
  EXPECT_EQ(Setting("Network"), "1");
  EXPECT_EQ(Setting("E1"), "1");
  EXPECT_EQ(Asked(), kNetworkRestart);
  // A get only reports.
  ClearRequests();
  char get[] = "get::action::1028";
  panel.MessageReceived(get);
  EXPECT_EQ(Setting("Network"), "1");
  EXPECT_EQ(Asked(), kNothing);
}

TEST_F(CommandPaths, MenuBarPassesItsIdsToTheDispatcher) {
  // A menu the menu bar does not route itself (the Network menu) holding
  // one command: the dispatcher carries it out.
  menu_model::ResetMenuModel();
  MenuRef menu = HostNewMenu(133, "Network");
  HostInsertMenu(menu);
  menu_model::MyAppendMenu(menu, 0, 5031, "FEC R-S Custom");
  HandleMenu(133, 1);
  EXPECT_EQ(Setting("FEC"), "31");
  EXPECT_EQ(Asked(), kNetworkRestart);
  HostClearMenuBar();
  HostDisposeMenu(menu);
  menu_model::ResetMenuModel();
}

}  // namespace
