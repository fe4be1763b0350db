// SSE2 quantiser kernels with the signatures of the quantiser family's
// pointers (codec/quantiser.h). Blocks need no alignment; the quantiser's
// table rows are 16-byte aligned.
#ifndef SIMD_QUANTISER_SSE2_H
#define SIMD_QUANTISER_SSE2_H

#include <cstdint>

// Quantises positions 1..63: a = |c|, q = (8 a reciprocal + 0x7FFF) >> 16,
// kept when |a - ((step q + 3) >> 3)| <= a / 2; a kept level is the sign bit
// of c ORed with q (15 bits), a dropped one 0. Level 0 is written as 0.
// Returns the number of levels of positions 1..63 that are not 0.
//
// The rows are those of one level of a quantiser family, 16-byte aligned:
// reciprocal = 65536 / step, the dead zone QuantDeadZone of both, and its
// span (twice the dead zone). Where every coefficient lies within its dead
// zone every level is 0; where all magnitudes are at most 4095 a magnitude
// is kept exactly when it lies above its dead zone; elsewhere the rule is
// computed in 32 bits, which equals the portable kernel whenever step x q
// stays below 2^32, as such rows always give.
int SSE2_AMD_QuantData(const int16_t* coefficients, int16_t* levels, const uint16_t* stepRow,
                       const uint16_t* reciprocalRow, const uint16_t* deadZoneRow, const uint16_t* deadSpanRow);
// map[i] |= levels[i] for the 64 words.
void SSE2_ApplyZeroMap(const int16_t* levels, uint16_t* map);
// The dequantiser's AC rule on rows 0..rows-1 (rows at most 8), the scan
// positions at count and beyond 0, rows rows..7 cleared: eight positions a
// step, the 32-bit product taken as its low and high halves.
void SSE2_DequantizeLevels(const int16_t* levels, const uint16_t* stepRow, const int16_t* scan, int count, int rows,
                           int16_t* output);

#endif  // SIMD_QUANTISER_SSE2_H
