// Shared lookup tables of the kernels: the clip table, the three rounding
// tables, the bit-length table and the seven four-entry half-pel kernel
// tables. All are process-wide and built once (the builders may be called
// at every instance set-up; only the first call writes), before any coding
// thread reads them.
#ifndef CODEC_LOOKUP_TABLES_H
#define CODEC_LOOKUP_TABLES_H

#include <cstdint>

#include "codec/dispatch.h"

// CLIP_BYTE[512 + v] = v clamped to 0..255 for v = -512..639; entries
// 1152..2047 are 0. Kernels index it through a pointer to entry 512.
extern uint8_t CLIP_BYTE[2048];
// Means of 2, 4 or 8 prediction terms rounded half away from 128:
// SIGN_SHIFT_ROUND1[256 + i] for i = -256..255, SIGN_SHIFT_ROUND2[512 + i]
// for i = -512..511, SIGN_SHIFT_ROUND3[1024 + i] for i = -1024..1023.
extern uint8_t SIGN_SHIFT_ROUND1[512];
extern uint8_t SIGN_SHIFT_ROUND2[1024];
extern uint8_t SIGN_SHIFT_ROUND3[2048];
// Class2048[v] = floor(log2 v) for v = 1..8191; Class2048[0] = 0.
extern uint8_t Class2048[8192];

// Builds CLIP_BYTE and the three rounding tables (once).
void ClipTableInit();
// Builds Class2048 (once); returns 0.
int SetUpClass2048();

// Half-pel kernel tables. For a vector with horizontal half-pel bit hx and
// vertical bit hy the entry is (hy * 2 + hx) ^ 3: 0 diagonal, 1 vertical,
// 2 horizontal, 3 whole-pel copy.
extern InterpolateFunc getBlock8x8[4];
extern InterpolateFunc getBlock4x4[4];
extern InterpolateFunc getBlock8x4[4];
extern InterpolateFunc getBlock16x16[4];
extern InterpolateErrorFunc getErrBlock8x8[4];
extern InterpolateErrorFunc getErrBlock16x16[4];
extern InterpolateErrorFunc getErrBlock16x8[4];

inline int HalfPelEntry(int vx, int vy) { return (((vy & 1) << 1) | (vx & 1)) ^ 3; }

// Copy the current dispatch pointers into the tables, once each (the
// common three and the compressor four), after the pointers are installed.
void FillCommonHalfPelTables();
void FillCompressorHalfPelTables();

#endif  // CODEC_LOOKUP_TABLES_H
