// Entropy family: the chunk decoder and the quad-tree coder of 0/1 maps,
// each reached through its dispatch pointer.
#ifndef CODEC_ENTROPY_KERNELS_H
#define CODEC_ENTROPY_KERNELS_H

#include <cstdint>

#include "base/kernel_family.h"

struct _CodecInstanceStruct;
struct CodecACState;

// Signatures.
// Decodes one chunk (chunk..end) into destination; store keeps the
// contexts between chunks (mode as for StoreACChunk). Returns the bytes
// consumed, 0 for a malformed chunk.
using ArithmDecodeFn = int(const uint8_t* chunk, const uint8_t* end, uint8_t* destination, uint8_t* store,
                           int mode);
using QuadTreeEncodeFn = int(_CodecInstanceStruct* instance, uint8_t* map, int width, int height, int step,
                             uint8_t* destination, int chunkId, CodecACState* acState, int mode);
using QuadTreeDecodeFn = int(_CodecInstanceStruct* instance, uint8_t* map, int width, int height, int step,
                             const uint8_t* chunk, const uint8_t* end, int chunkId, CodecACState* acState,
                             int mode);

extern ArithmDecodeFn* ArithmDecode;
extern QuadTreeEncodeFn* QuadTreeEncode;
extern QuadTreeDecodeFn* QuadTreeDecode;
ArithmDecodeFn C_ArithmDecode;      // codec/chunk_coder.cpp
QuadTreeEncodeFn C_QuadTreeEncode;  // codec/quad_tree.cpp
QuadTreeDecodeFn C_QuadTreeDecode;  // codec/quad_tree.cpp

// Installs the family for an instruction-set mask (base/cpu_flags.h).
void EntropyKernelsInit(uint32_t mask);
const KernelFamily& EntropyKernelFamily();

#endif  // CODEC_ENTROPY_KERNELS_H
