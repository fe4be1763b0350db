// Overlapped-block weighting family: each sample of a block is a weighted
// sum of the predictions made with its own vector, with the nearer vertical
// neighbour's vector and with the nearer horizontal neighbour's vector, so
// that block edges blend into each other.
#ifndef MOTION_OBMC_KERNELS_H
#define MOTION_OBMC_KERNELS_H

#include <cstdint>

#include "base/kernel_family.h"

// Luma weights of the own, vertical-neighbour and horizontal-neighbour
// predictions (the advanced-prediction matrices of H.263); each position's
// three weights add up to 8.
inline constexpr int _H0[64] = {
    4, 5, 5, 5, 5, 5, 5, 4,  //
    5, 5, 5, 5, 5, 5, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 6, 6, 6, 6, 5, 5,  //
    5, 5, 5, 5, 5, 5, 5, 5,  //
    4, 5, 5, 5, 5, 5, 5, 4,  //
};
inline constexpr int _H1[64] = {
    2, 2, 2, 2, 2, 2, 2, 2,  //
    1, 1, 2, 2, 2, 2, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 1, 2, 2, 2, 2, 1, 1,  //
    2, 2, 2, 2, 2, 2, 2, 2,  //
};
inline constexpr int _H2[64] = {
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
inline constexpr int H0[16] = {4, 5, 5, 4, 5, 6, 6, 5, 5, 6, 6, 5, 4, 5, 5, 4};
inline constexpr int H1[16] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2};
inline constexpr int H2[16] = {2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2};

// (out, own, above, below, left, right): the kernel overwrites half of
// above and left with below and right.
using BlockOBMCFn = void(uint8_t* out, const uint8_t* own, uint8_t* above, const uint8_t* below,
                         uint8_t* left, const uint8_t* right);

extern BlockOBMCFn* Block8x8_OBMC;
extern BlockOBMCFn* Block4x4_OBMC;
BlockOBMCFn C_Block8x8_OBMC;
BlockOBMCFn C_Block4x4_OBMC;

// Installs the family for an instruction-set mask (base/cpu_flags.h).
void ObmcKernelsInit(uint32_t mask);
const KernelFamily& ObmcKernelFamily();

#endif  // MOTION_OBMC_KERNELS_H
