// Windows-style system layer: events, critical sections, threads,
// millisecond clocks, Sleep and memory handles, over POSIX threads.
//
// Semantics every caller relies on:
// - WaitForSingleObject(h, INFINITE) on an event blocks until the event is
//   signalled, clears it and returns 0; SetEvent releases every thread
//   blocked at that moment and leaves the event unsignalled once they ran.
// - A finite wait of n ms polls about once a millisecond, returns 0 when the
//   event is (or becomes) signalled, WAIT_TIMEOUT otherwise, and never
//   clears the flag.  A finite wait on SystemTimerEvent itself does not
//   pause between its checks.
// - Sleep(ms) returns once the millisecond clock has moved on by more than
//   ms since the call; negative values return at once.
// - Critical sections are plain non-recursive mutexes.
// - Misuse (bad handle, empty critical-section slot, failed thread start,
//   failed memory handle) prints one line on stdout and ends the process
//   with a non-zero status.
#ifndef BASE_SYSTEM_LAYER_H
#define BASE_SYSTEM_LAYER_H

#include <cstddef>
#include <cstdint>
#include <pthread.h>

typedef void* HANDLE;
typedef uint32_t DWORD;
typedef DWORD (*LPTHREAD_START_ROUTINE)(void* parameter);

// A critical-section slot: null until InitializeCriticalSection, then the
// address of a heap-allocated mutex.  Every call takes the slot's address.
typedef void* CRITICAL_SECTION;

constexpr int INFINITE = -1;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MEM_RELEASE = 0x8000;
constexpr DWORD MEM_DECOMMIT = 0x4000;

// Thread identifiers are handed back in full (pthread_t is 64 bits here).
typedef pthread_t ThreadId;

// Events.  The four arguments of CreateEventHandle are ignored: every event
// starts unsignalled.
HANDLE CreateEventHandle(void* attributes, int manualReset, int initialState, const char* name);
HANDLE SetEvent(HANDLE h);
HANDLE ResetEvent(HANDLE h);
DWORD WaitForSingleObject(HANDLE h, int ms);
int CloseHandle(HANDLE h);

// Critical sections.
void InitializeCriticalSection(CRITICAL_SECTION* slot);
void EnterCriticalSection(CRITICAL_SECTION* slot);
void LeaveCriticalSection(CRITICAL_SECTION* slot);
void DeleteCriticalSection(CRITICAL_SECTION* slot);

// Holds a critical section for the lifetime of a scope.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CRITICAL_SECTION* slot) : slot_(slot) { EnterCriticalSection(slot_); }
  ~CriticalSectionLock() { LeaveCriticalSection(slot_); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CRITICAL_SECTION* slot_;
};

// Threads.  Attributes, stack size and creation flags are ignored; the
// thread is joinable, and WaitForSingleObject(h, INFINITE) or CloseHandle
// joins it.
HANDLE CreateThread(void* attributes, size_t stackSize, LPTHREAD_START_ROUTINE routine,
                    void* parameter, DWORD creationFlags, ThreadId* threadId);
int SetThreadPriority(HANDLE h, int priority);
// Names the calling thread for the system's tools (top -H, perf, /proc):
// at most 15 characters are kept.
void NameCurrentThread(const char* name);
// Starts routine(argument) on a detached POSIX thread.  Returns the result
// of pthread_create (0 on success); the identifier goes to *thread.
int pthread_create_detached(pthread_t* thread, void* (*routine)(void*), void* argument);
[[noreturn]] void TerminateThread(HANDLE h, DWORD exitCode);

// Clocks.
DWORD timeGetTime();           // ms since the first clock call, plus 1; wraps at 2^32
double GetExactTimeSeconds();  // seconds since system start-up, ms resolution
int32_t GetTime32();           // ms since system start-up, low 32 bits
// Moves GetTime32 on by ms (modulo 2^32) from now on; 0 restores it.  For
// tests that need the clock at its wrap.
void SetTime32OffsetForTesting(uint32_t ms);
void InitTimeSystem();
void CloseTimeSystem();
void Sleep(int ms);

// Memory handles.
HANDLE GlobalAlloc(DWORD flags, size_t size);
void* GlobalLock(HANDLE h);
int GlobalUnlock(HANDLE h);
HANDLE GlobalFree(HANDLE h);
void* VirtualAlloc(void* address, size_t size, DWORD allocationType, DWORD protection);
int VirtualFree(void* address, size_t size, DWORD freeType);

#endif  // BASE_SYSTEM_LAYER_H
