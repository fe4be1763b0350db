#include "base/handle_registry.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <unistd.h>
#include <unordered_map>

namespace {

// The handle registry lock: shared for lookups, exclusive for registering
// and removing.  Held for the map alone, never while waiting on a handle;
// record reference counts are atomic and need no lock.
struct Registry {
  std::shared_mutex lock;
  std::unordered_map<const void*, HandleRecord*> live;  // written by any thread under `lock`
};

// Never destroyed: worker threads (the tick among them) may still use
// handles while the process runs its exit handlers.
Registry& TheRegistry() {
  // Made by the first handle operation (a thread-safe local static).
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

void RegisterHandle(HandleRecord* record) {
  Registry& r = TheRegistry();
  std::unique_lock guard(r.lock);
  r.live[record] = record;
}

// Tag 0 accepts a record of any kind.
HandleRecord* AcquireHandle(const void* h, uint32_t tag) {
  if (h == nullptr) return nullptr;
  Registry& r = TheRegistry();
  std::shared_lock guard(r.lock);
  auto it = r.live.find(h);
  if (it == r.live.end()) return nullptr;
  if (tag != 0 && it->second->tag != tag) return nullptr;
  it->second->references.fetch_add(1, std::memory_order_relaxed);
  return it->second;
}

HandleRecord* AcquireAnyHandle(const void* h) { return AcquireHandle(h, 0); }

HandleRecord* UnregisterHandle(const void* h, uint32_t tag) {
  if (h == nullptr) return nullptr;
  Registry& r = TheRegistry();
  std::unique_lock guard(r.lock);
  auto it = r.live.find(h);
  if (it == r.live.end() || it->second->tag != tag) return nullptr;
  HandleRecord* record = it->second;
  r.live.erase(it);
  // The registry's reference passes to the caller.
  return record;
}

void ReleaseHandle(HandleRecord* record) {
  if (record->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record;
}

void FatalSystemMisuse(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // _exit: other threads keep running, so static destructors must not.
  _exit(1);
}
