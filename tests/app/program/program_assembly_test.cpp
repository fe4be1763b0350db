// The program as its assembly puts it together: every call a lower layer
// makes up into the shell is connected (the test names each one left
// unset), and the shell's parts work on each other directly: the quit
// waits for a running restart, the control window goes through encoder
// control, the Capture menu chooses devices, the timers build every menu.
#include "app/program/program_assembly.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/menus/menu_bar.h"
#include "app/menus/menu_model.h"
#include "app/menus/network_menu.h"
#include "app/menus/presets_metadata_menus.h"
#include "app/menus/video_audio_menus.h"
#include "app/panels/front_panel.h"
#include "app/panels/web_panel.h"
#include "app/program/encoder_app.h"
#include "app/windows/control_window.h"
#include "app/windows/preview_output.h"
#include "base/console.h"
#include "base/dialog_controls.h"
#include "base/shell_callbacks.h"
#include "control/control_shell.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "control/numbered_presets.h"
#include "control/preset_services.h"
#include "app/golden_menus.h"
#include "restore_value.h"
#include "control/stream_commands.h"
#include "log_capture.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/capture_devices.h"
#include "pipeline/capture_fixture.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/slice_conversion.h"
#include "transport/net_layer.h"
#include "transport/bandwidth_test_client.h"
#include "transport/single_path_sender.h"
#include "wait_until.h"
#include "app/shell_fixture.h"

namespace {

class ProgramAssemblyTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    InitPipelineLocks();
    ResetControlWindow();
    ResetMenuBar();
    isHDTVCapable = 0;
    EnableNetworkSend = 0;
  }
  // Takes down the bar InstallMenuBar built, with the menus' state.
  static void DisposeMenuBar() { DisposeProgramMenus(); }
  void TearDown() override {
    JoinRestartThreads();
    ResetControlWindow();
    ResetMenuBar();
    ResetPreview();
    ShellTest::TearDown();
  }
};

// The program's own assembly leaves no call up into the shell unconnected;
// one left unset is named, and a layer that meets it says so once and
// counts every time.
TEST_F(ProgramAssemblyTest, AssemblyConnectsEveryCallUpIntoTheShell) {
  AssembleProgram();
  std::string unset;
  for (const std::string& name : UnsetShellCallbacks()) unset += "\n  " + name;
  EXPECT_TRUE(unset.empty()) << "calls up into the shell left unset:" << unset;

  // Taken away, they are named; a call meets the stand-in, which reports it.
  SetControlShell(nullptr);
  PresetHooks().resourceFolder.Set(nullptr);
  const std::vector<std::string> names = UnsetShellCallbacks();
  EXPECT_EQ(names.size(), 2u);
  for (const char* expected : {"control: the shell", "presets: the bundle's resource folder"}) {
    bool found = false;
    for (const std::string& name : names) found = found || name.rfind(expected, 0) == 0;
    EXPECT_TRUE(found) << expected;
  }
  LogCapture log;
  const int missed = ShellCallbackMisses("presets: the bundle's resource folder");
  EXPECT_EQ(PresetHooks().resourceFolder(), "");
  EXPECT_EQ(PresetHooks().resourceFolder(), "");
  EXPECT_EQ(ShellCallbackMisses("presets: the bundle's resource folder"), missed + 2);
  const std::string text = log.Stop();
  if (missed == 0) {
    EXPECT_EQ(CountOccurrences(text, "\"presets: the bundle's resource folder\" is not connected"), 1u) << text;
  }
  AssembleProgram();
  EXPECT_TRUE(UnsetShellCallbacks().empty());
}

// Quitting while a restart runs on its thread: the quit waits for it, and
// only then closes capture, buffers, codec and network, in that order.
TEST_F(ProgramAssemblyTest, QuitDuringARunningRestartWaitsForIt) {
  LogCapture log;
  // The restart thread is held at its first message by the preview's
  // lock, which a helper thread keeps until the quit has begun.
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
    holding = true;
    WaitUntil([&log] { return log.Text().find("Closing Encoder\n") != std::string::npos; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  ASSERT_TRUE(WaitUntil([&holding] { return holding.load(); }));
  RestartEncoderAsync(1);
  ASSERT_TRUE(WaitUntil([] { return EncoderInRestartLoop.load() == 1; }));
  encoderSafeExit();
  holder.join();
  EXPECT_TRUE(MainRunLoop().QuitRequested());
  MainRunLoop().Run();  // takes the quit back
  const std::string text = log.Stop();
  const size_t restartEnded = text.find("IntRestartVideoEncoder Aborted.----- Net=1");
  ASSERT_NE(restartEnded, std::string::npos) << text;
  size_t at = text.find("Closing Encoder\n");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_LT(at, restartEnded);  // the quit began while the restart ran
  at = restartEnded;
  for (const char* step : {"StopCapture", "CloseVideoEncodingBuffers", "CloseCodec", "Net_Layer_Close"}) {
    const size_t next = text.find(std::string("Closing Encoder: ") + step, at);
    ASSERT_NE(next, std::string::npos) << step << "\n" << text;
    at = next;
  }
  EXPECT_NE(text.find("Encoder closed", at), std::string::npos);
  EXPECT_EQ(EncoderInRestartLoop.load(), 0);
}

// The control window reads and writes through encoder control's getters
// and setters, which keep each value within its limits.
TEST_F(ProgramAssemblyTest, ControlWindowGoesThroughEncoderControl) {
  ASSERT_EQ(CreateControlWindow(nullptr), 0);
  SetTargetBitrate(1500);
  UpdateControlWindow();
  char text[64];
  EXPECT_STREQ(GetWndString(MacControlWnd, 150, text, sizeof text), std::to_string(GetTargetBitrate()).c_str());
  struct Case {
    int32_t id;
    const char* typed;
    const char* key;
    std::string stored;
  };
  for (const Case& c : {Case{131, "300", "TTL", "255"}, Case{131, "0", "TTL", "1"},
                        Case{132, "1000", "IP_PackSize", "992"}, Case{230, "12000", "codecMAXIFrameDistance", "9999"},
                        Case{150, "2.5K", "TargetBitrate", std::to_string(CorrectBitrate(2560))}}) {
    UpdateControlWindow();
    SetWndString(MacControlWnd, c.id, c.typed);
    ApplyControlSettingsOnly();
    EXPECT_EQ(Setting(c.key), c.stored) << c.typed;
  }
  EXPECT_EQ(codecBitrate_Target.load(), CorrectBitrate(2560));
}

// A preset saved from the web panel keeps what the panel set just before:
// the save on the panel's thread leaves the control window (the main
// thread's) alone.  A save on the main thread still takes the window's
// values first.
TEST_F(ProgramAssemblyTest, PanelPresetSaveKeepsThePanelsValuesOverTheWindows) {
  ASSERT_EQ(CreateControlWindow(nullptr), 0);
  SetTargetBitrate(1500);
  UpdateControlWindow();  // the window shows 1500
  const std::string keepName = PresetName;
  const int keepPresent = PresetPresent;
  CPHP_lcd panel{0, "127.0.0.1", {}};  // port 0: no listener, commands only
  std::vector<std::string> replies;
  // A new name goes to the first free slot, 0 in a fresh settings store.
  std::thread listener([&] {
    for (const char* request : {"set::PresetShortName::Panel", "set::PresetPresent::7", "set::bitrate::3000",
                                "set::preset_save::0"}) {
      std::vector<char> text(request, request + std::strlen(request) + 1);
      panel.MessageReceived(text.data());
      replies.push_back(panel.Reply());
    }
  });
  listener.join();
  MainRunLoop().Advance(0);  // the Network menu rebuild the bitrate asked for
  EXPECT_EQ(replies, std::vector<std::string>(4, "result=DONE"));
  EXPECT_EQ(Setting("_Preset_0_Name"), "Panel");
  const int panelRate = CorrectBitrate(3000);
  EXPECT_EQ(GetTargetBitrate(), panelRate);
  char shown[64];
  EXPECT_STREQ(GetWndString(MacControlWnd, 150, shown, sizeof shown), "1500");  // untouched
  SetTargetBitrate(1500);
  ASSERT_EQ(LoadPresetInternal(0), 1);  // stores the preset's values for the next restart
  EXPECT_EQ(Setting("TargetBitrate"), std::to_string(panelRate));

  // Saved on the main thread, the preset holds what the window shows.
  SetWndString(MacControlWnd, 150, "2000");
  ASSERT_EQ(SavePresetInternal(0, 0), 1);
  EXPECT_EQ(GetTargetBitrate(), CorrectBitrate(2000));
  SetTargetBitrate(1500);
  ASSERT_EQ(LoadPresetInternal(0), 1);
  EXPECT_EQ(Setting("TargetBitrate"), std::to_string(CorrectBitrate(2000)));
  std::snprintf(PresetName, sizeof PresetName, "%s", keepName.c_str());
  PresetPresent = keepPresent;
}

// The Capture menu shows the devices the capture start loaded and marks
// the stored choice; a device and an audio delay chosen there are what the
// next capture start opens and applies.
TEST_F(ProgramAssemblyTest, CaptureMenuChoosesDevicesAndStoresTheAudioDelay) {
  RestoreValue<decltype(activeVideo)> keepVideo{activeVideo};
  RestoreValue<decltype(activeAudio)> keepAudio{activeAudio};
  RestoreValue<std::atomic<int>> keepKind{useAVF};
  RestoreValue<std::atomic<int>> keepAuto{autoAPI};
  RestoreValue<std::atomic<int>> keepSource{video_source};
  SetCaptureDeviceProvider([] {
    return CaptureDeviceList{Camera("Cam A", "cam-a"), Camera("Cam B", "cam-b"), Microphone("Mic 1", "mic-1"),
                             Microphone("Mic 2", "mic-2")};
  });
  avfLoadDevList();
  SetProfInt("useAVF", 1);
  SetProfInt("autoAPI", 0);
  SetProfInt("global3", 2);
  SetProfInt("global3a", 1);
  // The menu asks for a restart (refused: nothing is sent); this test
  // looks at what it leaves for it.
  menu_model::ResetMenuModel();
  menu_model::SeedSubmenuIds(7);
  ResetPresetsMenu();
  LoadCaptureSettings();
  activeVideo = 2;  // as the capture start loads "global3" and "global3a"
  activeAudio = 1;
  InstallMenuBar();
  CheckUpdateMenuInt();
  const MenuBarState& s = MenuBar();
  auto item = [](int32_t id, int16_t menuId) {
    auto found = menu_model::id2menuFind(id, HostGetMenuHandle(menuId));
    return found == menu_model::id2menu.end() ? nullptr : HostGetMenuItem(found->second.menu, found->second.itemNo);
  };
  const HostMenuItem* camB = item(11312, s.menu_Service_Video);
  ASSERT_NE(camB, nullptr);
  EXPECT_EQ(camB->text, "Cam B");
  EXPECT_TRUE(camB->checked);
  const HostMenuItem* mic1 = item(11351, s.menu_Service_Audio);
  ASSERT_NE(mic1, nullptr);
  EXPECT_EQ(mic1->text, "Mic 1");
  EXPECT_TRUE(mic1->checked);

  auto choose = [](int16_t menuId, int32_t id) {
    auto found = menu_model::id2menuFind(id, HostGetMenuHandle(menuId));
    ASSERT_NE(found, menu_model::id2menu.end()) << id;
    HandleMenu(menuId, static_cast<int>(found->second.itemNo));
  };
  choose(s.menu_Service_Video, 11311);
  EXPECT_EQ(activeVideo.load(), 1);
  EXPECT_EQ(Setting("global3"), "1");
  choose(s.menu_Service_Audio, 11352);
  EXPECT_EQ(activeAudio.load(), 2);
  EXPECT_EQ(Setting("global3a"), "2");

  CheckUpdateMenuInt();
  ScriptedResponder::Script("InputDialog", {ResponderStep::Text(4, "350"), ResponderStep::Hit(1)});
  choose(kServiceMenuId, 11400);
  EXPECT_EQ(Load2Shift(1, 2), 350);
  EXPECT_EQ(Load2Shift(2, 1), 0);  // another pair keeps its own delay
  CheckUpdateMenuInt();
  const HostMenuItem* shift = item(11400, kServiceMenuId);
  ASSERT_NE(shift, nullptr);
  EXPECT_EQ(shift->text, "AV shift [350 ms]");

  JoinRestartThreads();
  SetCaptureDeviceProvider([] { return CaptureDeviceList{}; });
  avfLoadDevList();
  SetCaptureDeviceProvider(nullptr);
  DisposeMenuBar();
}

TEST_F(ProgramAssemblyTest, FirstFrontPanelLine) {
  ControlStats s;
  EXPECT_EQ(StatsFrontPanelLine(s), "Kelvarine Nortavex");
  s.encodingEnabled = 1;
  EXPECT_EQ(StatsFrontPanelLine(s), "Kelvarine Nortavex");  // nothing captured yet
  s.captureVideoTime = 10;
  s.captureAudioTime = 9.5;
  s.encoderVideoSamples = 299;
  s.videoFPS = 29.97;
  s.encoderAudioSamples = 480000;
  s.audioSamplingRate = 48000;
  s.encoderVideoSamplesHQ = 150;
  s.codecStatDropped = 9;
  EXPECT_EQ(StatsFrontPanelLine(s),
            "Cap [v=10.00 a=9.50 dif=0.50] Enc[v=9.98 a=10.00 dif=-0.02], HQ=50.0  Efps:29.00 QuickTime-Audio");
  s.buildInDVA = 1;
  EXPECT_NE(StatsFrontPanelLine(s).find("Efps:29.00 DV-A"), std::string::npos);

  // The statistics refresh shows it as the first line.
  StartTxtOutput();
  LCD_EnableInfoUpdate = 1;
  ASSERT_EQ(CreateControlWindow(nullptr), 0);
  ShowStatsWindow(s);
  EXPECT_EQ(ShownPanelLine(1), StatsFrontPanelLine(s));
}

}  // namespace

namespace {

int OneInterface() { return 1; }
const char* InterfaceAddress(int) { return "192.168.1.20"; }
const NetworkInterfaces kOneInterface{OneInterface, InterfaceAddress};

// Every menu of the bar as the windows show it, submenus inside.
std::string DumpBar() { return HostDumpMenuBar(); }

void ExpectGolden(const std::string& dump, const std::string& name) {
  ExpectGoldenDump(dump, "desktop_menus", name);
}

// The start-up installs the bar and builds the Presets and Metadata menus
// and asks for the others; the menu timer (the capture menu, then the
// Video and Audio menus) and the status timer (the Network menu, posted to
// the main loop) build them, and a later request from another thread
// rebuilds them again.
TEST_F(ProgramAssemblyTest, TimersBuildEveryMenuOfTheBarOnRequest) {
  const int model = EncoderModel, has422 = Enable422Support, multichannel = EnableMultiChannelAudioSupport;
  const int hd = isHDTV.load(), down = downconvert, resolution = video_resolution, half = codecHalfFrameRate;
  const int network = Network, multiplex = NetworkMultiplex, stuffing = EnableSmartStuffing;
  const int minMax = codecEnableMinMaxF, target = codecBitrate_Target.load();
  const float seconds = codecBufferSizeSeconds.load();
  RestoreValue<std::atomic<int>> keepKind{useAVF};
  RestoreValue<std::atomic<int>> keepAuto{autoAPI};
  RestoreValue<std::atomic<int>> keepSource{video_source};
  useAVF = 1;
  autoAPI = 1;
  video_source = 0;
  EncoderStopped = 0;
  EncoderModel = 9400;
  Enable422Support = 1;
  EnableMultiChannelAudioSupport = 1;
  isHDTV = 0;
  downconvert = 0;
  video_resolution = 3;
  codecHalfFrameRate = 0;
  Network = 0;
  NetworkMultiplex = 0;
  EnableSmartStuffing = 0;
  codecBufferSizeSeconds = 1.0f;
  codecBitrate_Target = 1000;
  menu_model::ResetMenuModel();
  menu_model::SeedSubmenuIds(7);
  ResetPresetsMenu();
  hFEC_Pid = hFEC_Xid = hFEC_Sid = 0;
  SetNetworkInterfaces(&kOneInterface);
  Need_UpdateMenue.store(1);
  Need_SetupAVMenu.store(1);

  InstallMenuBar();
  for (int16_t id : {kServiceMenuId, kVideoMenuId, kAudioMenuId, kNetworkMenuId}) {
    ASSERT_NE(HostGetMenuHandle(id), nullptr) << id;
    EXPECT_EQ(HostCountMenuItems(HostGetMenuHandle(id)), 0) << "built before its timer: " << id;
  }
  EXPECT_GT(HostCountMenuItems(HostGetMenuHandle(kPresetsMenuId)), 0);
  EXPECT_GT(HostCountMenuItems(HostGetMenuHandle(kMetadataMenuId)), 0);

  // The capture menu's rebuild asks for the Video and Audio menus again:
  // the tick after it builds them once more, and then all is quiet.
  for (int tick = 0; tick < 3; ++tick) {
    SystemMenuUpdateLoop();
    UpdateStaLoop();
    MainRunLoop().Advance(0);
  }
  EXPECT_EQ(Need_SetupAVMenu.load(), 0);
  EXPECT_EQ(Need_UpdateMenue.load(), 0);
  for (int16_t id : {kVideoMenuId, kAudioMenuId, kNetworkMenuId, kPresetsMenuId, kMetadataMenuId})
    EXPECT_GT(HostCountMenuItems(HostGetMenuHandle(id)), 0) << id;
  const std::string first = DumpBar();
  ExpectGolden(first, "defaults");

  // A setting changed elsewhere and a rebuild requested from another
  // thread: the next tick shows it; nothing else of the bar changes.
  SetProfInt("codecEnableMinMaxF", 1);
  std::thread([] { SetUpVideoAudioMenu(); }).join();
  SystemMenuUpdateLoop();
  EXPECT_EQ(codecEnableMinMaxF, 1);
  auto found = menu_model::id2menuFind(40005, HostGetMenuHandle(kVideoMenuId));
  ASSERT_NE(found, menu_model::id2menu.end());
  EXPECT_TRUE(HostGetMenuItem(found->second.menu, found->second.itemNo)->checked);
  SetProfInt("codecEnableMinMaxF", 0);
  SetUpVideoAudioMenu();
  SystemMenuUpdateLoop();
  EXPECT_EQ(DumpBar(), first);

  // A capture-menu rebuild skipped during a negotiation stays requested.
  ABN_STATUS.store(1);
  Need_UpdateMenue.store(1);
  SystemMenuUpdateLoop();
  EXPECT_EQ(Need_UpdateMenue.load(), 1);
  ABN_STATUS.store(0);
  SystemMenuUpdateLoop();
  EXPECT_EQ(Need_UpdateMenue.load(), 0);

  SetNetworkInterfaces(nullptr);
  DisposeMenuBar();
  EncoderModel = model;
  Enable422Support = has422;
  EnableMultiChannelAudioSupport = multichannel;
  isHDTV = hd;
  downconvert = down;
  video_resolution = resolution;
  codecHalfFrameRate = half;
  Network = network;
  NetworkMultiplex = multiplex;
  EnableSmartStuffing = stuffing;
  codecEnableMinMaxF = minMax;
  codecBitrate_Target = target;
  codecBufferSizeSeconds = seconds;
}

// Capture stopped while a negotiation runs with its stop flag shows
// "Network test", otherwise "STOPPED"; the safe stop marks the encoder
// stopped by the user; the 360 switch-off clears both mappings; the
// control window's audio-preview box stores its state.
TEST_F(ProgramAssemblyTest, StopsThe360SwitchAndTheAudioPreviewBox) {
  RestoreValue<std::atomic<int>> kind{useAVF};
  RestoreValue<decltype(EncoderStopped)> stopped{EncoderStopped};
  useAVF = 1;
  LogCapture log;
  ABN_STATUS = 1;
  ABN_STOP = 2;
  StopCapture();
  ABN_STATUS = 0;
  ABN_STOP = 0;
  StopCapture();
  EncoderStopped = 0;
  SafeStopEncoding();
  EXPECT_EQ(EncoderStopped.load(), 1);
  const std::string text = log.Stop();
  const size_t test = text.find("preview: Network test");
  ASSERT_NE(test, std::string::npos) << text;
  EXPECT_NE(text.find("preview: STOPPED", test), std::string::npos) << text;
  EXPECT_EQ(CountOccurrences(text, "Stop video capture call"), 3u) << text;

  SetProfInt("video_360", 1);
  SetProfInt("video_fisheye", 1);
  video_360 = video_fisheye = 1;
  Disable360();
  EXPECT_EQ(video_360, 0);
  EXPECT_EQ(video_fisheye, 0);
  EXPECT_EQ(Setting("video_360"), "0");
  EXPECT_EQ(Setting("video_fisheye"), "0");

  ASSERT_EQ(CreateControlWindow(nullptr), 0);
  for (int state : {1, 0}) {
    SetWndInt(MacControlWnd, 292, 1 - state);
    HostHitControl(MacControlWnd, 292);  // a click turns the box over
    EXPECT_EQ(Setting("aud_preview"), std::to_string(state));
    EXPECT_EQ(SetAudioPreview(-1), state);
  }
}

}  // namespace
