// The main job end to end: the encoder program on its default (test
// pattern and tone, SD, 1500 kbit/s) streams to a receiver on the loopback
// address, answers its web panel, records on request and ends cleanly on
// SIGTERM.  Free ports only; every wait is bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/panel_client.h"
#include "app/receiver/stream_receiver.h"
#include "base/little_endian.h"
#include "base/temp_folder.h"
#include "transport/kl_rtp.h"
#include "wait_until.h"
#include "free_port.h"
#include "record_entries.h"
#include "app/settings_plist.h"

extern char** environ;

namespace {

#ifndef KLV_ENCODER_PROGRAM
#define KLV_ENCODER_PROGRAM ""
#endif

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The processor time (user and system, in seconds) the process has used
// so far, from /proc; -1 when it cannot be read.
double ProcessorSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The fields after the command name (in parentheses, which may hold
  // spaces): the state is the third field, user and system time the 14th
  // and 15th, in clock ticks.
  const size_t name = text.rfind(')');
  if (name == std::string::npos) return -1;
  std::istringstream fields(text.substr(name + 1));
  std::string skipped;
  for (int field = 3; field <= 13; ++field) fields >> skipped;
  long user = 0, system = 0;
  if (!(fields >> user >> system)) return -1;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Waits until done() holds while the program works at it. Its own
// processor time bounds the wait, not the clock: a loaded machine gives the
// program less of a processor and lengthens the wait, not the work. The
// wait ends without done() when the program has ended (*pid becomes 0),
// has used `work` seconds of processor time on it, or has used none for
// the generous wait (it waits for something that never comes); *why says
// which.
bool WaitWhileTheProgramWorks(pid_t* pid, double work, const std::function<bool()>& done, std::string* why) {
  const double start = ProcessorSeconds(*pid);
  double last = start;
  int64_t lastChange = NowMs();
  for (;;) {
    if (done()) return true;
    int status = 0;
    if (waitpid(*pid, &status, WNOHANG) == *pid) {
      *pid = 0;
      *why = WIFEXITED(status) ? "the program ended with status " + std::to_string(WEXITSTATUS(status))
                               : "the program ended by signal " + std::to_string(WTERMSIG(status));
      return done();
    }
    const double used = ProcessorSeconds(*pid);
    if (used != last) {
      last = used;
      lastChange = NowMs();
    }
    if (used - start >= work) {
      *why = "the program used " + std::to_string(used - start) + " s of processor time on it";
      return done();
    }
    if (NowMs() - lastChange >= std::chrono::milliseconds(kGenerousWait).count()) {
      *why = "the program used no processor time for " + std::to_string(kGenerousWait.count()) + " s";
      return done();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The end of a text file, for a failure report.
std::string Tail(const std::string& path) {
  const std::string text = ReadFileText(path);
  return text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
}

// The settings of the run: the default, on this test's own ports.
void WriteSettings(const std::string& path, int udpPort, int panelPort, const std::string& folder,
                   const std::vector<std::pair<std::string, std::string>>& more = {}) {
  std::vector<std::pair<std::string, std::string>> settings = {
      {"FirstRunDone", "1"}, {"LocalStreaming", "1"}, {"SDOnly", "1"}, {"udp_port", std::to_string(udpPort)},
      {"PHPENCODER", std::to_string(panelPort)}, {"RecordFolder", folder}};
  settings.insert(settings.end(), more.begin(), more.end());
  WriteSettingsPlist(path, settings);
}

// The encoder program started headless on a settings file, in folder (its
// working folder, where its log file goes), its console output into
// console.  Returns its process id, 0 when it could not be started.
pid_t StartEncoder(const std::string& program, const std::string& settings, const std::string& folder,
                   const std::string& console) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Named without a folder, as from the search path: the program keeps the
  // working folder it was started in.
  std::vector<char*> argv = {const_cast<char*>("kelvarine_encoder"), const_cast<char*>("--headless"),
                             const_cast<char*>("--settings"), const_cast<char*>(settings.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// SIGTERM, then the exit status (-1: no exit within 60 s; the program is
// then killed).
int TerminateEncoder(pid_t pid) {
  if (kill(pid, SIGTERM) != 0) return -1;
  int status = -1;
  const int64_t termAt = NowMs();
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && NowMs() - termAt < 60000) usleep(10000);
  if (done == pid) return status;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Polls the receiver until the first datagram (180 s at most: the program
// sets its codec and capture up first, slowly under a sanitizer on a busy
// machine).
bool WaitForFirstDatagram(StreamReceiver& receiver) {
  const int64_t waitStart = NowMs();
  while (receiver.counts().packets == 0 && NowMs() - waitStart < 180000) receiver.Poll(100);
  return receiver.counts().packets != 0;
}

TEST(MainJob, StreamsTheDefaultToALocalReceiverAndEndsCleanly) {
  const std::string program = KLV_ENCODER_PROGRAM;
  if (program.empty() || access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "encoder program not built";
  TempFolder folder;
  const int panelPort = FreeLoopbackPort(SOCK_STREAM);
  StreamReceiver receiver(720, 480);
  ASSERT_TRUE(receiver.Open("127.0.0.1", 0)) << receiver.lastError();
  const std::string settings = folder.File("settings.plist");
  WriteSettings(settings, receiver.Port(), panelPort, folder.path());

  // The encoder runs in the test's folder (its log file goes there).
  const std::string console = folder.File("console.txt");
  pid_t pid = StartEncoder(program, settings, folder.path(), console);
  ASSERT_NE(pid, 0);
  auto kill_on_failure = [&] {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = 0;
    }
  };

  // The first datagram comes once the program has set up its codec and its
  // capture: some 17 s under ThreadSanitizer on an idle machine, minutes
  // while the rest of the test run shares a loaded one, and some 45 s of
  // the program's processor time either way. The wait is bounded by that
  // time (ten times it), and ends at once should the program end.
  constexpr double kStartWork = 450;
  std::string why;
  if (!WaitWhileTheProgramWorks(&pid, kStartWork, [&] {
        receiver.Poll(100);
        return receiver.counts().packets > 0;
      }, &why)) {
    kill_on_failure();
    FAIL() << "no datagram: " << why << "\nthe program's last output:\n" << Tail(console);
  }
  // Then at least 20 s of stream, and as long as it takes a loaded
  // machine to carry 20 frames, 20 audio payloads and the repeated
  // metadata packet (every 10 s of the stream).
  const int64_t streamStart = NowMs();
  const bool streamed = WaitWhileTheProgramWorks(&pid, kStartWork, [&] {
    receiver.Poll(100);
    const ReceiverCounts& now = receiver.counts();
    return NowMs() - streamStart >= 20000 && now.framesDecoded >= 20 && now.audioPayloads > 20 &&
           now.metadataPackets >= 2;
  }, &why);
  EXPECT_TRUE(streamed) << why;
  if (pid == 0) return;

  const ReceiverCounts c = receiver.counts();
  EXPECT_EQ(c.lost, 0);
  EXPECT_EQ(c.outOfOrder, 0);
  EXPECT_EQ(c.malformed, 0);
  EXPECT_EQ(receiver.streamIds().size(), 1u);
  EXPECT_GE(c.framesDecoded, 20);  // how many is a speed matter (sanitizers slow it down)
  EXPECT_EQ(c.framesBroken, 0) << receiver.lastError();
  EXPECT_GT(c.audioPayloads, 20);
  EXPECT_GE(c.metadataPackets, 2);
  EXPECT_LE(receiver.longestMetadataGapMs(), 11000);
  EXPECT_EQ(c.timeBackwards, 0) << receiver.timeNote();
  EXPECT_EQ(PanelExchange(panelPort, "isrestarting"), "result=0");

  // "stop": the datagrams end once the next status tick carries the
  // command out. How soon in real time is a matter of load (a sanitizer
  // build on a busy machine ticks late), so the bound is the program's
  // processor time up to the last datagram: a second or two of streaming
  // tells the tick's stop from a stream that ends by some later accident.
  EXPECT_EQ(PanelExchange(panelPort, "stop"), "result=1");
  const int64_t stopAt = NowMs();
  const double workAtStop = ProcessorSeconds(pid);
  double workAtLastPacket = workAtStop;
  int64_t quietSince = NowMs();
  int64_t lastCount = receiver.counts().packets;
  while (NowMs() - stopAt < 60000 && NowMs() - quietSince < 3000) {
    receiver.Poll(50);
    if (receiver.counts().packets != lastCount) {
      lastCount = receiver.counts().packets;
      quietSince = NowMs();
      workAtLastPacket = ProcessorSeconds(pid);
    }
  }
  EXPECT_GE(NowMs() - quietSince, 3000) << "datagrams go on after stop";
  EXPECT_LE(workAtLastPacket - workAtStop, 20.0) << "processor seconds of the program between stop and its last datagram";

  // A panel action that is a menu command reaches the program's dispatcher:
  // "set as HD encoder" writes the role file in the working folder.
  EXPECT_EQ(PanelExchange(panelPort, "set::action::1902"), "result=NONE");
  {
    std::ifstream role(folder.File("2000.txt"), std::ios::binary);
    const std::string word((std::istreambuf_iterator<char>(role)), std::istreambuf_iterator<char>());
    EXPECT_EQ(word, "HD_ENCODER ");
  }

  // "get::record": a record file with its header.
  const std::string name = PanelExchange(panelPort, "get::record");
  ASSERT_EQ(name.rfind("result=", 0), 0u) << name;
  const std::string recordPath = folder.File(name.substr(7));
  // Wait for entries, not bytes: a few video entries pass any byte count.
  // The stopped encoder restarts for the recording, setting its codec and
  // capture up again as at the program's start, which takes as long under
  // a loaded ThreadSanitizer run; the bound is the first datagram's.
  EXPECT_TRUE(WaitWhileTheProgramWorks(&pid, kStartWork, [&] { return ReadRecordEntries(recordPath).entries > 10; },
                                       &why))
      << recordPath << ": " << why << "\nthe program's last output:\n" << Tail(console);
  if (pid == 0) return;

  const int status = TerminateEncoder(pid);
  pid = 0;
  ASSERT_NE(status, -1) << "no exit within 60 s of SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The start-up steps in order in the log (some come before the console
  // text thread runs).
  std::ifstream consoleFile(folder.File("dirovurav_log.txt"));
  const std::string text((std::istreambuf_iterator<char>(consoleFile)), std::istreambuf_iterator<char>());
  const size_t lcd = text.find("<<<<<<<<<<<<<<<<<<<<<<<<< InitLCD >>>>>>>>>>>>>>>");
  const size_t started = text.find("Video capture started");
  const size_t restarted = text.find("===== Video encoder restarted =============");
  EXPECT_NE(lcd, std::string::npos);
  EXPECT_NE(started, std::string::npos);
  EXPECT_NE(restarted, std::string::npos);
  EXPECT_LT(lcd, started);
  EXPECT_LT(started, restarted);

  const RecordEntries record = ReadRecordEntries(recordPath);
  ASSERT_GE(record.bytes.size(), 12u);
  EXPECT_EQ(std::string(record.bytes.begin(), record.bytes.begin() + 4), "ZUNL");
  EXPECT_EQ(GetLE_INT(record.bytes.data() + 4), 0x00089401);
  EXPECT_EQ(GetLE_INT(record.bytes.data() + 8) & 0xFFFF, 720);
  EXPECT_EQ((GetLE_INT(record.bytes.data() + 8) >> 16) & 0xFFFF, 480);
  EXPECT_EQ(record.end, record.bytes.size())
      << "record file cut inside an entry: " << record.entries << " entries, stop at " << record.end << " of "
      << record.bytes.size() << ", mark " << (record.end < record.bytes.size() ? static_cast<int>(record.bytes[record.end]) : -1);
  EXPECT_GT(record.entries, 10);
}

// A required-metadata flag: the metadata dialog is shown at start-up and,
// with no one there, answered by its default button; the program goes on
// to stream and ends on SIGTERM with status 0.
TEST(MainJob, RequiredMetadataFlagAsksForTheMetadataThenStreams) {
  const std::string program = KLV_ENCODER_PROGRAM;
  if (program.empty() || access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "encoder program not built";
  TempFolder folder;
  StreamReceiver receiver(720, 480);
  ASSERT_TRUE(receiver.Open("127.0.0.1", 0)) << receiver.lastError();
  const std::string settings = folder.File("settings.plist");
  WriteSettings(settings, receiver.Port(), FreeLoopbackPort(SOCK_STREAM), folder.path(),
                {{"Meta_Slug_Flag", "1"}, {"Meta_Slug", "Evening news"}, {"Meta_DRM", "Test rights"}});
  const std::string console = folder.File("console.txt");
  const pid_t pid = StartEncoder(program, settings, folder.path(), console);
  ASSERT_NE(pid, 0);
  const bool streams = WaitForFirstDatagram(receiver);
  const int status = TerminateEncoder(pid);
  const std::string text = ReadFileText(console);
  EXPECT_TRUE(streams) << "no datagram within 180 s\n" << text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
  ASSERT_NE(status, -1) << "no exit within 60 s of SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(text.find("Modal window \"MetaDialog\" answered by control 1"), std::string::npos) << text;
  EXPECT_EQ(text.find("Start-up failed"), std::string::npos) << text;
}

}  // namespace
