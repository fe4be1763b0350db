#include "base/log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "base/version.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Matches text against a pattern where '9' stands for any digit and 'A'
// for any letter; every other character stands for itself.
bool MatchesShape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (shape[i] == '9' ? !isdigit(c) : shape[i] == 'A' ? !isalpha(c) : c != shape[i]) return false;
  }
  return true;
}

// "[%d.%02d.%02d %02d:%02d:%02d] " at the start of a line.
bool HasStamp(const std::string& line) {
  return line.size() >= 22 && MatchesShape(line.substr(0, 22), "[9999.99.99 99:99:99] ");
}

// Runs each test in a private working folder with a private settings file,
// logging on.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(oldFolder_, sizeof oldFolder_), nullptr);
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
    SetApplicationPList(folder_.File("settings.plist").c_str());
    SetProfInt("LOG", 1);
    CheckStartLog();
    ASSERT_NE(LogFile.load(), nullptr);
  }
  void TearDown() override {
    SetProfInt("LOG", 0);
    CheckStartLog();
    LogLevel = 0;
    SetApplicationPList(nullptr);
    EXPECT_EQ(chdir(oldFolder_), 0);
  }
  std::string LogText() const { return ReadFileText(folder_.File(kLogFileName)); }

  TempFolder folder_;
  char oldFolder_[4096];
};

TEST_F(LogTest, StartWritesTheBannerOnceAndStopCloses) {
  CheckStartLog();  // already open: no second banner
  std::vector<std::string> lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) EXPECT_TRUE(HasStamp(line)) << line;
  EXPECT_EQ(lines[0].substr(22), std::string(61, '$'));
  EXPECT_EQ(lines[1].substr(22), "Kelvarine Encoder LOG started.");
  std::string version = lines[2].substr(22);
  EXPECT_TRUE(MatchesShape(version, "VERSION: 3.169.01 BLD DATE:AAA 99 9999") ||
              MatchesShape(version, "VERSION: 3.169.01 BLD DATE:AAA  9 9999"))
      << version;

  SetProfInt("LOG", 0);
  CheckStartLog();
  EXPECT_EQ(LogFile.load(), nullptr);
  PrintLogEcho("not logged");
  EXPECT_EQ(Lines(LogText()).size(), 3u);

  SetProfInt("LOG", 1);
  CheckStartLog();  // switching on again appends a new banner
  EXPECT_EQ(Lines(LogText()).size(), 6u);
}

TEST_F(LogTest, LineEndsAreTrimmedAndBracketedTextsGetNoStamp) {
  PrintLogEcho("value %d\r\n\n", 7);
  PrintLogEcho("[tagged] text");
  std::string longText(5000, 'x');
  PrintLogEcho("%s", longText.c_str());
  std::vector<std::string> lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(HasStamp(lines[3]));
  EXPECT_EQ(lines[3].substr(22), "value 7");
  EXPECT_EQ(lines[4], " [tagged] text");
  EXPECT_EQ(lines[5].size(), 1022u) << "a line is cut to 1023 bytes with its newline";
  EXPECT_EQ(LogText().back(), '\n');
}

// True when text is whole UTF-8 (no character cut or left unfinished).
bool WholeUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// A console text brings its own line end; in the log file it is still one
// line. Over-long texts are cut between characters, in the log file and
// in the console queue alike.
TEST_F(LogTest, ConsoleTextsAreOneLineAndCutsKeepCharactersWhole) {
  if (!TXT_THREAD) InitializeCriticalSection(&TXT_THREAD);
  // Queued, with no thread taking the text, while it lives.
  struct QueueOnly {
    HANDLE event;
    QueueOnly() : event(CreateEventHandle(nullptr, 0, 0, nullptr)) {
      TxtEvent = event;
      TXT_LINE[0] = '\0';
      EnableTxtOutThread = 1;
    }
    ~QueueOnly() {
      EnableTxtOutThread = 0;
      TxtEvent = nullptr;
      CloseHandle(event);
      TXT_LINE[0] = '\0';
    }
  };
  {
    QueueOnly queue;
    StdOutPrint("audio overflow\n");
    std::vector<std::string> lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 4u) << LogText();
    EXPECT_EQ(lines[3].substr(22), "audio overflow");
    EXPECT_STREQ(TXT_LINE, "audio overflow\n");

    std::string accents;
    for (int i = 0; i < 2000; ++i) accents += "\xC3\xA9";  // é, two bytes each
    for (const std::string& text : {accents, "x" + accents}) {
      TXT_LINE[0] = '\0';
      PrintLogEcho("%s", text.c_str());
      const std::string queued = TXT_LINE;
      EXPECT_TRUE(WholeUtf8(queued));
      EXPECT_EQ(queued.back(), '\n');
    }
  }
  const std::string text = LogText();
  EXPECT_TRUE(WholeUtf8(text));
  EXPECT_EQ(Lines(text).size(), 6u);
}

TEST_F(LogTest, ConcurrentLinesAreNeitherLostNorInterleaved) {
  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) PrintLogEcho("thread %d line %d end", t, i);
    });
  for (std::thread& thread : threads) thread.join();

  std::vector<std::string> lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 3u + kThreads * kLines);
  std::set<std::string> seen;
  int bad = 0;
  for (size_t i = 3; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    int t = -1, n = -1;
    char tail[8] = "";
    bool parsed = line.size() > 22 &&
                  sscanf(line.c_str() + 22, "thread %d line %d %7s", &t, &n, tail) == 3;
    std::string expected = "thread " + std::to_string(t) + " line " + std::to_string(n) + " end";
    if (!HasStamp(line) || !parsed || line.substr(22) != expected) ++bad;
    if (line.size() > 22) seen.insert(line.substr(22));
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

// A file that cannot take a whole line (here a file-size limit, as a full
// disk would) loses or cuts that line, but the process lives on (no
// SIGXFSZ) and the next line after recovery starts a line of its own.  In a
// child process: the limit and a death must not touch the test runner.
TEST_F(LogTest, AFailedWriteCutsOneLineAndKillsNothing) {
  PrintLogEcho("before the limit");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct stat info;
    if (stat(kLogFileName, &info) != 0) _exit(3);
    rlimit limit{static_cast<rlim_t>(info.st_size) + 40, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
    PrintLogEcho("%s", std::string(200, 'x').c_str());  // cut after 40 bytes
    PrintLogEcho("lost while the file is full");
    limit.rlim_cur = RLIM_INFINITY;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(5);
    PrintLogEcho("after recovery");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> lines = Lines(LogText());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 1].substr(22), "after recovery") << LogText();
  EXPECT_TRUE(HasStamp(lines[lines.size() - 1]));
  EXPECT_EQ(lines[lines.size() - 2].substr(22), std::string(40 - 22, 'x')) << "the cut line";
  EXPECT_EQ(lines[lines.size() - 3].substr(22), "before the limit");
  EXPECT_EQ(LogText().find("lost while"), std::string::npos);
}

TEST_F(LogTest, ClearLogEmptiesTheFileInUseAndKeepsLogging) {
  PrintLogEcho("before");
  ClearLogCommand();
  EXPECT_EQ(LogText(), "");
  ASSERT_NE(LogFile.load(), nullptr);
  PrintLogEcho("after");
  std::vector<std::string> lines = Lines(LogText());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(22), "after");
}

TEST_F(LogTest, NumberedLogOpensItsOwnFileAndCloseEndsTheSession) {
  testing::internal::CaptureStdout();
  InitLog(7);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "LOG file is ON:<transport_log07.txt>, Log level=1\n");
  EXPECT_EQ(LogLevel.load(), 1);
  PrintLogEcho("numbered");
  CloseLog();
  EXPECT_EQ(LogFile.load(), nullptr);
  std::vector<std::string> lines = Lines(ReadFileText(folder_.File("transport_log07.txt")));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(22), "numbered");
  EXPECT_EQ(lines[1].substr(22), "==== log session end ====");

  testing::internal::CaptureStdout();
  InitLog(-1);  // no number: no suffix
  testing::internal::GetCapturedStdout();
  CloseLog();
  EXPECT_TRUE(FileExists(folder_.File("transport_log.txt")));
}

TEST_F(LogTest, LoggingCommandStoresTheSetting) {
  EXPECT_STREQ(SetLoggingCommand("2"), "DONE");
  EXPECT_EQ(LogLevel.load(), 2);
  EXPECT_EQ(GetProfInt("LOG", 0), 2);
  char buffer[16];
  EXPECT_STREQ(GetLoggingCommand(buffer, sizeof buffer), "2");
}

TEST_F(LogTest, SettingsWriteFailureIsLoggedOnce) {
  SetApplicationPList(folder_.File("no_such_folder/s.plist").c_str());
  SetProfStr("a", "1");
  SetProfStr("b", "2");
  SetProfStr("c", "3");
  int failures = 0;
  for (const std::string& line : Lines(LogText()))
    if (line.find("write failed") != std::string::npos) ++failures;
  EXPECT_EQ(failures, 1);
  // A secret value never reaches the log.
  SetProfStr("StreamKey", "s3cret-value");
  EXPECT_EQ(LogText().find("s3cret-value"), std::string::npos);
  SetApplicationPList(folder_.File("settings.plist").c_str());
}

// The console queue, driven directly: an event and lock exist but no
// thread takes the text.
class ConsoleQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TXT_THREAD) InitializeCriticalSection(&TXT_THREAD);
    event_ = CreateEventHandle(nullptr, 0, 0, nullptr);
    TxtEvent = event_;
    TXT_LINE[0] = '\0';
  }
  void TearDown() override {
    // Text that gave way in the queue is counted for the console's next
    // "lines dropped" note: one short console run takes that count here,
    // so a later console test does not find it in its own output.
    EnableTxtOutThread = 0;
    testing::internal::CaptureStdout();
    StartTxtOutput();
    StopTxtOutput();
    testing::internal::GetCapturedStdout();
    TxtEvent = nullptr;
    CloseHandle(event_);
    TXT_LINE[0] = '\0';
  }
  HANDLE event_ = nullptr;
};

TEST_F(ConsoleQueueTest, NothingIsQueuedBeforeTheConsoleRuns) {
  PrintLogEcho("quiet");
  EXPECT_STREQ(TXT_LINE, "");
}

TEST_F(ConsoleQueueTest, TextsAppendUntilFullThenReplace) {
  EnableTxtOutThread = 1;
  PrintLogEcho("one\r\n");
  PrintLogEcho("two");
  EXPECT_STREQ(TXT_LINE, "one\ntwo\n");
  TXT_LINE[0] = '\0';
  PrintLogEcho("%s", std::string(999, 'p').c_str());  // 1000 with the newline
  PrintLogEcho("%s", std::string(29, 'n').c_str());
  EXPECT_EQ(std::string(TXT_LINE), std::string(29, 'n') + "\n");
  PrintLogEcho("%s", std::string(3000, 'l').c_str());
  EXPECT_EQ(strlen(TXT_LINE), 1022u);
}

TEST(ConsoleTest, ThreadPrintsQueuedTextAndStops) {
  testing::internal::CaptureStdout();
  StartTxtOutput();
  EXPECT_EQ(EnableTxtOutThread.load(), 1);
  PrintLogEcho("hello console");
  StopTxtOutput();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("hello console\n"), std::string::npos) << out;
  EXPECT_EQ(TxtOutThreadTerminated.load(), 1);
  EXPECT_EQ(EnableTxtOutThread.load(), 0);
}

// Sixteen threads log at once while the console thread prints: the
// console may fall behind, but every line either reaches it or is counted
// in a "lines dropped" note.
TEST(ConsoleTest, LinesUnderLoadArePrintedOrCountedAsDropped) {
  constexpr int kThreads = 16;
  constexpr int kLines = 300;
  testing::internal::CaptureStdout();
  StartTxtOutput();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) PrintLogEcho("console %d %d", t, i);
    });
  for (std::thread& thread : threads) thread.join();
  StopTxtOutput();
  std::string out = testing::internal::GetCapturedStdout();
  size_t printed = 0;
  unsigned long dropped = 0;
  for (const std::string& line : Lines(out)) {
    unsigned long n = 0;
    if (line.rfind("console ", 0) == 0)
      printed++;
    else if (sscanf(line.c_str(), "(%lu lines dropped from the console)", &n) == 1)
      dropped += n;
  }
  EXPECT_EQ(printed + dropped, static_cast<size_t>(kThreads * kLines)) << printed << " printed, " << dropped << " dropped";
}

TEST(ConsoleTest, StdOutPrintErrIsRateLimitedAndPrintsTextAsData) {
  // The limiter is process-wide: let any earlier print in this process age.
  std::this_thread::sleep_for(std::chrono::milliseconds(1002));
  testing::internal::CaptureStdout();
  StdOutPrintErr("%s", "100% done %s %n");
  StdOutPrintErr("second");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "100% done %s %n");
}

// A program's start-up reads its settings, and reports what it finds there
// (a damaged store kept aside, a folder that cannot be written), before the
// log file is open and before the console runs.  Those lines reach both
// once they open, with the time they were logged.  (In a child process:
// the holding lasts for the process.)
TEST(EarlyLogTest, LinesLoggedBeforeTheLogAndConsoleReachBoth) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempFolder folder;
  EXPECT_EXIT(
      {
        if (chdir(folder.path().c_str()) != 0) _exit(3);
        const std::string settings = folder.File("settings.plist");
        { FILE* damaged = fopen(settings.c_str(), "wb"); fputs("<plist><dict><key>", damaged); fclose(damaged); }
        const std::string consoleFile = folder.File("console.txt");
        if (!freopen(consoleFile.c_str(), "w", stdout)) _exit(4);
        HoldEarlyLogLines();
        SetApplicationPList(settings.c_str());  // reports the damaged store
        PrintLogEcho("early line");
        SetProfInt("LOG", 1);
        CheckStartLog();
        PrintLogEcho("file only");
        StartTxtOutput();
        PrintLogEcho("both");
        StopTxtOutput();
        fflush(stdout);
        const std::string log = ReadFileText(folder.File(kLogFileName));
        const std::string console = ReadFileText(consoleFile);
        int failures = 0;
        for (const char* text : {"kept as", "early line", "file only", "both"}) {
          if (log.find(text) == std::string::npos) failures |= 1;
          if (console.find(text) == std::string::npos) failures |= 2;
        }
        // Each once, in its place.
        for (const std::string* out : {&log, &console}) {
          size_t first = out->find("early line");
          if (first == std::string::npos || out->find("early line", first + 1) != std::string::npos) failures |= 4;
          if (out->find("kept as") > first || first > out->find("both")) failures |= 8;
        }
        for (const std::string& line : Lines(log))
          if (line.find("early line") != std::string::npos && !HasStamp(line)) failures |= 16;
        _exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(VersionTest, VersionText) {
  EXPECT_STREQ(GetSoftwareVersion(), "3.169.01");
  char text[32];
  FormatSoftwareVersion(3.2f, 12, text, sizeof text);
  EXPECT_STREQ(text, "3.200.12");
}

}  // namespace
