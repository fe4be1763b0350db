// Process-wide registry of live handles of the system layer.  Every handle
// operation looks its handle up here first, so a closed, freed or foreign
// pointer is recognised without being dereferenced.  Internal to base.
#ifndef BASE_HANDLE_REGISTRY_H
#define BASE_HANDLE_REGISTRY_H

#include <atomic>
#include <cstdint>
#include <pthread.h>

// Tag words: every handle record carries the one of its kind, set once
// when it is made.
constexpr uint32_t kEventTag = 0x453475FF;
constexpr uint32_t kThreadTag = 0x553475FF;
constexpr uint32_t kMemoryTag = 0x653475FF;

// Common head of every handle record.  `references` counts the registry's
// own reference plus every call currently using the record; the record is
// deleted when it drops to zero, so a close never frees a record under a
// thread that is still waiting on it.
struct HandleRecord {
  uint32_t tag;
  std::atomic<int> references{1};
  virtual ~HandleRecord() = default;
};

void RegisterHandle(HandleRecord* record);

// Looks h up and, if it is live and carries `tag`, takes a reference and
// returns it; otherwise returns null.
HandleRecord* AcquireHandle(const void* h, uint32_t tag);

// Like AcquireHandle for any of the tags; null for an unknown pointer.
HandleRecord* AcquireAnyHandle(const void* h);

// Removes h from the registry (later lookups fail) and returns the record
// with a reference held for the caller, or null when h was not live.
HandleRecord* UnregisterHandle(const void* h, uint32_t tag);

// Drops one reference; deletes the record at zero.
void ReleaseHandle(HandleRecord* record);

// Prints `line` and a newline on standard output, flushes and ends the
// process with a failure status.
[[noreturn]] void FatalSystemMisuse(const char* line);

// Test seam: the function CreateThread uses to start POSIX threads
// (pthread_create unless a test replaces it to provoke a failure).
using ThreadStarter = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
void SetThreadStarterForTesting(ThreadStarter starter);

#endif  // BASE_HANDLE_REGISTRY_H
