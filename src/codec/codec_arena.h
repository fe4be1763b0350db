// The private heap of one codec instance. The owner hands over one block of
// memory; the instance record and every buffer of the codec are carved out
// of it, so no coding thread ever touches the system heap and releasing the
// codec is one release of the block by its owner.
//
// The usual block is an anonymous mapping (CodecMapArena): the system hands
// it out zeroed a page at a time as it is first touched, so an arena sized
// for the worst frame costs resident memory only for the pages really
// written. The picture planes, written whole and read all over by the
// search, ask for huge pages (CodecArenaPreferHugePages); everything else
// keeps small pages, or the streams and work areas sized for the worst
// frame, of which a frame writes a small part, would be resident whole.
//
// Every block starts at dataStart plus a multiple of 128 (so it is 128-byte
// aligned) and is CodecAligned(n) bytes long. An arena is used by one
// thread at a time and has no lock.
#ifndef CODEC_CODEC_ARENA_H
#define CODEC_CODEC_ARENA_H

#include <cstdint>

constexpr int kCodecArenaEntries = 2048;

struct CodecArenaEntry {
  uint8_t* start;
  int32_t length;
};

// The header at the start of the owner's block (sized by sizeof; it holds
// pointers). The data area follows it from the next 1024-byte boundary.
struct CodecMemoryArena {
  int32_t usedCount;   // entries in used
  int32_t freeCount;   // entries in free
  uint8_t* rawStart;   // first byte after the header
  uint8_t* dataStart;  // first 1024-aligned byte at or after rawStart
  int32_t freeTotal;   // sum of the free lengths
  CodecArenaEntry used[kCodecArenaEntries];  // blocks handed out, oldest first
  CodecArenaEntry free[kCodecArenaEntries];  // free blocks, in no order
  int32_t lowestFreeTotal;  // smallest freeTotal ever seen: the high-water mark
  int32_t refusedCount;     // requests that returned null (the first is logged)
  int32_t mappedLength;     // bytes of the mapping CodecMapArena made; 0 for an owner's block
  uint8_t* untouched;       // no block handed out so far reached this byte or any after it
};

constexpr int kCodecArenaHeaderBytes = static_cast<int>(sizeof(CodecMemoryArena));

// The size rule: n + 128 with the low 7 bits cleared (adds 1 to 128 bytes).
inline int CodecAligned(int n) { return (n + 128) & ~127; }

// Places the header at the start of block and makes the rest one free
// block. Returns the arena (the block's start), or null when block is null
// or too short for the header and one block.
//
// The block must already be zeroed: the data area is not cleared here, so
// that pages of a mapping stay unallocated until a block is written. The
// instance set-up fills only some of its buffers; the others (block
// records, block flags, coefficient and work buffers) start at 0 because a
// fresh arena reads 0. A mapping from CodecMapArena is zeroed; an owner
// that passes other memory clears all length bytes first.
CodecMemoryArena* CodecInitMemory(void* block, int length);

// An arena of length bytes in an anonymous private mapping of its own,
// starting on a 2 MiB boundary, in small pages, header initialised; null (logged) when
// length is too short for CodecInitMemory or the system refuses the
// mapping.
CodecMemoryArena* CodecMapArena(int length);

// Asks for huge pages over the whole 2 MiB pages of [start, end), a range
// of blocks of the arena that are written whole and read all over (the
// picture planes): their translations then miss far less often in the
// search. Does nothing for an arena in an owner's block.
void CodecArenaPreferHugePages(const CodecMemoryArena* arena, const void* start, const void* end);

// Releases an arena made by CodecMapArena with all its blocks; null and
// arenas in an owner's block (which the owner releases) are ignored.
void CodecUnmapArena(CodecMemoryArena* arena);

// A block of CodecAligned(n) bytes, contents not cleared, or null (logged
// once per arena) when no free block is strictly larger than the request
// even after merging, or the used table is full. n < 0 is refused.
void* CodecAlloc(CodecMemoryArena* arena, int n);

// CodecAlloc that also tells whether no block handed out before covered
// any byte of this one: its bytes then still read 0, as the data area came
// zeroed, and a set-up may leave a zero fill out (sparing the writes and,
// in a mapping, the pages of what is never read).
void* CodecAlloc(CodecMemoryArena* arena, int n, bool* untouched);

// Returns a block given by CodecAlloc; any other pointer (null, a second
// free of the same block) is ignored.
void CodecFree(CodecMemoryArena* arena, void* block);

// Merges adjacent free blocks.
void GarbidgeCollector(CodecMemoryArena* arena);

// Bytes in use right now, and at the high-water mark since CodecInitMemory.
int CodecArenaBytesInUse(const CodecMemoryArena* arena);
int CodecArenaPeakBytes(const CodecMemoryArena* arena);

// A hook kept for the coding loops; does nothing.
void CodecSwitchMemory();

#endif  // CODEC_CODEC_ARENA_H
