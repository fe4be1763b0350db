#include "host/run_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// A loop on a virtual clock that starts at 0.
class VirtualLoop : public ::testing::Test {
 protected:
  VirtualClock clock_{0};
  RunLoop loop_{&clock_};
};

TEST_F(VirtualLoop, TimersFireFromTimeZeroAtTheirPeriods) {
  struct Case {
    double period;
    int expected;
  };
  // Fires in [0 s, 10 s): the first at 0, none at exactly 10 s.
  const Case cases[] = {{1.0 / 120, 1200}, {1.0 / 60, 600}, {0.001, 10000}, {0.5, 20}, {5.0, 2}, {1.0 / 3, 30}};
  std::vector<int> counts(std::size(cases), 0);
  std::vector<int64_t> first(std::size(cases), -1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    loop_.AddTimer(cases[i].period, [&, i] {
      if (counts[i]++ == 0) first[i] = clock_.NowNs();
    });
  }
  loop_.Advance(10000);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(counts[i], cases[i].expected) << "period " << cases[i].period;
    EXPECT_EQ(first[i], 0) << "period " << cases[i].period;
  }
  EXPECT_EQ(clock_.NowNs(), 10'000'000'000);
  // The next 10 s give the same counts again: no drift.
  loop_.Advance(10000);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(counts[i], 2 * cases[i].expected);
}

TEST_F(VirtualLoop, TimersFireInTimeOrderWithTheClockAtTheirDueTime) {
  std::vector<std::pair<char, int64_t>> fired;
  loop_.AddTimer(0.3, [&] { fired.push_back({'a', clock_.NowNs() / 1000000}); });
  loop_.AddTimer(0.2, [&] { fired.push_back({'b', clock_.NowNs() / 1000000}); });
  loop_.Advance(700);
  const std::vector<std::pair<char, int64_t>> expected = {{'a', 0},   {'b', 0},   {'b', 200},
                                                          {'a', 300}, {'b', 400}, {'a', 600}, {'b', 600}};
  EXPECT_EQ(fired, expected);
}

TEST_F(VirtualLoop, RemovedTimersStopAndTimersMayRemoveThemselves) {
  int a = 0;
  int b = 0;
  TimerId self = 0;
  self = loop_.AddTimer(0.1, [&] {
    if (++a == 3) loop_.RemoveTimer(self);
  });
  const TimerId other = loop_.AddTimer(0.1, [&] { ++b; });
  loop_.Advance(1000);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 10);
  loop_.RemoveTimer(other);
  EXPECT_EQ(loop_.TimerCount(), 0u);
  loop_.Advance(1000);
  EXPECT_EQ(b, 10);
}

TEST_F(VirtualLoop, AModalLoopInATimerKeepsTheOtherTimersAndSkipsItsOwn) {
  int outer = 0;
  int other = 0;
  int otherInsideModal = 0;
  bool modalDone = false;
  bool inOuter = false;
  bool reentered = false;
  loop_.AddTimer(1.0, [&] {
    if (inOuter) reentered = true;
    inOuter = true;
    ++outer;
    struct Leave {
      bool& flag;
      ~Leave() { flag = false; }
    } leave{inOuter};
    if (outer != 2) return;
    // Opened at 1 s; closed by the other timer after five of its calls.
    const int start = other;
    loop_.RunModal([&] { return modalDone; });
    otherInsideModal = other - start;
    EXPECT_EQ(loop_.ModalDepth(), 0);
  });
  loop_.AddTimer(0.1, [&] {
    ++other;
    if (outer == 2 && loop_.ModalDepth() == 1 && other >= 16) modalDone = true;
  });
  loop_.Advance(1000);  // [0, 1 s): one outer call, ten others
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(other, 10);
  loop_.Advance(5000);
  EXPECT_GE(otherInsideModal, 5);
  EXPECT_FALSE(reentered);
  // The outer timer was never re-entered while its modal loop ran, and its
  // due times inside the loop were skipped rather than made up.
  EXPECT_GT(outer, 2);
  EXPECT_LE(outer, 6);
}

TEST_F(VirtualLoop, PostedCallsRunInOrderBeforeTimers) {
  std::vector<int> order;
  loop_.AddTimer(1.0, [&] { order.push_back(0); });
  loop_.Post([&] { order.push_back(1); });
  loop_.Post([&] { order.push_back(2); });
  loop_.Advance(1);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 0}));
}

TEST_F(VirtualLoop, QuitEndsRunAndModalLoops) {
  loop_.Quit();
  loop_.Run();  // a quit before run ends it at once
  EXPECT_FALSE(loop_.QuitRequested());
  int ticks = 0;
  int quitter = 0;
  bool modalReturned = false;
  loop_.AddTimer(0.01, [&] {
    if (++ticks == 3) {
      loop_.RunModal([] { return false; });  // only Quit ends this one
      modalReturned = true;
    }
  });
  loop_.AddTimer(0.01, [&] {
    if (++quitter == 50) loop_.Quit();
  });
  loop_.Run();
  EXPECT_EQ(ticks, 3);  // the modal loop ended with the quit, and so did Run
  EXPECT_TRUE(modalReturned);
  EXPECT_EQ(quitter, 50);
}

TEST(RunLoopThreads, PostAndWaitRunsOnTheMainThreadAndInlineThere) {
  VirtualClock clock;
  RunLoop loop(&clock);
  std::thread::id ranOn;
  loop.PostAndWait([&] { ranOn = std::this_thread::get_id(); });  // inline
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  std::atomic<bool> workerDone{false};
  std::thread::id workerCallOn;
  std::thread worker([&] {
    loop.PostAndWait([&] { workerCallOn = std::this_thread::get_id(); });
    workerDone = true;
    loop.Quit();
  });
  loop.Run();
  worker.join();
  EXPECT_TRUE(workerDone);
  EXPECT_EQ(workerCallOn, std::this_thread::get_id());
}

TEST(RunLoopThreads, EightPostingThreadsLoseNoCall) {
  RunLoop loop;  // system clock: the main thread sleeps until calls arrive
  constexpr int kThreads = 8;
  constexpr int kCalls = 10000;
  std::vector<int> perThread(kThreads, 0);
  std::vector<int> lastSeen(kThreads, -1);
  bool ordered = true;
  int total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        loop.Post([&, t, i] {
          // Main thread only: no lock needed for these counters.
          if (i != lastSeen[t] + 1) ordered = false;
          lastSeen[t] = i;
          ++perThread[t];
          if (++total == kThreads * kCalls) loop.Quit();
        });
      }
    });
  }
  loop.Run();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(total, kThreads * kCalls);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(perThread[t], kCalls);
  EXPECT_TRUE(ordered);  // each thread's calls run in its posting order
}

TEST(RunLoopThreads, RealClockTimersFireWhileRunning) {
  RunLoop loop;
  int ticks = 0;
  loop.AddTimer(0.001, [&] {
    if (++ticks == 20) loop.Quit();
  });
  loop.Run();
  EXPECT_EQ(ticks, 20);
}

}  // namespace

namespace {

TEST(RunLoopThreads, AdvanceOnARealClockRunsForThatLong) {
  RunLoop loop;
  int ticks = 0;
  loop.AddTimer(0.001, [&] { ++ticks; });
  const int64_t start = loop.clock().NowNs();
  loop.Advance(30);
  EXPECT_GE(loop.clock().NowNs() - start, 30'000'000);
  EXPECT_GE(ticks, 1);
}

}  // namespace
