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

// 15:11 line scalers: every 15 source samples (a group) give 11. The source
// is taken in blocks of 240 samples (176 out) and at most one half block of
// 120 (88 out): the width rounded to the nearest multiple of 120 (a
// remainder of 60 rounding up, which reads up to 59 samples past the
// width), so 176 x B + 88 x H samples are written for
// (width + 60) / 120 = 2 B + H. They are the fixed-ratio forms of
// ScaleSingleLineYUV's two rules, with its results wherever the widths are
// exactly 15:11.
using ScaleLine1115Fn = void(const uint8_t* source, uint8_t* destination, int width);
// Point sampling: group g's sample j is source sample 15g + (0, 1, 3, 4, 5,
// 7, 8, 10, 11, 12, 14)[j].
ScaleLine1115Fn C_ScaleLine_11_15;
// Half-sample positions: group g (first sample b) gives mean(p, s[b]),
// s[b+1], s[b+2], mean(s[b+3], s[b+4]), s[b+5], mean(s[b+6], s[b+7]),
// mean(s[b+7], s[b+8]), s[b+9], mean(s[b+10], s[b+11]), s[b+12], s[b+13],
// mean the rounded-up mean and p the sample before the group (s[0] for the
// call's first group).
ScaleLine1115Fn C_ScaleLine_lin_11_15;

// How many times the calling thread has built each table (for tests).
struct LineScalerBuilds {
  int cubic;
  int pointSampling;
};
LineScalerBuilds LineScalerTableBuilds();

#endif  // IMAGE_LINE_SCALERS_H
