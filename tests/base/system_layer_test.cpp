#include "base/system_layer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "base/handle_registry.h"
#include "base/system_tick.h"
#include "host/host_clock.h"
#include "wait_until.h"

namespace {

// Fatal misuse prints on stdout; death tests match stderr, so the dying
// statement sends stdout there first.
void StdoutToStderr() { dup2(2, 1); }

uint64_t NowMs() { return HostMilliseconds(); }

struct EventCase {
  const char* name;
  bool setFirst;
  int waitMs;
  DWORD expected;
  bool signalledAfter;
};

class EventSemantics : public testing::TestWithParam<EventCase> {};

TEST_P(EventSemantics, WaitResultAndFlag) {
  const EventCase& c = GetParam();
  HANDLE e = CreateEventHandle(nullptr, 0, 0, nullptr);
  if (c.setFirst) {
    ASSERT_EQ(SetEvent(e), e);
  }
  EXPECT_EQ(WaitForSingleObject(e, c.waitMs), c.expected);
  EXPECT_EQ(WaitForSingleObject(e, 0) == WAIT_OBJECT_0, c.signalledAfter);
  EXPECT_EQ(CloseHandle(e), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventSemantics,
    testing::Values(
        // SetEvent with nobody waiting: the next infinite wait passes and clears.
        EventCase{"set_then_infinite", true, INFINITE, WAIT_OBJECT_0, false},
        // A finite wait that finds the event set leaves it set.
        EventCase{"set_then_finite", true, 5, WAIT_OBJECT_0, true},
        EventCase{"set_then_zero", true, 0, WAIT_OBJECT_0, true},
        // A zero or short wait on an unsignalled event times out.
        EventCase{"unset_zero", false, 0, WAIT_TIMEOUT, false},
        EventCase{"unset_finite", false, 3, WAIT_TIMEOUT, false},
        EventCase{"unset_other_negative", false, -7, WAIT_TIMEOUT, false}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

TEST(Events, OneSetEventReleasesEveryBlockedWaiter) {
  HANDLE e = CreateEventHandle(nullptr, 0, 0, nullptr);
  std::atomic<int> ready{0}, released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      ready++;
      EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
      released++;
    });
  while (ready < 2) std::this_thread::yield();
  Sleep(30);  // let both block
  SetEvent(e);
  // Both wake at once; the bound only ends a wait for one that never wakes
  // (a loaded machine may run the woken threads late).
  WaitUntil([&] { return released.load() == 2; });
  EXPECT_EQ(released.load(), 2);
  if (released < 2) {  // do not hang on failure
    SetEvent(e);
    SetEvent(e);
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "event must be unsignalled afterwards";
  CloseHandle(e);
}

TEST(Events, AfterConsumedSignalTheNextInfiniteWaitBlocks) {
  HANDLE e = CreateEventHandle(nullptr, 0, 0, nullptr);
  SetEvent(e);
  ASSERT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    WaitForSingleObject(e, INFINITE);
    done = true;
  });
  Sleep(20);
  EXPECT_FALSE(done.load());
  SetEvent(e);
  waiter.join();
  EXPECT_TRUE(done.load());
  CloseHandle(e);
}

TEST(Events, CloseWakesWaitersWithoutFreeingUnderThem) {
  HANDLE e = CreateEventHandle(nullptr, 0, 0, nullptr);
  std::atomic<int> ready{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      ready++;
      WaitForSingleObject(e, INFINITE);
    });
  while (ready < 4) std::this_thread::yield();
  Sleep(20);
  EXPECT_EQ(CloseHandle(e), 0);
  for (auto& t : waiters) t.join();
}

// Closing an event must end every wait on it: those already blocked and
// those whose wait took its reference before the close but reaches the
// event after it.  Eight waiters race one close, 2,000 times; a waiter
// still blocked after a generous time is left behind (detached), so that a
// failure reports instead of hanging.
TEST(Events, CloseEndsEveryWaitPresentAndLate) {
  constexpr int kRounds = 2000;
  constexpr int kWaiters = 8;
  struct Shared {
    std::atomic<HANDLE> event{nullptr};
    std::atomic<int> round{-1};
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
    std::atomic<int> badResults{0};
  };
  auto shared = std::make_shared<Shared>();
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i)
    waiters.emplace_back([shared] {
      for (int round = 0; round < kRounds; ++round) {
        while (shared->round.load() < round) std::this_thread::yield();
        HANDLE e = shared->event.load();
        shared->started.fetch_add(1);
        DWORD r = WaitForSingleObject(e, INFINITE);
        if (r != WAIT_OBJECT_0 && r != WAIT_FAILED) shared->badResults.fetch_add(1);
        shared->ended.fetch_add(1);
      }
    });
  bool hung = false;
  for (int round = 0; round < kRounds && !hung; ++round) {
    HANDLE e = CreateEventHandle(nullptr, 0, 0, nullptr);
    shared->event = e;
    shared->started = 0;
    shared->ended = 0;
    shared->round = round;
    // Half the rounds close while the waiters are still arriving, half
    // once they have all started their waits.
    if (round % 2 == 1)
      while (shared->started.load() < kWaiters) std::this_thread::yield();
    ASSERT_EQ(CloseHandle(e), 0);
    // The bound only ends a round whose waiters stay blocked; nine threads
    // that yield to each other on a loaded machine may take seconds.
    const uint64_t start = NowMs();
    const uint64_t bound = std::chrono::milliseconds(kGenerousWait).count();
    while (shared->ended.load() < kWaiters && NowMs() - start < bound) std::this_thread::yield();
    if (shared->ended.load() < kWaiters) {
      ADD_FAILURE() << "round " << round << ": " << kWaiters - shared->ended.load() << " waiters still blocked";
      hung = true;
    }
  }
  for (auto& t : waiters) {
    if (hung)
      t.detach();
    else
      t.join();
  }
  EXPECT_EQ(shared->badResults.load(), 0);
}

TEST(Events, FiniteWaitLastsAboutItsTime) {
  StartSystemTimer();
  HANDLE e = CreateEventHandle(nullptr, 0, 0, nullptr);
  uint64_t start = NowMs();
  EXPECT_EQ(WaitForSingleObject(e, 30), WAIT_TIMEOUT);
  EXPECT_GE(NowMs() - start, 29u);
  CloseHandle(e);
}

TEST(Events, FiniteWaitEndsWhenTheEventIsSetDuringIt) {
  HANDLE e = CreateEventHandle(nullptr, 0, 0, nullptr);
  std::thread setter([e] {
    Sleep(20);
    SetEvent(e);
  });
  uint64_t start = NowMs();
  // A generous bound: the wait ends when the setter's event comes, long
  // before the bound, however loaded the machine.
  EXPECT_EQ(WaitForSingleObject(e, 60000), WAIT_OBJECT_0);
  EXPECT_LT(NowMs() - start, 50000u);
  setter.join();
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0) << "a finite wait leaves the flag set";
  CloseHandle(e);
}

TEST(Events, SetAndResetOnNullDoNothing) {
  EXPECT_EQ(SetEvent(nullptr), nullptr);
  EXPECT_EQ(ResetEvent(nullptr), nullptr);
}

TEST(Events, WaitOnNullOrForeignHandleFailsAtOnce) {
  int foreign = 0;
  EXPECT_EQ(WaitForSingleObject(nullptr, INFINITE), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(&foreign, INFINITE), WAIT_FAILED);
  HANDLE memory = GlobalAlloc(0, 8);
  EXPECT_EQ(WaitForSingleObject(memory, INFINITE), WAIT_FAILED);
  GlobalFree(memory);
  HANDLE closed = CreateEventHandle(nullptr, 0, 0, nullptr);
  CloseHandle(closed);
  EXPECT_EQ(WaitForSingleObject(closed, INFINITE), WAIT_FAILED);
}

DWORD SlowRoutine(void* p) {
  Sleep(30);
  static_cast<std::atomic<bool>*>(p)->store(true);
  return 7;
}

TEST(Threads, InfiniteWaitReturnsOnlyAfterTheRoutineEnded) {
  std::atomic<bool> finished{false};
  ThreadId id{};
  HANDLE t = CreateThread(nullptr, 4 << 20, SlowRoutine, &finished, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);  // handle stays valid
  EXPECT_EQ(CloseHandle(t), 0);
}

void* DetachedRoutine(void* p) {
  static_cast<std::atomic<int>*>(p)->store(1);
  return nullptr;
}

TEST(Threads, DetachedThreadRuns) {
  std::atomic<int> ran{0};
  pthread_t thread;
  ASSERT_EQ(pthread_create_detached(&thread, DetachedRoutine, &ran), 0);
  // The bound only ends a wait for a thread that never runs.
  WaitUntil([&] { return ran.load() == 1; });
  EXPECT_EQ(ran.load(), 1);
}

TEST(CriticalSections, ProtectACounterAndLeaveOnEmptySlotIsHarmless) {
  CRITICAL_SECTION cs = nullptr;
  LeaveCriticalSection(&cs);
  InitializeCriticalSection(&cs);
  int counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) {
        CriticalSectionLock lock(&cs);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&cs);
  EXPECT_EQ(cs, nullptr);
}

TEST(Clocks, SleepWaitsMoreThanItsTimeOnTheTick) {
  StartSystemTimer();
  uint64_t start = NowMs();
  DWORD before = timeGetTime();
  Sleep(10);
  EXPECT_GT(timeGetTime() - before, 10u);
  uint64_t took = NowMs() - start;
  const uint64_t generous = static_cast<uint64_t>(std::chrono::milliseconds(kGenerousWait).count());
  EXPECT_GE(took, 10u);
  EXPECT_LT(took, generous);  // returns, however loaded the machine
  // A negative time returns at once; read as unsigned it would wait for
  // weeks. The bound is the one above: a loaded machine may stall this
  // thread between the two readings for far longer than a few ms.
  start = NowMs();
  Sleep(-5);
  EXPECT_LT(NowMs() - start, generous);
  before = timeGetTime();
  Sleep(0);
  EXPECT_GE(timeGetTime() - before, 1u);
}

TEST(Clocks, TimeGetTimeStartsAtOneInAFreshProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(timeGetTime() == 1 ? 0 : 3), testing::ExitedWithCode(0), "");
}

TEST(Clocks, MillisecondClocksAgree) {
  // GetTime32 is read between two readings of the seconds clock, so it lies
  // between them however long a loaded machine stalls this thread.
  const double before = GetExactTimeSeconds();
  const int32_t t32 = GetTime32();
  const double after = GetExactTimeSeconds();
  const uint32_t from = static_cast<uint32_t>(std::fmod(std::round(before * 1000.0), 4294967296.0));
  const uint32_t span = static_cast<uint32_t>(std::round((after - before) * 1000.0));
  EXPECT_LE(static_cast<uint32_t>(t32) - from, span) << t32 << " ms, seconds clock " << before << " to " << after;
}

TEST(Memory, GlobalAllocGivesZeroedBlock) {
  HANDLE h = GlobalAlloc(0, 100);
  auto* block = static_cast<unsigned char*>(GlobalLock(h));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(block[i], 0);
  std::memset(block, 0xAB, 100);
  GlobalUnlock(h);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(Memory, VirtualFreeReleasesOnlyWithReleaseType) {
  void* p = VirtualAlloc(nullptr, 64, 0, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(VirtualFree(p, 0, MEM_DECOMMIT), 1);
  static_cast<char*>(p)[63] = 1;  // still ours
  EXPECT_EQ(VirtualFree(p, 0, MEM_RELEASE), 1);
  EXPECT_EQ(VirtualFree(nullptr, 0, MEM_RELEASE), 0);
}

int FailingStarter(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }
DWORD NothingRoutine(void*) { return 0; }

TEST(FatalMisuse, PrintsItsLineAndExitsWithFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT((StdoutToStderr(), CloseHandle(nullptr)), testing::ExitedWithCode(1),
              "CloseHandle: Uninitialized sync object section!!!!");
  EXPECT_EXIT((StdoutToStderr(), CloseHandle(GlobalAlloc(0, 4))), testing::ExitedWithCode(1),
              "CloseHandle: Uninitialized sync object section!!!!");
  EXPECT_EXIT(
      {
        StdoutToStderr();
        CRITICAL_SECTION empty = nullptr;
        EnterCriticalSection(&empty);
      },
      testing::ExitedWithCode(1), "Uninitialized critical section!!!!");
  EXPECT_EXIT((StdoutToStderr(), InitializeCriticalSection(nullptr)), testing::ExitedWithCode(1),
              "Error in critical section initialization, use &!!!!");
  EXPECT_EXIT(
      {
        StdoutToStderr();
        SetThreadStarterForTesting(FailingStarter);
        CreateThread(nullptr, 0, NothingRoutine, nullptr, 0, nullptr);
      },
      testing::ExitedWithCode(1), "CreateThread failed retval=11\nCreateThread failed retval=EAGAIN");
  EXPECT_EXIT(
      {
        StdoutToStderr();
        CRITICAL_SECTION empty = nullptr;
        DeleteCriticalSection(&empty);
      },
      testing::ExitedWithCode(1), "Uninitialized critical section!!!!");
  EXPECT_EXIT((StdoutToStderr(), TerminateThread(nullptr, 0)), testing::ExitedWithCode(1),
              "TerminateThread");
  EXPECT_EXIT((StdoutToStderr(), GlobalFree(nullptr)), testing::ExitedWithCode(1), "error#1 GlobalFree");
  // A live handle of another kind is not a memory handle.
  EXPECT_EXIT((StdoutToStderr(), GlobalFree(CreateEventHandle(nullptr, 0, 0, nullptr))),
              testing::ExitedWithCode(1), "error#1 GlobalFree");
  EXPECT_EXIT((StdoutToStderr(), GlobalLock(nullptr)), testing::ExitedWithCode(1), "error#1 GlobalLock");
}

// Ping-pong between pairs of threads; run it under ThreadSanitizer too.
TEST(Stress, EightThreadsTenThousandSetWaitCycles) {
  constexpr int kPairs = 4, kCycles = 10000;
  HANDLE ping[kPairs], pong[kPairs];
  for (int p = 0; p < kPairs; ++p) {
    ping[p] = CreateEventHandle(nullptr, 0, 0, nullptr);
    pong[p] = CreateEventHandle(nullptr, 0, 0, nullptr);
  }
  std::vector<std::thread> threads;
  for (int p = 0; p < kPairs; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kCycles; ++i) {
        SetEvent(ping[p]);
        WaitForSingleObject(pong[p], INFINITE);
      }
    });
    threads.emplace_back([&, p] {
      for (int i = 0; i < kCycles; ++i) {
        WaitForSingleObject(ping[p], INFINITE);
        SetEvent(pong[p]);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int p = 0; p < kPairs; ++p) {
    EXPECT_EQ(CloseHandle(ping[p]), 0);
    EXPECT_EQ(CloseHandle(pong[p]), 0);
  }
}

}  // namespace
