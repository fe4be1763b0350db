// Events, threads and critical sections of the system layer.
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base/handle_registry.h"
#include "base/system_layer.h"
#include "host/host_clock.h"

namespace {

// ---------------------------------------------------------------------------
// Records

// A record that threads can block on: a mutex and a condition variable
// that times its waits on the monotonic clock.
struct WaitableRecord : HandleRecord {
  pthread_mutex_t mutex;
  pthread_cond_t condition;

  explicit WaitableRecord(uint32_t kind) {
    tag = kind;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&condition, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&mutex, nullptr);
  }
  ~WaitableRecord() override {
    pthread_cond_destroy(&condition);
    pthread_mutex_destroy(&mutex);
  }
};

struct EventHandle : WaitableRecord {
  int32_t signalled = 0;
  // Bumped by every SetEvent and by CloseHandle; a waiter blocks until it
  // moves, so a spurious wake-up never ends a wait.
  uint64_t generation = 0;
  // Set by CloseHandle.  A closed event stays signalled for good: a waiter
  // that took its reference before the close but reaches the mutex after it
  // must pass too, not wait for a SetEvent that can no longer come.
  bool closed = false;

  EventHandle() : WaitableRecord(kEventTag) {}
};

struct ThreadHandle : WaitableRecord {
  pthread_t thread{};
  void* parameter = nullptr;
  LPTHREAD_START_ROUTINE routine = nullptr;
  // Waits on a thread handle wait for `ended`; only CloseHandle joins, once.
  bool ended = false;

  ThreadHandle() : WaitableRecord(kThreadTag) {}
};

// Replaced only by tests, before the threads they start; read by
// CreateThread.  No lock: nothing changes it while threads are started.
ThreadStarter g_threadStarter = pthread_create;

timespec DeadlineAfter(int ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  int64_t ns = ts.tv_nsec + static_cast<int64_t>(ms) * 1000000;
  ts.tv_sec += static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  return ts;
}

// The message for a wait on a null or foreign handle is printed at most
// once a second: a caller in a loop would otherwise flood the console.
void ReportBadWait() {
  // Written by any waiting thread; atomic, no lock.
  static std::atomic<uint64_t> lastReport{0};
  static std::atomic<uint64_t> suppressed{0};
  uint64_t now = HostMilliseconds() + 1;
  uint64_t last = lastReport.load(std::memory_order_relaxed);
  if (last != 0 && now - last < 1000) {
    suppressed.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (!lastReport.compare_exchange_strong(last, now)) return;
  uint64_t skipped = suppressed.exchange(0);
  if (skipped != 0)
    std::printf("WaitForSingleObject: Uninitialized sync object section!!!! (%llu more)\n",
                static_cast<unsigned long long>(skipped));
  else
    std::printf("WaitForSingleObject: Uninitialized sync object section!!!!\n");
  std::fflush(stdout);
}

DWORD WaitForEvent(EventHandle* e, int ms) {
  pthread_mutex_lock(&e->mutex);
  DWORD result = WAIT_OBJECT_0;
  if (e->closed) {
    // Passes at once, whatever the time-out, and leaves the flag set for
    // every other waiter still on its way.
  } else if (ms == INFINITE) {
    if (e->signalled == 0) {
      uint64_t seen = e->generation;
      while (e->generation == seen) pthread_cond_wait(&e->condition, &e->mutex);
    }
    if (!e->closed) e->signalled = 0;
  } else if (ms == 0) {
    if (e->signalled == 0) result = WAIT_TIMEOUT;
  } else {
    // A finite wait lasts about ms on the clock (one pass of 1 ms for other
    // negative values) and never clears the flag.  A SetEvent during the
    // wait ends it even when an infinite waiter cleared the flag first.
    timespec deadline = DeadlineAfter(ms > 0 ? ms : 1);
    uint64_t seen = e->generation;
    while (e->signalled == 0 && e->generation == seen) {
      if (pthread_cond_timedwait(&e->condition, &e->mutex, &deadline) == ETIMEDOUT) break;
    }
    if (e->signalled == 0 && e->generation == seen) result = WAIT_TIMEOUT;
  }
  pthread_mutex_unlock(&e->mutex);
  return result;
}

DWORD WaitForThread(ThreadHandle* t, int ms) {
  pthread_mutex_lock(&t->mutex);
  if (ms == INFINITE) {
    while (!t->ended) pthread_cond_wait(&t->condition, &t->mutex);
  } else if (ms != 0) {
    timespec deadline = DeadlineAfter(ms > 0 ? ms : 1);
    while (!t->ended) {
      if (pthread_cond_timedwait(&t->condition, &t->mutex, &deadline) == ETIMEDOUT) break;
    }
  }
  DWORD result = t->ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  pthread_mutex_unlock(&t->mutex);
  return result;
}

// Sets the event and releases every thread blocked on it at this moment.
void Signal(EventHandle* e) {
  pthread_mutex_lock(&e->mutex);
  e->signalled = 1;
  e->generation++;
  pthread_cond_broadcast(&e->condition);
  pthread_mutex_unlock(&e->mutex);
}

// The start trampoline: runs the caller's routine, drops its result and
// marks the thread ended for waiters.  It holds its own reference to the
// record until it is done with it.
void* MacThreadFunction(void* argument) {
  auto* t = static_cast<ThreadHandle*>(argument);
  t->routine(t->parameter);
  pthread_mutex_lock(&t->mutex);
  t->ended = true;
  pthread_cond_broadcast(&t->condition);
  pthread_mutex_unlock(&t->mutex);
  ReleaseHandle(t);
  return nullptr;
}

// Prints the error code, then its name for the three codes a start is
// known to fail with, and ends the process.
[[noreturn]] void ReportFailedThreadStart(int rc) {
  char line[64];
  snprintf(line, sizeof line, "CreateThread failed retval=%d", rc);
  const char* name = rc == EPERM ? "EPERM" : rc == EINVAL ? "EINVAL" : rc == EAGAIN ? "EAGAIN" : nullptr;
  if (name != nullptr) {
    std::printf("%s\n", line);
    snprintf(line, sizeof line, "CreateThread failed retval=%s", name);
  }
  FatalSystemMisuse(line);
}

pthread_mutex_t* SlotMutex(CRITICAL_SECTION* slot) {
  return slot == nullptr ? nullptr : static_cast<pthread_mutex_t*>(*slot);
}

}  // namespace

void SetThreadStarterForTesting(ThreadStarter starter) {
  g_threadStarter = starter != nullptr ? starter : pthread_create;
}

// ---------------------------------------------------------------------------
// Events

HANDLE CreateEventHandle(void*, int, int, const char*) {
  auto* e = new EventHandle;
  RegisterHandle(e);
  return e;
}

HANDLE SetEvent(HANDLE h) {
  auto* e = static_cast<EventHandle*>(AcquireHandle(h, kEventTag));
  if (e == nullptr) return nullptr;
  Signal(e);
  ReleaseHandle(e);
  return h;
}

HANDLE ResetEvent(HANDLE h) {
  auto* e = static_cast<EventHandle*>(AcquireHandle(h, kEventTag));
  if (e == nullptr) return nullptr;
  pthread_mutex_lock(&e->mutex);
  e->signalled = 0;
  pthread_mutex_unlock(&e->mutex);
  ReleaseHandle(e);
  return h;
}

DWORD WaitForSingleObject(HANDLE h, int ms) {
  HandleRecord* record = AcquireAnyHandle(h);
  if (record == nullptr || record->tag == kMemoryTag) {
    if (record != nullptr) ReleaseHandle(record);
    ReportBadWait();
    return WAIT_FAILED;
  }
  DWORD result = record->tag == kEventTag ? WaitForEvent(static_cast<EventHandle*>(record), ms)
                                          : WaitForThread(static_cast<ThreadHandle*>(record), ms);
  ReleaseHandle(record);
  return result;
}

int CloseHandle(HANDLE h) {
  if (HandleRecord* record = UnregisterHandle(h, kEventTag)) {
    // Wake every waiter, present and late; the record lives on until the
    // last of them let go.
    auto* e = static_cast<EventHandle*>(record);
    pthread_mutex_lock(&e->mutex);
    e->closed = true;
    e->signalled = 1;
    e->generation++;
    pthread_cond_broadcast(&e->condition);
    pthread_mutex_unlock(&e->mutex);
    ReleaseHandle(e);
    return 0;
  }
  if (HandleRecord* record = UnregisterHandle(h, kThreadTag)) {
    auto* t = static_cast<ThreadHandle*>(record);
    pthread_join(t->thread, nullptr);
    ReleaseHandle(t);
    return 0;
  }
  FatalSystemMisuse("CloseHandle: Uninitialized sync object section!!!!");
}

// ---------------------------------------------------------------------------
// Critical sections

void InitializeCriticalSection(CRITICAL_SECTION* slot) {
  if (slot == nullptr) FatalSystemMisuse("Error in critical section initialization, use &!!!!");
  auto* mutex = new pthread_mutex_t;
  pthread_mutex_init(mutex, nullptr);
  *slot = mutex;
}

void EnterCriticalSection(CRITICAL_SECTION* slot) {
  pthread_mutex_t* mutex = SlotMutex(slot);
  if (mutex == nullptr) FatalSystemMisuse("Uninitialized critical section!!!!");
  pthread_mutex_lock(mutex);
}

void LeaveCriticalSection(CRITICAL_SECTION* slot) {
  if (pthread_mutex_t* mutex = SlotMutex(slot)) pthread_mutex_unlock(mutex);
}

void DeleteCriticalSection(CRITICAL_SECTION* slot) {
  pthread_mutex_t* mutex = SlotMutex(slot);
  if (mutex == nullptr) FatalSystemMisuse("Uninitialized critical section!!!!");
  pthread_mutex_destroy(mutex);
  delete mutex;
  *slot = nullptr;
}

// ---------------------------------------------------------------------------
// Threads

HANDLE CreateThread(void*, size_t, LPTHREAD_START_ROUTINE routine, void* parameter, DWORD,
                    ThreadId* threadId) {
  auto* t = new ThreadHandle;
  t->parameter = parameter;
  t->routine = routine;
  t->references.fetch_add(1);  // the running thread's own reference
  RegisterHandle(t);
  int rc = g_threadStarter(&t->thread, nullptr, MacThreadFunction, t);
  if (rc != 0) ReportFailedThreadStart(rc);
  if (threadId != nullptr) *threadId = t->thread;
  return t;
}

int pthread_create_detached(pthread_t* thread, void* (*routine)(void*), void* argument) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(thread, &attr, routine, argument);
  pthread_attr_destroy(&attr);
  return rc;
}

int SetThreadPriority(HANDLE, int) { return 1; }

void NameCurrentThread(const char* name) {
  char shortName[16];
  snprintf(shortName, sizeof shortName, "%s", name);
  pthread_setname_np(pthread_self(), shortName);
}

void TerminateThread(HANDLE, DWORD) { FatalSystemMisuse("TerminateThread"); }
