// One-line scalers of the scaling converters: a four-tap cubic-spline
// interpolator and a point sampler over a twice-interpolated line. Both keep
// coefficient tables for the last pair of widths they scaled.
//
// The tables are per thread: each conversion thread builds its own the
// first time it scales at a pair of widths and afterwards only reads them,
// so slice threads never see a table being rebuilt, and a thread records
// the widths of its tables only once they are filled.
#ifndef IMAGE_LINE_SCALERS_H
#define IMAGE_LINE_SCALERS_H

#include <cstdint>

// Scales one 8-bit line from sourceWidth to destinationWidth samples
// (both at most 8192): cubic interpolation at the centre-aligned
// positions, or point sampling when the destination is wider than 720. The
// tables built for (2 sw, 2 dw) serve (sw, dw), so the chroma lines of a
// conversion reuse the tables of its luma lines.
void Super_Scale_Down_Line_XX_CubicSpline(uint8_t* destination, const uint8_t* source, int destinationWidth,
                                          int sourceWidth);

// Scales a luma line (sourceWidth to destinationWidth) and its two chroma
// lines (half the widths) by point sampling; sources of at most 720
// samples are sampled from the line interpolated to twice its length.
void ScaleSingleLineYUV(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV,
                        uint8_t* destinationY, uint8_t* destinationU, uint8_t* destinationV, int sourceWidth,
                        int destinationWidth);

// The per-plane step of ScaleSingleLineYUV for sources of at most 720
// samples: destination[i] = T[table[i]], T the source interpolated to
// twice its length (T[2j] the rounded mean of samples j - 1 and j,
// T[2j + 1] sample j).
void ScaleComp(const uint8_t* source, uint8_t* destination, int sourceWidth, int destinationWidth,
               const uint16_t* table);

// How many times the calling thread has built each table (for tests).
struct LineScalerBuilds {
  int cubic;
  int pointSampling;
};
LineScalerBuilds LineScalerTableBuilds();

#endif  // IMAGE_LINE_SCALERS_H
