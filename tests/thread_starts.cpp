// Which tests of a program start a thread. Linked into the kernel and
// codec test programs, whose code is single-threaded: only the tests that
// start threads of their own (slices coded side by side, tables built
// while others read them) have anything for ThreadSanitizer to find, and
// under it the rest took most of the run while sharing nothing.
//
// With KLV_THREAD_STARTS=<folder> in the environment, the full name of each
// test that started a thread is appended to <folder>/<program name>.txt,
// one a line (several processes of one program may append at once: each
// line is one write).
// scripts/test reads the file of the AddressSanitizer run and runs exactly
// those tests again under ThreadSanitizer. Nothing needs to be named by
// hand, so a new test with threads is never left out.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

std::atomic<bool> g_threadStarted{false};

class ThreadStartRecorder : public ::testing::EmptyTestEventListener {
 public:
  explicit ThreadStartRecorder(std::string path) : path_(std::move(path)) {}
  void OnTestStart(const ::testing::TestInfo&) override { g_threadStarted = false; }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (!g_threadStarted.exchange(false)) return;
    const std::string line = std::string(info.test_suite_name()) + "." + info.name() + "\n";
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // O_APPEND makes the one write land whole at the end.
    [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
    close(fd);
  }

 private:
  std::string path_;
};

// Installed before main (gtest_main's) runs the tests.
[[maybe_unused]] const bool g_installed = [] {
  const char* folder = getenv("KLV_THREAD_STARTS");
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (!folder || !*folder || n <= 0) return false;
  self[n] = 0;
  const char* name = strrchr(self, '/');
  const std::string path = std::string(folder) + "/" + (name ? name + 1 : self) + ".txt";
  ::testing::UnitTest::GetInstance()->listeners().Append(new ThreadStartRecorder(path));
  return true;
}();

}  // namespace

// Every thread the program starts passes here: std::thread and the system
// layer both call pthread_create, and the program's own definition comes
// first. The call goes on to the next definition (a sanitizer's, or the C
// library's).
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  g_threadStarted = true;
  return next(thread, attributes, routine, argument);
}
