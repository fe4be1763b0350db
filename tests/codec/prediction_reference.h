// A literal model of the block-wise prediction of a predicted frame and of
// the smoothing of its flat blocks, written sample by sample from the
// rules (no kernel, no dispatch pointer, no shared helper of the codec), so
// that the tests can compare the builder with it byte for byte.
#ifndef TESTS_CODEC_PREDICTION_REFERENCE_H
#define TESTS_CODEC_PREDICTION_REFERENCE_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "codec/motion_block.h"

namespace klv_ref {

// Row distances are implied: luma rows lie width bytes apart, chroma rows width / 2. Records run
// row by row, width / 8 to a row, but the map runs down columns, height / 16 to each. Model copies
// this struct and not the buffers, which must outlive it.
struct Picture {
  int width;
  int height;
  int colorFormat;
  int codingMode;
  int recycleIntraBlock;
  int pseudoVectorMode;
  const uint8_t* ref1[3];  // Y, U, V of reference 1 (plane origins)
  const uint8_t* ref2[3];
  const MotionBlockStruct* records;
  const uint8_t* map;  // one entry per macroblock, column by column
};

// Rounds towards minus infinity where plain division truncates towards zero: FloorDiv(-3, 2) is
// -((3 + 1) / 2) = -2, not -1. The divisor must be positive.
inline long FloorDiv(long a, long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Displacement of a biased half-pel component: the whole sample the fetch
// starts at (the half position lies between it and the one before it).
inline long StartShift(int v) {
  // For v = 4099, d is 3 and the shift 1 + 1 = 2: the half position lies between samples 1 and 2.
  // For v = 4093, d is -3 and the shift -2 + 1 = -1.
  const long d = v - 4096;
  return FloorDiv(d, 2) + (d % 2 != 0 ? 1 : 0);
}
inline bool Half(int v) { return (v - 4096) % 2 != 0; }
// A chroma component from a luma one: the displacement halved, rounded down.
inline int ChromaOf(int v) { return static_cast<int>(4096 + FloorDiv(v - 4096, 2)); }

inline int Up(int a, int b) { return (a + b + 1) / 2; }

// The mean of n samples (n = 2 or 4) with halves rounded away from 128.
inline int AwayFrom128(int sum, int n) {
  // Rounding the distance from 128 treats both sides alike: for n = 2 a sum of 259 gives 130, and
  // a sum of 253 gives 126.
  const int d = sum - 128 * n;
  const int q = d >= 0 ? (d + n / 2) / n : -((-d + n / 2) / n);
  return 128 + q;
}

// One predicted sample at linear address a of plane p; pitch is the
// distance to the line above used by a vertical half.
inline int Sample(const uint8_t* p, long a, long pitch, bool hx, bool hy, bool chroma) {
  if (!hx && !hy) return p[a];
  if (hx && !hy) return chroma ? AwayFrom128(p[a - 1] + p[a], 2) : Up(p[a - 1], p[a]);
  if (!hx && hy) return chroma ? AwayFrom128(p[a - pitch] + p[a], 2) : Up(p[a - pitch], p[a]);
  // Chroma rounds once over the four samples, while luma rounds up twice: 0, 1, 0, 0 gives the
  // pairs 1 and 0 and then 1, though the mean is 0.25.
  if (chroma) return AwayFrom128(p[a - pitch - 1] + p[a - pitch] + p[a - 1] + p[a], 4);
  return Up(Up(p[a - pitch - 1], p[a - pitch]), Up(p[a - 1], p[a]));
}

// Predicted sample (c, r) of a block at plane position (x, y) moved by
// (vx, vy): rows of the plane are rowBytes apart, the block's rows pitch
// bytes apart.
inline int Predicted(const uint8_t* p, long rowBytes, long pitch, int x, int y, int vx, int vy, int c, int r,
                     bool chroma) {
  // The start uses the real row distance and only the block's rows advance by pitch, so a field
  // block can pass twice the row size and skip every other line. Nothing is clamped: the vector
  // must keep the fetch inside the buffer, including the column to the left and the line above
  // that half positions read.
  const long start = (y + StartShift(vy)) * rowBytes + x + StartShift(vx);
  return Sample(p, start + r * pitch + c, pitch, Half(vx), Half(vy), chroma);
}

// Recursive [1 2 1] over samples from..to (step apart), in place.
inline void Recursive(uint8_t* p, long step, int from, int to) {
  // The sample before i is already smoothed when read, so the direction matters: with 0 up to
  // sample -1 and 100 from 0 on, the run -4..3 leaves 25, 81, 95, 99, 100 in samples -1 to 3. One
  // sample beyond each end is read but not changed.
  for (int i = from; i <= to; ++i) {
    p[i * step] = static_cast<uint8_t>((p[(i - 1) * step] + 2 * p[i * step] + p[(i + 1) * step] + 1) >> 2);
  }
}
inline void SeamLumaLeft(uint8_t* p, long stride) {
  for (int r = 0; r < 8; ++r) Recursive(p + r * stride, 1, -4, 3);
}
inline void SeamChromaLeft(uint8_t* p, long stride) {
  for (int r = 0; r < 4; ++r) Recursive(p + r * stride, 1, -3, 2);
}
inline void SeamChromaTop(uint8_t* p, long stride) {
  for (int c = 0; c < 4; ++c) Recursive(p + c, stride, -3, 2);
}

class Model {
 public:
  explicit Model(const Picture& pic) : p_(pic) {}

  // The whole frame: the blocks, then the smoothing of the flat blocks.
  int Frame(uint8_t* Y, uint8_t* U, uint8_t* V) const {
    // Smoothing a flat block reads the samples around it, so all blocks must be predicted and
    // their seams smoothed first.
    const int result = Blocks(Y, U, V);
    FlatLuma(Y);
    FlatChroma(U, true);
    FlatChroma(V, false);
    return result;
  }

  // Raster order is needed because a seam also changes the left or upper neighbour, which must
  // already be predicted. Blocks flagged obmcLuma or obmcChroma get no prediction for those
  // planes, and the result is 1 if a block that is not flat carries either flag.
  int Blocks(uint8_t* Y, uint8_t* U, uint8_t* V) const {
    const int w = p_.width, h = p_.height, cw = w / 2;
    if (p_.colorFormat != 0 && p_.colorFormat != 1) return 0;
    const bool c422 = p_.colorFormat == 1;
    if (c422) {
      for (long i = 0; i < static_cast<long>(cw) * h; ++i) U[i] = V[i] = 0;
    }
    int result = 0;
    for (int by = 0; by < h / 8; ++by) {
      for (int bx = 0; bx < w / 8; ++bx) {
        const MotionBlockStruct& r = Rec(bx, by);
        bool L = true, T = true;
        if (p_.recycleIntraBlock) {
          L = bx > 0 && Allowed(Rec(bx - 1, by), Map(bx, by), Map(bx - 1, by));
          T = by > 0 && Allowed(Rec(bx, by - 1), Map(bx, by), Map(bx, by - 1));
        }
        uint8_t* yb = Y + 8L * by * w + 8 * bx;
        uint8_t* ub = U + (c422 ? 8L : 4L) * by * cw + 4 * bx;
        uint8_t* vb = V + (c422 ? 8L : 4L) * by * cw + 4 * bx;
        const int chromaRows = c422 ? 8 : 4;
        // In this mode refSelect marks a flat block, not the second reference, and the low bytes
        // of vy, vx2 and vy2 are its Y, U and V values. Leaving early skips the seams and the obmc
        // flags too.
        if (p_.recycleIntraBlock && p_.pseudoVectorMode && r.refSelect) {
          for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) yb[i * w + j] = static_cast<uint8_t>(r.vy & 0xFF);
          for (int i = 0; i < chromaRows; ++i)
            for (int j = 0; j < 4; ++j) {
              ub[i * cw + j] = static_cast<uint8_t>(r.vx2 & 0xFF);
              vb[i * cw + j] = static_cast<uint8_t>(r.vy2 & 0xFF);
            }
          continue;
        }
        // With refSelect 0 and codingMode 1 the second vector serves the odd luma rows; with
        // refSelect set it addresses ref2 and the two predictions are averaged. Otherwise it plays
        // no part in predicting the block.
        const bool field = r.refSelect == 0 && r.secondVector && p_.codingMode == 1;
        const bool two = r.secondVector && r.refSelect;
        const MotionBlockStruct* left = bx > 0 ? &Rec(bx - 1, by) : nullptr;
        const MotionBlockStruct* up = by > 0 ? &Rec(bx, by - 1) : nullptr;
        if (field) {
          if (!r.obmcLuma) {
            for (int i = 0; i < 8; ++i)
              for (int j = 0; j < 8; ++j) {
                const int vx = i % 2 == 0 ? r.vx : r.vx2, vy = i % 2 == 0 ? r.vy : r.vy2;
                yb[i * w + j] = static_cast<uint8_t>(
                    Predicted(p_.ref1[0], w, 2L * w, 8 * bx, 8 * by, vx, vy, j, i / 2, false));
              }
          }
          if (L && bx > 0 && std::abs(left->vx - r.vx) > 1) SeamLumaLeft(yb, w);
          if (!r.obmcChroma) {
            const int cx = ChromaOf(r.vx2);
            // One floor division averages the two vertical displacements and halves the mean for
            // chroma: vy = 4098 and vy2 = 4104 give 10 / 4 = 2, hence 4098.
            const int cy = static_cast<int>(4096 + FloorDiv(r.vy + r.vy2 - 8192, 4));
            // Full-height chroma has eight rows, done as two 4x4 parts. The top seam of the second
            // part lies inside the block but still depends on the vector of the block above.
            for (int part = 0; part < (c422 ? 2 : 1); ++part) {
              const int row = c422 ? 8 * by + 4 * part : 4 * by;
              ChromaPart(ub + part * 4L * cw, vb + part * 4L * cw, p_.ref1, cx, cy, 4 * bx, row);
              if (L && bx > 0 && std::abs(left->vx - r.vx2) > 2) {
                SeamChromaLeft(ub + part * 4L * cw, cw);
                SeamChromaLeft(vb + part * 4L * cw, cw);
              }
              if (T && by > 0 && std::abs(up->vy - static_cast<int>(FloorDiv(r.vy + r.vy2, 2))) > 2) {
                SeamChromaTop(ub + part * 4L * cw, cw);
                SeamChromaTop(vb + part * 4L * cw, cw);
              }
            }
          }
        } else {
          const uint8_t* const* sel = r.refSelect ? p_.ref2 : p_.ref1;
          if (!r.obmcChroma) {
            const int cx = ChromaOf(r.vx), cy = ChromaOf(r.vy);
            for (int part = 0; part < (c422 ? 2 : 1); ++part) {
              uint8_t* up_ = ub + part * 4L * cw;
              uint8_t* vp_ = vb + part * 4L * cw;
              if (two) {
                const int row = c422 ? (part == 0 ? 4 * by : 8 * by + 4) : 4 * by;
                for (int pl = 1; pl <= 2; ++pl) {
                  uint8_t* d = pl == 1 ? up_ : vp_;
                  for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j) {
                      const int a = Predicted(p_.ref1[pl], cw, cw, 4 * bx, row, cx, cy, j, i, true);
                      const int b = Predicted(p_.ref2[pl], cw, cw, 4 * bx, row, ChromaOf(r.vx2), ChromaOf(r.vy2),
                                              j, i, true);
                      d[i * cw + j] = static_cast<uint8_t>((a + b + 1) >> 1);
                    }
                }
              } else {
                const int row = c422 ? 8 * by + 4 * part : 4 * by;
                ChromaPart(up_, vp_, sel, cx, cy, 4 * bx, row);
              }
              if (L && bx > 0 && std::abs(left->vx - r.vx) > 2) {
                SeamChromaLeft(up_, cw);
                SeamChromaLeft(vp_, cw);
              }
              if (T && by > 0 && std::abs(up->vy - r.vy) > 2) {
                SeamChromaTop(up_, cw);
                SeamChromaTop(vp_, cw);
              }
            }
          }
          if (!r.obmcLuma) {
            for (int i = 0; i < 8; ++i)
              for (int j = 0; j < 8; ++j) {
                int value;
                if (two) {
                  const int a = Predicted(p_.ref1[0], w, w, 8 * bx, 8 * by, r.vx, r.vy, j, i, false);
                  const int b = Predicted(p_.ref2[0], w, w, 8 * bx, 8 * by, r.vx2, r.vy2, j, i, false);
                  value = (a + b + 1) >> 1;
                } else {
                  value = Predicted(sel[0], w, w, 8 * bx, 8 * by, r.vx, r.vy, j, i, false);
                }
                yb[i * w + j] = static_cast<uint8_t>(value);
              }
          }
          // A difference of 1, half a sample, leaves the luma edge alone; with two references
          // either vector can call for the seam.
          if (L && bx > 0 && (std::abs(left->vx - r.vx) > 1 || (two && std::abs(left->vx2 - r.vx2) > 1))) {
            SeamLumaLeft(yb, w);
          }
        }
        if (r.obmcLuma || r.obmcChroma) result = 1;
      }
    }
    return result;
  }

  // --- Flat blocks (first pass, before coding) ---

  static void Wave(uint8_t* p, long step, int B, int A, int cap, bool halveAfter) {
    int sum = 0, lo = 255, hi = 0;
    for (int i = 0; i < 8; ++i) {
      sum += p[i * step];
      lo = std::min<int>(lo, p[i * step]);
      hi = std::max<int>(hi, p[i * step]);
    }
    const int m = (sum + 4) >> 3;
    if (halveAfter) A = static_cast<int>(FloorDiv(A + m, 2));
    if (m == B || m == A) return;
    // The amplitude is held to the smaller step to a neighbour, the cap, and the room left below
    // lo and above 255 - hi, so the sums below cannot leave 0..255. Under 2 every offset would
    // truncate to 0.
    int t = std::min(std::abs(B - m), std::abs(A - m));
    t = std::min(t, cap);
    t = std::min(t, lo);
    t = std::min(t, 255 - hi);
    if (t < 2) return;
    const int k243 = t * 243 / 256, k207 = t * 207 / 256, k150 = t * 150 / 256, k79 = t * 79 / 256;
    int d[8];
    // Neighbours on the same side bend both ends towards them; otherwise the line ramps from B's
    // side to A's. The offsets cancel, so the line keeps its sum: t = 8 gives 7, 6, 4, 2, -2, -4,
    // -6, -7.
    if ((B > m && A > m) || (B < m && A < m)) {
      const int s = B > m ? 1 : -1;
      const int full[8] = {k207, k79, -k79, -k207, -k207, -k79, k79, k207};
      for (int i = 0; i < 8; ++i) d[i] = s * full[i];
    } else {
      const int s = B > m ? 1 : -1;
      const int ramp[8] = {k243, k207, k150, k79, -k79, -k150, -k207, -k243};
      for (int i = 0; i < 8; ++i) d[i] = s * ramp[i];
    }
    for (int i = 0; i < 8; ++i) p[i * step] = static_cast<uint8_t>(p[i * step] + d[i]);
  }

  // kind: 0 both real, 1 first side synthesised, 2 second side synthesised.
  static void Lines(uint8_t* p, long stride, bool columns, int kind, int cap, bool halveAfter) {
    const long step = columns ? stride : 1;
    const long next = columns ? 1 : stride;
    int running = 0;
    for (int k = 0; k < 8; ++k) {
      uint8_t* line = p + k * next;
      int sum = 0;
      for (int i = 0; i < 8; ++i) sum += line[i * step];
      // A missing neighbour is the real one reflected about this value, which carries the earlier
      // lines and can pass 255: a flat 240 gives 240, then (1920 + 240 + 4) >> 3 = 270, and A =
      // 100 then makes B 440.
      running = (sum + running + 4) >> 3;
      int B, A;
      if (kind == 1) {
        A = line[8 * step];
        B = 2 * running - A;
      } else if (kind == 2) {
        B = line[-step];
        A = 2 * running - B;
      } else {
        B = line[-step];
        A = line[8 * step];
      }
      Wave(line, step, B, A, cap, halveAfter);
    }
  }

  void FlatLuma(uint8_t* Y) const {
    if (!(p_.recycleIntraBlock && p_.pseudoVectorMode)) return;
    const int w = p_.width, h = p_.height;
    for (int y = 0; y < h; y += 8)
      for (int x = 0; x < w; x += 8) {
        const MotionBlockStruct& r = Rec(x / 8, y / 8);
        if (!r.refSelect) continue;
        uint8_t* b = Y + static_cast<long>(y) * w + x;
        for (int i = 0; i < 8; ++i)
          for (int j = 0; j < 8; ++j) b[i * w + j] = static_cast<uint8_t>(r.vy & 0xFF);
        bool vert, hor;
        if (MapAtLuma(x, y) == 3) {
          vert = hor = true;
        } else {
          // A neighbour forbids smoothing in its direction only if it is not flat and its map
          // entry is 3; the picture edge does not forbid it.
          vert = y == 0 || Rec(x / 8, y / 8 - 1).refSelect || MapAtLuma(x, y - 8) != 3;
          if (y + 8 < h && !Rec(x / 8, y / 8 + 1).refSelect && MapAtLuma(x, y + 8) == 3) vert = false;
          hor = x == 0 || Rec(x / 8 - 1, y / 8).refSelect || MapAtLuma(x - 8, y) != 3;
          if (x + 8 < w && !Rec(x / 8 + 1, y / 8).refSelect && MapAtLuma(x + 8, y) == 3) hor = false;
        }
        // The columns go first and the rows work on their result, so the calls cannot be swapped.
        // In the first and last block rows the side outside the picture is synthesised, not read.
        if (vert) Lines(b, w, true, y == 0 ? 1 : (y + 8 < h ? 0 : 2), 8, y == 0 || y + 8 < h);
        if (hor) Lines(b, w, false, x == 0 ? 1 : (x + 8 < w ? 0 : 2), 8, x == 0 || x + 8 < w);
      }
  }

  void FlatChroma(uint8_t* P, bool isU) const {
    if (!(p_.recycleIntraBlock && p_.pseudoVectorMode)) return;
    const int w = p_.width, h = p_.height, cw = w / 2;
    // Each step covers one 8x8 chroma block: 16 luma rows where chroma has half the height, 8
    // where it has all of it. The record at its upper left corner decides whether it is flat.
    const int s = p_.colorFormat == 0 ? 16 : 8;
    for (int y = 0; y < h; y += s)
      for (int x = 0; x < w; x += 16) {
        const MotionBlockStruct& r = Rec(x / 8, y / 8);
        if (!r.refSelect) continue;
        const long cy = p_.colorFormat == 0 ? y / 2 : y;
        uint8_t* b = P + cy * cw + x / 2;
        for (int j = 0; j < 8; ++j) b[j] = static_cast<uint8_t>((isU ? r.vx2 : r.vy2) & 0xFF);
        bool vert, hor;
        if (MapAtLuma(x, y) == 3) {
          vert = hor = true;
        } else {
          vert = y == 0 || Rec(x / 8, (y - s) / 8).refSelect || MapAtLuma(x, y - s) != 3;
          if (y + s < h && !Rec(x / 8, (y + s) / 8).refSelect && MapAtLuma(x, y + s) == 3) vert = false;
          hor = x == 0 || Rec(x / 8 - 2, y / 8).refSelect || MapAtLuma(x - 16, y) != 3;
          if (x + 16 < w && !Rec(x / 8 + 2, y / 8).refSelect && MapAtLuma(x + 16, y) == 3) hor = false;
        }
        if (vert) Lines(b, cw, true, y == 0 ? 1 : (y + 16 < h ? 0 : 2), 4, y == 0 || y + 16 < h);
        if (hor) Lines(b, cw, false, x == 0 ? 1 : (x + 8 < w ? 0 : 2), 4, x == 0 || x + 8 < w);
      }
  }

 private:
  const MotionBlockStruct& Rec(int bx, int by) const { return p_.records[by * (p_.width / 8) + bx]; }
  // Blocks share an entry two by two in each direction. The height must be a multiple of 16: with
  // 24 lines a column has one entry, and by = 2 would read the next column's.
  int Map(int bx, int by) const { return p_.map[(bx / 2) * (p_.height / 16) + by / 2]; }
  int MapAtLuma(int x, int y) const { return p_.map[(x / 16) * (p_.height / 16) + y / 16]; }
  bool Allowed(const MotionBlockStruct& n, int own, int other) const {
    // Refusing flat neighbours means that no seam writes into a flat block. Without pseudo vectors
    // the two entries must both be 0 or both differ from 0.
    if (p_.pseudoVectorMode) return !n.refSelect && ((own == 3) == (other == 3));
    return (own == 0) == (other == 0);
  }
  void ChromaPart(uint8_t* u, uint8_t* v, const uint8_t* const* ref, int cx, int cy, int x, int row) const {
    const int cw = p_.width / 2;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        u[i * cw + j] = static_cast<uint8_t>(Predicted(ref[1], cw, cw, x, row, cx, cy, j, i, true));
        v[i * cw + j] = static_cast<uint8_t>(Predicted(ref[2], cw, cw, x, row, cx, cy, j, i, true));
      }
  }

  Picture p_;
};

}  // namespace klv_ref

#endif  // TESTS_CODEC_PREDICTION_REFERENCE_H
