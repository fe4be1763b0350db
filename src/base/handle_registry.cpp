#include "base/handle_registry.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <unistd.h>
#include <unordered_map>

namespace {

struct Registry {
  std::shared_mutex lock;
  std::unordered_map<const void*, HandleRecord*> live;
};

// Never destroyed: worker threads (the tick among them) may still use
// handles while the process runs its exit handlers.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

void RegisterHandle(HandleRecord* record) {
  Registry& r = TheRegistry();
  std::unique_lock guard(r.lock);
  r.live[record] = record;
}

HandleRecord* AcquireAnyHandle(const void* h) {
  if (h == nullptr) return nullptr;
  Registry& r = TheRegistry();
  std::shared_lock guard(r.lock);
  auto it = r.live.find(h);
  if (it == r.live.end()) return nullptr;
  it->second->references.fetch_add(1, std::memory_order_relaxed);
  return it->second;
}

HandleRecord* AcquireHandle(const void* h, uint32_t tag) {
  HandleRecord* record = AcquireAnyHandle(h);
  if (record != nullptr && record->tag != tag) {
    ReleaseHandle(record);
    return nullptr;
  }
  return record;
}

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
