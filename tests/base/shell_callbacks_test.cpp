#include "base/shell_callbacks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"

namespace {

// Slots live as long as the program, as the layers' slots do.
ShellCallback<int(int)> g_twice{"test: twice"};
ShellCallback<std::string()> g_name{"test: name"};

bool Listed(const char* name) {
  const std::vector<std::string> unset = UnsetShellCallbacks();
  return std::find(unset.begin(), unset.end(), name) != unset.end();
}

// An empty slot is named among the unset ones; met, it returns the empty
// value, is logged the first time and counted every time.
TEST(ShellCallbacks, AnEmptySlotIsListedLoggedOnceAndCounted) {
  g_name.Set(nullptr);
  EXPECT_TRUE(Listed("test: name"));
  LogCapture log;
  const int before = ShellCallbackMisses("test: name");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g_name(), "");
  EXPECT_EQ(ShellCallbackMisses("test: name"), before + 3);
  const std::string text = log.Stop();
  EXPECT_EQ(CountOccurrences(text, "\"test: name\" is not connected"), before == 0 ? 1u : 0u) << text;

  g_name.Set([] { return std::string("shell"); });
  EXPECT_FALSE(Listed("test: name"));
  EXPECT_EQ(g_name(), "shell");
  EXPECT_EQ(ShellCallbackMisses("test: name"), before + 3);
  g_name.Set(nullptr);
}

// Callers on other threads while the main thread fills the slot again and
// again: each call reaches a whole function or the empty slot, never a
// half-replaced one.
TEST(ShellCallbacks, FilledAgainWhileOtherThreadsCall) {
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&] {
      while (!stop.load()) {
        const int result = g_twice(21);
        if (result != 42 && result != 0 && result != 43) wrong.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    if (i % 3 == 0) g_twice.Set(nullptr);
    else if (i % 3 == 1) g_twice.Set([](int v) { return 2 * v; });
    else g_twice.Set([](int v) { return 2 * v + 1; });
  }
  stop.store(true);
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
  g_twice.Set(nullptr);
}

}  // namespace
