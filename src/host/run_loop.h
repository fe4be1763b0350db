// The application's run loop: repeating timers, calls handed to the main
// thread, quit, and nested (modal) loops that keep the timers running.
//
// Time comes from a Clock.  The system clock is the monotonic clock; a
// VirtualClock only moves when the loop moves it, so tests drive the timers
// deterministically with Advance(ms).  A windowed front end may run the same
// timers on its own event loop; the shell code sees only this interface.
//
// Threads: timers are added, removed and fired on the main thread (the
// thread that made the loop, or the one named by SetMainThread).  Post,
// PostAndWait and Quit may be called from any thread.
#ifndef HOST_RUN_LOOP_H
#define HOST_RUN_LOOP_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Clock {
 public:
  virtual ~Clock() = default;
  // Nanoseconds on a clock that never goes backwards.
  virtual int64_t NowNs() const = 0;
  // True for a clock that moves only when the loop moves it.
  virtual bool IsVirtual() const { return false; }
  virtual void SetNowNs(int64_t /*ns*/) {}
};

class SystemClock final : public Clock {
 public:
  int64_t NowNs() const override;
};

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(int64_t startNs = 0) : now_(startNs) {}
  int64_t NowNs() const override { return now_.load(std::memory_order_acquire); }
  bool IsVirtual() const override { return true; }
  void SetNowNs(int64_t ns) override { now_.store(ns, std::memory_order_release); }

 private:
  std::atomic<int64_t> now_;
};

using TimerId = int;

class RunLoop {
 public:
  // What a timer or a posted call runs.
  using Call = std::function<void()>;

  // A loop on the system clock, or on the given clock (not owned).
  RunLoop();
  explicit RunLoop(Clock* clock);
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  Clock& clock() const { return *clock_; }
  // Rebinds the loop to another clock (null: the system clock; not owned);
  // main thread, no loop running.  Every timer starts again: it fires at
  // once on the new clock.
  void SetClock(Clock* clock);
  // Makes the calling thread the loop's main thread.
  void SetMainThread();
  bool IsMainThread() const;

  // A timer that fires at once and then every periodSeconds (> 0), on the
  // main thread.  A timer is never re-entered: while its call runs (also
  // inside a modal loop that call opened) its due times are skipped.  On a
  // real clock a late timer fires once and resumes at its next period.
  TimerId AddTimer(double periodSeconds, Call fn);
  void RemoveTimer(TimerId id);
  size_t TimerCount() const;

  // Runs fn on the main thread in posting order, from any thread.
  void Post(Call fn);
  // Runs fn on the main thread and returns when it has run: inline on the
  // main thread, otherwise posted (the main thread must be running a loop).
  void PostAndWait(const std::function<void()>& fn);

  // Runs until Quit.  A Quit that came before Run ends it at once.
  void Run();
  // Ends Run and every modal loop inside it; from any thread.
  void Quit();
  bool QuitRequested() const { return quit_.load(std::memory_order_acquire); }

  // A nested loop on the main thread that runs posted calls and timers
  // until done() is true or Quit was called.  On a virtual clock an idle
  // modal loop moves the clock on to the next timer.
  void RunModal(const std::function<bool()>& done);
  int ModalDepth() const { return modalDepth_; }

  // Runs posted calls and every timer due before now + ms.  On a virtual
  // clock the timers fire in time order with the clock set to each due
  // time, and the clock ends at now + ms; on a real clock it waits that
  // long.
  void Advance(int64_t ms);

 private:
  struct Timer {
    TimerId id;
    double periodSeconds;  // due times are start + round(count * period)
    int64_t startNs;
    int64_t count;     // the next due time is start + round(count * period)
    bool running = false;
    bool removed = false;
    Call fn;
    int64_t DueNs() const;
  };

  enum class Idle { kRanSomething, kNothingDue };
  // One step: posted calls first, then the earliest due timer.
  Idle Step();
  bool RunPosted();
  Timer* NextTimer();
  void Fire(Timer* timer);
  void WaitForWork(const Timer* next, int64_t untilNs);
  void Loop(const std::function<bool()>& done, int64_t untilNs);
  void Prune();

  SystemClock systemClock_;
  Clock* clock_;
  std::thread::id main_;
  std::vector<std::unique_ptr<Timer>> timers_;
  TimerId nextId_ = 1;
  int modalDepth_ = 0;
  int firing_ = 0;
  std::atomic<bool> quit_{false};

  mutable std::mutex mutex_;  // guards posted_
  std::condition_variable wake_;
  std::deque<Call> posted_;  // filled by Post, emptied by RunPosted
};

// The application's loop (made on first use with the system clock); tests
// give it a virtual clock with SetClock.
RunLoop& MainRunLoop();

#endif  // HOST_RUN_LOOP_H
