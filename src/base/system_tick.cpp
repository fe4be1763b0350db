#include "base/system_tick.h"

#include <ctime>
#include <mutex>

// Written once, by the first StartSystemTimer (under its once flag), before
// the tick thread starts; every access is an atomic load or store, so no
// lock.
HANDLE SystemTimerEvent = nullptr;

namespace {

// Signals SystemTimerEvent once per millisecond.  Deadlines are absolute so
// the tick does not drift; after a stall it resumes from the present
// instead of firing a burst to catch up.
DWORD SystemTimerEventThread(void*) {
  NameCurrentThread("klv-tick");
  HANDLE tick = __atomic_load_n(&SystemTimerEvent, __ATOMIC_ACQUIRE);
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    next.tv_nsec += 1000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      next.tv_sec++;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > next.tv_sec + 1) next = now;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    SetEvent(tick);
  }
  return 0;
}

}  // namespace

HANDLE StartSystemTimer() {
  static std::once_flag once;  // the system tick's only synchronisation
  std::call_once(once, [] {
    __atomic_store_n(&SystemTimerEvent, CreateEventHandle(nullptr, 0, 0, nullptr), __ATOMIC_RELEASE);
    // The tick runs for the life of the process; its handle is never closed.
    CreateThread(nullptr, 0, SystemTimerEventThread, nullptr, 0, nullptr);
  });
  return __atomic_load_n(&SystemTimerEvent, __ATOMIC_ACQUIRE);
}

void SignalSystemTick() {
  if (HANDLE tick = __atomic_load_n(&SystemTimerEvent, __ATOMIC_ACQUIRE)) SetEvent(tick);
}
