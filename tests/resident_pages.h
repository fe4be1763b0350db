// How much of a range of memory the system holds: tests of buffers that
// must not be touched (and so cost no memory) before they are written.
#ifndef TESTS_RESIDENT_PAGES_H
#define TESTS_RESIDENT_PAGES_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Pages of [p, p + bytes) the system holds in memory (all of them when it
// cannot say).
inline size_t ResidentPages(const void* p, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = start & ~(page - 1);
  const size_t count = (start + bytes - first + page - 1) / page;
  std::vector<unsigned char> in(count);
  if (mincore(reinterpret_cast<void*>(first), count * page, in.data()) != 0) return count;
  size_t resident = 0;
  for (unsigned char flag : in) resident += flag & 1;
  return resident;
}

#endif  // TESTS_RESIDENT_PAGES_H
