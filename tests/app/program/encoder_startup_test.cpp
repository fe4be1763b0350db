// Start-up in-process on the program's own assembly, up to its failure
// exits: the values it derives on the way, no codec and no restart request
// after a failure, and timers that keep running over a disposed capture
// record without touching it; the first restart the supervisor makes of
// its request; the negotiation's connections.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "app/panels/encoder_panel_menu.h"
#include "app/panels/front_panel.h"
#include "app/menus/menu_bar.h"
#include "app/menus/menu_model.h"
#include "app/menus/presets_metadata_menus.h"
#include "app/windows/software_updater.h"
#include "app/panels/web_panel.h"
#include "app/program/bundle_paths.h"
#include "app/program/encoder_app.h"
#include "app/program/program_assembly.h"
#include "app/windows/abn_window.h"
#include "app/windows/main_nib.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "control/bitrate_negotiation.h"
#include "control/encoder_restart.h"
#include "control/numbered_presets.h"
#include "control/one_click_presets.h"
#include "control/preset_groups.h"
#include "control/stream_commands.h"
#include "host/run_loop.h"
#include "host/scripted_responder.h"
#include "app/program_menus.h"
#include "app/private_preferences.h"
#include "log_capture.h"
#include "loopback_http_server.h"
#include "pipeline/capture_method.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "transport/bandwidth_test_client.h"
#include "transport/kl_rtp.h"
#include "transport/single_path_sender.h"

namespace {

class EncoderStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetApplicationPList(folder_.File("settings.plist").c_str());
    SetProfInt("PHPENCODER", 0);  // no panel port taken by the test
    ScriptedResponder::Reset();
    // The bundle's Info values.
    std::ofstream(folder_.File("Info.plist"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleVersion</key><string>3.169 01</string><key>SUFeedURL</key><string></string>"
           "</dict></plist>\n";
    SetBundleInfoPath(folder_.File("Info.plist"));
    AssembleProgram();
    MainRunLoop().SetClock(&clock_);
    Encoder_Need_Restart_Fast = 0;
    log_ = std::make_unique<LogCapture>();
  }
  void TearDown() override {
    ShutdownEncoderApp();
    DisposeProgramMenus();
    MainRunLoop().SetClock(nullptr);
    log_.reset();
    EnableAVStats = 1;
    DoNotCapturePlease = 0;
    Encoder_Need_Restart_Fast = 0;
    SetUpNetworkMenuCommand = 0;
    EnableNetworkSend = 0;
    ScriptedResponder::Reset();
    SetBundleInfoPath("");
    SetApplicationPList(nullptr);
  }
  static std::string Setting(const char* key) {
    char text[512];
    return GetProfStr(key, text, "<missing>");
  }
  // The restart sequences run to their end so far.
  size_t Restarts() {
    JoinRestartThreads();
    return CountOccurrences(log_->Text(), "===== Video encoder restarted");
  }

  TempFolder folder_;
  VirtualClock clock_;
  std::unique_ptr<LogCapture> log_;
};

TEST_F(EncoderStartupTest, MetadataDialogThatCannotBeShownTakesTheFailureExit) {
  SetProfStr("BufferSuze", "2.5");
  SetProfStr("DecoderIP", "10.1.1.1");
  SetProfStr("DecoderIP2", "10.1.1.2");
  SetProfInt("LocalStreaming", 1);
  SetProfInt("Meta_Network3_Flag", 1);
  // The dialog's window cannot be made.
  RegisterMainNib();
  WindowDescription dialog;
  ASSERT_TRUE(HostTakeWindowDescription(kMainNib, "MetaDialog", &dialog));
  CloseCodec();
  EXPECT_EQ(InitEncoderApp(), 0);
  HostRegisterWindow(kMainNib, "MetaDialog", dialog);
  EXPECT_TRUE(StartupFailed());
  EXPECT_EQ(CodecWasInited, 0);  // the codec is not opened
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 0);
  // It says why, and stays up.
  EXPECT_NE(log_->Text().find("Start-up failed: the metadata dialog cannot be shown"), std::string::npos);

  // What start-up derived before the failure: the bundle's version after
  // its blank, the stream id of this machine's hardware address.
  EXPECT_EQ(Setting("Meta_LiveVersion"), "01");
  char mac[64] = "";
  GetMac(mac, 0);
  EXPECT_EQ(STREAM_ID & 0xFF, StreamIdFromMac(mac));
  EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), 2.5f);
  EXPECT_EQ(Setting("DecoderIP"), "127.0.0.1");
  EXPECT_EQ(Setting("DecoderIP2"), "127.0.0.1");

  // The timers keep running; the supervisor finds no request to carry out.
  EnableAVStats = 0;  // no lost-device recovery on the virtual clock
  MainRunLoop().Advance(3000);
  EXPECT_EQ(Restarts(), 0u);
  DisposeBroadcastData();
  DisposeBroadcastData();
  MainRunLoop().Advance(1000);
}

// The same through the program's own run: the launch takes the failure
// exit, and the program stays up (its timers run and hand the reason to
// the front panel) until it is told to quit; then it closes in order and
// returns 0.
TEST_F(EncoderStartupTest, ProgramStaysUpWhenTheMetadataDialogCannotBeShown) {
  SetProfInt("Meta_Slug_Flag", 1);
  SetProfStr("Meta_DRM", "Test rights");  // no missing-metadata prompt first
  EnableAVStats = 0;
  RegisterMainNib();
  WindowDescription dialog;
  ASSERT_TRUE(HostTakeWindowDescription(kMainNib, "MetaDialog", &dialog));
  int ticksAfterLaunch = 0;
  const TimerId watch = MainRunLoop().AddTimer(0.5, [&ticksAfterLaunch] {
    if (StartupFailed() && ++ticksAfterLaunch == 4) MainRunLoop().Quit();
  });
  static char name[] = "kelvarine_encoder";
  static char* argv[] = {name, nullptr};
  const int status = RunProgram(1, argv);
  MainRunLoop().RemoveTimer(watch);
  HostRegisterWindow(kMainNib, "MetaDialog", dialog);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ticksAfterLaunch, 4);
  EXPECT_TRUE(StartupFailed());
  EXPECT_EQ(LastPanelLine(1).rfind("SYS ERROR", 0), 0u) << LastPanelLine(1);
  EXPECT_EQ(LastPanelLine(2).rfind("the metadata dialog cannot be shown", 0), 0u) << LastPanelLine(2);
  const std::string text = log_->Text();
  const size_t failed = text.find("Start-up failed: the metadata dialog cannot be shown");
  ASSERT_NE(failed, std::string::npos) << text;
  EXPECT_NE(text.find("Shutting down", failed), std::string::npos);
}

// The launch through the program's own run: an empty "Meta_DRM" shows the
// missing-metadata prompt once.  The updater takes its feed address from
// the Info property list: "Check for Updates..." fetches it from a
// loopback server and logs the best item; with automatic checks off
// nothing else is fetched, and once they are switched on from the menu
// the feed is fetched again on its interval.
TEST_F(EncoderStartupTest, LaunchPromptsForMetadataAndTheUpdaterChecksItsFeed) {
  const char* const feed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>
<item><title>Version 7.2</title><pubDate>Sun, 31 Dec 2023 10:00:00 +0000</pubDate>
<enclosure url="http://127.0.0.1/7.2.zip" sparkle:version="7.2"/></item>
</channel></rss>
)";
  LoopbackHttpServer server(feed, 3);
  std::ofstream(folder_.File("Info.plist"))
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleVersion</key><string>3.169 01</string><key>SUFeedURL</key><string>"
      << server.Url()
      << "</string><key>SUScheduledCheckInterval</key><integer>60</integer></dict></plist>\n";
  SetProfStr("Meta_DRM", "");
  SetProfInt("DonotShowDRMNotSet", 0);
  SetProfInt("SUEnableAutomaticChecks", 0);
  EnableAVStats = 0;
  enum class Phase { kMenuCheck, kAutomaticChecks, kDone } phase = Phase::kMenuCheck;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  int servedByTheMenu = -1;
  const int startedBefore = UpdateChecksStarted();
  const TimerId watch = MainRunLoop().AddTimer(0.5, [&] {
    if (std::chrono::steady_clock::now() > deadline) MainRunLoop().Quit();
    const size_t best = CountOccurrences(log_->Text(), "updater: best update Version 7.2 (7.2) at http://127.0.0.1/7.2.zip");
    if (phase == Phase::kMenuCheck) {
      if (UpdateChecksStarted() == startedBefore) {
        HandleMenu(kAppMenuId, 2);  // "Check for Updates..."
      } else if (best == 1) {
        // Minutes of the interval pass with automatic checks off.
        MainRunLoop().Advance(180000);
        servedByTheMenu = server.Served();
        HandleMenu(kAppMenuId, 3);  // automatic checks on
        phase = Phase::kAutomaticChecks;
      }
    } else if (phase == Phase::kAutomaticChecks && best >= 2) {
      phase = Phase::kDone;
      MainRunLoop().Quit();
    }
  });
  static char name[] = "kelvarine_encoder";
  static char* argv[] = {name, nullptr};
  EXPECT_EQ(RunProgram(1, argv), 0);
  MainRunLoop().RemoveTimer(watch);
  EXPECT_EQ(phase, Phase::kDone) << log_->Text();
  EXPECT_EQ(servedByTheMenu, 1);
  EXPECT_GE(server.Served(), 2);
  EXPECT_EQ(Setting("SUEnableAutomaticChecks"), "1");
  int prompts = 0;
  for (const std::string& window : ScriptedResponder::History()) prompts += window == "DRMerror";
  EXPECT_EQ(prompts, 1);
}

// A saved preset group and a one-click override survive a restart of the
// program: the second start reads them back, and the menus its timers
// build show them.
TEST_F(EncoderStartupTest, SavedPresetGroupAndOneClickOverrideSurviveARestart) {
  PrivatePreferences prefs;  // the group files in a folder of this test's
  prefs.Enter();
  EnableAVStats = 0;
  SetProfStr("Meta_DRM", "Test rights");
  auto menuLabels = [] {
    std::string labels;
    for (const auto& [id, item] : menu_model::id2menu) labels += "[" + item.label + "]";
    return labels;
  };

  // The first run: a group with a preset is made and saved, button 2 renamed.
  InitEncoderApp();
  MainRunLoop().Advance(1000);  // the menus are built
  SaveTempGroupList();
  ASSERT_EQ(AddPresetGroup("Field"), kGroupDone);
  const int group = FindPresetGroup("Field");
  ASSERT_GE(group, 0);
  ASSERT_TRUE(StorePresetInt(group, PresetSlotPrefix(3) + "Present", 2));
  ASSERT_TRUE(StorePresetStr(group, PresetSlotPrefix(3) + "Name", "Stadium"));
  ASSERT_TRUE(SavePresetGroup(group));
  setOCvalue(2, 0, "Night desk");
  ShutdownEncoderApp();
  DisposeProgramMenus();

  // What a new process holds before its start-up: no group of the folder,
  // the buttons' own names.
  prefs.Leave();
  LoadPresetGroups(nullptr);
  prefs.Enter();
  ASSERT_EQ(FindPresetGroup("Field"), -1);
  for (int b = 0; b < kOneClickButtons; ++b) {
    ocMask[b] = 0;
    ocNames[b] = ocDefaultNames[b];
  }

  // The second start.
  InitEncoderApp();
  MainRunLoop().Advance(1000);
  EXPECT_GE(FindPresetGroup("Field"), 0);
  const std::string labels = menuLabels();
  EXPECT_NE(labels.find("[Field]"), std::string::npos) << labels;
  EXPECT_NE(labels.find("[Load preset: Stadium [ NET ]]"), std::string::npos) << labels;
  auto button = menu_model::id2menu.find(hOneclickSubID[1]);
  ASSERT_NE(button, menu_model::id2menu.end());
  EXPECT_EQ(button->second.label, "Night desk");
  ShutdownEncoderApp();
  prefs.Leave();
  LoadPresetGroups(nullptr);
  clearOCpreset(0);
  for (int b = 0; b < kOneClickButtons; ++b) ocNames[b] = ocDefaultNames[b];
}

TEST_F(EncoderStartupTest, NoGrabberTakesTheFailureExit) {
  SetProfStr("BufferSuze", "abc");
  // The sequence grabber's capture kind without the source choosing: this
  // system has no grabber to make.
  SetProfInt("useAVF", 0);
  SetProfInt("autoAPI", 0);
  const size_t timers = MainRunLoop().TimerCount();
  EXPECT_EQ(InitEncoderApp(), 0);
  EXPECT_TRUE(StartupFailed());
  EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), 0.0f);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 0);
  EXPECT_LE(MainRunLoop().TimerCount(), timers + 1);  // failed before the six timers
  useAVF = 1;
}

TEST_F(EncoderStartupTest, MasterFlagSkipsTheDialogAndRequestsTheFirstRestart) {
  SetProfInt("Meta_Slug_Flag", 1);
  Meta_Master_Flag = 1;
  // The lost-device recovery is paced by the real clock: on a slow run it
  // finds capture not yet started by the first restart's thread and adds a
  // restart of its own.  This test counts the request's restarts only,
  // which start no capture.
  EnableAVStats = 0;
  DoNotCapturePlease = 1;
  EXPECT_EQ(InitEncoderApp(), 0);
  Meta_Master_Flag = 0;
  EXPECT_FALSE(StartupFailed());
  EXPECT_TRUE(ScriptedResponder::History().empty());  // no dialog
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 1);
  EXPECT_NE(CodecWasInited, 0);
  // The supervisor turns the request into the first restart, once (its
  // ticks a third of a second apart: the thread takes the request first).
  for (int tick = 0; tick < 6; ++tick) {
    MainRunLoop().Advance(tick == 0 ? 1 : 333);
    JoinRestartThreads();
  }
  EXPECT_EQ(Restarts(), 1u);
  EnableAVStats = 1;

  // The panel's commands go to the dispatcher: its factory load pauses and
  // asks for the Network-menu rebuild with a restart, as the menu's does.
  SetUpNetworkMenuCommand = 0;
  Encoder_Need_Restart_Fast = 0;
  Encoder_LCD_PerfomAction(1505);
  EXPECT_EQ(SetUpNetworkMenuCommand.load(), 1);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 1);
  SetUpNetworkMenuCommand = 0;
  Encoder_Need_Restart_Fast = 0;
  Encoder_LCD_PerfomAction(1404);  // SHUFFLE "SET TO 20"
  EXPECT_EQ(Setting("ShuffleMaxIndex"), "20");
  EXPECT_EQ(SetUpNetworkMenuCommand.load(), 1);
}

// A required field opens the metadata dialog at start-up; confirmed or
// cancelled, the start-up goes on.
TEST_F(EncoderStartupTest, RequiredFieldOpensTheDialogWhichLetsTheStartUpGoOn) {
  for (int answer : {1, 2}) {
    SCOPED_TRACE(answer);
    SetProfInt("Meta_Slug_Flag", 1);
    ScriptedResponder::Script("MetaDialog", {ResponderStep::Text(701, "Slug " + std::to_string(answer)),
                                             ResponderStep::Hit(answer)});
    EnableAVStats = 0;
    EXPECT_EQ(InitEncoderApp(), 0);
    EXPECT_FALSE(StartupFailed());
    EXPECT_EQ(ScriptedResponder::History().back(), "MetaDialog");
    EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 1);
    EXPECT_EQ(Setting("Meta_Slug"), answer == 1 ? "Slug 1" : "Slug 1");  // a cancel stores nothing
    ShutdownEncoderApp();
    Encoder_Need_Restart_Fast = 0;
  }
}

// Start-up connects the negotiation: the web panel's stop reaches the run's
// ABN_STOP; the profiles are looked for among the resources.
TEST_F(EncoderStartupTest, NegotiationIsConnected) {
  SetProfInt("Meta_Slug_Flag", 1);
  Meta_Master_Flag = 1;
  EnableAVStats = 0;
  InitEncoderApp();
  Meta_Master_Flag = 0;
  ABN_STOP = 0;
  CPHP_lcd panel(0, "127.0.0.1", {});  // port 0: no listener, commands only
  char cancel[] = "abn_cancel";
  panel.MessageReceived(cancel);
  EXPECT_EQ(ABN_STOP.load(), 2);
  const std::string profiles = NegotiationHostOf().ProfilePath();
  EXPECT_EQ(profiles.substr(profiles.size() - std::string("/oneclick.xml").size()), "/oneclick.xml");
  ABN_STOP = 0;
}

}  // namespace
