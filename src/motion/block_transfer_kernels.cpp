// Block transfer family: the portable kernels moving samples between planes
// and contiguous work blocks, residual make and add, the two-reference
// average, the regrouping of 64-entry coefficient blocks; then the family's
// pointers and init.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "motion/block_transfer_kernels.h"
#include "motion/pixel_arith.h"
#include "simd/block_transfer_avx2.h"
#include "simd/block_transfer_sse2.h"

namespace {

// Copies `rows` rows of `width` samples from a plane into a contiguous block.
inline void GatherRows(const uint8_t* plane, int stride, uint8_t* out, int width,
                       int rows) {
  for (int r = 0; r < rows; ++r) {
    std::memcpy(out + r * width, plane + RowOffset(r, stride), static_cast<size_t>(width));
  }
}

// Writes `rows` rows of `width` samples of a contiguous block into a plane.
inline void ScatterRows(const uint8_t* block, int width, int rows, uint8_t* plane,
                        int stride) {
  for (int r = 0; r < rows; ++r) {
    std::memcpy(plane + RowOffset(r, stride), block + r * width, static_cast<size_t>(width));
  }
}

// Copies the 10x10 neighbourhood (rows and columns -1..8) of the 8x8 block
// at `plane`.
inline void Neighbourhood10x10(const uint8_t* plane, int stride, uint8_t* out) {
  GatherRows(plane - static_cast<std::ptrdiff_t>(stride) - 1, stride, out, 10, 10);
}

// Copies the 8x8 block at `plane` into the interior of a 10x10 block.
inline void Interior8x8To10x10(const uint8_t* plane, int stride, uint8_t* out) {
  for (int r = 0; r < 8; ++r) {
    std::memcpy(out + 11 + 10 * r, plane + RowOffset(r, stride), 8);
  }
}

// Writes the interior 8x8 of a 10x10 block back to `plane`.
inline void Interior10x10To8x8(const uint8_t* block, uint8_t* plane, int stride) {
  for (int r = 0; r < 8; ++r) {
    std::memcpy(plane + RowOffset(r, stride), block + 11 + 10 * r, 8);
  }
}

// One block row of residual added to one plane row, saturated to a sample.
inline void AddResidualRow(uint8_t* row, const int16_t* residual) {
  for (int c = 0; c < 8; ++c) row[c] = SaturateToByte(row[c] + residual[c]);
}

// out line = upper line - lower line, value by value, 16-bit wrapping.
inline void LineDifference(int16_t* out, const int16_t* upper, const int16_t* lower) {
  for (int c = 0; c < 8; ++c) out[c] = Wrap16(upper[c] - lower[c]);
}

}  // namespace

void C_Get16x16Block(const uint8_t* plane, uint8_t* out, int stride) {
  GatherRows(plane, stride, out, 16, 16);
}

void C_Get16x8Block(const uint8_t* plane, uint8_t* out, int stride) {
  GatherRows(plane, stride, out, 16, 8);
}

void C_Get8x8Block(const uint8_t* plane, uint8_t* out, int stride) {
  GatherRows(plane, stride, out, 8, 8);
}

// The stride is used as given: callers pass multiples of 4, and rounding a
// stride down would only ever misplace rows.
void C_Put8x8Block(uint8_t* plane, const uint8_t* block, int stride) {
  ScatterRows(block, 8, 8, plane, stride);
}

void C_Get4x4Block(uint8_t* out, const uint8_t* plane, int stride) {
  GatherRows(plane, stride, out, 4, 4);
}

void C_Put4x4Block(const uint8_t* block, uint8_t* plane, int stride) {
  ScatterRows(block, 4, 4, plane, stride);
}

void C_Get10x10Block(uint8_t* out, const uint8_t* plane, int stride) {
  Neighbourhood10x10(plane, stride, out);
}

void C_Get8x8to10x10Block(uint8_t* out, const uint8_t* plane, int stride) {
  Interior8x8To10x10(plane, stride, out);
}

void C_Put10x10Block(const uint8_t* block, uint8_t* plane, int stride) {
  Interior10x10To8x8(block, plane, stride);
}

void C_Get10x10Macro(uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                     uint8_t* bottomRight, uint8_t* u, uint8_t* v,
                     const uint8_t* lumaPlane, const uint8_t* uPlane,
                     const uint8_t* vPlane, int stride) {
  const int chromaStride = stride >> 1;
  Neighbourhood10x10(lumaPlane, stride, topLeft);
  Neighbourhood10x10(lumaPlane + 8, stride, topRight);
  Neighbourhood10x10(lumaPlane + RowOffset(8, stride), stride, bottomLeft);
  Neighbourhood10x10(lumaPlane + RowOffset(8, stride) + 8, stride, bottomRight);
  Neighbourhood10x10(uPlane, chromaStride, u);
  Neighbourhood10x10(vPlane, chromaStride, v);
}

void C_Put10x10Macro(const uint8_t* topLeft, const uint8_t* topRight,
                     const uint8_t* bottomLeft, const uint8_t* bottomRight,
                     const uint8_t* u, const uint8_t* v, uint8_t* lumaPlane,
                     uint8_t* uPlane, uint8_t* vPlane, int stride) {
  const int chromaStride = stride >> 1;
  Interior10x10To8x8(topLeft, lumaPlane, stride);
  Interior10x10To8x8(topRight, lumaPlane + 8, stride);
  Interior10x10To8x8(bottomLeft, lumaPlane + RowOffset(8, stride), stride);
  Interior10x10To8x8(bottomRight, lumaPlane + RowOffset(8, stride) + 8, stride);
  Interior10x10To8x8(u, uPlane, chromaStride);
  Interior10x10To8x8(v, vPlane, chromaStride);
}

void C_Get8x8toShort(const uint8_t* plane, int16_t* out, int stride) {
  for (int r = 0; r < 8; ++r) {
    const uint8_t* row = plane + RowOffset(r, stride);
    for (int c = 0; c < 8; ++c) out[8 * r + c] = row[c];
  }
}

void C_Get8x8Residual(const int16_t* in, const uint8_t* plane, int16_t* out, int stride) {
  for (int r = 0; r < 8; ++r) {
    const uint8_t* row = plane + RowOffset(r, stride);
    for (int c = 0; c < 8; ++c) out[8 * r + c] = Wrap16(in[8 * r + c] - row[c]);
  }
}

int C_Get8x8toShortVariance(const uint8_t* plane, int16_t* out, int stride) {
  C_Get8x8toShort(plane, out, stride);
  // Samples of 0..255: 64 sum x^2 and (sum x)^2 both stay below 2^29.
  int32_t sum = 0, squares = 0;
  for (int i = 0; i < 64; ++i) {
    sum += out[i];
    squares += out[i] * out[i];
  }
  return (64 * squares - sum * sum + 2048) / 4096 + 1;
}

int C_Get8x8ResidualMSE(const uint8_t* source, const uint8_t* prediction, int16_t* out, int stride) {
  int32_t squares = 0;
  for (int r = 0; r < 8; ++r) {
    const uint8_t* s = source + RowOffset(r, stride);
    const uint8_t* p = prediction + RowOffset(r, stride);
    for (int c = 0; c < 8; ++c) {
      const int d = s[c] - p[c];
      out[8 * r + c] = static_cast<int16_t>(d);
      squares += d * d;
    }
  }
  return squares;
}

int C_Get8x8ResidualVariance(const uint8_t* source, const uint8_t* prediction, int16_t* residual, int stride,
                             int* energy) {
  alignas(16) int16_t samples[64];
  const int variance = C_Get8x8toShortVariance(source, samples, stride);
  *energy = C_Get8x8ResidualMSE(source, prediction, residual, stride);
  return variance;
}

void C_Get16x8ResidualVariance(const uint8_t* source, const uint8_t* prediction, int16_t* residuals, int stride,
                               int* energies, int* activities) {
  for (int b = 0; b < 2; ++b) {
    activities[b] = C_Get8x8ResidualVariance(source + 8 * b, prediction + 8 * b, residuals + 64 * b, stride,
                                             &energies[b]);
  }
}

void C_Get16x16ResidualVariance(const uint8_t* source, const uint8_t* prediction, int16_t* upper, int16_t* lower,
                                int stride, int* energies, int* activities) {
  C_Get16x8ResidualVariance(source, prediction, upper, stride, energies, activities);
  C_Get16x8ResidualVariance(source + RowOffset(8, stride), prediction + RowOffset(8, stride), lower, stride,
                            energies + 2, activities + 2);
}

void C_Add8x8Residual(uint8_t* plane, const int16_t* residual, int stride) {
  for (int r = 0; r < 8; ++r) AddResidualRow(plane + RowOffset(r, stride), residual + 8 * r);
}

void C_AddResidualInterlaced(uint8_t* top, uint8_t* bottom, const int16_t* residual,
                             int stride) {
  for (int r = 0; r < 8; ++r) {
    uint8_t* field = (r & 1) ? bottom : top;
    AddResidualRow(field + RowOffset(r >> 1, stride), residual + 8 * r);
  }
}

void C_PutInterlaced_Intra(uint8_t* top, uint8_t* bottom, const uint8_t* block,
                           int stride) {
  for (int r = 0; r < 8; ++r) {
    uint8_t* field = (r & 1) ? bottom : top;
    std::memcpy(field + RowOffset(r >> 1, stride), block + 8 * r, 8);
  }
}

void C_Block8x8Inter(uint8_t* plane, const uint8_t* a, const uint8_t* b,
                     int stride) {
  for (int r = 0; r < 8; ++r) {
    uint8_t* row = plane + RowOffset(r, stride);
    for (int c = 0; c < 8; ++c) {
      row[c] = static_cast<uint8_t>((a[8 * r + c] + b[8 * r + c] + 1) >> 1);
    }
  }
}

void C_Clear64Short(int16_t* block) { std::memset(block, 0, 64 * sizeof(int16_t)); }

void C_Copy64Short(int16_t* destination, const int16_t* source) {
  std::memmove(destination, source, 64 * sizeof(int16_t));
}

void C_ProgressiveDiff(int16_t* out, const int16_t* a, const int16_t* b) {
  // Differences of lines two apart, i.e. within one field, in the order
  // a0-a2, a4-a6, b0-b2, b4-b6, a1-a3, a5-a7, b1-b3, b5-b7.
  const int16_t* const block[8] = {a, a, b, b, a, a, b, b};
  static const int kLine[8] = {0, 4, 0, 4, 1, 5, 1, 5};
  for (int i = 0; i < 8; ++i) {
    LineDifference(out + 8 * i, block[i] + 8 * kLine[i], block[i] + 8 * (kLine[i] + 2));
  }
}

void C_InterlaceDiff(int16_t* out, const int16_t* a, const int16_t* b) {
  for (int i = 0; i < 4; ++i) {
    LineDifference(out + 8 * (2 * i), a + 8 * (2 * i), a + 8 * (2 * i + 1));
    LineDifference(out + 8 * (2 * i + 1), b + 8 * (2 * i), b + 8 * (2 * i + 1));
  }
}

namespace {

int SumOfSquares(const int16_t* block) {
  int64_t squares = 0;
  for (int i = 0; i < 64; ++i) squares += static_cast<int64_t>(block[i]) * block[i];
  return static_cast<int>(std::min<int64_t>(squares, INT32_MAX));
}

}  // namespace

void C_FieldLineEnergies(const int16_t* a, const int16_t* b, int* progressive, int* interlaced) {
  alignas(16) int16_t difference[64];
  C_ProgressiveDiff(difference, a, b);
  *progressive = SumOfSquares(difference);
  C_InterlaceDiff(difference, a, b);
  *interlaced = SumOfSquares(difference);
}

void C_MakeProgressive(int16_t* a, int16_t* b) {
  // Both results are gathered first so that no line is overwritten before it
  // has been read.
  alignas(16) int16_t even[64];
  alignas(16) int16_t odd[64];
  for (int i = 0; i < 4; ++i) {
    std::memcpy(even + 8 * i, a + 8 * (2 * i), 8 * sizeof(int16_t));
    std::memcpy(even + 8 * (4 + i), b + 8 * (2 * i), 8 * sizeof(int16_t));
    std::memcpy(odd + 8 * i, a + 8 * (2 * i + 1), 8 * sizeof(int16_t));
    std::memcpy(odd + 8 * (4 + i), b + 8 * (2 * i + 1), 8 * sizeof(int16_t));
  }
  Copy64Short(a, even);
  Copy64Short(b, odd);
}

int C_LumaCompensate(int16_t* out, const int16_t* in, int use_grey) {
  int offset = 128;
  if (!use_grey) {
    int sum = 0;
    for (int k = 0; k < 64; ++k) sum += in[k];
    offset = ((sum + 31) >> 6) - 3;
  }
  for (int k = 0; k < 64; ++k) out[k] = Wrap16(in[k] - offset);
  return offset;
}

void C_MakeGrayBlock(int16_t* out, const int16_t* in) {
  for (int k = 0; k < 64; ++k) out[k] = SaturateToByte(in[k] + 128);
}

void* C_memset(void* destination, int value, int length) {
  // A negative length is a caller's fault; fill nothing rather than
  // turning it into a huge unsigned count.
  if (length > 0) std::memset(destination, value & 255, static_cast<size_t>(length));
  return destination;
}

// Copies count bytes forward between non-overlapping buffers. Callers pass
// row widths (multiples of 4); a tail of 1 to 3 bytes is copied too, as the
// vector twin copies it, so no row ever ends short.
void C_Copy_pixels(uint8_t* destination, const uint8_t* source, int count) {
  if (count <= 0) return;
  std::memcpy(destination, source, static_cast<size_t>(count));
}

// Idle hook of the coding loops: nothing to do on this platform.
void C_CodecIdle() {}


// ---------------------------------------------------------------------------
// Dispatch pointers and their installation.
// ---------------------------------------------------------------------------

#define BLOCK_TRANSFER_KERNELS(X)                  \
  X(memset_bbc, C_memset)                          \
  X(Copy64Short, C_Copy64Short)                    \
  X(Get10x10Block, C_Get10x10Block)                \
  X(Put10x10Block, C_Put10x10Block)                \
  X(Put10x10BlockNC, C_Put10x10Block)              \
  X(Get8x8to10x10Block, C_Get8x8to10x10Block)      \
  X(Get4x4Block, C_Get4x4Block)                    \
  X(Put4x4Block, C_Put4x4Block)                    \
  X(Get8x8Block, C_Get8x8Block)                    \
  X(Put8x8Block, C_Put8x8Block)                    \
  X(GetInterpolated17x17, C_GetInterpolated17x17)  \
  X(Block8x8Inter, C_Block8x8Inter)                \
  X(Add8x8Residual, C_Add8x8Residual)              \
  X(Put10x10Macro, C_Put10x10Macro)                \
  X(Get10x10Macro, C_Get10x10Macro)                \
  X(Get8x8toShort, C_Get8x8toShort)                \
  X(Get8x8Residual, C_Get8x8Residual)              \
  X(Get8x8toShortVariance, C_Get8x8toShortVariance) \
  X(Get8x8ResidualMSE, C_Get8x8ResidualMSE)        \
  X(Get8x8ResidualVariance, C_Get8x8ResidualVariance) \
  X(Get16x8ResidualVariance, C_Get16x8ResidualVariance) \
  X(Get16x16ResidualVariance, C_Get16x16ResidualVariance) \
  X(MakeGrayBlock, C_MakeGrayBlock)                \
  X(Clear64Short, C_Clear64Short)                  \
  X(PutInterlaced_Intra, C_PutInterlaced_Intra)    \
  X(AddResidualInterlaced, C_AddResidualInterlaced) \
  X(MakeProgressive, C_MakeProgressive)            \
  X(LumaCompensate, C_LumaCompensate)              \
  X(InterlaceDiff, C_InterlaceDiff)                \
  X(ProgressiveDiff, C_ProgressiveDiff)            \
  X(FieldLineEnergies, C_FieldLineEnergies)        \
  X(Get16x16Block, C_Get16x16Block)                \
  X(Get16x8Block, C_Get16x8Block)                  \
  X(Copy_pixels, C_Copy_pixels)                    \
  X(CodecIdle, C_CodecIdle)

// Vector kernels, one line per pointer: X(set, pointer, kernel).
// SSE2_Copy64Short, SSE2_Clear64Short and SSE2_Copy_pixels stay out: the
// compiler's own code of their twins (memcpy, memset) is as fast or faster
// (bench_simd), so installing them would only cost. SSE2_Get10x10Block
// stays out too: bench_simd times it equal to its twin at -O2. So do the
// 16-wide fetches (FSSE_ and SSE2_Get16x16Block, Get16x8Block), whose
// twins' row copies the compiler already makes the same unaligned 16-byte
// moves (bench_simd: 1.0x), and SSE2_MakeProgressive (1.5x: a row
// shuffle of two blocks has no arithmetic for vectors to share).
// AVX2_Get16x16ResidualVariance replaces the SSE2 kernel where the
// processor has AVX2: a 16-sample row widened is one register, half the
// SSE2 kernel's instructions (bench_simd: 1.5x the SSE2 kernel's speed).
#define BLOCK_TRANSFER_VECTOR_KERNELS(X)                   \
  X(KLV_CPU_SSE2, InterlaceDiff, SSE2_InterlaceDiff)       \
  X(KLV_CPU_SSE2, ProgressiveDiff, SSE2_ProgressiveDiff)   \
  X(KLV_CPU_SSE2, FieldLineEnergies, SSE2_FieldLineEnergies) \
  X(KLV_CPU_SSE2, Get8x8toShort, SSE2_Get8x8toShort)       \
  X(KLV_CPU_SSE2, Get8x8Residual, SSE2_Get8x8Residual)     \
  X(KLV_CPU_SSE2, Get8x8toShortVariance, SSE2_Get8x8toShortVariance) \
  X(KLV_CPU_SSE2, Get8x8ResidualMSE, SSE2_Get8x8ResidualMSE) \
  X(KLV_CPU_SSE2, Get8x8ResidualVariance, SSE2_Get8x8ResidualVariance) \
  X(KLV_CPU_SSE2, Get16x8ResidualVariance, SSE2_Get16x8ResidualVariance) \
  X(KLV_CPU_SSE2, Get16x16ResidualVariance, SSE2_Get16x16ResidualVariance) \
  X(KLV_CPU_SSE2, Add8x8Residual, SSE2_Add8x8Residual)     \
  X(KLV_CPU_SSE2, Block8x8Inter, SSE2_Block8x8Inter)       \
  X(KLV_CPU_AVX2, Get16x16ResidualVariance, AVX2_Get16x16ResidualVariance)

// The dispatch pointers (who writes them: base/kernel_family.h).
BLOCK_TRANSFER_KERNELS(KLV_DEFINE_POINTER)

void BlockTransferKernelsInit(uint32_t mask) {
  KLV_INSTALL_FAMILY(mask, BLOCK_TRANSFER_KERNELS, BLOCK_TRANSFER_VECTOR_KERNELS)
}

KLV_DEFINE_KERNEL_FAMILY(BlockTransferKernelFamily, "block transfer", BLOCK_TRANSFER_KERNELS, BLOCK_TRANSFER_VECTOR_KERNELS, BlockTransferKernelsInit)
