// Resolution converters for planar 8-bit pictures: cubic-spline scalers of
// any ratio along rows and columns, fixed-ratio line up-scalers, 720-line
// to 1080-line interlaced conversion, high-definition to standard-definition
// down-scaling, the bilinear doubler, field alignment and line operations.
//
// Cubic-spline step: from four neighbouring samples p0..p3 (the position
// between p1 and p2) and Q15 weights (w0, w1, w2), the result is
// p1 + round-half-away((w0 (p1 - p0) + w1 (p2 - p1) + w2 (p3 - p2)) / 32768),
// clamped to 0..255.
//
// Every temporary is sized from the call's own arguments, and every tap
// beyond a plane's edge repeats its edge sample: no operation reads or
// writes outside the planes its arguments describe. The coefficient caches
// of the three cached line scalers and the history of the field alignment
// are process-wide and unlocked (one scaling of each at a time); everything
// else may run on several threads on different pictures.
#ifndef IMAGE_SCALE_UP_H
#define IMAGE_SCALE_UP_H

#include <cstdint>

struct SplineWeights {
  int w0, w1, w2;
};

// The weights of the position r / n of the way from p1 to p2 (0 <= r < n).
SplineWeights SplineWeightsFor(int r, int n);
// The step itself.
uint8_t CubicSplineStep(int p0, int p1, int p2, int p3, const SplineWeights& w);

// ---- Arbitrary-ratio scalers along columns and rows ----
void Vertical_Super_Scale_Line_XX_CubicSpline(uint8_t* destination, const uint8_t* l0, const uint8_t* l1,
                                              const uint8_t* l2, const uint8_t* l3, int count, int w0, int w1,
                                              int w2);
// The result limited to the range of the destination's previous sample and
// the bound samples.
void Vertical_Super_Scale_Line_XX_CubicSpline_Clip(uint8_t* destination, const uint8_t* l0, const uint8_t* l1,
                                                   const uint8_t* l2, const uint8_t* l3, int count, int w0, int w1,
                                                   int w2, const uint8_t* x);
void Vertical_Super_Scale_Line_XX_CubicSpline_Clip3(uint8_t* destination, const uint8_t* l0, const uint8_t* l1,
                                                    const uint8_t* l2, const uint8_t* l3, int count, int w0,
                                                    int w1, int w2, const uint8_t* x, const uint8_t* y);
// The lines a quarter and three quarters of the way from l1 to l2.
void Vertical_Super_Scale_CubicSpline(uint8_t* first, uint8_t* second, const uint8_t* l0, const uint8_t* l1,
                                      const uint8_t* l2, const uint8_t* l3, int count);
// Destination row g sits at source row (offset + g x sourceHeight) / destinationHeight.
void Vertical_Super_Scale_XX_CubicSpline(uint8_t* destination, const uint8_t* source, int width, int stride,
                                         int destinationHeight, int sourceHeight, int offset);
void Vertical_Super_Scale_XX_CubicSpline2(uint8_t* destination, const uint8_t* source, int width,
                                          int destinationStride, int sourceStride, int destinationHeight,
                                          int sourceHeight, int offset);
void Vertical_Super_Scale_XX_CubicSpline_Clip(uint8_t* destination, const uint8_t* source, int width, int stride,
                                              int destinationHeight, int sourceHeight, int offset,
                                              const uint8_t* p);
void Vertical_Super_Scale_XX_CubicSpline_Clip3(uint8_t* destination, const uint8_t* source, int width, int stride,
                                               int destinationHeight, int sourceHeight, int offset,
                                               const uint8_t* p, const uint8_t* q);
// destination[c x destinationStride + r] = source[r x sourceStride + c].
void FlipBuffer(uint8_t* destination, const uint8_t* source, int columns, int rows, int destinationStride,
                int sourceStride);
// Source rows tight (stride = source width). Gives the vertical rule along
// rows at every ratio.
void Horizontal_Super_Scale_XX_CubicSpline(uint8_t* destination, const uint8_t* source, int destinationWidth,
                                           int sourceWidth, int offset, int height, int destinationStride);

// ---- Line scalers and 720-line to 1080-line conversion ----
inline constexpr int kLineScalerMaxWidth = 2000;  // widths the cached scalers take
using LineScalerFn = void(uint8_t* destination, const uint8_t* source, int destinationLength, int sourceLength);
LineScalerFn Super_Scale_Up_Line_XX_CubicSpline;
LineScalerFn Super_Scale_Up_Line_XX_CubicSpline_less4;
LineScalerFn xSuper_Scale_Down_Line_XX_CubicSpline_INTEL;
LineScalerFn Super_Scale_Up_Line_XX;
LineScalerFn Super_Scale_Up_Line_21;
LineScalerFn Super_Scale_Up_Line_32;
LineScalerFn Super_Scale_Up_Line_43;
LineScalerFn Super_Scale_Up_Line_85;
// How many times each cache was rebuilt (for tests).
struct LineCacheBuilds {
  int up, upLess4, down;
};
LineCacheBuilds LineCacheBuildCount();
int Super_Scale_Up_Hor(uint8_t* dy, uint8_t* du, uint8_t* dv, int destinationWidth, int ignored, const uint8_t* sy,
                       const uint8_t* su, const uint8_t* sv, int sourceWidth, int lumaRows, int is422);
void Super_Scale_x720_x1080(uint8_t* t0, uint8_t* t1, uint8_t* t2, const uint8_t* l0, const uint8_t* l1,
                            const uint8_t* l2, const uint8_t* l3, const uint8_t* l4, const uint8_t* l5, int count);
// Field rows that a source of `height` rows gives (3 per pass of 4 rows).
int FieldRowsFor720(int height);
void Scale_1280x720_To_1920x1080_Z(uint8_t* destination, int pitch, const uint8_t* source, int sourceWidth,
                                   int sourceHeight, LineScalerFn* scaler);
void Scale_ANYx720_To_1920x1080(uint8_t* dy, uint8_t* du, uint8_t* dv, int pitch, int ignored, const uint8_t* ay,
                                const uint8_t* au, const uint8_t* av, const uint8_t* by, const uint8_t* bu,
                                const uint8_t* bv, int sourceWidth, int sourceHeight, int is422,
                                LineScalerFn* scaler);
void Scale_x720_To_1920x1080(uint8_t* dy, uint8_t* du, uint8_t* dv, int pitch, int ignored, const uint8_t* ay,
                             const uint8_t* au, const uint8_t* av, const uint8_t* by, const uint8_t* bu,
                             const uint8_t* bv, int sourceWidth, int sourceHeight, int is422);

// ---- High-definition to standard-definition down-scaling ----
void ScaleDown_Average2x2(uint8_t* destination, const uint8_t* source, int sourceWidth, int sourceHeight,
                          int sourceStride);
void Vertical_Super_Scale_XX_CubicSpline2_Slide(uint8_t* destination, const uint8_t* source, int width,
                                                int destinationStride, int sourceStride, int destinationHeight,
                                                int sourceHeight, int offset);
void Horizontal_Super_Scale_XX_CubicSpline_Slide(uint8_t* destination, const uint8_t* source, int destinationWidth,
                                                 int sourceWidth, int offset, int height, int destinationStride);
// The temporary argument of the three plane scalers is kept for their
// callers; the temporaries are sized from the arguments inside.
void Super_Scale_HD_To_SD_Z_HorVerDown(uint8_t* temporary, uint8_t* destination, const uint8_t* source,
                                       int destinationWidth, int destinationHeight, int sourceWidth,
                                       int sourceHeight, int sourceStride, int destinationStride);
void Super_Scale_HD_To_SD_Z(uint8_t* temporary, uint8_t* destination, const uint8_t* source, int destinationWidth,
                            int destinationHeight, int sourceWidth, int sourceHeight, int crop);
void Super_Scale_HD_To_SD_Z_Progress(uint8_t* temporary, uint8_t* destination, const uint8_t* source,
                                     int destinationWidth, int destinationHeight, int sourceWidth,
                                     int sourceHeight, int crop, int sourceStride);
void Super_Scale_HD_To_SD(uint8_t* dy, uint8_t* du, uint8_t* dv, const uint8_t* sy, const uint8_t* su,
                          const uint8_t* sv, int destinationWidth, int destinationHeight, int sourceWidth,
                          int sourceHeight, int is422);
void Scale_2x2(uint8_t* destination, const uint8_t* source, int width, int height);
void Scale_QVGA_Z(uint8_t* destination, const uint8_t* source, int destinationWidth, int destinationHeight,
                  int sourceWidth, int sourceHeight, int destinationStride);

// ---- Field alignment and line operations ----
// Which half of each line pair the field alignment moves (0: even lines).
extern int FirstField;
// Rows are line pairs (row width 2W); W above 1920 is refused with a message.
void Vertical_Super_Scale_XX_CubicSpline_Progressive(uint8_t* destination, uint8_t* source, int rowWidth,
                                                     int stride, int destinationRows, int sourceRows, int offset);
void Clip_Line(uint8_t* p, uint8_t* q, const uint8_t* s, int count);
void Pal2NTSC_Fix_memcpy(uint8_t* p, const uint8_t* q, const uint8_t* s, int count);
void MIX_Buffers(uint8_t* p, const uint8_t* q, int count);
int Scale_One(int a, int b, int c, int d);
int Filter(int a, int b, int c);



// ---- Table-driven and edge-directed up-scalers ----
// Every operation works on exactly its counts: a tap before the first or
// after the last sample repeats that sample.
void scale_x2_lin(const uint8_t* source, uint8_t* destination, int count);
void scale_x2_cub(const uint8_t* source, uint8_t* destination, int count);
void Scale_Line_x2_simple(const uint8_t* source, uint8_t* destination, int count);
// P holds destination count entries (positions in the line quadrupled or
// doubled); counts above 1920 do nothing.
void kr_scale(const int32_t* table, uint8_t* destination, const uint8_t* source, int sourceCount,
              int destinationCount, int chromaFlag, int ignored);
void YUV_Scale_Up(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du, uint8_t* dv,
                  int destinationWidth, int destinationHeight, int sourceWidth, int sourceHeight, int sourceStride,
                  int is422);
void Scale_Line_x2(const uint8_t* above, const uint8_t* current, const uint8_t* below, uint8_t* destination,
                   int count, int phase);
void CHESS_SSE2_ScaleLine_3_4(const uint8_t* source, uint8_t* destination, int count);
void CHESS_SSE2_ScaleLine_4_6(const uint8_t* source, uint8_t* destination, int count);
void Scale_Line_xN(const int32_t* table, const uint8_t* above, const uint8_t* current, const uint8_t* below,
                   uint8_t* destination, int sourceCount, int destinationCount, int phase);
void NYUV_Scale_Up(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, uint8_t* dy, uint8_t* du, uint8_t* dv,
                   int destinationWidth, int destinationHeight, int sourceWidth, int sourceHeight, int sourceStride,
                   int is422);
#endif  // IMAGE_SCALE_UP_H
