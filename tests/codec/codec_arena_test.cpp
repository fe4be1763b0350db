// Codec memory arena: block placement, the size rule, the strictly-larger
// rule, merging, and the limits of the block tables.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "codec/codec_arena.h"
#include "resident_pages.h"

namespace {

constexpr int kDataBytes = 64 * 1024;

int HeaderSpan() { return (kCodecArenaHeaderBytes + 1023) & ~1023; }

// An arena whose data area is exactly dataBytes long (a mapping starts
// on a page, so the data area follows the header's 1024-byte span).
class ArenaTest : public ::testing::Test {
 protected:
  void Make(int dataBytes) {
    arena_ = CodecMapArena(HeaderSpan() + dataBytes);
    ASSERT_NE(arena_, nullptr);
  }
  void TearDown() override { CodecUnmapArena(arena_); }

  CodecMemoryArena* arena_ = nullptr;
};

TEST(CodecAlignedTest, AddsOneTo128Bytes) {
  EXPECT_EQ(CodecAligned(0), 128);
  EXPECT_EQ(CodecAligned(100), 128);
  EXPECT_EQ(CodecAligned(127), 128);
  EXPECT_EQ(CodecAligned(128), 256);
  EXPECT_EQ(CodecAligned(129), 256);
}

TEST_F(ArenaTest, FreshArenaLayout) {
  Make(kDataBytes);
  EXPECT_EQ(arena_->rawStart, reinterpret_cast<uint8_t*>(arena_) + kCodecArenaHeaderBytes);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(arena_->dataStart) % 1024, 0u);
  EXPECT_GE(arena_->dataStart, arena_->rawStart);
  EXPECT_EQ(arena_->usedCount, 0);
  EXPECT_EQ(arena_->freeCount, 1);
  EXPECT_EQ(arena_->freeTotal, kDataBytes);
}

TEST_F(ArenaTest, BlocksFollowEachOtherBySizeRule) {
  Make(kDataBytes);
  uint8_t* first = static_cast<uint8_t*>(CodecAlloc(arena_, 0));
  EXPECT_EQ(first, arena_->dataStart);
  EXPECT_EQ(arena_->used[0].length, 128);
  uint8_t* second = static_cast<uint8_t*>(CodecAlloc(arena_, 128));
  EXPECT_EQ(second, first + 128);
  EXPECT_EQ(arena_->used[1].length, 256);
  uint8_t* third = static_cast<uint8_t*>(CodecAlloc(arena_, 1000));
  EXPECT_EQ(third, second + 256);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(third) % 128, 0u);
  EXPECT_EQ(arena_->freeTotal, kDataBytes - 128 - 256 - 1024);
  EXPECT_EQ(CodecArenaBytesInUse(arena_), 128 + 256 + 1024);
}

TEST_F(ArenaTest, ExactlySizedFreeBlockIsRefused) {
  Make(kDataBytes);
  // Leave a single free block of 256 bytes.
  ASSERT_NE(CodecAlloc(arena_, kDataBytes - 256 - 128), nullptr);
  ASSERT_EQ(arena_->freeTotal, 256);
  EXPECT_EQ(CodecAlloc(arena_, 128), nullptr);  // needs 256: not strictly smaller
  EXPECT_EQ(arena_->freeTotal, 256);
  EXPECT_NE(CodecAlloc(arena_, 127), nullptr);  // needs 128
  EXPECT_EQ(arena_->refusedCount, 1);
}

TEST_F(ArenaTest, LargerThanFreeTotalLeavesArenaUnchanged) {
  Make(kDataBytes);
  CodecMemoryArena before;
  std::memcpy(&before, arena_, sizeof(before));
  EXPECT_EQ(CodecAlloc(arena_, kDataBytes), nullptr);
  EXPECT_EQ(CodecAlloc(arena_, -1), nullptr);
  EXPECT_EQ(arena_->freeTotal, before.freeTotal);
  EXPECT_EQ(arena_->usedCount, before.usedCount);
  EXPECT_EQ(arena_->freeCount, before.freeCount);
}

TEST_F(ArenaTest, FreedNeighboursServeALargerRequestOnlyAfterMerging) {
  Make(kDataBytes);
  uint8_t* a = static_cast<uint8_t*>(CodecAlloc(arena_, 1000));  // 1024
  uint8_t* b = static_cast<uint8_t*>(CodecAlloc(arena_, 1000));  // 1024
  ASSERT_NE(CodecAlloc(arena_, kDataBytes - 2048 - 256 - 128), nullptr);  // leaves 256
  ASSERT_EQ(arena_->freeTotal, 256);
  CodecFree(arena_, a);
  CodecFree(arena_, b);
  EXPECT_EQ(arena_->freeCount, 3);
  // 2048 bytes: the merged block is not strictly larger.
  EXPECT_EQ(CodecAlloc(arena_, 1920), nullptr);
  // 1920 bytes: no single block holds it until a and b are merged.
  EXPECT_EQ(CodecAlloc(arena_, 1900), a);
  EXPECT_EQ(arena_->freeCount, 2);
  EXPECT_EQ(arena_->freeTotal, 256 + 128);
}

TEST_F(ArenaTest, DoubleFreeAndForeignPointersAreIgnored) {
  Make(kDataBytes);
  uint8_t* a = static_cast<uint8_t*>(CodecAlloc(arena_, 500));
  ASSERT_NE(CodecAlloc(arena_, 500), nullptr);
  CodecFree(arena_, a);
  const int freeCount = arena_->freeCount;
  const int freeTotal = arena_->freeTotal;
  const int usedCount = arena_->usedCount;
  CodecFree(arena_, a);
  CodecFree(arena_, nullptr);
  CodecFree(arena_, a + 128);  // inside a block, not its start
  EXPECT_EQ(arena_->freeCount, freeCount);
  EXPECT_EQ(arena_->freeTotal, freeTotal);
  EXPECT_EQ(arena_->usedCount, usedCount);
}

TEST_F(ArenaTest, FullUsedTableRefusesWithoutCorruption) {
  Make(kCodecArenaEntries * 128 + 4096);
  for (int i = 0; i < kCodecArenaEntries; ++i) ASSERT_NE(CodecAlloc(arena_, 0), nullptr) << i;
  const CodecArenaEntry lastUsed = arena_->used[kCodecArenaEntries - 1];
  const CodecArenaEntry tail = arena_->free[0];
  const int freeTotal = arena_->freeTotal;
  EXPECT_EQ(CodecAlloc(arena_, 0), nullptr);
  EXPECT_EQ(arena_->usedCount, kCodecArenaEntries);
  EXPECT_EQ(arena_->freeCount, 1);
  EXPECT_EQ(arena_->freeTotal, freeTotal);
  EXPECT_EQ(arena_->used[kCodecArenaEntries - 1].start, lastUsed.start);
  EXPECT_EQ(arena_->free[0].start, tail.start);
  EXPECT_EQ(arena_->free[0].length, tail.length);
}

TEST_F(ArenaTest, ManyFreesStayWithinTheFreeTable) {
  Make(kCodecArenaEntries * 256 + 4096);
  uint8_t* blocks[kCodecArenaEntries];
  for (int i = 0; i < kCodecArenaEntries; ++i) blocks[i] = static_cast<uint8_t*>(CodecAlloc(arena_, 0));
  // Every other block: none of the freed blocks touch each other.
  for (int i = 0; i < kCodecArenaEntries; i += 2) CodecFree(arena_, blocks[i]);
  EXPECT_LE(arena_->freeCount, kCodecArenaEntries);
  for (int i = 1; i < kCodecArenaEntries; i += 2) CodecFree(arena_, blocks[i]);
  GarbidgeCollector(arena_);
  EXPECT_EQ(arena_->usedCount, 0);
  EXPECT_EQ(arena_->freeCount, 1);
  EXPECT_EQ(arena_->freeTotal, kCodecArenaEntries * 256 + 4096);
}

TEST_F(ArenaTest, PeakTracksTheHighWaterMark) {
  Make(kDataBytes);
  void* a = CodecAlloc(arena_, 4000);  // 4096
  void* b = CodecAlloc(arena_, 1000);  // 1024
  CodecFree(arena_, a);
  CodecFree(arena_, b);
  EXPECT_EQ(CodecArenaBytesInUse(arena_), 0);
  EXPECT_EQ(CodecArenaPeakBytes(arena_), 4096 + 1024);
}

TEST(ArenaInitTest, RefusesNullOrTinyBlocks) {
  EXPECT_EQ(CodecInitMemory(nullptr, 1 << 20), nullptr);
  static uint8_t small[64];
  EXPECT_EQ(CodecInitMemory(small, sizeof(small)), nullptr);
  EXPECT_EQ(CodecMapArena(64), nullptr);
  EXPECT_EQ(CodecMapArena(-1), nullptr);
  CodecUnmapArena(nullptr);
}

// A block sized for the worst frame of which a frame writes the start costs
// the pages written, not the huge pages around them; the range a set-up
// asks huge pages for is advised so (the system may still refuse them).
TEST(ArenaInitTest, MappedArenaBacksWhatIsWrittenInSmallPages) {
  constexpr int kHugePage = 2 << 20;
  CodecMemoryArena* arena = CodecMapArena(HeaderSpan() + 6 * kHugePage);
  ASSERT_NE(arena, nullptr);
  auto* stream = static_cast<uint8_t*>(CodecAlloc(arena, 4 * kHugePage));
  ASSERT_NE(stream, nullptr);
  std::memset(stream + kHugePage, 0x33, 4096);
  // The two pages written, and the one the block shares with the arena's
  // header; a huge page would be 512.
  EXPECT_LE(ResidentPages(stream, 4 * static_cast<size_t>(kHugePage)), 3u);
  // Asking past the mapping is cut to it.
  CodecArenaPreferHugePages(arena, stream, stream + 64 * static_cast<size_t>(kHugePage));
  CodecUnmapArena(arena);
}

// The mapping is cut down to the arena from a longer one, around a huge-page
// boundary: every length, on a page boundary or not, below, at and past a
// huge page, keeps all its bytes, zeroed, up to the last one, and hands
// out a block that takes nearly all of its data area.
TEST(ArenaInitTest, MappedArenaKeepsEveryByteOfItsLength) {
  constexpr int kHugePage = 2 << 20;
  for (int length : {HeaderSpan() + 4096, HeaderSpan() + 4096 * 3 + 1, kHugePage - 1, kHugePage, kHugePage + 4096 + 17,
                     3 * kHugePage + 123}) {
    CodecMemoryArena* arena = CodecMapArena(length);
    ASSERT_NE(arena, nullptr) << length;
    auto* bytes = reinterpret_cast<volatile uint8_t*>(arena);
    EXPECT_EQ(bytes[length - 1], 0) << length;
    bytes[length - 1] = 0xA5;
    EXPECT_EQ(bytes[length - 1], 0xA5) << length;
    // The largest block the strictly-larger rule admits, written whole.
    const int n = arena->freeTotal - 256;
    auto* block = static_cast<uint8_t*>(CodecAlloc(arena, n));
    ASSERT_NE(block, nullptr) << length;
    std::memset(block, 0x5A, static_cast<size_t>(n));
    CodecUnmapArena(arena);
  }
}

// The header is set up in full even over stale bytes; an owner's block is
// the owner's to release, so unmapping it is ignored.
TEST(ArenaInitTest, OwnersBlockGetsAWholeHeader) {
  const int length = HeaderSpan() + kDataBytes;
  void* block = std::aligned_alloc(1024, static_cast<size_t>(length));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xA5, static_cast<size_t>(length));
  CodecMemoryArena* arena = CodecInitMemory(block, length);
  ASSERT_EQ(arena, block);
  EXPECT_EQ(arena->usedCount, 0);
  EXPECT_EQ(arena->freeCount, 1);
  EXPECT_EQ(arena->freeTotal, kDataBytes);
  EXPECT_EQ(arena->refusedCount, 0);
  EXPECT_EQ(arena->mappedLength, 0);
  EXPECT_EQ(CodecArenaBytesInUse(arena), 0);
  EXPECT_EQ(CodecArenaPeakBytes(arena), 0);
  CodecUnmapArena(arena);
  EXPECT_EQ(CodecAlloc(arena, 100), arena->dataStart);  // still there
  std::free(block);
}

// The data area of a mapped arena reads zero, and the set-up leaves its
// pages untouched, so they take no memory until a block is written.
TEST(ArenaInitTest, MappedDataAreaIsZeroAndNotResident) {
  constexpr int kBig = 16 << 20;
  CodecMemoryArena* arena = CodecMapArena(HeaderSpan() + kBig);
  ASSERT_NE(arena, nullptr);
  EXPECT_EQ(arena->mappedLength, HeaderSpan() + kBig);
  EXPECT_EQ(arena->freeTotal, kBig);
  // The upper half: clear of the header even where the system backs the
  // mapping with 2 MiB pages.
  const long page = sysconf(_SC_PAGESIZE);
  uint8_t* upper = reinterpret_cast<uint8_t*>(arena) + kBig / 2;
  std::vector<unsigned char> resident(static_cast<size_t>(kBig / 2 / page));
  ASSERT_EQ(mincore(upper, kBig / 2, resident.data()), 0);
  int residentPages = 0;
  for (unsigned char r : resident) residentPages += r & 1;
  EXPECT_EQ(residentPages, 0);
  // Blocks handed out read zero all through.
  uint8_t* block = static_cast<uint8_t*>(CodecAlloc(arena, kBig - 256));
  ASSERT_NE(block, nullptr);
  bool allZero = true;
  for (int i = 0; i < kBig - 256; i += 97) allZero = allZero && block[i] == 0;
  EXPECT_TRUE(allZero);
  CodecUnmapArena(arena);
}

// A literal model of the arena's rules, kept apart from the implementation:
// first free entry strictly larger than the rounded request, taken from its
// front; a freed block appended to the free table; a merge pass that lets
// entry i absorb the entry ending at its start and restarts at 0.
struct ModelEntry {
  long start;
  long length;
  bool operator==(const ModelEntry&) const = default;
};

struct ArenaModel {
  std::vector<ModelEntry> used;
  std::vector<ModelEntry> free;

  void Merge() {
    size_t i = 0;
    while (i < free.size()) {
      size_t j = 0;
      while (j < free.size() && (j == i || free[j].start + free[j].length != free[i].start)) ++j;
      if (j == free.size()) {
        ++i;
        continue;
      }
      free[i].start = free[j].start;
      free[i].length += free[j].length;
      free.erase(free.begin() + static_cast<long>(j));
      i = 0;
    }
  }
  long FreeTotal() const {
    long total = 0;
    for (const ModelEntry& e : free) total += e.length;
    return total;
  }
  long Alloc(int n) {
    const long size = CodecAligned(n);
    if (size > FreeTotal() || used.size() >= kCodecArenaEntries) return -1;
    for (int pass = 0; pass < 2; ++pass) {
      for (ModelEntry& e : free) {
        if (e.length > size) {
          used.push_back({e.start, size});
          e.start += size;
          e.length -= size;
          return used.back().start;
        }
      }
      Merge();
    }
    return -1;
  }
  void Free(long start) {
    for (size_t k = used.size(); k-- > 0;) {
      if (used[k].start == start) {
        free.push_back(used[k]);
        used.erase(used.begin() + static_cast<long>(k));
        if (free.size() >= 1025) Merge();
        return;
      }
    }
  }
};

TEST_F(ArenaTest, FollowsTheLiteralModelOnRandomTraffic) {
  Make(kDataBytes * 4);
  ArenaModel model;
  model.free.push_back({0, kDataBytes * 4});
  const uint8_t* base = arena_->dataStart;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFF;
  };
  std::vector<long> live;
  for (int step = 0; step < 4000; ++step) {
    const unsigned r = next();
    if (live.empty() || r % 3 != 0) {
      const int n = static_cast<int>(next() % 3000);
      const long expected = model.Alloc(n);
      uint8_t* got = static_cast<uint8_t*>(CodecAlloc(arena_, n));
      ASSERT_EQ(got == nullptr ? -1 : got - base, expected) << "step " << step;
      if (expected >= 0) live.push_back(expected);
    } else {
      const size_t pick = next() % live.size();
      model.Free(live[pick]);
      CodecFree(arena_, const_cast<uint8_t*>(base) + live[pick]);
      live.erase(live.begin() + static_cast<long>(pick));
    }
    if (step % 97 == 0) {
      model.Merge();
      GarbidgeCollector(arena_);
    }
    ASSERT_EQ(arena_->freeCount, static_cast<int>(model.free.size())) << "step " << step;
    for (int i = 0; i < arena_->freeCount; ++i) {
      ASSERT_EQ(arena_->free[i].start - base, model.free[i].start) << "step " << step << " entry " << i;
      ASSERT_EQ(arena_->free[i].length, model.free[i].length) << "step " << step << " entry " << i;
    }
    ASSERT_EQ(arena_->freeTotal, model.FreeTotal());
  }
}

// Random traffic in which every block handed out is written all through:
// a block is named untouched exactly when the model saw none of its bytes
// handed out before, and such a block reads 0 all through.
TEST_F(ArenaTest, UntouchedBlocksAreThoseNoBlockCoveredAndReadZero) {
  Make(kDataBytes * 4);
  ArenaModel model;
  model.free.push_back({0, kDataBytes * 4});
  uint8_t* const base = arena_->dataStart;
  std::vector<bool> covered(static_cast<size_t>(kDataBytes * 4));
  std::mt19937 rng(4547);
  std::vector<long> live;
  int untouchedSeen = 0;
  int reusedSeen = 0;
  for (int step = 0; step < 3000; ++step) {
    if (live.empty() || rng() % 5 < 3) {
      const int n = static_cast<int>(rng() % 4000);
      const long expected = model.Alloc(n);
      bool untouched = true;
      uint8_t* got = static_cast<uint8_t*>(CodecAlloc(arena_, n, &untouched));
      ASSERT_EQ(got == nullptr ? -1 : got - base, expected) << "step " << step;
      if (expected < 0) {
        EXPECT_FALSE(untouched);
        continue;
      }
      const long size = CodecAligned(n);
      bool modelUntouched = true;
      for (long i = expected; i < expected + size; ++i) modelUntouched = modelUntouched && !covered[static_cast<size_t>(i)];
      ASSERT_EQ(untouched, modelUntouched) << "step " << step;
      untouchedSeen += untouched ? 1 : 0;
      reusedSeen += untouched ? 0 : 1;
      if (untouched) {
        for (long i = 0; i < size; ++i) ASSERT_EQ(got[i], 0) << "step " << step << " byte " << i;
      }
      for (long i = expected; i < expected + size; ++i) covered[static_cast<size_t>(i)] = true;
      std::memset(got, 0xA5, static_cast<size_t>(size));
      live.push_back(expected);
    } else {
      const size_t pick = rng() % live.size();
      model.Free(live[pick]);
      CodecFree(arena_, base + live[pick]);
      live.erase(live.begin() + static_cast<long>(pick));
    }
  }
  EXPECT_GT(untouchedSeen, 10);
  EXPECT_GT(reusedSeen, 10);
  // The short form answers as CodecAlloc always did.
  EXPECT_NE(CodecAlloc(arena_, 16), nullptr);
}

}  // namespace
