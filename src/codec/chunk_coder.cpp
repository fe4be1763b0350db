#include "codec/chunk_coder.h"

#include <cstring>

#include "base/log.h"
#include "codec/entropy_kernels.h"
#include "codec/stream_format.h"

namespace {

constexpr int kTreeNodes = 256;  // node 0 unused, nodes 1..255

// The encoder numbers the node of the k-th bit (k = 0 most significant) as
// 2^k + the k bits above it, and keeps one context word per node.
void LoadEncoderContexts(uint16_t* ctx, const uint8_t* store, int mode) {
  if (mode == 0 || store == nullptr) {
    std::memset(ctx, 0, kTreeNodes * sizeof(uint16_t));
  } else {
    std::memcpy(ctx, store, kTreeNodes * sizeof(uint16_t));
  }
}

// The decoder numbers the node as (128 >> k) + the bits decoded so far in
// their final positions, and keeps the zero counts then the one counts.
void LoadDecoderContexts(uint8_t* zeros, uint8_t* ones, const uint8_t* store, int mode) {
  if (mode == 0 || store == nullptr) {
    std::memset(zeros, 0, kTreeNodes);
    std::memset(ones, 0, kTreeNodes);
  } else {
    std::memcpy(zeros, store, kTreeNodes);
    std::memcpy(ones, store + kTreeNodes, kTreeNodes);
  }
}

// n even.
int StoreRaw(uint8_t* dst, const uint8_t* data, int n) {
  std::memmove(dst + DataStreamChunk::kBytes, data, static_cast<size_t>(n));
  DataStreamChunk::Raw(n).Write(dst);
  return n + DataStreamChunk::kBytes;
}

// Encodes n bytes (n even, above 9) with their size word, like
// ArithmEncode, but writes no byte at or past limit (null: unbounded).
// Returns the bytes the coded chunk takes, or -1 when it would reach limit.
int ArithmEncodeBounded(const uint8_t* src, int n, uint8_t* dst, uint8_t* store, int mode,
                        const uint8_t* limit) {
  uint16_t ctx[kTreeNodes];
  LoadEncoderContexts(ctx, store, mode);
  if (limit != nullptr && limit - dst < DataStreamChunk::kBytes) return -1;
  DataStreamChunk::Coded(n).Write(dst);

  CodecBitStream stream{0, 0, dst + DataStreamChunk::kBytes};
  ACBitCoder coder;
  AC_Init_Coder(&coder, &stream);
  coder.end = limit;
  ACEncoderRun run(&coder);
  for (int i = 0; i < n; ++i) {
    // With a 1 above the byte, its top k + 1 bits shifted down are the node
    // of bit k + 1, and their last bit is bit k itself.
    const uint32_t marked = src[i] | 0x100u;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      const uint32_t next = marked >> (7 - k);
      run.Code(&ctx[marked >> (8 - k)], static_cast<int>(next & 1));
    }
    if (coder.overrun) return -1;  // already too long: stop early
  }
  run.Finish();
  AC_Flush_Coder(&coder);
  if (coder.overrun) return -1;
  if (mode == 1 && store != nullptr) std::memcpy(store, ctx, sizeof(ctx));
  return stream.bytePos + DataStreamChunk::kBytes;
}

}  // namespace

int ProcessACSize(int* length) {
  *length = (*length + 1) & ~1;
  return *length / 2;
}

void PrintCRC() {}

int ArithmEncode(const uint8_t* src, int length, uint8_t* dst, uint8_t* store, int mode) {
  int n = length;
  ProcessACSize(&n);
  if (n <= 9) {
    // Too short to gain anything: the bytes alone, without a size word.
    std::memcpy(dst, src, static_cast<size_t>(n));
    return n + 2;
  }
  return ArithmEncodeBounded(src, n, dst, store, mode, nullptr);
}

int C_ArithmDecode(const uint8_t* chunk, const uint8_t* end, uint8_t* dst, uint8_t* store,
                   int mode) {
  constexpr int kWord = DataStreamChunk::kBytes;
  if (chunk == nullptr || end == nullptr || end - chunk < kWord) return 0;
  const int n = DeprocessACSize(DataStreamChunk::Read(chunk).code);
  if (n <= 9) {
    if (end - chunk < kWord + n) return 0;
    std::memcpy(dst, chunk + kWord, static_cast<size_t>(n));
    return n + kWord;
  }

  uint8_t zeros[kTreeNodes];
  uint8_t ones[kTreeNodes];
  LoadDecoderContexts(zeros, ones, store, mode);
  CodecBitStream stream{0, kWord, const_cast<uint8_t*>(chunk)};
  ACBitCoder coder;
  AC_Init_Decoder(&coder, &stream, end);
  for (int i = 0; i < n; ++i) {
    int byte = 0;
    for (int k = 0; k < 8; ++k) {
      const int node = (128 >> k) + byte;
      if (AC_Decode_Bit(&coder, &zeros[node], &ones[node])) byte |= 128 >> k;
    }
    dst[i] = static_cast<uint8_t>(byte);
    if (coder.overrun) return 0;  // ran past the input: a malformed chunk
  }
  const int consumed = stream.bytePos < 6 ? 6 : stream.bytePos;
  // The shortest coded chunk still occupies 6 bytes; they must be there.
  if (end - chunk < consumed) return 0;
  if (mode == 1 && store != nullptr) {
    std::memcpy(store, zeros, kTreeNodes);
    std::memcpy(store + kTreeNodes, ones, kTreeNodes);
  }
  return consumed;
}

int StoreACChunk(CodecACState* acState, int chunkId, uint8_t* data, int length, uint8_t* dst,
                 int mode) {
  if (length < 0) length = 0;
  if (acState != nullptr && (chunkId < 0 || chunkId >= kACChunkIds)) {
    PrintLogEcho("StoreACChunk: chunk id %d out of range, coded without its contexts\n", chunkId);
    acState = nullptr;
  }
  int n = length;
  ProcessACSize(&n);
  if (n > kACMaxChunkBytes) return kCodecOverflow;
  if (length & 1) data[length] = 0;

  int written;
  if (n <= 9) {
    written = StoreRaw(dst, data, n);
  } else {
    uint8_t* store = acState != nullptr ? acState->stores[chunkId] : nullptr;
    if (mode == 1 && store != nullptr) std::memcpy(acState->backup, store, kACStoreBytes);
    // Keep the coded form only when it is shorter than the raw bytes
    // alone, so it may never write past where the raw form would end.
    written = ArithmEncodeBounded(data, n, dst, store, mode, dst + n);
    if (written < 0 || written >= n) {
      if (mode == 1 && store != nullptr) std::memcpy(store, acState->backup, kACStoreBytes);
      written = StoreRaw(dst, data, n);
    }
  }
  if (acState != nullptr) acState->chunkBytes[chunkId] = written;
  return written;
}
