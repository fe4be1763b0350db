// SSE2 predictions of a 4x4 chroma block: the whole-sample copy and the
// half-sample positions with the chroma rounding (the mean to the nearest
// integer, an exact half going away from the neutral 128). They compute
// the rounding in registers instead of reading the portable kernels'
// tables, handle two rows a vector, and give their twins' bytes for every
// input; the half-pel family installs them. Each reads exactly the
// reference samples the prediction uses (rows -1..3 / columns -1..3 as the
// position needs, nothing right of column 3) and writes 4 bytes in each of
// the 4 destination rows; strides are used as given. The destination must
// not overlap the reference samples read.
#ifndef SIMD_HALFPEL4X4_SSE2_H
#define SIMD_HALFPEL4X4_SSE2_H

#include <cstdint>

// (reference, destination, reference stride, destination stride).
void SSE2_GetInter4x4_x_y(const uint8_t* reference, uint8_t* destination, int referenceStride,
                          int destinationStride);
void SSE2_GetInter4x4_y(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void SSE2_GetInter4x4_x(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void SSE2_Copy4x4NA(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);

// The same of a U block and the V block at the same place in one call,
// row r of both planes in one vector (the row of U in the low half):
// (U reference, V reference, U destination, V destination, reference
// stride, destination stride). No destination may overlap a reference.
void SSE2_GetInter4x4_x_y_UV(const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* destinationU,
                             uint8_t* destinationV, int referenceStride, int destinationStride);
void SSE2_GetInter4x4_y_UV(const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* destinationU,
                           uint8_t* destinationV, int referenceStride, int destinationStride);
void SSE2_GetInter4x4_x_UV(const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* destinationU,
                           uint8_t* destinationV, int referenceStride, int destinationStride);
void SSE2_Copy4x4NA_UV(const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* destinationU,
                       uint8_t* destinationV, int referenceStride, int destinationStride);

// Two horizontally neighbouring 4x4 chroma blocks of one vector as one 8x4
// block of each plane: the same rules, one row of one plane a vector
// (columns -1..7 read, 8 bytes written a row).
void SSE2_GetInter8x4_x_y_UV(const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* destinationU,
                             uint8_t* destinationV, int referenceStride, int destinationStride);
void SSE2_GetInter8x4_y_UV(const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* destinationU,
                           uint8_t* destinationV, int referenceStride, int destinationStride);
void SSE2_GetInter8x4_x_UV(const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* destinationU,
                           uint8_t* destinationV, int referenceStride, int destinationStride);
void SSE2_Copy8x4NA_UV(const uint8_t* referenceU, const uint8_t* referenceV, uint8_t* destinationU,
                       uint8_t* destinationV, int referenceStride, int destinationStride);

#endif  // SIMD_HALFPEL4X4_SSE2_H
