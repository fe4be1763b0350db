// Lapped noise filters beside the lapped-DCT pre-filter: two working in the
// Hadamard domain and one on a hierarchical lapped biorthogonal transform
// (HLBT) with its 1-D and 2-D transforms. The coder does not call them.
// Working planes come from the instance's arena and are returned before
// each call ends; when the arena cannot supply them the plane is left as it
// was.
#ifndef CODEC_LAPPED_FILTERS_H
#define CODEC_LAPPED_FILTERS_H

#include <cstdint>

struct _CodecInstanceStruct;

// The natural-order 8x8 Hadamard matrix, the order and weights that give
// each natural index k the weight HadamarWeigth[HadamarIndex[k]], the
// 8x8 window of weights (1 2 3 4 4 3 2 1) squared and the HLBT weights.
extern const int32_t Hadamard[64];
extern const int32_t HadamarIndex[8];
extern const int16_t HadamarWeigth[8];
extern const int32_t Cross8x8[64];
extern const int16_t HLBTWeigth[8];

// H X H (unnormalised) and back (H C H / 64 rounded half away from zero);
// work is a 64-entry scratch block.
void PerformHadamardBlock(const int16_t* samples, int16_t* coefficients, int16_t* work);
void PerformIHadamardBlock(const int16_t* coefficients, int16_t* samples, int16_t* work);

// Filter a plane (stride = width) in place.
void FilterCrossBorderLHadamard(_CodecInstanceStruct* instance, uint8_t* plane, int height, int width, int strength,
                                int adaptive);
void FilterCrossLHadamard(_CodecInstanceStruct* instance, uint8_t* plane, int height, int width, int strength,
                          int adaptive);

// 1-D HLBT of n values in place (n a multiple of 8); the work areas hold
// n + 4 floats each.
void hlbtvec_msk(int16_t* vector, int n, float* workA, float* workB);
void ihlbtvec_msk(int16_t* vector, int n, float* workA, float* workB);
// 2-D HLBT between bytes (8 p - 1024) and coefficients; the inverse maps
// back to bytes, 1024 and above to 255 and -1024 and below to 0. Rows and
// columns are multiples of 8. Return 1, or 0 when the arena is out.
int forward_hlbt_msk(_CodecInstanceStruct* instance, const uint8_t* bytes, int16_t* coefficients, int rows,
                     int columns);
int inverse_hlbt_msk(_CodecInstanceStruct* instance, int16_t* coefficients, uint8_t* bytes, int rows, int columns);
void FilterCrossBorderHLBT(_CodecInstanceStruct* instance, uint8_t* plane, int height, int width, int strength);

#endif  // CODEC_LAPPED_FILTERS_H
