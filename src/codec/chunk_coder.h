// Multi-symbol arithmetic coder (bytes coded bit by bit over a 255-node
// context tree) and the storage rule every chunk writer follows: coded when
// that is shorter, raw otherwise.
#ifndef CODEC_CHUNK_CODER_H
#define CODEC_CHUNK_CODER_H

#include <cstdint>

#include "codec/arith_coder.h"

constexpr int kACChunkIds = 63;          // chunk ids 0..62
constexpr int kACStoreBytes = 520;       // one context store
constexpr int kACStoreUsedBytes = 512;   // what the coder reads and writes of it
// The start of CodecACState that the instance clears, saves into its
// acBackup block (of this size) and restores when contexts persist.
constexpr int kACPersistentBytes = 32768;
// The result, in place of a byte count, of a chunk or a frame's coding that
// does not fit; the compress loop treats the frame as oversized.
constexpr int kCodecOverflow = 700000;
constexpr int kACMaxChunkBytes = 65534;  // largest decoded chunk
constexpr int kACScratchBytes = 65536;   // room for any decoded chunk

// The instance's arithmetic-coder state block. The context stores come
// first so that the first 32768 bytes hold them (and the start of the
// backup store).
struct CodecACState {
  uint8_t stores[kACChunkIds][kACStoreBytes];
  uint8_t backup[kACStoreBytes];
  // Bytes each chunk of the current frame occupies, size word included;
  // written by the chunk's writer, read by the packetiser.
  int32_t chunkBytes[kACChunkIds];
};
static_assert(sizeof(CodecACState) == kACChunkIds * kACStoreBytes + kACStoreBytes + 4 * kACChunkIds,
              "coder state layout");
static_assert(kACChunkIds * kACStoreBytes <= kACPersistentBytes &&
                  kACChunkIds * kACStoreBytes + kACStoreBytes >= kACPersistentBytes,
              "the persistent area covers the stores and the start of the backup");

// Rounds *length up to even and returns the size code (length / 2).
int ProcessACSize(int* length);
inline int DeprocessACSize(int code) { return code * 2; }
// Kept for the coder's interface: does nothing.
void PrintCRC();

// Codes length bytes of src (rounded up to even; the caller has zeroed the
// byte behind odd data) at dst with its size word. Returns the bytes
// written, size word included. mode 0: empty contexts; 1: start from store
// and write the adapted contexts back; other: start from store, save
// nothing. A rounded length of 9 or less is copied without a size word and
// returns length + 2. Data that does not compress comes out longer than
// it went in (up to 1.4 times for short strings): dst needs room for twice
// the rounded length + 16 bytes. Chunk writers use StoreACChunk, which
// never writes past the raw form.
int ArithmEncode(const uint8_t* src, int length, uint8_t* dst, uint8_t* store, int mode);

// Stores one chunk with the rule every writer follows: raw up to 9 bytes,
// coded with the context store of chunkId when that is shorter, raw
// otherwise; records the bytes stored in acState->chunkBytes[chunkId].
// data must have one writable byte behind odd-length data (it is zeroed)
// and must not overlap dst. dst needs room for the rounded length + 2
// bytes: a coded attempt never writes further. Returns the bytes
// written, or kCodecOverflow when the data exceed 65534 bytes.
int StoreACChunk(CodecACState* acState, int chunkId, uint8_t* data, int length, uint8_t* dst,
                 int mode);

// The portable chunk decoder behind the ArithmDecode dispatch pointer is
// declared with its family in codec/entropy_kernels.h.

#endif  // CODEC_CHUNK_CODER_H
