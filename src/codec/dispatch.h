// Kernel dispatch table. Every hot per-block operation and every picture
// converter is called through a process-wide function pointer named after
// the operation; each starts at its portable kernel (prefix C_), and
// CodecInitCPUDependentPointers may install vector kernels over some of
// them, once, before any coding thread runs. Callers always go through the
// pointer, never name a kernel.
//
// This header is the single place where the portable kernels are declared.
// Their definitions live with their families (pixel kernels, transforms and
// quantiser, entropy coders, filters, converters ...); a kernel that has not
// been written yet has a stub in kernel_stubs.cpp that logs once and fails.
//
// Planes are 8-bit with the stride given; "coefficient blocks" are 64
// signed 16-bit values in raster order, 16-byte aligned.
#ifndef CODEC_DISPATCH_H
#define CODEC_DISPATCH_H

#include <cstdint>

struct _CodecInstanceStruct;
struct CodecACState;

// ---------------------------------------------------------------------------
// Signatures, one per kernel family.
// ---------------------------------------------------------------------------

// Block transfer between a plane and contiguous blocks.
typedef void (*BlockGetFunc)(const uint8_t* plane, uint8_t* out, int stride);       // 16x16, 16x8, 8x8
typedef void (*BlockPutFunc)(uint8_t* plane, const uint8_t* block, int stride);     // 8x8
typedef void (*BlockGetOutFirstFunc)(uint8_t* out, const uint8_t* plane, int stride);   // 4x4, 10x10
typedef void (*BlockPutBlockFirstFunc)(const uint8_t* block, uint8_t* plane, int stride);  // 4x4, 10x10
typedef void (*Get10x10MacroFunc)(uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft,
                                  uint8_t* bottomRight, uint8_t* u, uint8_t* v, const uint8_t* planeY,
                                  const uint8_t* planeU, const uint8_t* planeV, int lumaStride);
typedef void (*Put10x10MacroFunc)(const uint8_t* topLeft, const uint8_t* topRight,
                                  const uint8_t* bottomLeft, const uint8_t* bottomRight,
                                  const uint8_t* u, const uint8_t* v, uint8_t* planeY, uint8_t* planeU,
                                  uint8_t* planeV, int lumaStride);

// Residual and coefficient-block kernels.
typedef void (*Get8x8toShortFunc)(const uint8_t* plane, int16_t* out, int stride);
typedef void (*Get8x8ResidualFunc)(const int16_t* in, const uint8_t* plane, int16_t* out, int stride);
typedef void (*Add8x8ResidualFunc)(uint8_t* plane, const int16_t* residual, int stride);
typedef void (*AddResidualInterlacedFunc)(uint8_t* top, uint8_t* bottom, const int16_t* residual,
                                          int stride);
typedef void (*PutInterlacedIntraFunc)(uint8_t* top, uint8_t* bottom, const uint8_t* block, int stride);
typedef void (*Block8x8InterFunc)(uint8_t* plane, const uint8_t* a, const uint8_t* b, int stride);
typedef void (*Clear64ShortFunc)(int16_t* block);
typedef void (*Copy64ShortFunc)(int16_t* destination, const int16_t* source);
typedef void (*LineDiffFunc)(int16_t* out, const int16_t* a, const int16_t* b);  // Progressive/InterlaceDiff
typedef void (*MakeProgressiveFunc)(int16_t* a, int16_t* b);
typedef int (*LumaCompensateFunc)(int16_t* out, const int16_t* in, int useGrey);
typedef void (*MakeGrayBlockFunc)(int16_t* out, const int16_t* in);
typedef void* (*MemsetFunc)(void* destination, int value, int length);
typedef void (*CopyPixelsFunc)(uint8_t* destination, const uint8_t* source, int count);
typedef void (*CodecIdleFunc)();

// Half-pel prediction: (reference, destination, reference stride,
// destination stride). The _E forms compare with a target instead of
// writing and return the sum of absolute differences.
typedef void (*InterpolateFunc)(const uint8_t* reference, uint8_t* destination, int referenceStride,
                                int destinationStride);
typedef int (*InterpolateErrorFunc)(const uint8_t* reference, const uint8_t* target, int referenceStride,
                                    int targetStride);

// Block errors.
typedef int (*BlockPairErrorFunc)(const uint8_t* a, const uint8_t* b);  // 8x8, 4x4, HQ, 56x56 window
typedef int (*InterpolatedErrorFunc)(const uint8_t* target, const uint8_t* first, const uint8_t* second);
typedef int (*ShortPairErrorFunc)(const int16_t* a, const int16_t* b);
typedef int (*StoredErrorFunc)(const int16_t* block);
typedef int (*CountResidualErrorFunc)(const int16_t* a, const int16_t* b, const int16_t* c, int* largest);
typedef int (*WindowErrorBFunc)(const uint8_t* target, const uint8_t* window, const uint8_t* second);
typedef void (*Interpolated17x17Func)(const uint8_t* plane, uint8_t* grid, int stride);
typedef int (*GridErrorFunc)(const uint8_t* grid, const uint8_t* block, int dx, int dy);
typedef int (*GridErrorBFunc)(const uint8_t* grid, const uint8_t* target, const uint8_t* second, int dx,
                              int dy);
typedef double (*FrameQualityFunc)(const uint8_t* plane1, const uint8_t* unused1a, const uint8_t* unused1b,
                                   const uint8_t* plane2, const uint8_t* unused2a, const uint8_t* unused2b,
                                   int width, int height);

// Overlapped-block weighting: the kernel overwrites half of above and left.
typedef void (*BlockOBMCFunc)(uint8_t* out, const uint8_t* own, uint8_t* above, const uint8_t* below,
                              uint8_t* left, const uint8_t* right);

// Motion-search support.
typedef void (*FillVerticalLagFunc)(const uint8_t* plane, uint8_t* lag, int stride, int rows);
typedef void (*NextVerticalLagFunc)(int blockColumn, const uint8_t* plane, uint8_t* lag, int stride,
                                    int rows);
typedef void (*WindowBlockFunc)(const uint8_t* window, uint8_t* out, int x, int y);
typedef int (*FindMVector8x8Func)(const uint8_t* block, const uint8_t* window, int* x, int* y);
typedef int (*FindMVector8x8BFunc)(const uint8_t* target, const uint8_t* window, const uint8_t* second,
                                   int* x, int* y);
typedef int (*GetAverage8x8Func)(const uint8_t* block);
typedef int (*GetAverageMVFunc)(int a, int b, int c, int d);
typedef int (*CheckBlockInterlacedFunc)(const uint8_t* block);
typedef void (*GetDCAdjustedFunc)(uint8_t* block, const uint8_t* reference);

// Prediction and approximation.
typedef void (*ConstructApprInitFunc)(_CodecInstanceStruct* instance, uint8_t* refY, uint8_t* refU,
                                      uint8_t* refV, uint8_t* srcY, uint8_t* srcU, uint8_t* srcV);
typedef void (*ConstructApprInitBFunc)(_CodecInstanceStruct* instance, uint8_t* refY, uint8_t* refU,
                                       uint8_t* refV, uint8_t* padY, uint8_t* padU, uint8_t* padV,
                                       uint8_t* srcY, uint8_t* srcU, uint8_t* srcV);
typedef int (*ConstrApprNewFunc)(_CodecInstanceStruct* instance, uint8_t* predY, uint8_t* predU,
                                 uint8_t* predV);

// Entropy coders.
typedef int (*ArithmDecodeFunc)(const uint8_t* chunk, const uint8_t* end, uint8_t* destination,
                                uint8_t* store, int mode);
typedef int (*QuadTreeEncodeFunc)(_CodecInstanceStruct* instance, uint8_t* map, int width, int height,
                                  int step, uint8_t* destination, int chunkId, CodecACState* acState,
                                  int mode);
typedef int (*QuadTreeDecodeFunc)(_CodecInstanceStruct* instance, uint8_t* map, int width, int height,
                                  int step, const uint8_t* chunk, const uint8_t* end, int chunkId,
                                  CodecACState* acState, int mode);

// Transforms and quantisation. Step and reciprocal rows are unsigned: the
// largest step is 42240 and the largest reciprocal 32768.
typedef void (*TransformFunc)(const int16_t* source, int16_t* destination);
typedef void (*Short2ByteFunc)(const int16_t* source, uint8_t* destination, int stride);
typedef int (*QuantDataFunc)(const int16_t* coefficients, int16_t* levels, const uint16_t* stepRow,
                             const uint16_t* reciprocalRow);
typedef int (*QuantDataFastFunc)(const int16_t* coefficients, int16_t* levels,
                                 const uint16_t* reciprocalRow);
typedef void (*ApplyZeroMapFunc)(const int16_t* source, uint16_t* destination);

// Visual measures.
typedef void (*FilterHVSFunc)(int16_t* coefficients, const int16_t* thresholds, int scale);
typedef void (*FilterHVSDct2Func)(_CodecInstanceStruct* instance, int16_t* coefficients);
typedef int (*BlockMeasureFunc)(const int16_t* block);  // GetVariance, GetMSE64
typedef float (*PSNRFunc)(const uint8_t* pictureA, const uint8_t* pictureB, int rows, int width);

// Edge, ringing and post filters.
typedef void (*FilterDemosquitoFunc)(const uint8_t* block10x10, int threshold, uint8_t* destination,
                                     int destinationStride);
typedef void (*EdgeFilterFunc)(uint8_t* edge, int stride, int strength, int noStrong, int spare,
                               int luma);
typedef void (*SeamFilterFunc)(uint8_t* position, int stride);
typedef void (*Smooth24Func)(uint8_t* block10x10, const int32_t* table, int length, int mode);
typedef void (*PostfilterDitheringFunc)(uint8_t* y0, uint8_t* y1, uint8_t* y2, uint8_t* y3, int level);
typedef void (*Block10x10Func)(uint8_t* block10x10);
typedef void (*DeringingComboFunc)(uint8_t* block10x10, int activityStart, int mode);
typedef void (*FilterODCTFunc)(const uint8_t* source, uint8_t* destination, int rows, int width,
                               int strength, int chroma);
typedef void (*ChannelResampleFunc)(const uint8_t* source, uint8_t* destination, int width, int rows);
typedef void (*InverseWaveFunc)(const uint8_t* bands, uint8_t* destination, int width,
                                int destinationStride, int rows);
typedef void (*WienerFilterFunc)(const uint8_t* input, uint8_t* output, int noise);

// Converters. FrameConvertFunc: four buffers (packed, Y, U, V when
// unpacking; Y, U, V, packed when packing), source width and height,
// destination width and height, the packed buffer's pitch in bytes.
typedef void (*FrameConvertFunc)(uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, int sourceWidth,
                                 int sourceHeight, int destinationWidth, int destinationHeight, int pitch);
typedef void (*FrameConvertDitherFunc)(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sourceWidth,
                                       int sourceHeight, int destinationWidth, int destinationHeight,
                                       int pitch, int dither);
typedef void (*PairSwapFunc)(const uint8_t* source, uint8_t* destination, int bytes);
typedef void (*LineSplitFunc)(const uint8_t* row, uint8_t* y, uint8_t* u, uint8_t* v, int width);
typedef void (*LinePairSplitFunc)(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int stride,
                                  int width);
typedef void (*PlanarScaleFunc)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dstY,
                                uint8_t* dstU, uint8_t* dstV, int sourceWidth, int sourceHeight,
                                int destinationWidth, int destinationHeight);
typedef void (*PlanarHalfFunc)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dstY,
                               uint8_t* dstU, uint8_t* dstV, int destinationWidth, int destinationHeight,
                               int sourceWidth, int sourceHeight, int sourcePitch);
typedef void (*PlanarCopyFunc)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dstY,
                               uint8_t* dstU, uint8_t* dstV, int sourceWidth, int sourceRows,
                               int thirdWidth, int destinationRows, int destinationWidth);

// ---------------------------------------------------------------------------
// The dispatch pointers and their portable kernels, family by family.
// ---------------------------------------------------------------------------

// Prediction and approximation.
extern ConstructApprInitFunc ConstructAppraximationInit;
extern ConstructApprInitBFunc ConstructAppraximationInitB;
extern ConstrApprNewFunc ConstrApprNew;
extern BlockOBMCFunc Block8x8_OBMC;
extern BlockOBMCFunc Block4x4_OBMC;
void C_ConstructAppraximationInit(_CodecInstanceStruct* instance, uint8_t* refY, uint8_t* refU,
                                  uint8_t* refV, uint8_t* srcY, uint8_t* srcU, uint8_t* srcV);
void C_ConstructAppraximationInitB(_CodecInstanceStruct* instance, uint8_t* refY, uint8_t* refU,
                                   uint8_t* refV, uint8_t* padY, uint8_t* padU, uint8_t* padV,
                                   uint8_t* srcY, uint8_t* srcU, uint8_t* srcV);
int C_ConstrApprNew(_CodecInstanceStruct* instance, uint8_t* predY, uint8_t* predU, uint8_t* predV);
void C_Block8x8_OBMC(uint8_t* out, const uint8_t* own, uint8_t* above, const uint8_t* below,
                     uint8_t* left, const uint8_t* right);
void C_Block4x4_OBMC(uint8_t* out, const uint8_t* own, uint8_t* above, const uint8_t* below,
                     uint8_t* left, const uint8_t* right);

// Entropy and quad tree.
extern ArithmDecodeFunc ArithmDecode;
extern QuadTreeEncodeFunc QuadTreeEncode;
extern QuadTreeDecodeFunc QuadTreeDecode;
int C_ArithmDecode(const uint8_t* chunk, const uint8_t* end, uint8_t* destination, uint8_t* store,
                   int mode);
int C_QuadTreeEncode(_CodecInstanceStruct* instance, uint8_t* map, int width, int height, int step,
                     uint8_t* destination, int chunkId, CodecACState* acState, int mode);
int C_QuadTreeDecode(_CodecInstanceStruct* instance, uint8_t* map, int width, int height, int step,
                     const uint8_t* chunk, const uint8_t* end, int chunkId, CodecACState* acState,
                     int mode);

// Block errors.
extern StoredErrorFunc GetStoredError;
extern BlockPairErrorFunc Get4x4in4x4Error;
extern BlockPairErrorFunc Get8x8in8x8Error;
extern ShortPairErrorFunc Get8x8in8x8ErrorShort;
extern BlockPairErrorFunc Get8x8in56x56Error;  // (block, window position with rows 56 apart)
extern WindowErrorBFunc Get8x8in56x56ErrorB;
extern GridErrorBFunc Get17x17in8x8ErrorB;
extern GridErrorFunc Get17x17in8x8Error;
extern GridErrorFunc Get33x33in16x16Error;
extern GridErrorBFunc Get33x33in16x16ErrorB;
extern FrameQualityFunc GetFrameQuality;
extern CountResidualErrorFunc CountResidualError;
extern BlockPairErrorFunc Get8x8in8x8ErrorHQ;
extern InterpolatedErrorFunc GetInterpolatedError;
int C_GetStoredError(const int16_t* block);
int C_Get4x4in4x4Error(const uint8_t* a, const uint8_t* b);
int C_Get8x8in8x8Error(const uint8_t* a, const uint8_t* b);
int C_Get8x8in8x8ErrorShort(const int16_t* a, const int16_t* b);
int C_Get8x8in56x56Error(const uint8_t* block, const uint8_t* window);
int C_Get8x8in56x56ErrorB(const uint8_t* target, const uint8_t* window, const uint8_t* second);
int C_Get17x17in8x8ErrorB(const uint8_t* grid, const uint8_t* target, const uint8_t* second, int dx, int dy);
int C_Get17x17in8x8Error(const uint8_t* grid, const uint8_t* block, int dx, int dy);
int C_Get33x33in16x16Error(const uint8_t* grid, const uint8_t* block, int dx, int dy);
int C_Get33x33in16x16ErrorB(const uint8_t* grid, const uint8_t* target, const uint8_t* second, int dx,
                            int dy);
double C_GetFrameQuality(const uint8_t* plane1, const uint8_t* unused1a, const uint8_t* unused1b,
                         const uint8_t* plane2, const uint8_t* unused2a, const uint8_t* unused2b, int width,
                         int height);
int C_CountResidualError(const int16_t* a, const int16_t* b, const int16_t* c, int* largest);
int C_Get8x8in8x8ErrorHQ(const uint8_t* a, const uint8_t* b);
int C_GetInterpolatedError(const uint8_t* target, const uint8_t* first, const uint8_t* second);

// Block moves.
extern MemsetFunc memset_bbc;
extern Copy64ShortFunc Copy64Short;
extern BlockGetOutFirstFunc Get10x10Block;
extern BlockPutBlockFirstFunc Put10x10Block;
extern BlockPutBlockFirstFunc Put10x10BlockNC;
extern BlockGetOutFirstFunc Get8x8to10x10Block;
extern BlockGetOutFirstFunc Get4x4Block;
extern BlockPutBlockFirstFunc Put4x4Block;
extern BlockGetFunc Get8x8Block;
extern BlockPutFunc Put8x8Block;
extern Interpolated17x17Func GetInterpolated17x17;
extern Block8x8InterFunc Block8x8Inter;
extern Add8x8ResidualFunc Add8x8Residual;
extern Put10x10MacroFunc Put10x10Macro;
extern Get10x10MacroFunc Get10x10Macro;
extern Get8x8toShortFunc Get8x8toShort;
extern Get8x8ResidualFunc Get8x8Residual;
extern MakeGrayBlockFunc MakeGrayBlock;
extern Clear64ShortFunc Clear64Short;
extern PutInterlacedIntraFunc PutInterlaced_Intra;
extern AddResidualInterlacedFunc AddResidualInterlaced;
extern MakeProgressiveFunc MakeProgressive;
extern LumaCompensateFunc LumaCompensate;
extern LineDiffFunc InterlaceDiff;
extern LineDiffFunc ProgressiveDiff;
extern BlockGetFunc Get16x16Block;
extern BlockGetFunc Get16x8Block;
extern CopyPixelsFunc Copy_pixels;
extern CodecIdleFunc CodecIdle;
void* C_memset(void* destination, int value, int length);
void C_Copy64Short(int16_t* destination, const int16_t* source);
void C_Get10x10Block(uint8_t* out, const uint8_t* plane, int stride);
void C_Put10x10Block(const uint8_t* block, uint8_t* plane, int stride);
void C_Get8x8to10x10Block(uint8_t* out, const uint8_t* plane, int stride);
void C_Get4x4Block(uint8_t* out, const uint8_t* plane, int stride);
void C_Put4x4Block(const uint8_t* block, uint8_t* plane, int stride);
void C_Get8x8Block(const uint8_t* plane, uint8_t* out, int stride);
void C_Put8x8Block(uint8_t* plane, const uint8_t* block, int stride);
void C_GetInterpolated17x17(const uint8_t* plane, uint8_t* grid, int stride);
void C_Block8x8Inter(uint8_t* plane, const uint8_t* a, const uint8_t* b, int stride);
void C_Add8x8Residual(uint8_t* plane, const int16_t* residual, int stride);
void C_Put10x10Macro(const uint8_t* topLeft, const uint8_t* topRight, const uint8_t* bottomLeft,
                     const uint8_t* bottomRight, const uint8_t* u, const uint8_t* v, uint8_t* planeY,
                     uint8_t* planeU, uint8_t* planeV, int lumaStride);
void C_Get10x10Macro(uint8_t* topLeft, uint8_t* topRight, uint8_t* bottomLeft, uint8_t* bottomRight,
                     uint8_t* u, uint8_t* v, const uint8_t* planeY, const uint8_t* planeU,
                     const uint8_t* planeV, int lumaStride);
void C_Get8x8toShort(const uint8_t* plane, int16_t* out, int stride);
void C_Get8x8Residual(const int16_t* in, const uint8_t* plane, int16_t* out, int stride);
void C_MakeGrayBlock(int16_t* out, const int16_t* in);
void C_Clear64Short(int16_t* block);
void C_PutInterlaced_Intra(uint8_t* top, uint8_t* bottom, const uint8_t* block, int stride);
void C_AddResidualInterlaced(uint8_t* top, uint8_t* bottom, const int16_t* residual, int stride);
void C_MakeProgressive(int16_t* a, int16_t* b);
int C_LumaCompensate(int16_t* out, const int16_t* in, int useGrey);
void C_InterlaceDiff(int16_t* out, const int16_t* a, const int16_t* b);
void C_ProgressiveDiff(int16_t* out, const int16_t* a, const int16_t* b);
void C_Get16x16Block(const uint8_t* plane, uint8_t* out, int stride);
void C_Get16x8Block(const uint8_t* plane, uint8_t* out, int stride);
void C_Copy_pixels(uint8_t* destination, const uint8_t* source, int count);
void C_CodecIdle();

// Half-pel prediction (copy, horizontal, vertical, diagonal).
extern InterpolateFunc Copy8x8NA;
extern InterpolateFunc GetInter8x8_x_y;
extern InterpolateFunc GetInter8x8_y;
extern InterpolateFunc GetInter8x8_x;
extern InterpolateFunc Copy8x4NA;
extern InterpolateFunc GetInter8x4_x_y;
extern InterpolateFunc GetInter8x4_y;
extern InterpolateFunc GetInter8x4_x;
extern InterpolateFunc Copy4x4NA;
extern InterpolateFunc GetInter4x4_x_y;
extern InterpolateFunc GetInter4x4_y;
extern InterpolateFunc GetInter4x4_x;
extern InterpolateFunc GetInter16x16_x_y;
extern InterpolateFunc GetInter16x16_y;
extern InterpolateFunc GetInter16x16_x;
extern InterpolateFunc Copy16x16NA;
void C_Copy8x8NA(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void C_GetInter8x8_x_y(const uint8_t* reference, uint8_t* destination, int referenceStride,
                       int destinationStride);
void C_GetInter8x8_y(const uint8_t* reference, uint8_t* destination, int referenceStride,
                     int destinationStride);
void C_GetInter8x8_x(const uint8_t* reference, uint8_t* destination, int referenceStride,
                     int destinationStride);
void C_Copy8x4NA(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void C_GetInter8x4_x_y(const uint8_t* reference, uint8_t* destination, int referenceStride,
                       int destinationStride);
void C_GetInter8x4_y(const uint8_t* reference, uint8_t* destination, int referenceStride,
                     int destinationStride);
void C_GetInter8x4_x(const uint8_t* reference, uint8_t* destination, int referenceStride,
                     int destinationStride);
void C_Copy4x4NA(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride);
void C_GetInter4x4_x_y(const uint8_t* reference, uint8_t* destination, int referenceStride,
                       int destinationStride);
void C_GetInter4x4_y(const uint8_t* reference, uint8_t* destination, int referenceStride,
                     int destinationStride);
void C_GetInter4x4_x(const uint8_t* reference, uint8_t* destination, int referenceStride,
                     int destinationStride);
void C_GetInter16x16_x_y(const uint8_t* reference, uint8_t* destination, int referenceStride,
                         int destinationStride);
void C_GetInter16x16_y(const uint8_t* reference, uint8_t* destination, int referenceStride,
                       int destinationStride);
void C_GetInter16x16_x(const uint8_t* reference, uint8_t* destination, int referenceStride,
                       int destinationStride);
void C_Copy16x16NA(const uint8_t* reference, uint8_t* destination, int referenceStride,
                   int destinationStride);

// Half-pel prediction compared with a target (sum of absolute differences).
extern InterpolateErrorFunc Copy8x8NA_E;
extern InterpolateErrorFunc GetInter8x8_x_y_E;
extern InterpolateErrorFunc GetInter8x8_y_E;
extern InterpolateErrorFunc GetInter8x8_x_E;
extern InterpolateErrorFunc GetInter16x16_x_y_E;
extern InterpolateErrorFunc GetInter16x16_y_E;
extern InterpolateErrorFunc GetInter16x16_x_E;
extern InterpolateErrorFunc Copy16x16NA_E;
extern InterpolateErrorFunc GetInter16x8_x_y_E;
extern InterpolateErrorFunc GetInter16x8_y_E;
extern InterpolateErrorFunc GetInter16x8_x_E;
extern InterpolateErrorFunc Copy16x8NA_E;
int C_Copy8x8NA_E(const uint8_t* reference, const uint8_t* target, int referenceStride, int targetStride);
int C_GetInter8x8_x_y_E(const uint8_t* reference, const uint8_t* target, int referenceStride,
                        int targetStride);
int C_GetInter8x8_y_E(const uint8_t* reference, const uint8_t* target, int referenceStride,
                      int targetStride);
int C_GetInter8x8_x_E(const uint8_t* reference, const uint8_t* target, int referenceStride,
                      int targetStride);
int C_GetInter16x16_x_y_E(const uint8_t* reference, const uint8_t* target, int referenceStride,
                          int targetStride);
int C_GetInter16x16_y_E(const uint8_t* reference, const uint8_t* target, int referenceStride,
                        int targetStride);
int C_GetInter16x16_x_E(const uint8_t* reference, const uint8_t* target, int referenceStride,
                        int targetStride);
int C_Copy16x16NA_E(const uint8_t* reference, const uint8_t* target, int referenceStride, int targetStride);
int C_GetInter16x8_x_y_E(const uint8_t* reference, const uint8_t* target, int referenceStride,
                         int targetStride);
int C_GetInter16x8_y_E(const uint8_t* reference, const uint8_t* target, int referenceStride,
                       int targetStride);
int C_GetInter16x8_x_E(const uint8_t* reference, const uint8_t* target, int referenceStride,
                       int targetStride);
int C_Copy16x8NA_E(const uint8_t* reference, const uint8_t* target, int referenceStride, int targetStride);

// Motion search support.
extern FillVerticalLagFunc FillVerticalLag;
extern FillVerticalLagFunc FillVerticalLag56x56;
extern WindowBlockFunc Get8x8From56x56BlockNew;
extern NextVerticalLagFunc NextVerticalLag;
extern NextVerticalLagFunc NextVerticalLag56x56;
extern FindMVector8x8BFunc FindMVector8x8B;
extern FindMVector8x8Func FindMVector8x8;
extern GetAverage8x8Func GetAverage8x8;
extern GetAverageMVFunc GetAverageMV;
extern CheckBlockInterlacedFunc CheckBlockInterlaced;
extern GetDCAdjustedFunc GetDC_Ajusted16x16;
void C_FillVerticalLag(const uint8_t* plane, uint8_t* lag, int stride, int rows);
void C_FillVerticalLag56x56(const uint8_t* plane, uint8_t* lag, int stride, int rows);
void C_Get8x8From56x56BlockNew(const uint8_t* window, uint8_t* out, int x, int y);
void C_NextVerticalLag(int blockColumn, const uint8_t* plane, uint8_t* lag, int stride, int rows);
void C_NextVerticalLag56x56(int blockColumn, const uint8_t* plane, uint8_t* lag, int stride, int rows);
int C_FindMVector8x8B(const uint8_t* target, const uint8_t* window, const uint8_t* second, int* x, int* y);
int C_FindMVector8x8(const uint8_t* block, const uint8_t* window, int* x, int* y);
int C_GetAverage8x8(const uint8_t* block);
int C_GetAverageMV(int a, int b, int c, int d);
int C_CheckBlockInterlaced(const uint8_t* block);
void C_GetDC_Ajusted16x16(uint8_t* block, const uint8_t* reference);

// Transforms and quantisation.
extern TransformFunc IDCT_NoAntiGibbs;
extern Short2ByteFunc SHORT2BYTE;
extern TransformFunc IDCT;
extern TransformFunc IDCT_short;
extern TransformFunc FDCT;
extern QuantDataFunc QuantData;
extern ApplyZeroMapFunc ApplyZeroMap;
extern QuantDataFastFunc QuantDataFast;
void C_IEEE_IDCT_NoAntiGibbs(const int16_t* source, int16_t* destination);
void C_SHORT2BYTE(const int16_t* source, uint8_t* destination, int stride);
void C_IEEE_IDCT(const int16_t* source, int16_t* destination);
void C_IEEE_IDCT_short(const int16_t* source, int16_t* destination);
void C_IEEE_FDCT(const int16_t* source, int16_t* destination);
int C_QuantData(const int16_t* coefficients, int16_t* levels, const uint16_t* stepRow,
                const uint16_t* reciprocalRow);
void C_ApplyZeroMap(const int16_t* source, uint16_t* destination);
int C_QuantDataFast(const int16_t* coefficients, int16_t* levels, const uint16_t* reciprocalRow);

// Visual measures.
extern FilterHVSFunc FilterHVS;
extern BlockMeasureFunc GetVariance;
extern BlockMeasureFunc GetMSE64;
extern PSNRFunc PSNR;
extern FilterHVSDct2Func FilterHVS_dct2;
void C_FilterHVS(int16_t* coefficients, const int16_t* thresholds, int scale);
int C_GetVariance(const int16_t* block);
int C_GetMSE64(const int16_t* block);
float C_PSNR(const uint8_t* pictureA, const uint8_t* pictureB, int rows, int width);
void C_FilterHVS_dct2(_CodecInstanceStruct* instance, int16_t* coefficients);

// Edge, ringing and post filters.
extern FilterDemosquitoFunc FilterDemosquito;
extern EdgeFilterFunc FilterVert;
extern EdgeFilterFunc FilterHoriz;
extern SeamFilterFunc mFilterVertL;
extern SeamFilterFunc mFilterVertC;
extern SeamFilterFunc mFilterHorC;
extern Smooth24Func Smooth24BlockMsk;
extern Smooth24Func Smooth24BlockMskDering;
extern PostfilterDitheringFunc PostfilterDithering;
extern Block10x10Func Block10x10Deblocking;
extern Block10x10Func Block10x10Deblocking4;
extern DeringingComboFunc Block10x10DeringingCombo;
extern FilterODCTFunc FilterODCT;
extern ChannelResampleFunc SubsampleChannel;
extern ChannelResampleFunc UpsampleChannel;
extern ChannelResampleFunc MakeWave;
extern InverseWaveFunc InverseWave;
extern WienerFilterFunc WienerFilter10x10_Luma;
extern WienerFilterFunc WienerFilter10x10_Chroma;
void C_FilterDemosquito(const uint8_t* block10x10, int threshold, uint8_t* destination,
                        int destinationStride);
void C_FilterVert(uint8_t* edge, int stride, int strength, int noStrong, int spare, int luma);
void C_FilterHoriz(uint8_t* edge, int stride, int strength, int noStrong, int spare, int luma);
void C_mFilterVertL(uint8_t* position, int stride);
void C_mFilterVertC(uint8_t* position, int stride);
void C_mFilterHorC(uint8_t* position, int stride);
void C_Smooth24BlockMsk(uint8_t* block10x10, const int32_t* table, int length, int mode);
void C_Smooth24BlockMskDering(uint8_t* block10x10, const int32_t* table, int length, int mode);
void C_PostfilterDitheringHor(uint8_t* y0, uint8_t* y1, uint8_t* y2, uint8_t* y3, int level);
void C_Block10x10Deblocking(uint8_t* block10x10);
void C_Block10x10Deblocking4(uint8_t* block10x10);
void C_Block10x10DeringingCombo(uint8_t* block10x10, int activityStart, int mode);
void C_FilterCrossBorderLDCTChannel(const uint8_t* source, uint8_t* destination, int rows, int width,
                                    int strength, int chroma);
void C_SubsampleChannel(const uint8_t* source, uint8_t* destination, int width, int rows);
void C_UpsampleChannel(const uint8_t* source, uint8_t* destination, int width, int rows);
void C_MakeWave(const uint8_t* source, uint8_t* destination, int width, int rows);
void C_InverseWave(const uint8_t* bands, uint8_t* destination, int width, int destinationStride, int rows);
void C_WienerFilter10x10_Luma(const uint8_t* input, uint8_t* output, int noise);
void C_WienerFilter10x10_Chroma(const uint8_t* input, uint8_t* output, int noise);

// Converters.
extern FrameConvertFunc YUV422ToCrYCbY;
extern LineSplitFunc UYVYToYUV420_line;
extern LinePairSplitFunc UYVYToYUV420_line420;
extern LinePairSplitFunc CrYCbYToYUV420_line420;
extern LineSplitFunc CrYCbYToYUV420_line;
extern PlanarScaleFunc YUV420ToYUV420S;
extern PlanarScaleFunc YUV422ToYUV422S;
extern PairSwapFunc YUY2ToUYVY;
extern PlanarCopyFunc YUV420To420;
extern FrameConvertFunc YUV420ToYUY2;
extern FrameConvertFunc YUV422ToYUY2;
extern FrameConvertFunc YUV420ToUYVY;
extern FrameConvertFunc YUV422ToUYVY;
extern FrameConvertFunc YUV420ToRGB24;
extern FrameConvertFunc YUV420ToBMP24;
extern FrameConvertFunc YUV422ToBMP24;
extern FrameConvertFunc UYVYToBMP24S;
extern FrameConvertFunc YUV420ToRGB32;
extern FrameConvertFunc YUV422ToRGB32;
extern FrameConvertFunc RGB24ToYUV420;
extern FrameConvertFunc BMP24ToYUV420;
extern FrameConvertFunc BMP24ToYUV422;
extern FrameConvertFunc BMP24ToYUV420IH;
extern FrameConvertFunc RGB32ToYUV420;
extern FrameConvertFunc RGB32ToYUV422;
extern FrameConvertFunc BMP32ToYUV420;
extern FrameConvertFunc UYVYToYUV420;
extern FrameConvertFunc UYVYToYUV420_Quasi;
extern FrameConvertFunc YUV420ToYUY2_Quasi;
extern FrameConvertFunc UYVYToYUV422;
extern FrameConvertFunc UYVYToYUV420S;
extern FrameConvertFunc UYVYToYUV422S;
extern FrameConvertFunc UYVYToYUV420I;
extern FrameConvertFunc UYVYToYUV420IH;
extern FrameConvertFunc YUY2ToYUV420;
extern FrameConvertFunc YUY2ToYUV422;
extern PlanarHalfFunc YUV420ToYUV420H;
extern PlanarHalfFunc YUV422ToYUV422H;
extern FrameConvertFunc YUV420ToCrYCbY;
extern FrameConvertDitherFunc YUV422ToCrYCbYDither;
extern FrameConvertFunc CrYCbYToYUV420;
extern FrameConvertFunc CrYCbYToYUV422;
extern FrameConvertFunc CrYCbYToYUV420S;
extern FrameConvertFunc CrYCbYToYUV422S;
extern FrameConvertFunc RGB565ToYUV420;
void C_YUV422ToCrYCbY(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                      int pitch);
void C_UYVYToYUV420_line(const uint8_t* row, uint8_t* y, uint8_t* u, uint8_t* v, int width);
void C_UYVYToYUV420_line420(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int stride, int width);
void C_CrYCbYToYUV420_line420(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int stride,
                              int width);
void C_CrYCbYToYUV420_line(const uint8_t* row, uint8_t* y, uint8_t* u, uint8_t* v, int width);
void C_YUV420ToYUV420S(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dstY, uint8_t* dstU,
                       uint8_t* dstV, int sw, int sh, int dw, int dh);
void C_YUV422ToYUV422S(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dstY, uint8_t* dstU,
                       uint8_t* dstV, int sw, int sh, int dw, int dh);
void C_YUY2ToUYVY(const uint8_t* source, uint8_t* destination, int bytes);
void C_YUV420To420(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dstY, uint8_t* dstU,
                   uint8_t* dstV, int sourceWidth, int sourceRows, int thirdWidth, int destinationRows,
                   int destinationWidth);
void C_YUV420ToYUY2(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                    int pitch);
void C_YUV422ToYUY2(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                    int pitch);
void C_YUV420ToUYVY(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                    int pitch);
void C_YUV422ToUYVY(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                    int pitch);
void C_YUV420ToRGB24(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                     int pitch);
void C_YUV420ToBMP24(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                     int pitch);
void C_YUV422ToBMP24(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                     int pitch);
void C_UYVYToBMP24S(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                    int pitch);
void C_YUV420ToRGB32(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                     int pitch);
void C_YUV422ToRGB32(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                     int pitch);
void C_RGB24ToYUV420(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                     int pitch);
void C_BMP24ToYUV420(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                     int pitch);
void C_BMP24ToYUV422(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                     int pitch);
void C_BMP24ToYUV420IH(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                       int pitch);
void C_RGB32ToYUV420(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                     int pitch);
void C_RGB32ToYUV422(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                     int pitch);
void C_BMP32ToYUV420(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                     int pitch);
void C_UYVYToYUV420(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                    int pitch);
void C_UYVYToYUV420_Quasi(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                          int pitch);
void C_YUV420ToYUY2_Quasi(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                          int pitch);
void C_UYVYToYUV422(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                    int pitch);
void C_UYVYToYUV420S(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                     int pitch);
void C_UYVYToYUV422S(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                     int pitch);
void C_UYVYToYUV420I(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                     int pitch);
void C_UYVYToYUV420IH(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                      int pitch);
void C_YUY2ToYUV420(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                    int pitch);
void C_YUY2ToYUV422(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                    int pitch);
void C_YUV420ToYUV420H(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dstY, uint8_t* dstU,
                       uint8_t* dstV, int dw, int dh, int sw, int sh, int sourcePitch);
void C_YUV422ToYUV422H(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dstY, uint8_t* dstU,
                       uint8_t* dstV, int dw, int dh, int sw, int sh, int sourcePitch);
void C_YUV420ToCrYCbY(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                      int pitch);
void C_YUV422ToCrYCbYDither(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw,
                            int dh, int pitch, int dither);
void C_CrYCbYToYUV420(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                      int pitch);
void C_CrYCbYToYUV422(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                      int pitch);
void C_CrYCbYToYUV420S(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                       int pitch);
void C_CrYCbYToYUV422S(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                       int pitch);
void C_RGB565ToYUV420(uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int sw, int sh, int dw, int dh,
                      int pitch);

// ---------------------------------------------------------------------------
// Installation.
// ---------------------------------------------------------------------------

// DC coefficient the installed FDCT gives a flat 8x8 block of 128; the
// quantiser subtracts it from intra chroma DC values. 1024 at load.
extern int32_t chroma_center_dct;

// Asks the processor features, installs the vector kernels that exist over
// their portable twins, measures chroma_center_dct and builds the
// quantisation matrices. The work is done once per process (later calls
// return at once), so pointers never change under a running coder; the
// first call must come before any coding thread starts.
void CodecInitCPUDependentPointers();

// What CodecInitCPUDependentPointers found (valid after its first call).
struct CodecProcessorFeatures {
  bool mmx;
  bool sse;
  bool sse2;
  bool sse3;
};
CodecProcessorFeatures CodecGetProcessorFeatures();

// One entry of the table of every dispatch pointer with its portable kernel
// (for diagnostics and tests: "is every pointer at its portable kernel").
struct DispatchEntry {
  const char* name;
  const void* slot;      // address of the dispatch pointer variable
  const void* portable;  // the portable kernel it starts at
};
// Returns the table and stores its length in *count.
const DispatchEntry* CodecDispatchTable(int* count);
// The kernel the entry's pointer holds now.
const void* DispatchCurrentKernel(const DispatchEntry& entry);

// ---------------------------------------------------------------------------
// Set-up and release hooks of other codec modules that instance
// initialisation calls (each defined by its own module).
// ---------------------------------------------------------------------------
void MakeQuantMatrixes();
void InitPSNR();
void InitApproximation(_CodecInstanceStruct* instance);
void CloseApproximation(_CodecInstanceStruct* instance);
void InitWiener();
void InitFilterCrossBorderLDCTChannel(_CodecInstanceStruct* instance, int rows, int columns);
void ReleaseFilterCrossBorderLDCTChannel(_CodecInstanceStruct* instance);
void ReleaseSubsampleImageMsk();

#endif  // CODEC_DISPATCH_H
