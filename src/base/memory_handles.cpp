// Memory handles (GlobalAlloc and friends) and raw blocks (VirtualAlloc).
#include <cstdlib>

#include "base/handle_registry.h"
#include "base/system_layer.h"

namespace {

struct MemoryHandle : HandleRecord {
  void* block = nullptr;
  int32_t size = 0;
  MemoryHandle() { tag = kMemoryTag; }
  ~MemoryHandle() override { std::free(block); }
};

}  // namespace

HANDLE GlobalAlloc(DWORD, size_t size) {
  // calloc(0) may return null; a zero-sized handle still owns a block.
  void* block = std::calloc(size != 0 ? size : 1, 1);
  if (block == nullptr) FatalSystemMisuse("error#1 GlobalAlloc");
  auto* m = new MemoryHandle;
  m->block = block;
  m->size = static_cast<int32_t>(size);
  RegisterHandle(m);
  return m;
}

void* GlobalLock(HANDLE h) {
  auto* m = static_cast<MemoryHandle*>(AcquireHandle(h, kMemoryTag));
  if (m == nullptr) FatalSystemMisuse("error#1 GlobalLock");
  void* block = m->block;
  ReleaseHandle(m);
  return block;
}

int GlobalUnlock(HANDLE) { return 0; }

HANDLE GlobalFree(HANDLE h) {
  HandleRecord* m = UnregisterHandle(h, kMemoryTag);
  // Unregistered, the handle is now unknown to every check; its tag is
  // left alone so that a racing reader of it sees a stable value.
  if (m == nullptr) FatalSystemMisuse("error#1 GlobalFree");
  ReleaseHandle(m);
  return nullptr;
}

void* VirtualAlloc(void*, size_t size, DWORD, DWORD) { return std::malloc(size != 0 ? size : 1); }

int VirtualFree(void* address, size_t, DWORD freeType) {
  if (address == nullptr) return 0;
  if (freeType == MEM_RELEASE) std::free(address);
  return 1;
}
