#include "control/stream_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "control_fixture.h"
#include "log_capture.h"
#include "transport/net_layer.h"

namespace {

using StreamCommandsTest = ControlTest;

// A start and a stop before the tick that runs them: both run, the start
// first, in whichever order they were asked; the stream ends stopped with
// the start's deferred reason left, and no restart is asked for at once
// (even with capture running) since nothing is to come up.
TEST_F(StreamCommandsTest, AStartAndAStopInOneTickEndStopped) {
  for (bool startFirst : {true, false}) {
    for (bool capture : {false, true}) {
      SCOPED_TRACE(testing::Message() << "start first " << startFirst << ", capture " << capture);
      ResetControlWords();
      shell_.Clear();
      shell_.running = capture;
      LogCapture log;
      if (startFirst) {
        StartStream();
        StopStream();
      } else {
        StopStream();
        StartStream();
      }
      EXPECT_EQ(StartStreamCommand.load(), 1);
      EXPECT_EQ(StopStreamCommand.load(), 1);
      CheckNeedUpdateIntenal();
      const std::string text = log.Stop();
      EXPECT_EQ(StartStreamCommand.load(), 0);
      EXPECT_EQ(StopStreamCommand.load(), 0);
      EXPECT_EQ(EnableNetworkSend.load(), 0);
      EXPECT_EQ(Encoder_Need_Restart.load(), 9002);
      EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 0);
      EXPECT_EQ(Need_SetupAVMenu.load(), 1);
      EXPECT_EQ(TransportType.load(), TRANSPORT_NONE);
      const size_t started = text.find("Executing START STREAM");
      ASSERT_NE(started, std::string::npos) << text;
      EXPECT_NE(text.find("Executing STOP STREAM", started), std::string::npos) << text;
    }
  }
  shell_.running = false;
}

TEST_F(StreamCommandsTest, NothingRunsWhileABlockingWordIsSet) {
  // A deferred restart holds the commands while it can run: a record file
  // is open (with nothing sent or recorded a start goes ahead of it, see
  // below).
  FILE* record = tmpfile();
  ASSERT_NE(record, nullptr);
  fc = record;
  std::atomic<int>* words[] = {&Encoder_Need_Restart, &Encoder_Need_Restart_Fast, &InRestart, &ABN_STATUS};
  for (std::atomic<int>* word : words) {
    ResetControlWords();
    shell_.Clear();
    word->store(1);
    StartStream();
    SetUpNetworkMenu();
    CheckNeedUpdateIntenal();
    EXPECT_EQ(StartStreamCommand.load(), 1);
    EXPECT_EQ(SetUpNetworkMenuCommand.load(), 1);
    EXPECT_EQ(EnableNetworkSend.load(), 0);
    EXPECT_EQ(shell_.Count("NetworkMenu"), 0);
    // Once the word clears, the next tick runs what waits.
    word->store(0);
    CheckNeedUpdateIntenal();
    EXPECT_EQ(StartStreamCommand.load() + StopStreamCommand.load() + SetUpNetworkMenuCommand.load(), 0);
    EXPECT_EQ(shell_.Count("NetworkMenu"), 1);
    EXPECT_EQ(EnableNetworkSend.load(), 1);
  }
  // A stop asked while the start waits joins it: at the tick both run and
  // the stream ends stopped.
  for (std::atomic<int>* word : {&Encoder_Need_Restart_Fast, &InRestart, &ABN_STATUS}) {
    ResetControlWords();
    word->store(1);
    StartStream();
    StopStream();
    CheckNeedUpdateIntenal();
    EXPECT_EQ(StartStreamCommand.load() + StopStreamCommand.load(), 2);
    word->store(0);
    CheckNeedUpdateIntenal();
    EXPECT_EQ(StartStreamCommand.load() + StopStreamCommand.load(), 0);
    EXPECT_EQ(EnableNetworkSend.load(), 0);
    EXPECT_EQ(Encoder_Need_Restart.load(), 9002);
  }
  // A deferred restart that a start alone would wait for: with a stop behind
  // it the start runs too, and the stream ends stopped at once.
  ResetControlWords();
  EnableNetworkSend = 1;
  Encoder_Need_Restart = 8001;
  StartStream();
  StopStream();
  CheckNeedUpdateIntenal();
  EXPECT_EQ(StartStreamCommand.load() + StopStreamCommand.load(), 0);
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_EQ(Encoder_Need_Restart.load(), 9002);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 0);
  fc = nullptr;
  fclose(record);
}

// A card without input signal stores its deferred restart (8001 while
// streaming, 8012 while not) on every bad frame, and the supervisor spaces
// such restarts up to a minute apart; while nothing is sent or recorded the
// restart is refused until output starts. A stop does not wait for it: it
// ends sending and leaves the restart stored, to be carried out for a
// recording or refused. A start does not wait for a restart that would be
// refused: the start's own restart takes its place. A menu rebuild still
// waits, and so does everything while another word is set.
TEST_F(StreamCommandsTest, CommandsGoAheadOfADeferredRestartTheyDoNotNeed) {
  struct Case {
    const char* state;
    bool start;      // a start is scheduled, else a stop
    int send;        // EnableNetworkSend before the tick
    bool recording;  // a record file is open
    std::atomic<int>* other;  // another blocking word set too, or null
    bool carriedOut;
  } cases[] = {
      {"start, nothing sent or recorded", true, 0, false, nullptr, true},
      {"start while recording", true, 0, true, nullptr, false},
      {"start while sending", true, 1, false, nullptr, false},
      {"start, a fast request too", true, 0, false, &Encoder_Need_Restart_Fast, false},
      {"start, a restart running", true, 0, false, &InRestart, false},
      {"start, a negotiation active", true, 0, false, &ABN_STATUS, false},
      {"stop, nothing sent or recorded", false, 0, false, nullptr, true},
      {"stop while sending", false, 1, false, nullptr, true},
      {"stop while sending and recording", false, 1, true, nullptr, true},
      {"stop while sending, a fast request too", false, 1, false, &Encoder_Need_Restart_Fast, false},
      {"stop while sending, a restart running", false, 1, false, &InRestart, false},
      {"stop while sending, a negotiation active", false, 1, false, &ABN_STATUS, false},
  };
  FILE* record = tmpfile();
  ASSERT_NE(record, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    for (bool capture : {false, true}) {
      ResetControlWords();
      shell_.Clear();
      shell_.running = capture;
      fc = c.recording ? record : nullptr;
      EnableNetworkSend = c.send;
      const int deferred = c.send ? 8001 : 8012;
      Encoder_Need_Restart = deferred;
      if (c.other) c.other->store(1);
      SetUpNetworkMenu();
      if (c.start) StartStream();
      else StopStream();
      CheckNeedUpdateIntenal();
      fc = nullptr;
      EXPECT_EQ(shell_.Count("NetworkMenu"), 0);
      EXPECT_EQ(SetUpNetworkMenuCommand.load(), 1);
      if (!c.carriedOut) {
        EXPECT_EQ(StartStreamCommand.load() + StopStreamCommand.load(), 1);
        EXPECT_EQ(EnableNetworkSend.load(), c.send);
        EXPECT_EQ(Encoder_Need_Restart.load(), deferred);
        continue;
      }
      EXPECT_EQ(StartStreamCommand.load() + StopStreamCommand.load(), 0);
      if (!c.start) {
        EXPECT_EQ(EnableNetworkSend.load(), 0);
        EXPECT_EQ(Need_SetupAVMenu.load(), 1);
        EXPECT_EQ(Encoder_Need_Restart.load(), deferred) << "left for the supervisor";
        EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 0);
        continue;
      }
      EXPECT_EQ(EnableNetworkSend.load(), 1);
      EXPECT_EQ(Encoder_Need_Restart.load(), 9002);
      EXPECT_EQ(Encoder_Need_Restart_Fast.load(), capture ? 9002 : 0) << "capture running: " << capture;
    }
  }
  shell_.running = false;
  fclose(record);
}

// A network menu request made while the menu is rebuilt (the web panel's
// thread) is kept for the next tick, not cleared with the one that ran.
TEST_F(StreamCommandsTest, ANetworkMenuRequestDuringTheRebuildIsKept) {
  struct AskingAgain : RecordingShell {
    void SetUpNetworkMenuInternal() override {
      RecordingShell::SetUpNetworkMenuInternal();
      if (Count("NetworkMenu") == 1) SetUpNetworkMenu();
    }
  } shell;
  SetControlShell(&shell);
  SetUpNetworkMenu();
  CheckNeedUpdateIntenal();
  EXPECT_EQ(SetUpNetworkMenuCommand.load(), 1);
  CheckNeedUpdateIntenal();
  EXPECT_EQ(shell.Count("NetworkMenu"), 2);
  EXPECT_EQ(SetUpNetworkMenuCommand.load(), 0);
  SetControlShell(&shell_);
}

TEST_F(StreamCommandsTest, ScheduledStartWithCaptureRunningRequestsTheRestart) {
  shell_.running = true;
  StartStream();
  CheckNeedUpdateIntenal();
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  EXPECT_NE(Encoder_Need_Restart_Fast.load(), 0);
  // Without capture the capture start promotes the reason later.
  ResetControlWords();
  shell_.running = false;
  StartStream();
  CheckNeedUpdateIntenal();
  EXPECT_EQ(Encoder_Need_Restart.load(), 9002);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 0);
}

TEST_F(StreamCommandsTest, InternalStopLeavesTheMenusWithFlagZero) {
  EnableNetworkSend = 1;
  StopStream_Internal(0);
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_EQ(Need_SetupAVMenu.load(), 0);
  StopStream_Internal(1);
  EXPECT_EQ(Need_SetupAVMenu.load(), 1);
}

// A stop takes "LIVE" (the capture start's) off front-panel line 2.
TEST_F(StreamCommandsTest, AStopSaysSoOnLineTwo) {
  EnableNetworkSend = 1;
  StopStream();
  CheckNeedUpdateIntenal();
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  ASSERT_FALSE(shell_.calls().empty());
  EXPECT_EQ(shell_.calls().back(), "LCD2:STREAM STOPPED");
}

}  // namespace
