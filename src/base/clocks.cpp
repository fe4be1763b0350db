// Millisecond clocks and Sleep.
#include <atomic>
#include <ctime>

#include "base/system_layer.h"
#include "base/system_tick.h"
#include "host/host_clock.h"

namespace {

// Millisecond count of the host clock at the first timeGetTime or Sleep,
// 0 while unset.  Whichever first call wins sets it, in any thread, by an
// atomic compare-exchange; it never changes afterwards, so no lock.
std::atomic<uint64_t> gMilliAtStart{0};

// Added to GetTime32 by tests that take the clock to its wrap.
std::atomic<uint32_t> gTime32Offset{0};

uint64_t MilliAtStart(uint64_t now) {
  uint64_t base = gMilliAtStart.load(std::memory_order_acquire);
  if (base != 0) return base;
  // A failed exchange loads the value the winning call stored.
  return gMilliAtStart.compare_exchange_strong(base, now) ? now : base;
}

// Without a tick there is no host event loop to drive here: a pass simply
// gives the processor away for about a millisecond.
void SleepOnePass() {
  timespec ts{0, 1000000};
  nanosleep(&ts, nullptr);
}

}  // namespace

DWORD timeGetTime() {
  uint64_t now = HostMilliseconds();
  return static_cast<DWORD>(now + 1 - MilliAtStart(now));
}

double GetExactTimeSeconds() { return static_cast<double>(HostMilliseconds()) / 1000.0; }

int32_t GetTime32() {
  const uint32_t ms = static_cast<uint32_t>(HostMilliseconds()) + gTime32Offset.load(std::memory_order_relaxed);
  return static_cast<int32_t>(ms);
}

void SetTime32OffsetForTesting(uint32_t ms) { gTime32Offset.store(ms, std::memory_order_relaxed); }

void InitTimeSystem() {}
void CloseTimeSystem() {}

void Sleep(int ms) {
  DWORD start = timeGetTime();
  if (ms < 0) return;
  const DWORD limit = static_cast<DWORD>(ms);
  for (;;) {
    HANDLE tick = __atomic_load_n(&SystemTimerEvent, __ATOMIC_ACQUIRE);
    if (tick != nullptr)
      WaitForSingleObject(tick, INFINITE);  // consumes this tick's signal
    else
      SleepOnePass();
    if (static_cast<DWORD>(timeGetTime() - start) > limit) return;
  }
}
