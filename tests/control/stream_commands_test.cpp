#include "control/stream_commands.h"

#include <gtest/gtest.h>

#include "control_fixture.h"
#include "transport/net_layer.h"

namespace {

using StreamCommandsTest = ControlTest;

// Two commands before the tick that runs them: the stream ends as the
// last one asked.
TEST_F(StreamCommandsTest, TheLastOfTwoCommandsInOneTickWins) {
  StartStream();
  StopStream();
  CheckNeedUpdateIntenal();
  EXPECT_EQ(StartStreamCommand.load(), 0);
  EXPECT_EQ(StopStreamCommand.load(), 0);
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_EQ(Encoder_Need_Restart.load(), 0);
  EXPECT_EQ(Need_SetupAVMenu.load(), 1);
  EXPECT_EQ(TransportType.load(), TRANSPORT_NONE);

  ResetControlWords();
  StopStream();
  StartStream();
  CheckNeedUpdateIntenal();
  EXPECT_EQ(StartStreamCommand.load(), 0);
  EXPECT_EQ(StopStreamCommand.load(), 0);
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  EXPECT_EQ(Encoder_Need_Restart.load(), 9002);
}

TEST_F(StreamCommandsTest, NothingRunsWhileABlockingWordIsSet) {
  std::atomic<int>* words[] = {&Encoder_Need_Restart, &Encoder_Need_Restart_Fast, &InRestart, &ABN_STATUS};
  for (std::atomic<int>* word : words) {
    ResetControlWords();
    shell_.Clear();
    word->store(1);
    StopStream();
    StartStream();
    SetUpNetworkMenu();
    CheckNeedUpdateIntenal();
    EXPECT_EQ(StartStreamCommand.load(), 1);
    EXPECT_EQ(StopStreamCommand.load(), 0);
    EXPECT_EQ(SetUpNetworkMenuCommand.load(), 1);
    EXPECT_EQ(EnableNetworkSend.load(), 0);
    EXPECT_EQ(shell_.Count("NetworkMenu"), 0);
    // Once the word clears, the next tick runs what waits: the stream
    // starts, as the last command asked.
    word->store(0);
    CheckNeedUpdateIntenal();
    EXPECT_EQ(StartStreamCommand.load() + StopStreamCommand.load() + SetUpNetworkMenuCommand.load(), 0);
    EXPECT_EQ(shell_.Count("NetworkMenu"), 1);
    EXPECT_EQ(EnableNetworkSend.load(), 1);
  }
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

}  // namespace
