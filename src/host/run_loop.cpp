/*
 * Runs one thread's loop of posted calls and repeating timers. Loop is the core that Run, RunModal
 * and Advance share: each pass rechecks the end conditions, then runs one posted call, or else
 * fires the earliest due timer, or else waits or moves a virtual clock on. Post and Quit reach it
 * from other threads through the mutex and the condition variable, whereas the timer list has no
 * lock and belongs to the main thread. Since a timer or posted call may open a nested loop,
 * records of firing timers stay in place until the outermost one returns.
 */
#include "host/run_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>

int64_t SystemClock::NowNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t RunLoop::Timer::DueNs() const {
  // Each due time comes from the start and the count, never from the last
  // due time, so periods such as 1/120 s do not drift.
  return startNs + std::llround(static_cast<double>(count) * periodSeconds * 1e9);
}

RunLoop::RunLoop() : RunLoop(nullptr) {}

RunLoop::RunLoop(Clock* clock) : clock_(clock != nullptr ? clock : &systemClock_), main_(std::this_thread::get_id()) {}

RunLoop::~RunLoop() = default;

void RunLoop::SetClock(Clock* clock) {
  clock_ = clock != nullptr ? clock : &systemClock_;
  const int64_t now = clock_->NowNs();
  for (auto& timer : timers_) {
    timer->startNs = now;
    timer->count = 0;
  }
}

void RunLoop::SetMainThread() { main_ = std::this_thread::get_id(); }

bool RunLoop::IsMainThread() const { return std::this_thread::get_id() == main_; }

TimerId RunLoop::AddTimer(double periodSeconds, Call fn) {
  auto timer = std::make_unique<Timer>();
  timer->id = nextId_++;
  // A period of zero or less becomes 1 ms; with a zero period the due time would never advance and
  // the catch-up loop in Fire would not end.
  timer->periodSeconds = periodSeconds > 0 ? periodSeconds : 1e-3;
  timer->startNs = clock_->NowNs();
  timer->count = 0;
  timer->fn = std::move(fn);
  const TimerId id = timer->id;
  timers_.push_back(std::move(timer));
  return id;
}

void RunLoop::RemoveTimer(TimerId id) {
  for (auto& timer : timers_) {
    if (timer->id == id) timer->removed = true;
  }
  Prune();
}

size_t RunLoop::TimerCount() const {
  return static_cast<size_t>(
      std::count_if(timers_.begin(), timers_.end(), [](const auto& timer) { return !timer->removed; }));
}

void RunLoop::Prune() {
  // Timers are only erased while none is firing: a firing timer's record
  // must outlive its call.
  if (firing_ != 0) return;
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [](const auto& timer) { return timer->removed; }),
                timers_.end());
}

void RunLoop::Post(Call fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  wake_.notify_all();
}

void RunLoop::PostAndWait(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  std::mutex doneMutex;
  std::condition_variable doneCondition;
  bool done = false;
  // The captured locals live on the waiting thread's stack. Notifying while doneMutex is held
  // keeps that thread from returning and destroying them before notify_all is done.
  Post([&] {
    fn();
    std::lock_guard<std::mutex> lock(doneMutex);
    done = true;
    doneCondition.notify_all();
  });
  std::unique_lock<std::mutex> lock(doneMutex);
  doneCondition.wait(lock, [&] { return done; });
}

void RunLoop::Quit() {
  {
    // Taking the mutex keeps the flag from changing between a waiter's test of it and its sleep,
    // which would lose the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    quit_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
}

bool RunLoop::RunPosted() {
  Call next;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (posted_.empty()) return false;
    next = std::move(posted_.front());
    posted_.pop_front();
  }
  // Called after the lock is released and the entry is popped, so the call may itself Post or open
  // a nested loop without deadlock or running twice.
  next();
  return true;
}

RunLoop::Timer* RunLoop::NextTimer() {
  Timer* best = nullptr;
  int64_t bestDue = 0;
  // Index loop: a timer call may add timers.
  for (size_t i = 0; i < timers_.size(); ++i) {
    Timer* timer = timers_[i].get();
    if (timer->removed || timer->running) continue;
    const int64_t due = timer->DueNs();
    if (best == nullptr || due < bestDue) {
      best = timer;
      bestDue = due;
    }
  }
  return best;
}

void RunLoop::Fire(Timer* timer) {
  timer->running = true;
  ++firing_;
  // Counted before the call, so DueNs already gives the next time. With a 10 ms period, a first
  // call that ends 35 ms after the start leaves count at 4, due at 40 ms.
  ++timer->count;
  timer->fn();
  --firing_;
  timer->running = false;
  // Due times that passed while the call ran (a modal loop inside it, or a
  // late real clock) are skipped, not made up in a burst.
  const int64_t now = clock_->NowNs();
  while (timer->DueNs() < now) ++timer->count;
  Prune();
}

void RunLoop::WaitForWork(const Timer* next, int64_t untilNs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!posted_.empty() || QuitRequested()) return;
  int64_t wakeAt = next != nullptr ? next->DueNs() : -1;
  if (untilNs >= 0 && (wakeAt < 0 || untilNs < wakeAt)) wakeAt = untilNs;
  if (wakeAt < 0) {
    wake_.wait(lock, [&] { return !posted_.empty() || QuitRequested(); });
    return;
  }
  const int64_t wait = wakeAt - clock_->NowNs();
  if (wait <= 0) return;
  wake_.wait_for(lock, std::chrono::nanoseconds(wait), [&] { return !posted_.empty() || QuitRequested(); });
}

void RunLoop::Loop(const std::function<bool()>& done, int64_t untilNs) {
  const bool bounded = untilNs >= 0;
  while (!done() && !QuitRequested()) {
    if (RunPosted()) continue;
    Timer* next = NextTimer();
    const int64_t now = clock_->NowNs();
    // The bound is exclusive: with a fresh 10 ms timer, Advance(20) fires at 0 and 10, and leaves
    // 20 for a later loop.
    if (next != nullptr && next->DueNs() <= now && (!bounded || next->DueNs() < untilNs)) {
      Fire(next);
      continue;
    }
    if (bounded && now >= untilNs) return;
    if (clock_->IsVirtual()) {
      if (next != nullptr && (!bounded || next->DueNs() < untilNs)) {
        clock_->SetNowNs(std::max(now, next->DueNs()));
        continue;
      }
      if (bounded) {
        clock_->SetNowNs(untilNs);
        return;
      }
      WaitForWork(nullptr, -1);
    } else {
      WaitForWork(next, untilNs);
    }
  }
}

void RunLoop::Run() {
  Loop([] { return false; }, -1);
  // Cleared only here, so a Quit inside a modal loop also ends the loops around it.
  quit_.store(false, std::memory_order_release);
}

void RunLoop::RunModal(const std::function<bool()>& done) {
  ++modalDepth_;
  Loop(done, -1);
  --modalDepth_;
}

void RunLoop::Advance(int64_t ms) {
  const int64_t until = clock_->NowNs() + ms * 1000000;
  Loop([] { return false; }, until);
  if (clock_->IsVirtual() && clock_->NowNs() < until) clock_->SetNowNs(until);
}

RunLoop& MainRunLoop() {
  static RunLoop loop;
  return loop;
}
