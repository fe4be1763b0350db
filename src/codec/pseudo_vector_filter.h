// Smoothing of flat blocks in the rolling refresh with pseudo vectors.
// There the motion search marks blocks that are predicted as a constant
// (the record's refSelect set, the constant Y, U, V in the low bytes of vy,
// vx2, vy2). A constant next to textured neighbours shows its edges, so
// every flat block is reshaped into a half or full cosine across each of
// its rows and columns that meets the samples around it, and once the
// residual is coded the seams between neighbouring flat blocks are
// blended. The encoder's reconstruction and the remote decoder run them at
// the same points. Outside that mode every entry returns at once.
#ifndef CODEC_PSEUDO_VECTOR_FILTER_H
#define CODEC_PSEUDO_VECTOR_FILTER_H

#include <cstdint>

struct _CodecInstanceStruct;

// Smooths the flat luma blocks of planeY in place; afterCoding 1 once the
// residual has been added (then blocks whose residual was coded keep it,
// and the seams between flat blocks are blended). Result 0.
int Filter_Pseudo_MV_CurY(_CodecInstanceStruct* instance, uint8_t* planeY, int afterCoding);
// The same for one chroma plane: isU non-zero takes the U values and
// coded marks, zero the V ones. Result 0.
int Filter_Pseudo_MV_CurUV(_CodecInstanceStruct* instance, uint8_t* plane, int afterCoding, int isU);

// Reshapes the 8 samples p[0], p[step], ..., p[7 * step] between the
// outside values before and after (which may lie outside 0..255): keeps
// their rounded mean and moves at most cap, never leaving 0..255.
// halveAfter first pulls after halfway towards the mean.
void Filter_Pseudo_MV__Wave_Variable(uint8_t* p, int step, int before, int after, int cap, int halveAfter);

// Line drivers over one 8x8 block at p: the _Y forms run the 8 columns
// top to bottom, the _X forms the 8 rows left to right. The plain forms
// take the neighbours on both sides; at a picture edge (_Top, _Bot, _Left,
// _Right) the missing neighbour is the real one reflected about a running
// mean of the lines.
void Filter_Pseudo_MV__Wave_Y(uint8_t* p, int stride, int cap, int halveAfter);
void Filter_Pseudo_MV__Wave_Y_Top(uint8_t* p, int stride, int cap, int halveAfter);
void Filter_Pseudo_MV__Wave_Y_Bot(uint8_t* p, int stride, int cap, int halveAfter);
void Filter_Pseudo_MV__Wave_X(uint8_t* p, int stride, int cap, int halveAfter);
void Filter_Pseudo_MV__Wave_X_Left(uint8_t* p, int stride, int cap, int halveAfter);
void Filter_Pseudo_MV__Wave_X_Right(uint8_t* p, int stride, int cap, int halveAfter);

// For k = 0..7, a[k * stride] and b[k * stride] both become their rounded
// mean.
void Filter_Pseudo_MV__Mix(uint8_t* a, uint8_t* b, int stride);

#endif  // CODEC_PSEUDO_VECTOR_FILTER_H
