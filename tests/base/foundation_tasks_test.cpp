// The log stream, the write lock, the task thread and the file-length
// helpers.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/log_stream.h"
#include "base/long_task.h"
#include "base/rw_lock.h"
#include "base/temp_folder.h"
#include "wait_until.h"

TEST(LogStream, OpensTheFirstUsablePathAndWritesWholeTexts) {
  TempFolder folder;
  const std::string path = folder.File("log.txt");
  {
    CLog log({folder.File("missing/dir/a.txt"), path});
    ASSERT_TRUE(log.is_open());
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
      writers.emplace_back([&log, t] {
        for (int i = 0; i < 200; ++i) log << std::string(40, static_cast<char>('a' + t)) + "\n";
      });
    }
    for (auto& w : writers) w.join();
  }
  const std::string text = ReadFileText(path);
  ASSERT_EQ(text.size(), 8u * 200 * 41);
  for (size_t line = 0; line < text.size(); line += 41) {
    ASSERT_EQ(text.substr(line, 40), std::string(40, text[line])) << "interleaved at " << line;
  }
  CLog none({folder.File("missing/a"), folder.File("missing/b")});
  EXPECT_TRUE(none.fail());
}

TEST(LogStream, CrlfLineEnds) {
  TempFolder folder;
  const std::string path = folder.File("crlf.txt");
  {
    CLog log(path, true);
    log << "one\ntwo\n";
  }
  {
    CLog log(path, false);  // appends
    log << "three\n";
  }
  EXPECT_EQ(ReadFileText(path), "one\r\ntwo\r\nthree\n");
}

TEST(WriteLock, NestsOnOneThreadAndExcludesOthers) {
  CRWLock lock;
  lock.WriteLock();
  lock.WriteLock();  // nested on the same thread: no deadlock
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    lock.WriteLock();
    acquired = true;
    lock.WriteUnlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired);
  lock.WriteUnlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired);  // one nested lock still held
  lock.WriteUnlock();
  other.join();
  EXPECT_TRUE(acquired);
}

namespace {
// The threads of this process.
int ThreadCount() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') n++;
    closedir(dir);
  }
  return n;
}

class CountingTask : public CLongTask {
 public:
  void Body(void* argument) override {
    seen = static_cast<int*>(argument);
    done = true;
  }
  std::atomic<int*> seen{nullptr};
  std::atomic<bool> done{false};
};
}  // namespace

// The start record is freed by the task's thread (LeakSanitizer checks).
TEST(LongTask, RunsTheBodyOnItsOwnThread) {
  CountingTask task;
  int argument = 5;
  task.Init(&argument);
  // ThreadSanitizer starts a thread of its own with the process's first
  // thread: one started and joined first keeps that one out of the count
  // when this test runs alone.
  std::thread([] {}).join();
  const int threadsBefore = ThreadCount();
  ASSERT_TRUE(task.Execute());
  EXPECT_TRUE(WaitUntil([&] { return task.done.load(); }));
  EXPECT_EQ(task.seen.load(), &argument);
  // The detached thread frees its record as it returns: wait until it has
  // ended.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; }));
}

TEST(FileLength, KeepsThePosition) {
  TempFolder folder;
  const std::string path = folder.File("f");
  std::ofstream(path, std::ios::binary) << std::string(5000, 'x');
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(_lseeki64(fd, 123, SEEK_SET), 123);
  EXPECT_EQ(_filelengthi64(fd), 5000);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 123);
  close(fd);
  EXPECT_EQ(_filelengthi64(-1), -1);
}
