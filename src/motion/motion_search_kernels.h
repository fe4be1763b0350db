// Motion-search support operations that have no dispatch pointer.
#ifndef MOTION_MOTION_SEARCH_KERNELS_H
#define MOTION_MOTION_SEARCH_KERNELS_H

#include <cstdint>

// Sum over the 64 samples of an 8x8 block of |sample - mean|.
int MV_GetAvarageError8x8(const uint8_t* block, int mean);

#endif  // MOTION_MOTION_SEARCH_KERNELS_H
