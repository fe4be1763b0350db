// The missing-metadata prompt, the record-file chooser and the TOVR
// settings dialog.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "app/program/app_host.h"
#include "app/windows/metadata_prompt.h"
#include "app/windows/record_file_dialogs.h"
#include "app/windows/tovr_dialog.h"
#include "base/settings.h"
#include "control/encoder_restart.h"
#include "app/shell_fixture.h"
#include "transport/transport_settings.h"

namespace {

using Step = ResponderStep;

// The id must belong to the window, because the control found is used without a check.
std::string Text(WindowRef window, int32_t id) { return window->FindControl(0, id)->editText; }

class MetadataPrompt : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // As the windowed program: the web page opens in the browser.
    ProgramOptions windowed;
    windowed.frontEnd = &front_;
    AssembleProgram(windowed);
  }
  void TearDown() override {
    // Assembling again with the defaults replaces the setup that points at front_ while front_
    // still exists; the fixture's members are destroyed only after TearDown.
    AssembleProgram();
    ShellTest::TearDown();
  }
  RecordingFrontEnd front_;
  // Refers into front_, so front_ has to stay declared before it.
  std::vector<std::string>& opened_ = front_.opened;
};

TEST_F(MetadataPrompt, SuppressedItShowsNoWindow) {
  SetProfInt("DonotShowDRMNotSet", 1);
  // A result of 0 means the prompt was never shown, as opposed to 1 for saving and 2 for closing;
  // the empty history confirms that no window ran.
  EXPECT_EQ(DRMNotSet(), 0);
  EXPECT_TRUE(ScriptedResponder::History().empty());
}

TEST_F(MetadataPrompt, TheBoxAndCloseStoreOnlyTheSuppression) {
  SetProfStr("Meta_Reporter", "Ann");
  std::vector<std::string> shown;
  // The steps run in order on the open window, so the look records the initial texts and the box
  // before anything is hit or typed. Item 10 is the rights text, 11 the reporter and 12 the
  // suppression box.
  ScriptedResponder::Script("DRMerror", {Step::Look([&](WindowRef window) {
                                           shown = {Text(window, 10), Text(window, 11),
                                                    std::to_string(window->FindControl(0, 12)->value)};
                                         }),
                                         Step::Hit(12), Step::Text(10, "typed"), Step::Hit(2)});
  EXPECT_EQ(DRMNotSet(), 2);
  EXPECT_EQ(shown, (std::vector<std::string>{"", "Ann", "0"}));
  EXPECT_EQ(Setting("DonotShowDRMNotSet"), "1");
  // The text typed into item 10 is dropped on close, so the key is still absent rather than empty.
  EXPECT_EQ(Setting("Meta_DRM"), "<missing>");
  EXPECT_EQ(Setting("Meta_Reporter"), "Ann");
  EXPECT_EQ(DRMNotSet(), 0);  // from now on suppressed
}

TEST_F(MetadataPrompt, TheWebPageButtonKeepsThePromptOpen) {
  bool stillOpen = false;
  // Each hit on 3 opens the page once and leaves the modal loop running, which the look step
  // confirms before the texts are typed and saved with 1.
  ScriptedResponder::Script("DRMerror", {Step::Hit(3), Step::Hit(3), Step::Hit(3),
                                         Step::Look([&](WindowRef window) { stillOpen = window->modalRunning; }),
                                         Step::Text(10, "  rights "), Step::Text(11, std::string(250, 'r')),
                                         Step::Hit(1)});
  EXPECT_EQ(DRMNotSet(), 1);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(opened_, std::vector<std::string>(3, kLiveServicePage));
  EXPECT_EQ(Setting("Meta_DRM"), "  rights ");  // as typed
  // 250 characters go in and 191 are kept.
  EXPECT_EQ(Setting("Meta_Reporter"), std::string(191, 'r'));
  // Saving writes the box as well, so an unticked box is stored as 0 instead of being left out.
  EXPECT_EQ(Setting("DonotShowDRMNotSet"), "0");
}

TEST_F(MetadataPrompt, LongTextsAreSavedCutBetweenCharacters) {
  SetProfStr("Meta_DRM", "before");
  SetProfStr("Meta_Reporter", "before");
  // The limit is 191 bytes and a character is never split. 189 letters plus a four-byte character
  // make 193, so that character goes and 189 remain; 190 letters plus a two-byte one make 192, so
  // 190 remain.
  std::string rights = std::string(189, 'r') + "\xF0\x9F\x98\x80 more";
  std::string reporter = std::string(190, 'p') + "\xC3\xA9 more";
  ScriptedResponder::Script("DRMerror", {Step::Text(10, rights), Step::Text(11, reporter), Step::Hit(1)});
  EXPECT_EQ(DRMNotSet(), 1);
  EXPECT_EQ(Setting("Meta_DRM"), std::string(189, 'r'));
  EXPECT_EQ(Setting("Meta_Reporter"), std::string(190, 'p'));
}

TEST_F(MetadataPrompt, SavingAnEmptyRightsFieldAsksAgainAtTheNextLaunch) {
  SetProfInt("DonotShowDRMNotSet", 0);
  KelvarineDelegate delegate;
  // The working directory belongs to the whole process, so it is put back at the end in case the
  // launch has changed it.
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  std::snprintf(fName, sizeof fName, "kelvarine_encoder");
  ScriptedResponder::Script("DRMerror", {Step::Hit(1)});
  delegate.applicationDidFinishLaunching();
  EXPECT_EQ(Setting("Meta_DRM"), "");
  delegate.applicationDidFinishLaunching();  // asks again: the default saves
  SetProfStr("Meta_DRM", "set");
  delegate.applicationDidFinishLaunching();  // a rights value: no prompt
  // Three launches but two prompts: an empty Meta_DRM counts as not set, even though the key has
  // been stored.
  EXPECT_EQ(ScriptedResponder::History(), (std::vector<std::string>{"DRMerror", "DRMerror"}));
  ASSERT_EQ(chdir(old), 0);
}

class RecordFileDialogs : public ShellTest {};

TEST_F(RecordFileDialogs, TheChooserGivesAPosixPathAndMakesTheFile) {
  std::string path = "stale";
  // Only the folder is typed, so the file gets the name the chooser already offers,
  // VideoFile.zunl3.
  ScriptedResponder::Script("PutFile", {Step::Text(5, folder_.path()), Step::Hit(1)});
  EXPECT_EQ(doSaveAsCommand(&path), 0);
  EXPECT_EQ(path, folder_.File("VideoFile.zunl3"));
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0);

  // Replacing an existing file does not make it again.
  { std::ofstream(folder_.File("rec.zunl3")) << "kept"; }
  ScriptedResponder::Script("PutFile", {Step::Text(5, folder_.path()), Step::Text(4, "rec.zunl3"), Step::Hit(1)});
  EXPECT_EQ(doSaveAsCommand(&path), 0);
  EXPECT_EQ(path, folder_.File("rec.zunl3"));
  std::string content;
  std::ifstream(folder_.File("rec.zunl3")) >> content;
  // Creating the file again would have emptied it, so the old content shows that it was left
  // alone.
  EXPECT_EQ(content, "kept");
}

TEST_F(RecordFileDialogs, CancelGivesAnEmptyPathAndStatusZero) {
  std::string path = "stale";
  ScriptedResponder::Script("PutFile", {Step::Hit(2)});
  // The status alone does not tell a cancel from a choice; a caller has to test for the empty
  // path. The open chooser below differs and returns -128 when cancelled.
  EXPECT_EQ(doSaveAsCommand(&path), 0);
  EXPECT_EQ(path, "");
  // A file that cannot be made gives its error and no path.
  ScriptedResponder::Script("PutFile", {Step::Text(5, folder_.File("no/such/folder")), Step::Hit(1)});
  EXPECT_LT(doSaveAsCommand(&path), 0);
  EXPECT_EQ(path, "");
  ScriptedResponder::Script("GetFile", {Step::Hit(2)});
  EXPECT_EQ(doOpenCommand(&path), -128);
  ScriptedResponder::Script("GetFile", {Step::Text(4, "/tmp/a.zunl3"), Step::Hit(1)});
  EXPECT_EQ(doOpenCommand(&path), 0);
  EXPECT_EQ(path, "/tmp/a.zunl3");
  // The first part of a colon path is the volume and goes under /Volumes; the remaining colons
  // become slashes.
  EXPECT_EQ(VolumePathToPosix("Data:Movies:rec.zunl3"), "/Volumes/Data/Movies/rec.zunl3");
}

class TovrDialog : public ShellTest {
 protected:
  // The order follows the dialog items: key i belongs to item 702 + i, so 711 is intskip and 716
  // is ABN_AVG. FreshTexts() uses the same order, and a new item needs an entry in both.
  static constexpr const char* kKeys[] = {"MPUDP_CWND",      "MPUDP_CWND_MIN", "MPUDP_CWND_MAX", "MPUDP_ACK_TO",
                                          "MPUDP_SND_TO",    "JITTER_RTT_X",   "JITTER2_PERCENT", "MPUDP_MAX_BRT",
                                          "MaxBitrate",      "intskip",        "intskip1",        "intskip2",
                                          "intskip3",        "ABN_TIME",       "ABN_AVG"};
  // What a fresh installation shows in items 702..716.
  static std::vector<std::string> FreshTexts() {
    // The default is asked from TransportSettings, so the expected text follows a change made
    // there. The vector holds its own strings and does not depend on this buffer after the return.
    char maxBitrate[32];
    return {"200", "5", "75", "1000", "2000", "2", "10", "120",
            TransportSettings.DefaultText("MaxBitrate", maxBitrate, sizeof maxBitrate), "", "", "", "", "60", "5"};
  }
};

TEST_F(TovrDialog, FreshSettingsAreShownAndStoredOnConfirm) {
  std::vector<std::string> shown;
  int boxes = -1;
  ScriptedResponder::Script("TOVRDialog", {Step::Look([&](WindowRef window) {
                                             for (int32_t id = 702; id <= 716; ++id) shown.push_back(Text(window, id));
                                             // Packs both boxes into one number: 10 means only
                                             // item 700 is ticked, 1 only 701, 0 neither. The
                                             // starting -1 would show that the look never ran.
                                             boxes = window->FindControl(0, 700)->value * 10 +
                                                     window->FindControl(0, 701)->value;
                                           }),
                                           Step::Hit(1)});
  EXPECT_EQ(MacEditTOVRDlg(), 1);
  EXPECT_EQ(TovrResult, 1);
  EXPECT_EQ(shown, FreshTexts());
  EXPECT_EQ(boxes, 0);
  const std::vector<std::string> fresh = FreshTexts();
  // Confirming writes each of these keys, the untouched and empty ones included, so the defaults
  // shown become stored values.
  for (size_t i = 0; i < std::size(kKeys); ++i) EXPECT_EQ(Setting(kKeys[i]), fresh[i]) << kKeys[i];
  EXPECT_EQ(Setting("UseMPUDP"), "0");
  EXPECT_EQ(Setting("ManualTOVR"), "0");
}

TEST_F(TovrDialog, TextsAreStoredTrimmedAsTyped) {
  // Only the white space around a text is removed. The content is not checked, so "abc" is stored
  // for a key whose default is a number.
  ScriptedResponder::Script("TOVRDialog", {Step::Text(702, " 150 "), Step::Text(703, "\t7\n"),
                                           Step::Text(704, "abc"), Step::Text(711, " wlan"), Step::Hit(700),
                                           Step::Hit(1)});
  EXPECT_EQ(MacEditTOVRDlg(), 1);
  EXPECT_EQ(Setting("MPUDP_CWND"), "150");
  EXPECT_EQ(Setting("MPUDP_CWND_MIN"), "7");
  EXPECT_EQ(Setting("MPUDP_CWND_MAX"), "abc");
  EXPECT_EQ(Setting("intskip"), "wlan");
  EXPECT_EQ(Setting("UseMPUDP"), "1");
}

TEST_F(TovrDialog, CancelStoresNothingAndTheStoppedStateComesBack) {
  std::atomic<int>& stopped = EncoderStopped;
  stopped = 0;
  int stoppedInside = -1;
  // EditTOVRDlg holds EncoderStopped at 1 while the dialog is open, which can only be seen from
  // inside a step.
  ScriptedResponder::Script("TOVRDialog", {Step::Look([&](WindowRef) { stoppedInside = stopped.load(); }),
                                           Step::Text(702, "999"), Step::Hit(700), Step::Hit(2)});
  // Returns 1 even though the dialog was cancelled; TovrResult carries the outcome.
  EXPECT_EQ(EditTOVRDlg(), 1);
  EXPECT_EQ(TovrResult, 0);
  EXPECT_EQ(stoppedInside, 1);
  EXPECT_EQ(stopped, 0);
  for (const char* key : kKeys) EXPECT_EQ(Setting(key), "<missing>") << key;
  EXPECT_EQ(Setting("UseMPUDP"), "<missing>");
  // Starting from 1 tells restoring the earlier value apart from simply clearing it to 0.
  stopped = 1;
  ScriptedResponder::Script("TOVRDialog", {Step::Hit(2)});
  EditTOVRDlg();
  EXPECT_EQ(stopped, 1);
}

}  // namespace
