// SSE2 de-interlacer with the signatures of the de-interlacer family's
// pointers (image/deinterlace.h): the same work record, the same layout of
// the work planes and the same bytes as the portable kernels, in the
// destination, in the repaired plane and in every work plane.
//
// Every step works on 16 samples a vector: the comb test, the clean-up and
// the widening of the mask on whole rows, the repair on the four-column
// groups of a 16-column run that hold a mark, the smoothing only on runs of
// eight samples in which the widened mask is set. Row ends shorter than a
// vector go through the same code on a zero-padded copy, so nothing is read
// or written outside the planes.
#ifndef SIMD_DEINTERLACE_SSE2_H
#define SIMD_DEINTERLACE_SSE2_H

#include <cstdint>

struct QvdilWorkData;

int SSE2_dil_init_minmax(QvdilWorkData* work, int w, int h);
void SSE2_dil_deinit_minmax(QvdilWorkData* work);
void SSE2_dil_minmax(uint8_t* destination, int w, int h, int threshold, QvdilWorkData* work);
void SSE2_smoothImageBy5x5(const uint8_t* source, int w, int h, const uint8_t* mask, uint8_t* destination);

#endif  // SIMD_DEINTERLACE_SSE2_H
