// Horizontal lifting split of rows into a low band (left half: the odd
// samples) and a high band (right half), and its inverse, through a row
// from the instance's arena (so either may work in place). The coder does
// not call them. centred starts each row's prediction at 128 instead of 0.
#ifndef CODEC_HORIZONTAL_BAND_SPLIT_H
#define CODEC_HORIZONTAL_BAND_SPLIT_H

#include <cstdint>

struct _CodecInstanceStruct;

// Return 1, or 0 (nothing written) when the arena cannot supply the row.
int C_ScaleDownHor(_CodecInstanceStruct* instance, const uint8_t* source, uint8_t* destination, int width, int rows,
                   int centred);
int C_ScaleUpHor(_CodecInstanceStruct* instance, const uint8_t* source, uint8_t* destination, int width, int rows,
                 int centred);

#endif  // CODEC_HORIZONTAL_BAND_SPLIT_H
