// The lapped-DCT noise pre-filter behind FilterODCT (edge_filter_kernels.h):
// the plane is covered by 8x8 windows every 6 samples; each window's AC
// coefficients are shrunk by a Wiener-style gain chosen from the window's
// activity and a per-coefficient noise weight, and the windows are
// overlap-added with a tent window and normalised back to bytes.
//
// Everything a run needs is in one CrossBorderLDCTState, which belongs to
// one codec instance (the codec makes and releases it from the instance's
// arena), so instances of any size can filter at the same time on their own
// threads. A run without a state, or with a plane larger than the state's
// accumulation plane or smaller than 7x7, copies the source unchanged.
#ifndef MOTION_NOISE_PREFILTER_H
#define MOTION_NOISE_PREFILTER_H

#include <cstdint>

// The 8x8 transforms the windows go through (the codec's FDCT and
// IDCT_NoAntiGibbs dispatch pointers: blocks of 64 signed 16-bit values,
// 16-byte aligned, orthonormal scale).
using BlockTransformFn = void(const int16_t* source, int16_t* destination);

constexpr int kCrossBorderGainEntries = 1600;
// Activity codes above this pass the window through unshrunk.
constexpr int kCrossBorderMaxActivityCode = 899;

struct CrossBorderLDCTState {
  // Gains in units of 1/16384, indexed by offset(k) + activity code.
  int16_t table[kCrossBorderGainEntries];
  // Per-coefficient table offsets, luma and chroma.
  int16_t lumaOffsets[64];
  int16_t chromaOffsets[64];
  // Accumulation plane of capacity entries (a block of its own).
  int16_t* accumulator;
  int32_t capacity;
  // Where the run finds its transforms: the addresses of the dispatch
  // pointers, read at every window so an installed vector kernel is used.
  BlockTransformFn* const* forward;
  BlockTransformFn* const* inverse;
  // Set once a run had to pass a plane through for want of room.
  int32_t reportedTooLarge;
};

// Fills the gain table, the two offset tables and clears the rest of the
// state (accumulator, capacity and transforms are the caller's to set).
void InitCrossBorderLDCTTables(CrossBorderLDCTState* state);

// The window weights (v(i) v(j), v = 1 2 3 3 3 3 2 1; sum 324) and the
// per-coefficient noise weights of luma and chroma.
extern const int16_t CrossBorder8x8[64];
extern const int16_t PerceptualWeight2[64];
extern const int16_t PerceptualWeight_chroma2[64];

// Gain of table entry j: G / (G + 1000) x 16384 rounded, G = 10^(0.006 (j - 200)).
int16_t CrossBorderGain(int j);
// Table offset of a noise weight: (3 - log10(w)) x 166.6667 + 200.5, truncated.
int16_t CrossBorderOffset(int weight);
// Last window anchor for a plane extent of size samples (size >= 7): the
// first of 6, 12, 18, ... not less than size - 6.
int CrossBorderLastAnchor(int size);
// Activity code of an activity V at a scale: log10(trunc(V s s) + 1) x 166.6667 + 0.5, truncated.
int CrossBorderActivityCode(int activity, float scale);

// One interior window (anchor at least 6 samples from every plane edge):
// shrinks it and adds it into the accumulation plane at the same positions.
void C_FCBLDCT_inner6x6(const uint8_t* anchor, int16_t* accumulatorAtAnchor, const int16_t* offsets, int stride,
                        float scale, const CrossBorderLDCTState* state);
// One window at the plane's edge, every coordinate clamped into the plane
// (edgeKind 0 top, 1 bottom, 2 left, 3 right, 4 corner names the clamping
// the window needs; full clamping gives the same result for each).
void C_FCBLDCT_outer6x6(const uint8_t* source, int16_t* accumulator, const int16_t* offsets, int width, int height,
                        float scale, int column, int row, int edgeKind, const CrossBorderLDCTState* state);
// Positions 0..count-2 of one accumulated row to bytes:
// clip(((2a + bias) x multiplier) >> 16).
void C_FCBLDCT_Convert(const int16_t* accumulatorRow, uint8_t* destinationRow, int count, int multiplier, int bias);

#endif  // MOTION_NOISE_PREFILTER_H
