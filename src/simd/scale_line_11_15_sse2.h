// SSE2 15:11 line scalers (image/line_scalers.h: the portable twins and the
// block rule). No pointer holds them; they write exactly the samples their
// twins write and read the 15-sample groups they convert plus, for every
// group but the call's first, the sample before it (one sample before the
// 240-sample block a later block starts at), nothing past the last group.
//
// SSE2_ScaleLine_11_15 point-samples; SSE2_ScaleLine_lin_11_15 and
// SSE2_ScaleLine_lin_11_15_ua sample at half-sample positions with the same
// bytes. The first two store whole 16-byte vectors aligned when the
// destination is 16-byte aligned (and unaligned otherwise, so a caller's
// slip costs speed, not a fault); the _ua one always stores unaligned.
// None needs an aligned source.
#ifndef SIMD_SCALE_LINE_11_15_SSE2_H
#define SIMD_SCALE_LINE_11_15_SSE2_H

#include <cstdint>

#include "image/line_scalers.h"

void SSE2_ScaleLine_11_15(const uint8_t* source, uint8_t* destination, int width);
void SSE2_ScaleLine_lin_11_15(const uint8_t* source, uint8_t* destination, int width);
void SSE2_ScaleLine_lin_11_15_ua(const uint8_t* source, uint8_t* destination, int width);

#endif  // SIMD_SCALE_LINE_11_15_SSE2_H
