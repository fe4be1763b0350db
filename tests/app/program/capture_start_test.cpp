// Capture start in the program's own state, in a process of its own (the
// death-test child): the start-up of the program, then the capture starts
// its restarts make, with the real test-pattern capture.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/program/encoder_app.h"
#include "app/program/program_assembly.h"
#include "app/windows/control_window.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "control/encoder_restart.h"
#include "host/run_loop.h"
#include "pipeline/capture_method.h"
#include "pipeline/capture_ring.h"

namespace {

// Runs the checks in the child; each failed one is printed and makes the
// child's exit code 1.
void StartsOfTheProgram() {
  TempFolder folder;
  SetApplicationPList(folder.File("settings.plist").c_str());
  SetProfInt("PHPENCODER", 0);
  SetProfInt("udp_port", 9);  // nothing is sent: the network layer stays shut
  SetProfInt("SDOnly", 1);
  SetProfInt("sd_16_9", 0);
  VirtualClock clock;
  MainRunLoop().SetClock(&clock);
  AssembleProgram();
  // A control window made again is a new window of the model: the old one
  // is marked.
  auto madeAgain = [] {
    MainRunLoop().Advance(0);  // the window is made on the main loop
    const bool again = MacControlWnd != nullptr && MacControlWnd->title != "marked";
    if (MacControlWnd != nullptr) MacControlWnd->title = "marked";
    return again;
  };
  std::vector<std::string> problems;
  auto check = [&problems](bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  };

  InitEncoderApp();
  check(!StartupFailed(), "start-up failed");
  check(madeAgain(), "start-up made no control window");
  const size_t timers = MainRunLoop().TimerCount();
  // The six of the shell and the preview window's.
  check(timers == 7, std::to_string(timers) + " timers after start-up");
  // The sequence grabber (kind 0) chosen after start-up (start-up itself
  // needs a grabber, which this system does not have): started as kind 1.
  useAVF = 0;

  Encoder_Need_Restart = 9002;
  Encoder_Need_Restart_Fast = 0;
  check(StartCapture() == 1, "first start refused");
  check(useAVF == 1, "capture kind " + std::to_string(useAVF) + " after the first start");
  check(Encoder_Need_Restart_Fast.load() == 9002, "the pending 9002 is not promoted");
  check(!madeAgain(), "the first start rebuilt the control window");
  check(EnableEncoding.load() == 1, "encoding is off after a start");

  // The aspect changes between two starts: one rebuild, no second timers.
  ProgramControlShell().StopCapture();
  CloseVideoEncodingBuffers();
  Encoder_Need_Restart = 0;
  Encoder_Need_Restart_Fast = 0;
  SetProfInt("sd_16_9", 1);
  check(StartCapture() == 1, "second start refused");
  check(madeAgain(), "no control window made after an aspect change");
  check(MainRunLoop().TimerCount() == timers, std::to_string(MainRunLoop().TimerCount()) + " timers");
  check(Encoder_Need_Restart_Fast.load() == 0, "a request without a pending one");

  // The same aspect again: nothing rebuilt.
  ProgramControlShell().StopCapture();
  CloseVideoEncodingBuffers();
  check(StartCapture() == 1, "third start refused");
  check(!madeAgain(), "a control window made without an aspect change");

  ShutdownEncoderApp();
  MainRunLoop().SetClock(nullptr);
  for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
  std::fflush(stderr);
  _exit(problems.empty() ? 0 : 1);
}

TEST(CaptureStart, KindZeroAspectChangeAndPendingRequest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StartsOfTheProgram(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
