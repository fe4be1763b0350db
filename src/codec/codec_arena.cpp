#include "codec/codec_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/log.h"

namespace {

constexpr size_t kSmallPageBytes = 4096;
constexpr size_t kHugePageBytes = size_t{2} << 20;

// The first free entry strictly longer than size, or -1.
int FindFreeEntry(const CodecMemoryArena* arena, int size) {
  for (int i = 0; i < arena->freeCount; ++i) {
    if (arena->free[i].length > size) return i;
  }
  return -1;
}

void RemoveEntry(CodecArenaEntry* table, int32_t* count, int index) {
  std::memmove(&table[index], &table[index + 1],
               static_cast<size_t>(*count - index - 1) * sizeof(CodecArenaEntry));
  --*count;
}

void NoteRefusal(CodecMemoryArena* arena, int n, const char* why) {
  if (arena->refusedCount++ == 0) {
    PrintLogEcho("Codec arena: request of %d bytes refused (%s; %d bytes free)\n", n, why, arena->freeTotal);
  }
}

}  // namespace

CodecMemoryArena* CodecInitMemory(void* block, int length) {
  if (block == nullptr || length < kCodecArenaHeaderBytes + 1024 + 256) return nullptr;
  // The header alone: the data area comes zeroed, and writing it would
  // make every page of a mapping resident.
  std::memset(block, 0, sizeof(CodecMemoryArena));
  CodecMemoryArena* arena = static_cast<CodecMemoryArena*>(block);
  uint8_t* raw = static_cast<uint8_t*>(block) + kCodecArenaHeaderBytes;
  const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
  uint8_t* data = raw + ((1024 - (address & 1023)) & 1023);
  const int remaining = length - static_cast<int>(data - static_cast<uint8_t*>(block));
  arena->rawStart = raw;
  arena->dataStart = data;
  arena->usedCount = 0;
  arena->freeCount = 1;
  arena->free[0] = {data, remaining};
  arena->freeTotal = remaining;
  arena->lowestFreeTotal = remaining;
  arena->refusedCount = 0;
  arena->mappedLength = 0;
  arena->untouched = data;
  return arena;
}

CodecMemoryArena* CodecMapArena(int length) {
  if (length < kCodecArenaHeaderBytes + 1024 + 256) {
    PrintLogEcho("Codec arena: %d bytes are too few for an arena\n", length);
    return nullptr;
  }
  // On a huge-page boundary, so that the blocks that ask for huge pages
  // (CodecArenaPreferHugePages) can have them. Everything else keeps small
  // pages even where the system gives every mapping huge pages it can: a
  // 2 MiB page for a few bytes written into a stream sized for the worst
  // frame made the arenas of four 1920x272 slices take 28 MB each instead
  // of 7.
  const size_t bytes = (static_cast<size_t>(length) + kSmallPageBytes - 1) & ~(kSmallPageBytes - 1);
  void* const mapped =
      mmap(nullptr, bytes + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    PrintLogEcho("Codec arena: mapping %d bytes failed: %s\n", length, std::strerror(errno));
    return nullptr;
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1};
  const size_t head = aligned - start;
  if (head > 0) munmap(mapped, head);
  if (head < kHugePageBytes) munmap(reinterpret_cast<void*>(aligned + bytes), kHugePageBytes - head);
  void* const block = reinterpret_cast<void*>(aligned);
  // Advice only: refused, the system's own choice stands.
  madvise(block, bytes, MADV_NOHUGEPAGE);
  CodecMemoryArena* arena = CodecInitMemory(block, length);
  arena->mappedLength = length;
  return arena;
}

// The search and prediction kernels read the reference planes a row apart,
// a 16-row block on about eight 4 KiB pages, and the translations of so
// many small pages missed their cache all through the search (measured with
// huge pages over the whole arena: about 13% less CPU time coding 60
// mandelbrot frames at 1920x1088, 8 Mbit/s, in runs side by side; page
// faults 8739 -> 330).
void CodecArenaPreferHugePages(const CodecMemoryArena* arena, const void* start, const void* end) {
  if (arena == nullptr || arena->mappedLength == 0) return;
  // Within the mapping, and only the whole huge pages inside the range: a
  // huge page that reached beyond it would make the neighbours' pages
  // resident with it.
  const uintptr_t mapping = reinterpret_cast<uintptr_t>(arena);
  const uintptr_t from = std::max(reinterpret_cast<uintptr_t>(start), mapping);
  const uintptr_t to = std::min(reinterpret_cast<uintptr_t>(end), mapping + static_cast<uintptr_t>(arena->mappedLength));
  const uintptr_t first = (from + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1};
  const uintptr_t last = to & ~uintptr_t{kHugePageBytes - 1};
  // Advice only: refused (no huge pages in this system), the pages stay small.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void CodecUnmapArena(CodecMemoryArena* arena) {
  if (arena == nullptr || arena->mappedLength == 0) return;
  munmap(arena, static_cast<size_t>(arena->mappedLength));
}

void* CodecAlloc(CodecMemoryArena* arena, int n) {
  bool untouched;
  return CodecAlloc(arena, n, &untouched);
}

void* CodecAlloc(CodecMemoryArena* arena, int n, bool* untouched) {
  *untouched = false;
  if (arena == nullptr) return nullptr;
  if (n < 0 || n > 0x7FFFFF00) {
    NoteRefusal(arena, n, "invalid size");
    return nullptr;
  }
  const int size = CodecAligned(n);
  if (size > arena->freeTotal) {
    NoteRefusal(arena, n, "arena too small");
    return nullptr;
  }
  if (arena->usedCount >= kCodecArenaEntries) {
    NoteRefusal(arena, n, "block table full");
    return nullptr;
  }
  int index = FindFreeEntry(arena, size);
  if (index < 0) {
    GarbidgeCollector(arena);
    index = FindFreeEntry(arena, size);
  }
  if (index < 0) {
    NoteRefusal(arena, n, "free space fragmented");
    return nullptr;
  }
  CodecArenaEntry& entry = arena->free[index];
  uint8_t* block = entry.start;
  arena->used[arena->usedCount++] = {block, size};
  entry.start += size;
  entry.length -= size;
  arena->freeTotal -= size;
  if (arena->freeTotal < arena->lowestFreeTotal) arena->lowestFreeTotal = arena->freeTotal;
  // Every byte at or after the mark is one no block ever covered.
  *untouched = block >= arena->untouched;
  arena->untouched = std::max(arena->untouched, block + size);
  return block;
}

void CodecFree(CodecMemoryArena* arena, void* block) {
  if (arena == nullptr || block == nullptr) return;
  int index = arena->usedCount - 1;
  while (index >= 0 && arena->used[index].start != block) --index;
  if (index < 0) return;
  const CodecArenaEntry entry = arena->used[index];
  if (arena->freeCount >= kCodecArenaEntries) GarbidgeCollector(arena);
  if (arena->freeCount >= kCodecArenaEntries) {
    // Every free block is isolated and the table is full: keeping the
    // block in use loses its bytes but never writes past the table.
    NoteRefusal(arena, entry.length, "free table full");
    return;
  }
  arena->free[arena->freeCount++] = entry;
  arena->freeTotal += entry.length;
  RemoveEntry(arena->used, &arena->usedCount, index);
  if (arena->freeCount >= 1025) GarbidgeCollector(arena);
}

// Every run of touching free blocks becomes one block. The merged block
// keeps the table position of the run's highest block and the other
// entries keep their order: the result of repeatedly letting an entry
// absorb the entry that ends where it starts, found here in one sorted pass
// instead of a rescan per merge.
void GarbidgeCollector(CodecMemoryArena* arena) {
  if (arena == nullptr || arena->freeCount < 2) return;
  const int count = arena->freeCount;
  int order[kCodecArenaEntries];
  for (int i = 0; i < count; ++i) order[i] = i;
  std::sort(order, order + count,
            [arena](int a, int b) { return arena->free[a].start < arena->free[b].start; });
  bool removed[kCodecArenaEntries] = {};
  int runStart = 0;
  for (int k = 1; k <= count; ++k) {
    const CodecArenaEntry& previous = arena->free[order[k - 1]];
    if (k < count && previous.start + previous.length == arena->free[order[k]].start) continue;
    // order[runStart .. k-1] touch each other; the top one absorbs the rest.
    if (k - 1 > runStart) {
      CodecArenaEntry& top = arena->free[order[k - 1]];
      int32_t length = 0;
      for (int r = runStart; r < k; ++r) length += arena->free[order[r]].length;
      top.start = arena->free[order[runStart]].start;
      top.length = length;
      for (int r = runStart; r < k - 1; ++r) removed[order[r]] = true;
    }
    runStart = k;
  }
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    if (!removed[i]) arena->free[kept++] = arena->free[i];
  }
  arena->freeCount = kept;
}

int CodecArenaBytesInUse(const CodecMemoryArena* arena) {
  int total = 0;
  for (int i = 0; i < arena->usedCount; ++i) total += arena->used[i].length;
  return total;
}

int CodecArenaPeakBytes(const CodecMemoryArena* arena) {
  // The data area is the free total at set-up; in use at the peak is what
  // was missing from it at its lowest.
  int dataBytes = arena->freeTotal + CodecArenaBytesInUse(arena);
  return dataBytes - arena->lowestFreeTotal;
}

void CodecSwitchMemory() {}
