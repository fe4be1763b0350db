/*
 * Checks how window calls, program launch and resource lookup behave. The plain functions, from
 * StoreWindowsInCocoa to HideWindowEx, act through the registered delegate, and the tests read the
 * effect from its slots and views and from the host's windows. Stored settings steer where a
 * window is placed and which slot is activated. The two launch tests run the encoder's real
 * start-up, so they save the working folder, shut the encoder down and then go back. The bundle
 * path test needs none of this state and uses no fixture.
 */
#include "app/program/app_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "app/program/bundle_paths.h"
#include "app/program/encoder_app.h"
#include "app/program/program_assembly.h"
#include "app/windows/preview_output.h"
#include "app/windows/preview_window.h"
#include "base/settings.h"
#include "log_capture.h"
#include "app/shell_fixture.h"

namespace {

class AppHost : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The count of shows outlives a single test, and placement and fronting depend on it, so each
    // test has to begin at zero.
    ResetShowCounters();
    SetApplicationDelegate(&delegate_);
    WindowDescription description;
    ControlDescription placeholder;
    placeholder.id = KelvarineDelegate::kPlaceholderId;
    // The order is top, left, bottom, right: 480 high and 720 wide, which the first test reads
    // back as frame.right 720.
    placeholder.bounds = {0, 0, 480, 720};
    description.controls = {placeholder};
    HostRegisterWindow("hosttest", "Window", description);
    for (WindowRef& window : windows_) HostCreateWindowFromNib("hosttest", "Window", &window);
  }
  void TearDown() override {
    // The registration is a plain pointer to a member of this fixture, so it is withdrawn before
    // the windows go and before the delegate is destroyed.
    SetApplicationDelegate(nullptr);
    for (WindowRef window : windows_) HostDisposeWindow(window);
    ShellTest::TearDown();
  }
  KelvarineDelegate delegate_;
  // windows_[3] is never stored in a slot, which lets a test show a window the delegate does not
  // know.
  WindowRef windows_[4] = {};
};

// An answer of 2 does not prove that a window is stored: windows_[2], which is in no slot here,
// and null both get it.
TEST_F(AppHost, SlotLookupIsZeroOneElseTwo) {
  StoreWindowsInCocoa(windows_[0], windows_[1], nullptr);
  EXPECT_EQ(delegate_.SlotOf(windows_[0]), 0);
  EXPECT_EQ(delegate_.SlotOf(windows_[1]), 1);
  EXPECT_EQ(delegate_.SlotOf(windows_[2]), 2);
  EXPECT_EQ(delegate_.SlotOf(nullptr), 2);
  // Views are built for the slots that hold a window, slot 0's the preview.
  ASSERT_NE(delegate_.views[0], nullptr);
  EXPECT_TRUE(delegate_.views[0]->preview);
  EXPECT_EQ(delegate_.views[0]->frame.right, 720);
  ASSERT_NE(delegate_.views[1], nullptr);
  EXPECT_FALSE(delegate_.views[1]->preview);
  EXPECT_EQ(delegate_.views[2], nullptr);
  EXPECT_EQ(delegate_.viewBuilds[0], 2);  // built, removed, built again
}

TEST_F(AppHost, TheFirstFourShowsArePlacedFromTheSettings) {
  StoreWindowsInCocoa(windows_[0], windows_[1], nullptr);
  // The shows are counted over both windows together: shows 0 to 3 place each window twice at the
  // default 6, 45, and shows 4 and 5 leave it at 300.
  for (int show = 0; show < 6; ++show) {
    WindowRef window = windows_[show % 2];
    HostMoveWindow(window, 300, 300);  // the user moved it
    ShowWindowEx(window);
    if (show < 4) {
      EXPECT_EQ(window->x, 6) << "show " << show;
      EXPECT_EQ(window->y, 45) << "show " << show;
    } else {
      EXPECT_EQ(window->x, 300) << "show " << show;
    }
    EXPECT_EQ(HostFrontWindow(), window);
    EXPECT_EQ(delegate_.last_wnd, window);
  }
  SetProfInt("PlayerPosX", 100);
  SetProfInt("PlayerPosY", 200);
  // A direct move reads the settings at the time of the call and is not bound by the count, which
  // is past four by now.
  MoveWindowEx(windows_[1]);
  EXPECT_EQ(windows_[1]->x, 100);
  EXPECT_EQ(windows_[1]->y, 200);
}

// windows_[3] is in neither slot 0 nor slot 1, so its lookup falls through to 2 and the call acts
// on the window stored there, not on the one passed in.
TEST_F(AppHost, AThirdWindowIsFrontedOnlyAmongTheFirstThreeShows) {
  StoreWindowsInCocoa(windows_[0], windows_[1], windows_[2]);
  ShowWindowEx(windows_[0]);  // show 1
  ShowWindowEx(windows_[3]);  // show 2: slot 2's window comes to the front
  EXPECT_EQ(HostFrontWindow(), windows_[2]);
  ShowWindowEx(windows_[0]);  // show 3
  EXPECT_EQ(HostFrontWindow(), windows_[0]);
  ShowWindowEx(windows_[3]);  // show 4: not fronted any more
  EXPECT_EQ(HostFrontWindow(), windows_[0]);
  // The fourth show fronted nothing but is counted all the same.
  EXPECT_EQ(ShowCount(), 4);
  HideWindowEx(windows_[0]);
  EXPECT_FALSE(windows_[0]->visible);
}

TEST_F(AppHost, ActivationSelectsTheSlotOfOSXDrawer) {
  StoreWindowsInCocoa(windows_[0], windows_[1], nullptr);
  HostShowWindow(windows_[0]);
  HostShowWindow(windows_[1]);
  delegate_.applicationDidBecomeActive();  // default 1: the control window
  EXPECT_EQ(HostFrontWindow(), windows_[1]);
  SetProfInt("OSX_Drawer", 0);
  delegate_.applicationDidBecomeActive();
  EXPECT_EQ(HostFrontWindow(), windows_[0]);
  SetProfInt("OSX_Drawer", 5);  // an empty slot selects nothing
  delegate_.applicationDidBecomeActive();
  EXPECT_EQ(HostFrontWindow(), windows_[0]);
  // A number far beyond the slots in use must also leave the front window alone.
  SetProfInt("OSX_Drawer", 99);
  delegate_.applicationDidBecomeActive();
  EXPECT_EQ(HostFrontWindow(), windows_[0]);
}

TEST_F(AppHost, PlainFunctionsDoNothingWithoutADelegate) {
  // delegate_ still exists but is no longer registered, so its empty slots below show that none of
  // these calls reached it.
  SetApplicationDelegate(nullptr);
  StoreWindowsInCocoa(windows_[0], windows_[1], nullptr);
  ShowWindowEx(windows_[0]);
  PutWindowEx(windows_[1], 1);
  MakeActive(0);
  MoveWindowEx(windows_[0]);
  ShowLastWindowEx();
  UpdateCocoaViews(windows_[0], 1);
  PerformWindowPreSelector(windows_[0]);
  PerformWindowSelector(windows_[0], 1);
  AddNewCocoaWindow(windows_[2], nullptr);
  DeleteLastWindow();
  HideWindowEx(windows_[0]);
  EXPECT_EQ(delegate_.wnds[0], nullptr);
  EXPECT_EQ(delegate_.wnds[1], nullptr);
  EXPECT_EQ(ShowCount(), 0);
  EXPECT_FALSE(windows_[0]->visible);
  EXPECT_EQ(windows_[0]->displayCount, 0);
}

TEST_F(AppHost, PutWindowFillsAnEmptySlotBelowThePreview) {
  StoreWindowsInCocoa(windows_[0], nullptr, nullptr);
  PutWindowEx(windows_[1], 1);
  EXPECT_EQ(delegate_.wnds[1], windows_[1]);
  EXPECT_EQ(windows_[1]->parent, windows_[0]);
  EXPECT_EQ(delegate_.viewBuilds[1], 1);
  PutWindowEx(windows_[2], 1);  // the slot is taken: the view is rebuilt
  EXPECT_EQ(delegate_.wnds[1], windows_[1]);
  EXPECT_EQ(delegate_.viewBuilds[1], 2);
  MakeActive(1);
  EXPECT_EQ(windows_[1]->displayCount, 1);
  // Passing slot 0's window with 0 hides the views of both slots, not just its own.
  UpdateCocoaViews(windows_[0], 0);
  EXPECT_FALSE(delegate_.views[0]->visible);
  EXPECT_FALSE(delegate_.views[1]->visible);
}

TEST_F(AppHost, APictureOfANewSizeRebuildsThePreviewViewOnce) {
  StoreWindowsInCocoa(windows_[0], windows_[1], nullptr);
  // The picture waiting to be shown.
  auto pending = [](int width, int height) {
    // The waiting size is shared state guarded by this lock; both numbers change under one hold,
    // so a reader taking the lock cannot see a new width with an old height.
    std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
    w1 = width;
    h1 = height;
  };
  pending(720, 480);
  std::vector<uint32_t> frames;
  // The callback is set on the view that the next call replaces, so frames 7 and 8 arrive only if
  // each rebuild hands it on.
  delegate_.views[0]->toFrame = [&](uint32_t counter) { frames.push_back(counter); };
  // Storing the windows has already built this view, so later builds are counted from here.
  const int builds = delegate_.viewBuilds[0];
  PerformWindowPreSelector(windows_[0]);  // 0x0 -> 720x480
  EXPECT_EQ(delegate_.viewBuilds[0], builds + 1);
  PerformWindowPreSelector(windows_[0]);  // same size: no rebuild
  EXPECT_EQ(delegate_.viewBuilds[0], builds + 1);
  PerformWindowSelector(windows_[0], 7);
  pending(1280, 720);
  PerformWindowPreSelector(windows_[0]);
  EXPECT_EQ(delegate_.viewBuilds[0], builds + 2);
  PerformWindowSelector(windows_[0], 8);
  EXPECT_EQ(frames, (std::vector<uint32_t>{7, 8}));  // the drawing survives the rebuild
  // The size is global and would otherwise still be waiting in later tests.
  pending(0, 0);
}

TEST_F(AppHost, LaunchingEntersTheProgramsFolderAndStartsTheEncoder) {
  char old[PATH_MAX];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  SetProfInt("DonotShowDRMNotSet", 1);
  LogCapture log;  // the encoder's start-up is logged there
  auto here = [] {
    char folder[PATH_MAX];
    return std::string(getcwd(folder, sizeof folder) != nullptr ? folder : "");
  };
  const std::string logFolder = here();
  // A different window is put in slot 0 beforehand, so that the check after launch can tell that
  // start-up replaced it.
  delegate_.wnds[0] = windows_[0];
  // Only the folder part matters for the launch; the test itself makes no file of this name.
  const std::string program = folder_.path() + "/kelvarine_encoder";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  // The path has to be handed over before the launch, which takes the folder to enter from it.
  PreloadCocoaApp(1, argv);
  EXPECT_STREQ(fName, program.c_str());
  delegate_.applicationDidFinishLaunching();
  EXPECT_EQ(here(), folder_.path());
  EXPECT_FALSE(StartupFailed());
  // The start-up made the preview window into slot 0 (slots 0 and 1 start
  // empty, then the windows are stored).
  EXPECT_EQ(delegate_.wnds[0], PlayerMainWnd);
  ShutdownEncoderApp();

  // A path without "/" keeps the working folder.
  ASSERT_EQ(chdir(logFolder.c_str()), 0);
  char bare[] = "kelvarine_encoder";
  char* bareArgv[] = {bare, nullptr};
  PreloadCocoaApp(1, bareArgv);
  delegate_.applicationDidFinishLaunching();
  EXPECT_EQ(here(), logFolder);
  ShutdownEncoderApp();
  // One such line for each of the two launches.
  EXPECT_EQ(CountOccurrences(log.Text(), "update-server URL ="), 2u);
  log.Stop();
  ASSERT_EQ(chdir(old), 0);
}

TEST_F(AppHost, RunCocoaLoopLaunchesThenRunsUntilQuit) {
  char old[PATH_MAX];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  SetProfInt("DonotShowDRMNotSet", 1);
  std::vector<std::string> steps;
  // Behind the launch and the activation: the encoder's start-up has made
  // its windows and timers by then.
  MainRunLoop().Post([&] {
    // The outer task is queued before RunCocoaLoop is called and so runs ahead of the launch;
    // posting again from inside it puts the check behind what the loop has queued by then.
    MainRunLoop().Post([&] {
      // Either outcome is recorded before quitting, so a failed start-up shows as a wrong step and
      // not as a loop that never ends.
      steps.push_back(PlayerMainWnd != nullptr && MainRunLoop().TimerCount() > 0 ? "started" : "not started");
      MainRunLoop().Quit();
    });
  });
  char program[] = "kelvarine_encoder";
  char* argv[] = {program, nullptr};
  EXPECT_EQ(RunCocoaLoop(1, argv), 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"started"}));
  ShutdownEncoderApp();
  ASSERT_EQ(chdir(old), 0);
}

TEST_F(AppHost, OpenURLOnlyLogsTheAddressWhenHeadless) {
  LogCapture log;
  OpenURL("https://example.invalid/page");
  const std::string text = log.Stop();
  EXPECT_NE(text.find("OpenURL: https://example.invalid/page"), std::string::npos);
  // A windowed front end opens it in the browser.
  RecordingFrontEnd front;
  ProgramOptions windowed;
  windowed.frontEnd = &front;
  AssembleProgram(windowed);
  OpenURL("https://example.invalid/other");
  // An empty address is not passed to the front end: just one entry is expected below.
  OpenURL("");
  // Assembling again without options drops the pointer to the local front end before it goes out
  // of scope.
  AssembleProgram();
  EXPECT_EQ(front.opened, (std::vector<std::string>{"https://example.invalid/other"}));
}

TEST(BundlePaths, ResourcesBesideTheExecutableOrInTheBundle) {
  const std::string executable = ExecutablePath();
  ASSERT_FALSE(executable.empty());
  const std::string folder = executable.substr(0, executable.rfind('/'));
  EXPECT_EQ(GetPathOSX("x"), folder + "/resources/x");
  // Eight bytes hold seven characters and the closing null, so a longer path is cut to its first
  // seven.
  char buffer[8];
  EXPECT_STREQ(C_GetPathOSX("x", buffer, sizeof buffer), (folder + "/resources/x").substr(0, 7).c_str());
  char whole[4096];
  EXPECT_EQ(std::string(C_GetPathOSX("", whole, sizeof whole)), folder + "/resources/");
  const char* first = GetPatOSX("oneclick", "xml");
  EXPECT_EQ(std::string(first), folder + "/resources/oneclick.xml");

  EXPECT_EQ(ResourcesFolderFor("/Applications/Kelvarine.app/Contents/MacOS/Kelvarine"),
            "/Applications/Kelvarine.app/Contents/Resources/");
  // With one bundle nested in another, the innermost one that holds the executable decides.
  EXPECT_EQ(ResourcesFolderFor("/a/b.app/Contents/MacOS/x/c.app/Contents/MacOS/prog"),
            "/a/b.app/Contents/MacOS/x/c.app/Contents/Resources/");
  TempFolder installed;
  ASSERT_EQ(mkdir((installed.path() + "/bin").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((installed.path() + "/share").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((installed.path() + "/share/kelvarine-encoder").c_str(), 0755), 0);
  // Without a resources folder beside the executable, the share folder is taken, and the ".."
  // stays in the path as written.
  EXPECT_EQ(ResourcesFolderFor(installed.path() + "/bin/kelvarine_encoder"),
            installed.path() + "/bin/../share/kelvarine-encoder/");
  // Made only now, since it takes precedence over the share folder, which still exists.
  ASSERT_EQ(mkdir((installed.path() + "/bin/resources").c_str(), 0755), 0);
  EXPECT_EQ(ResourcesFolderFor(installed.path() + "/bin/kelvarine_encoder"), installed.path() + "/bin/resources/");
}

}  // namespace
