// Portable overlapped-block weighting kernels: each sample of a block is a
// weighted sum of the predictions made with its own vector, with the nearer
// vertical neighbour's vector and with the nearer horizontal neighbour's
// vector, so that block edges blend into each other.
#include <cstdint>
#include <cstring>

#include "codec/dispatch.h"
#include "codec/lookup_tables.h"

namespace {

// Luma weights of the own, vertical-neighbour and horizontal-neighbour
// predictions (the advanced-prediction matrices of H.263); each position's
// three weights add up to 8.
const int _H0[64] = {
    4, 5, 5, 5, 5, 5, 5, 4,  //
    5, 5, 5, 5, 5, 5, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 5, 5, 5, 5, 5, 5,  //
    4, 5, 5, 5, 5, 5, 5, 4,  //
};
const int _H1[64] = {
    2, 2, 2, 2, 2, 2, 2, 2,  //
    1, 1, 2, 2, 2, 2, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 2, 2, 2, 2, 1, 1,  //
    2, 2, 2, 2, 2, 2, 2, 2,  //
};
const int _H2[64] = {
    2, 1, 1, 1, 1, 1, 1, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 2, 1, 1, 1, 1, 2, 2,  //
    2, 1, 1, 1, 1, 1, 1, 2,  //
};

// The same idea at half size for 4x4 chroma blocks.
const int H0[16] = {4, 5, 5, 4, 5, 6, 6, 5, 5, 6, 6, 5, 4, 5, 5, 4};
const int H1[16] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2};
const int H2[16] = {2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2};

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
