// Overlapped-block weighting family: the portable kernels, then the
// family's pointers and init.
#include <cstdint>
#include <cstring>

#include "motion/obmc_kernels.h"
#include "motion/pixel_tables.h"

namespace {

// Turns `vertical` into the vertical-neighbour prediction (upper half from
// the block above, lower half from the block below) and `horizontal` into the
// horizontal-neighbour prediction (left half from the left block, right half
// from the right block).
void MergeNeighbours(int size, uint8_t* vertical, const uint8_t* below,
                     uint8_t* horizontal, const uint8_t* right) {
  const int half = size / 2;
  const int halfBytes = half * size;
  std::memcpy(vertical + halfBytes, below + halfBytes, static_cast<size_t>(halfBytes));
  for (int r = 0; r < size; ++r) {
    std::memcpy(horizontal + r * size + half, right + r * size + half, static_cast<size_t>(half));
  }
}

}  // namespace

void C_Block8x8_OBMC(uint8_t* out, const uint8_t* own, uint8_t* above,
                     const uint8_t* below, uint8_t* left, const uint8_t* right) {
  MergeNeighbours(8, above, below, left, right);
  for (int k = 0; k < 64; ++k) {
    // Weights add up to 8, so the rounded result stays within 0..255.
    out[k] = static_cast<uint8_t>(
        (own[k] * _H0[k] + above[k] * _H1[k] + left[k] * _H2[k] + 4) >> 3);
  }
}

void C_Block4x4_OBMC(uint8_t* out, const uint8_t* own, uint8_t* above,
                     const uint8_t* below, uint8_t* left, const uint8_t* right) {
  MergeNeighbours(4, above, below, left, right);
  for (int k = 0; k < 16; ++k) {
    // A sum of samples with weights adding up to 8 lies in 0..2040, inside
    // the table; halves round away from 128.
    out[k] = SIGN_SHIFT_ROUND3[own[k] * H0[k] + above[k] * H1[k] + left[k] * H2[k]];
  }
}

// ---------------------------------------------------------------------------
// Dispatch pointers and their installation.
// ---------------------------------------------------------------------------

#define OBMC_KERNELS(X)                \
  X(Block8x8_OBMC, C_Block8x8_OBMC)    \
  X(Block4x4_OBMC, C_Block4x4_OBMC)

// Vector kernels, one line per pointer: X(set, pointer, kernel). None is
// built yet.
#define OBMC_VECTOR_KERNELS(X)

// The dispatch pointers (who writes them: base/kernel_family.h).
OBMC_KERNELS(KLV_DEFINE_POINTER)

void ObmcKernelsInit(uint32_t mask) {
  KLV_INSTALL_FAMILY(mask, OBMC_KERNELS, OBMC_VECTOR_KERNELS)
}

KLV_DEFINE_KERNEL_FAMILY(ObmcKernelFamily, "OBMC", OBMC_KERNELS, OBMC_VECTOR_KERNELS, ObmcKernelsInit)
