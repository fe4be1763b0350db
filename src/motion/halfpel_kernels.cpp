// Half-pel prediction family: the portable half-sample prediction kernels
// and their sum-of-absolute-differences forms (suffix _E), then the
// family's pointers, tables and init.
#include <cstdint>
#include <cstddef>
#include <cstdlib>

#include "motion/halfpel_kernels.h"
#include "motion/luma_sample_rules.h"
#include "motion/pixel_arith.h"
#include "motion/pixel_tables.h"
#include "simd/halfpel4x4_sse2.h"
#include "simd/halfpel_avx2.h"
#include "simd/halfpel_sse2.h"

namespace {

// Luma rules: every half rounds up.
using luma_rules::Average;
using luma_rules::SampleRule;
using luma_rules::LumaCopy;
using luma_rules::LumaX;
using luma_rules::LumaY;
using luma_rules::LumaXY;

// Chroma rules: halves round away from 128 through the rounding tables.
inline int ChromaX(const uint8_t* p, std::ptrdiff_t) {
  // The half sample lies between p[-1] and p[0], so p is its right-hand neighbour and column -1
  // must be readable. The sum, 0..510, is the table index: 100 and 101 (index 201) give 100, while
  // 200 and 201 (index 401) give 201.
  return SIGN_SHIFT_ROUND1[p[-1] + p[0]];
}
// Same table as ChromaX, with the row above as the second sample; p is the lower neighbour, so row
// -1 must be readable.
inline int ChromaY(const uint8_t* p, std::ptrdiff_t stride) {
  return SIGN_SHIFT_ROUND1[p[-stride] + p[0]];
}
// Four samples sum to 0..1020, twice the range of the two-sample rules, hence a table of its own.
// It reads the sample diagonally up and left of p, so both row -1 and column -1 are needed.
inline int ChromaXY(const uint8_t* p, std::ptrdiff_t stride) {
  return SIGN_SHIFT_ROUND2[p[-stride - 1] + p[-stride] + p[-1] + p[0]];
}

// Writes a block by applying Rule at each reference position. Rule is a template argument, so the
// per-sample call can be inlined. A half rule also reads one column to the left or one row above
// the block. dst must not overlap reference samples still to be read, because output is written as
// the loop goes.
template <int Width, int Height, SampleRule Rule>
void Predict(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  // Widened once so that the rules negate and add the stride in pointer width.
  const std::ptrdiff_t stride = refStride;
  for (int r = 0; r < Height; ++r) {
    // Each row start is computed from the block's base, so the two strides are independent and no
    // pointer steps past the last row.
    const uint8_t* in = ref + RowOffset(r, refStride);
    uint8_t* out = dst + RowOffset(r, dstStride);
    // Rule returns an int; an average of bytes stays within 0..255, so the narrowing loses
    // nothing.
    for (int c = 0; c < Width; ++c) out[c] = static_cast<uint8_t>(Rule(in + c, stride));
  }
}

// Sum of absolute differences between the target and the prediction that Predict would write with
// the same Rule, without storing that prediction. It covers the whole block with no early stop;
// the largest case, 16x16, reaches at most 256 x 255 = 65280.
template <int Width, int Height, SampleRule Rule>
int PredictionError(const uint8_t* ref, const uint8_t* target, int refStride,
                    int targetStride) {
  const std::ptrdiff_t stride = refStride;
  int sum = 0;
  for (int r = 0; r < Height; ++r) {
    const uint8_t* in = ref + RowOffset(r, refStride);
    const uint8_t* want = target + RowOffset(r, targetStride);
    // Both operands are ints here, so the difference keeps its sign until abs takes it.
    for (int c = 0; c < Width; ++c) sum += std::abs(want[c] - Rule(in + c, stride));
  }
  return sum;
}

// Error of a two-reference prediction: each reference is interpolated under its own rule, then the
// two results are averaged. Rounding happens at both stages and the order matters: 10 and 11 under
// LumaX give 11, and averaged with a copied 12 that gives 12, though the unrounded mean is 11.25.
template <SampleRule First, SampleRule Second>
int PairError(const uint8_t* first, const uint8_t* second, const uint8_t* target, int refStride, int limit) {
  // One stride serves both references, so first and second must lie in planes of the same stride.
  const std::ptrdiff_t stride = refStride;
  int sum = 0;
  for (int r = 0; r < 16; ++r) {
    const uint8_t* a = first + RowOffset(r, refStride);
    const uint8_t* b = second + RowOffset(r, refStride);
    // The target is a packed 16x16 block with rows 16 bytes apart, unlike the one-reference
    // errors, which take a target stride.
    const uint8_t* want = target + 16 * r;
    for (int c = 0; c < 16; ++c) sum += std::abs(want[c] - Average(First(a + c, stride), Second(b + c, stride)));
    // Tested after rows 3, 7, 11 and 15. The sum can only grow, so a partial sum at or above the
    // limit already proves the block too costly. With limit 500 and 520 after four rows, 520 is
    // returned whatever the other rows hold; a result below the limit is the whole error.
    if ((r & 3) == 3 && sum >= limit) return sum;  // the last row's test returns the whole error
  }
  return sum;
}

using PairKernel = int (*)(const uint8_t*, const uint8_t*, const uint8_t*, int, int);

// By half-pel table entry: 0 diagonal, 1 vertical, 2 horizontal, 3 copy.
template <SampleRule First>
constexpr PairKernel PairRow(int second) {
  // First is fixed by the template and second picks the other rule, so a table row is four
  // instantiations of PairError. Values other than 0, 1 and 2 fall through to the copy.
  return second == 0 ? PairError<First, LumaXY>
         : second == 1 ? PairError<First, LumaY>
         : second == 2 ? PairError<First, LumaX>
                       : PairError<First, LumaCopy>;
}
// Indexed by 4 x first entry + second entry. Index 6, for example, is 4 x 1 + 2: the first
// reference at a vertical half and the second at a horizontal half.
const PairKernel kPairErrors[16] = {
    PairRow<LumaXY>(0),   PairRow<LumaXY>(1),   PairRow<LumaXY>(2),   PairRow<LumaXY>(3),
    PairRow<LumaY>(0),    PairRow<LumaY>(1),    PairRow<LumaY>(2),    PairRow<LumaY>(3),
    PairRow<LumaX>(0),    PairRow<LumaX>(1),    PairRow<LumaX>(2),    PairRow<LumaX>(3),
    PairRow<LumaCopy>(0), PairRow<LumaCopy>(1), PairRow<LumaCopy>(2), PairRow<LumaCopy>(3),
};

}  // namespace

// Entries packs two half-pel table entries: bits 2-3 for first, bits 0-1 for second. A value of 13
// (binary 1101) copies the first reference and takes a vertical half from the second. The result
// is exact below limit and may be partial at or above it.
int C_GetPairError16x16(const uint8_t* first, const uint8_t* second, const uint8_t* target, int refStride,
                        int entries, int limit) {
  // The mask keeps the index inside the 16-entry table even if higher bits are set.
  return kPairErrors[entries & 15](first, second, target, refStride, limit);
}

namespace {

// A luma sample under the rule of half-pel table entry `entry`.
inline int LumaByEntry(int entry, const uint8_t* p, std::ptrdiff_t stride) {
  // Chosen at run time, unlike the template rules, because the caller below mixes entries that
  // depend on the current position.
  switch (entry) {
    case 0: return LumaXY(p, stride);
    case 1: return LumaY(p, stride);
    case 2: return LumaX(p, stride);
    default: return LumaCopy(p, stride);
  }
}

}  // namespace

// Measures the four half-sample neighbours of the moving reference while the fixed one stays put,
// so a pair search can try left, right, up and down in one call. errors receives four values in
// that order. The averaging is that of C_GetPairError16x16, with moving in the place of first and
// fixed in that of second.
void C_GetPairNeighbourErrors16x16(const uint8_t* fixed, const uint8_t* moving, const uint8_t* target,
                                   int refStride, int entries, int limit, int* errors) {
  const std::ptrdiff_t stride = refStride;
  // The moving entry sits in bits 2-3 and the fixed one in bits 0-1. Entries 14 (binary 1110)
  // means moving on whole samples (3) and fixed at a horizontal half (2).
  const int movingEntry = (entries >> 2) & 3;
  const int fixedEntry = entries & 3;
  // Entry bit 0: the horizontal component whole; bit 1: the vertical one.
  // A step flips the bit; a step left from a half position or right from
  // a whole one moves the rounded-up sample, likewise up and down.
  const bool wholeX = (movingEntry & 1) != 0;
  // Tested on its own because a diagonal entry is half in both directions, and the vertical steps
  // depend on this component alone.
  const bool wholeY = (movingEntry & 2) != 0;
  // Half rules read backwards from their pointer. From a whole position, the left half lies
  // between m[-1] and m[0] and keeps the pointer, while the right half needs m[1] and moves it by
  // one. From a half position, the step left lands on whole sample m[-1] and the step right on
  // m[0]. Rows work the same way with stride.
  const uint8_t* at[4] = {moving - (wholeX ? 0 : 1), moving + (wholeX ? 1 : 0), moving - (wholeY ? 0 : stride),
                          moving + (wholeY ? stride : 0)};
  // XOR 1 changes the horizontal component and XOR 2 the vertical one. From entry 3 (copy), the
  // side steps use entry 2 and the up and down steps use entry 1; from entry 0 (diagonal), they
  // use 1 and 2.
  const int entry[4] = {movingEntry ^ 1, movingEntry ^ 1, movingEntry ^ 2, movingEntry ^ 2};
  // Kept apart so that the four candidates advance through the rows together and can be abandoned
  // together.
  int sums[4] = {0, 0, 0, 0};
  for (int r = 0; r < 16; ++r) {
    const uint8_t* f = fixed + RowOffset(r, refStride);
    // As in PairError, the target is packed at 16 bytes a row.
    const uint8_t* want = target + 16 * r;
    for (int n = 0; n < 4; ++n) {
      const uint8_t* m = at[n] + RowOffset(r, refStride);
      for (int c = 0; c < 16; ++c) {
        // The fixed sample is worked out again for each neighbour; its rule does not change
        // between them, so the four sums differ just by the moving reference.
        sums[n] += std::abs(want[c] - Average(LumaByEntry(entry[n], m + c, stride),
                                              LumaByEntry(fixedEntry, f + c, stride)));
      }
    }
    // Stops when all four sums have reached the limit. While one is still below it, the others
    // keep adding too, so an error at or above the limit may be partial or whole, but one below
    // the limit covers the full 16 rows. Row 15 is left out because the loop ends there anyway.
    if ((r & 3) == 3 && r < 15 && sums[0] >= limit && sums[1] >= limit && sums[2] >= limit && sums[3] >= limit) {
      break;
    }
  }
  // The four values are written on both paths, including after an early stop, so errors needs room
  // for four ints.
  for (int n = 0; n < 4; ++n) errors[n] = sums[n];
}

// Whole-sample 16x16 error with an early stop. The full sum is at most 65280, so a larger limit
// makes the result exact, while a limit of zero or less returns after the first four rows.
int C_GetWholeError16x16(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit) {
  int sum = 0;
  for (int r = 0; r < 16; ++r) {
    const uint8_t* in = ref + RowOffset(r, refStride);
    const uint8_t* want = target + RowOffset(r, targetStride);
    for (int c = 0; c < 16; ++c) sum += std::abs(want[c] - in[c]);
    // The sum is compared once in four rows, so the value returned on a stop depends on that
    // spacing. A kernel meant to return the same numbers must test at the same rows.
    if ((r & 3) == 3 && sum >= limit) return sum;  // the last row's test returns the whole error
  }
  return sum;
}

namespace {

// The 16x16 error under a rule, measured up to a limit as
// C_GetWholeError16x16 measures it.
template <SampleRule Rule>
int ErrorUpTo(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit) {
  // The rules take the stride in pointer width, and the half rules negate it to reach the row
  // above.
  const std::ptrdiff_t stride = refStride;
  int sum = 0;
  for (int r = 0; r < 16; ++r) {
    const uint8_t* in = ref + RowOffset(r, refStride);
    const uint8_t* want = target + RowOffset(r, targetStride);
    // The rule is evaluated while summing, so rows after an early stop are not interpolated at
    // all.
    for (int c = 0; c < 16; ++c) sum += std::abs(want[c] - Rule(in + c, stride));
    if ((r & 3) == 3 && sum >= limit) return sum;  // the last row's test returns the whole error
  }
  return sum;
}

}  // namespace

// Diagonal halves: ref is the lower right of the four samples averaged, so row -1 and column -1 of
// the reference are read as well.
int C_GetInter16x16_x_y_UpTo(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                             int limit) {
  return ErrorUpTo<LumaXY>(ref, target, refStride, targetStride, limit);
}
// Vertical halves: reads 17 reference rows, from -1 to 15.
int C_GetInter16x16_y_UpTo(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit) {
  return ErrorUpTo<LumaY>(ref, target, refStride, targetStride, limit);
}
// Horizontal halves: reads 17 reference columns, from -1 to 15.
int C_GetInter16x16_x_UpTo(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride, int limit) {
  return ErrorUpTo<LumaX>(ref, target, refStride, targetStride, limit);
}

// Tries the positions step samples left, right, up and down of centre, in that order, and returns
// the index of the last one accepted, or -1. Mask bits 0..3 enable the directions. *error is
// written on acceptance only, so on -1 it keeps the caller's value. All four are measured from the
// same centre; the caller does the move.
int C_WholeSampleStep16x16(const uint8_t* centre, const uint8_t* target, int refStride, int targetStride,
                              int step, int limit, int bias, unsigned mask, int* error) {
  const std::ptrdiff_t across = step;
  // A vertical step of step rows, as an offset in bytes, to match the horizontal step of step
  // samples.
  const std::ptrdiff_t down = RowOffset(step, refStride);
  // Index order is the direction code that is returned and also the bit order of mask; changing it
  // changes both meanings.
  const uint8_t* const at[4] = {centre - across, centre + across, centre - down, centre + down};
  int taken = -1;
  for (int d = 0; d < 4; ++d) {
    // A disabled direction is skipped before its pointer is read, so a caller can mask off
    // positions outside the readable area.
    if (((mask >> d) & 1) == 0) continue;
    // The current limit is passed down, so a candidate that cannot win stops early. A partial sum
    // is at or above the limit and is rejected on the next line, which leaves only whole errors to
    // be stored.
    const int e = C_GetWholeError16x16(at[d], target, refStride, targetStride, limit);
    if (e >= limit) continue;
    taken = d;
    *error = e;
    // A later direction must improve on the accepted error by more than bias. With limit 1000 and
    // bias 50, left at 900 lowers the limit to 850; right at 860 is then refused, and up at 840 is
    // taken, giving direction 2 and error 840.
    limit = e - bias;
  }
  return taken;
}

// The walk of C_WholeSampleStep16x16 at half-sample distance, with the error kernels supplied by
// the caller so that different kernel sets can share it. byEntry is indexed by half-pel table
// entry. The current position is base plus half a sample right if parity bit 0 is set and half a
// sample down if bit 1 is set.
int HalfSampleStepWith(LimitedErrorFn* const byEntry[4], const uint8_t* base, const uint8_t* target, int refStride,
                       int targetStride, int parity, int limit, int bias, unsigned mask, int* error) {
  // Only the low two bits of parity count, so px and py are each 0 or 1.
  const int px = parity & 1;
  const int py = (parity >> 1) & 1;
  const std::ptrdiff_t down = RowOffset(1, refStride);
  const uint8_t* const row = base + (py != 0 ? down : 0);  // the rounded-up row of a vertical half
  const uint8_t* const column = base + px;                 // the rounded-up column of a horizontal half
  // Left and up use the same pointer for both parities. With px = 1 the step left lands on whole
  // sample base and the step right on base + 1; with px = 0 they are the halves that end at base
  // and at base + 1. The vertical pair follows the same pattern with rows.
  const uint8_t* const at[4] = {row, row + 1, column, column + down};
  // A half-sample step flips the parity of the component it moves along and leaves the other one
  // alone, hence px + 1 here and py + 1 below.
  const int across = HalfPelEntry(px + 1, py);
  const int upright = HalfPelEntry(px, py + 1);
  // Opposite directions differ in pointer, not in rule, so left and right share one entry and up
  // and down the other.
  const int entry[4] = {across, across, upright, upright};
  int taken = -1;
  for (int d = 0; d < 4; ++d) {
    if (((mask >> d) & 1) == 0) continue;
    // Bits 4..7 hold a direction back until an earlier one has been accepted. With mask 0x2F,
    // right is skipped unless left was taken first. Left is tried first, so bit 4 always skips it.
    if (taken < 0 && ((mask >> (d + 4)) & 1) != 0) continue;
    // The kernel must keep the limit rule: return the whole error when it is below limit, and some
    // value at or above limit otherwise.
    const int e = byEntry[entry[d]](at[d], target, refStride, targetStride, limit);
    if (e >= limit) continue;
    taken = d;
    *error = e;
    // Same bias rule as the whole-sample walk: later directions have to beat the accepted error by
    // more than bias.
    limit = e - bias;
  }
  return taken;
}

int C_HalfSampleStep16x16(const uint8_t* base, const uint8_t* target, int refStride, int targetStride, int parity,
                          int limit, int bias, unsigned mask, int* error) {
  // Listed in table entry order: diagonal, vertical, horizontal, copy. The portable kernels are
  // named directly instead of through getErrUpTo16x16, so this function gives portable results
  // whatever has been installed.
  static LimitedErrorFn* const kByEntry[4] = {C_GetInter16x16_x_y_UpTo, C_GetInter16x16_y_UpTo,
                                              C_GetInter16x16_x_UpTo, C_GetWholeError16x16};
  return HalfSampleStepWith(kByEntry, base, target, refStride, targetStride, parity, limit, bias, mask, error);
}

// Splits a whole-sample 16x16 error into its 8x8 quarters: upper left, upper right, lower left,
// lower right. There is no limit, so the four values are exact and add up to the full 16x16 error.
void C_GetQuarterErrors16x16(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                             int errors[4]) {
  for (int q = 0; q < 4; ++q) {
    // Bit 1 of q selects the lower half and bit 0 the right half: q = 2 gives row 8, column 0.
    const int r0 = 8 * (q >> 1);
    const int c0 = 8 * (q & 1);
    errors[q] = C_Copy8x8NA_E(ref + RowOffset(r0, refStride) + c0, target + RowOffset(r0, targetStride) + c0,
                              refStride, targetStride);
  }
}

// Error after removing the mean brightness difference, so a block that matches apart from a
// uniform change scores low. Two passes are needed because the mean depends on all 256 samples;
// limit can shorten only the second.
int C_GetMeanAdjustedError16x16(const uint8_t* ref, const uint8_t* target, int refStride, int targetStride,
                                int limit) {
  // Signed sum of target minus reference, within -65280..65280.
  int difference = 0;
  for (int r = 0; r < 16; ++r) {
    const uint8_t* in = ref + RowOffset(r, refStride);
    const uint8_t* want = target + RowOffset(r, targetStride);
    for (int c = 0; c < 16; ++c) difference += want[c] - in[c];
  }
  // The mean over 256 samples, rounded to nearest with halves upward. A difference of 640 (mean
  // 2.5) gives 5, then 6 >> 1 = 3; 639 gives 4, then 5 >> 1 = 2; -640 gives -5, then -4 >> 1 = -2.
  const int move = ((difference >> 7) + 1) >> 1;
  int sum = 0;
  for (int r = 0; r < 16; ++r) {
    const uint8_t* in = ref + RowOffset(r, refStride);
    const uint8_t* want = target + RowOffset(r, targetStride);
    // The shifted target sample is reduced to a byte and wraps modulo 256: 2 with a move of 5
    // becomes 253. A kernel that saturates here instead would return different sums.
    for (int c = 0; c < 16; ++c) sum += std::abs(static_cast<uint8_t>(want[c] - move) - in[c]);
    if ((r & 3) == 3 && sum >= limit) return sum;  // the last row's test returns the whole error
  }
  return sum;
}

// 16x16 prediction.
void C_Copy16x16NA(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  // Whole-sample position: just the 16x16 samples at ref are read, with no extra row or column.
  Predict<16, 16, LumaCopy>(ref, dst, refStride, dstStride);
}
void C_GetInter16x16_x(const uint8_t* ref, uint8_t* dst, int refStride,
                       int dstStride) {
  Predict<16, 16, LumaX>(ref, dst, refStride, dstStride);
}
void C_GetInter16x16_y(const uint8_t* ref, uint8_t* dst, int refStride,
                       int dstStride) {
  Predict<16, 16, LumaY>(ref, dst, refStride, dstStride);
}
// In this family the suffix x_y means a half in both directions, which is table entry 0.
void C_GetInter16x16_x_y(const uint8_t* ref, uint8_t* dst, int refStride,
                         int dstStride) {
  Predict<16, 16, LumaXY>(ref, dst, refStride, dstStride);
}

// 16x8 prediction (two neighbouring 8x8 blocks of one vector).
void C_Copy16x8NA(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<16, 8, LumaCopy>(ref, dst, refStride, dstStride);
}
void C_GetInter16x8_x(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<16, 8, LumaX>(ref, dst, refStride, dstStride);
}
void C_GetInter16x8_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<16, 8, LumaY>(ref, dst, refStride, dstStride);
}
// Gives the same samples as two C_GetInter8x8_x_y calls 8 columns apart, since a sample depends
// only on its own four neighbours.
void C_GetInter16x8_x_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<16, 8, LumaXY>(ref, dst, refStride, dstStride);
}

// 8x8 prediction.
void C_Copy8x8NA(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<8, 8, LumaCopy>(ref, dst, refStride, dstStride);
}
void C_GetInter8x8_x(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<8, 8, LumaX>(ref, dst, refStride, dstStride);
}
void C_GetInter8x8_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<8, 8, LumaY>(ref, dst, refStride, dstStride);
}
// Needs a 9x9 reference area that starts one row above and one column left of ref.
void C_GetInter8x8_x_y(const uint8_t* ref, uint8_t* dst, int refStride,
                       int dstStride) {
  Predict<8, 8, LumaXY>(ref, dst, refStride, dstStride);
}

// 8x4 prediction (one field of an 8x8 block at a doubled stride).
void C_Copy8x4NA(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<8, 4, LumaCopy>(ref, dst, refStride, dstStride);
}
void C_GetInter8x4_x(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<8, 4, LumaX>(ref, dst, refStride, dstStride);
}
// The row above is taken at refStride, so with a doubled stride the half is formed between two
// lines of the same field and not between neighbouring lines of the frame.
void C_GetInter8x4_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<8, 4, LumaY>(ref, dst, refStride, dstStride);
}
void C_GetInter8x4_x_y(const uint8_t* ref, uint8_t* dst, int refStride,
                       int dstStride) {
  Predict<8, 4, LumaXY>(ref, dst, refStride, dstStride);
}

// 4x4 chroma prediction.
void C_Copy4x4NA(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<4, 4, LumaCopy>(ref, dst, refStride, dstStride);
}
// Must stay on the chroma rule: for 100 and 101 it gives 100, where LumaX would give 101.
void C_GetInter4x4_x(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<4, 4, ChromaX>(ref, dst, refStride, dstStride);
}
void C_GetInter4x4_y(const uint8_t* ref, uint8_t* dst, int refStride, int dstStride) {
  Predict<4, 4, ChromaY>(ref, dst, refStride, dstStride);
}
void C_GetInter4x4_x_y(const uint8_t* ref, uint8_t* dst, int refStride,
                       int dstStride) {
  Predict<4, 4, ChromaXY>(ref, dst, refStride, dstStride);
}

// 4x4 chroma prediction of both chroma planes: the one-plane kernel on U,
// then on V.
namespace {
// Runs a one-plane kernel twice. Kernel is a template argument, so the calls are direct, and both
// planes must share the reference stride and the destination stride.
template <InterpolateFn* Kernel>
void BothPlanes(const uint8_t* refU, const uint8_t* refV, uint8_t* dstU, uint8_t* dstV, int refStride,
                int dstStride) {
  Kernel(refU, dstU, refStride, dstStride);
  Kernel(refV, dstV, refStride, dstStride);
}
}  // namespace
void C_Copy4x4NA_UV(const uint8_t* refU, const uint8_t* refV, uint8_t* dstU, uint8_t* dstV, int refStride,
                    int dstStride) {
  BothPlanes<C_Copy4x4NA>(refU, refV, dstU, dstV, refStride, dstStride);
}
void C_GetInter4x4_x_UV(const uint8_t* refU, const uint8_t* refV, uint8_t* dstU, uint8_t* dstV, int refStride,
                        int dstStride) {
  BothPlanes<C_GetInter4x4_x>(refU, refV, dstU, dstV, refStride, dstStride);
}
void C_GetInter4x4_y_UV(const uint8_t* refU, const uint8_t* refV, uint8_t* dstU, uint8_t* dstV, int refStride,
                        int dstStride) {
  BothPlanes<C_GetInter4x4_y>(refU, refV, dstU, dstV, refStride, dstStride);
}
void C_GetInter4x4_x_y_UV(const uint8_t* refU, const uint8_t* refV, uint8_t* dstU, uint8_t* dstV, int refStride,
                          int dstStride) {
  BothPlanes<C_GetInter4x4_x_y>(refU, refV, dstU, dstV, refStride, dstStride);
}

// 8x4 chroma prediction of both planes (two neighbouring 4x4 blocks).
void C_Copy8x4NA_UV(const uint8_t* refU, const uint8_t* refV, uint8_t* dstU, uint8_t* dstV, int refStride,
                    int dstStride) {
  // Instantiates Predict directly, as there is no named one-plane chroma kernel of this size. For
  // the copy the rule is the same as in C_Copy8x4NA.
  BothPlanes<Predict<8, 4, LumaCopy>>(refU, refV, dstU, dstV, refStride, dstStride);
}
void C_GetInter8x4_x_UV(const uint8_t* refU, const uint8_t* refV, uint8_t* dstU, uint8_t* dstV, int refStride,
                        int dstStride) {
  // C_GetInter8x4_x has the right size but rounds by the luma rule, so it cannot stand in here:
  // the result has to equal two 4x4 chroma predictions side by side.
  BothPlanes<Predict<8, 4, ChromaX>>(refU, refV, dstU, dstV, refStride, dstStride);
}
void C_GetInter8x4_y_UV(const uint8_t* refU, const uint8_t* refV, uint8_t* dstU, uint8_t* dstV, int refStride,
                        int dstStride) {
  BothPlanes<Predict<8, 4, ChromaY>>(refU, refV, dstU, dstV, refStride, dstStride);
}
void C_GetInter8x4_x_y_UV(const uint8_t* refU, const uint8_t* refV, uint8_t* dstU, uint8_t* dstV, int refStride,
                          int dstStride) {
  BothPlanes<Predict<8, 4, ChromaXY>>(refU, refV, dstU, dstV, refStride, dstStride);
}

// 16x16 errors.
int C_Copy16x16NA_E(const uint8_t* ref, const uint8_t* target, int refStride,
                    int targetStride) {
  // Exact counterpart of C_GetWholeError16x16, for callers that need the full sum and not just a
  // comparison with a limit.
  return PredictionError<16, 16, LumaCopy>(ref, target, refStride, targetStride);
}
int C_GetInter16x16_x_E(const uint8_t* ref, const uint8_t* target, int refStride,
                        int targetStride) {
  return PredictionError<16, 16, LumaX>(ref, target, refStride, targetStride);
}
int C_GetInter16x16_y_E(const uint8_t* ref, const uint8_t* target, int refStride,
                        int targetStride) {
  return PredictionError<16, 16, LumaY>(ref, target, refStride, targetStride);
}
int C_GetInter16x16_x_y_E(const uint8_t* ref, const uint8_t* target, int refStride,
                          int targetStride) {
  return PredictionError<16, 16, LumaXY>(ref, target, refStride, targetStride);
}

// 16x8 errors (field matching at a doubled reference stride).
int C_Copy16x8NA_E(const uint8_t* ref, const uint8_t* target, int refStride,
                   int targetStride) {
  // The reference and target strides are separate, so the reference can step over alternate lines
  // while the target keeps its own spacing.
  return PredictionError<16, 8, LumaCopy>(ref, target, refStride, targetStride);
}
int C_GetInter16x8_x_E(const uint8_t* ref, const uint8_t* target, int refStride,
                       int targetStride) {
  return PredictionError<16, 8, LumaX>(ref, target, refStride, targetStride);
}
int C_GetInter16x8_y_E(const uint8_t* ref, const uint8_t* target, int refStride,
                       int targetStride) {
  return PredictionError<16, 8, LumaY>(ref, target, refStride, targetStride);
}
int C_GetInter16x8_x_y_E(const uint8_t* ref, const uint8_t* target, int refStride,
                         int targetStride) {
  return PredictionError<16, 8, LumaXY>(ref, target, refStride, targetStride);
}

// 8x8 errors.
int C_Copy8x8NA_E(const uint8_t* ref, const uint8_t* target, int refStride,
                  int targetStride) {
  // Also the building block of C_GetQuarterErrors16x16, which relies on it having no early stop.
  return PredictionError<8, 8, LumaCopy>(ref, target, refStride, targetStride);
}
int C_GetInter8x8_x_E(const uint8_t* ref, const uint8_t* target, int refStride,
                      int targetStride) {
  return PredictionError<8, 8, LumaX>(ref, target, refStride, targetStride);
}
int C_GetInter8x8_y_E(const uint8_t* ref, const uint8_t* target, int refStride,
                      int targetStride) {
  return PredictionError<8, 8, LumaY>(ref, target, refStride, targetStride);
}
int C_GetInter8x8_x_y_E(const uint8_t* ref, const uint8_t* target, int refStride,
                        int targetStride) {
  return PredictionError<8, 8, LumaXY>(ref, target, refStride, targetStride);
}

// ---------------------------------------------------------------------------
// Dispatch pointers, tables and their installation.
// ---------------------------------------------------------------------------

#define HALFPEL_KERNELS(X)                         \
  X(Copy8x8NA, C_Copy8x8NA)                        \
  X(GetInter8x8_x_y, C_GetInter8x8_x_y)            \
  X(GetInter8x8_y, C_GetInter8x8_y)                \
  X(GetInter8x8_x, C_GetInter8x8_x)                \
  X(Copy8x4NA, C_Copy8x4NA)                        \
  X(GetInter8x4_x_y, C_GetInter8x4_x_y)            \
  X(GetInter8x4_y, C_GetInter8x4_y)                \
  X(GetInter8x4_x, C_GetInter8x4_x)                \
  X(Copy4x4NA, C_Copy4x4NA)                        \
  X(GetInter4x4_x_y, C_GetInter4x4_x_y)            \
  X(GetInter4x4_y, C_GetInter4x4_y)                \
  X(GetInter4x4_x, C_GetInter4x4_x)                \
  X(Copy4x4NA_UV, C_Copy4x4NA_UV)                  \
  X(GetInter4x4_x_y_UV, C_GetInter4x4_x_y_UV)      \
  X(GetInter4x4_y_UV, C_GetInter4x4_y_UV)          \
  X(GetInter4x4_x_UV, C_GetInter4x4_x_UV)          \
  X(Copy8x4NA_UV, C_Copy8x4NA_UV)                  \
  X(GetInter8x4_x_y_UV, C_GetInter8x4_x_y_UV)      \
  X(GetInter8x4_y_UV, C_GetInter8x4_y_UV)          \
  X(GetInter8x4_x_UV, C_GetInter8x4_x_UV)          \
  X(GetInter16x16_x_y, C_GetInter16x16_x_y)        \
  X(GetInter16x16_y, C_GetInter16x16_y)            \
  X(GetInter16x16_x, C_GetInter16x16_x)            \
  X(Copy16x16NA, C_Copy16x16NA)                    \
  X(GetInter16x8_x_y, C_GetInter16x8_x_y)          \
  X(GetInter16x8_y, C_GetInter16x8_y)              \
  X(GetInter16x8_x, C_GetInter16x8_x)              \
  X(Copy16x8NA, C_Copy16x8NA)                      \
  X(Copy8x8NA_E, C_Copy8x8NA_E)                    \
  X(GetInter8x8_x_y_E, C_GetInter8x8_x_y_E)        \
  X(GetInter8x8_y_E, C_GetInter8x8_y_E)            \
  X(GetInter8x8_x_E, C_GetInter8x8_x_E)            \
  X(GetInter16x16_x_y_E, C_GetInter16x16_x_y_E)    \
  X(GetInter16x16_y_E, C_GetInter16x16_y_E)        \
  X(GetInter16x16_x_E, C_GetInter16x16_x_E)        \
  X(Copy16x16NA_E, C_Copy16x16NA_E)                \
  X(GetInter16x8_x_y_E, C_GetInter16x8_x_y_E)      \
  X(GetInter16x8_y_E, C_GetInter16x8_y_E)          \
  X(GetInter16x8_x_E, C_GetInter16x8_x_E)          \
  X(Copy16x8NA_E, C_Copy16x8NA_E)                  \
  X(GetPairError16x16, C_GetPairError16x16)        \
  X(GetPairNeighbourErrors16x16, C_GetPairNeighbourErrors16x16) \
  X(GetWholeError16x16, C_GetWholeError16x16)       \
  X(GetInter16x16_x_y_UpTo, C_GetInter16x16_x_y_UpTo) \
  X(GetInter16x16_y_UpTo, C_GetInter16x16_y_UpTo)   \
  X(GetInter16x16_x_UpTo, C_GetInter16x16_x_UpTo)   \
  X(WholeSampleStep16x16, C_WholeSampleStep16x16) \
  X(HalfSampleStep16x16, C_HalfSampleStep16x16) \
  X(GetQuarterErrors16x16, C_GetQuarterErrors16x16) \
  X(GetMeanAdjustedError16x16, C_GetMeanAdjustedError16x16)

// Vector kernels, one line per pointer: X(set, pointer, kernel). Where the
// processor has AVX2, the 16-wide errors, the walk's steps and the pair
// neighbour errors take two rows a register (half the SSE2 kernels'
// averages, sums and additions): 2.5 to 4.7% fewer instructions for the
// whole encoder at 1080p, 2 to 8 Mbit/s.
#define HALFPEL_VECTOR_KERNELS(X)                                \
  X(KLV_CPU_SSE2, GetInter8x8_x_y_E, SSE2_GetInter8x8_x_y_E)     \
  X(KLV_CPU_SSE2, GetInter8x8_y_E, SSE2_GetInter8x8_y_E)         \
  X(KLV_CPU_SSE2, GetInter8x8_x_E, SSE2_GetInter8x8_x_E)         \
  X(KLV_CPU_SSE2, Copy8x8NA_E, SSE2_Copy8x8NA_E)                 \
  X(KLV_CPU_SSE2, GetPairError16x16, SSE2_GetPairError16x16)     \
  X(KLV_CPU_SSE2, GetPairNeighbourErrors16x16, SSE2_GetPairNeighbourErrors16x16) \
  X(KLV_CPU_SSE2, GetWholeError16x16, SSE2_GetWholeError16x16)   \
  X(KLV_CPU_SSE2, GetInter16x16_x_y_UpTo, SSE2_GetInter16x16_x_y_UpTo) \
  X(KLV_CPU_SSE2, GetInter16x16_y_UpTo, SSE2_GetInter16x16_y_UpTo) \
  X(KLV_CPU_SSE2, GetInter16x16_x_UpTo, SSE2_GetInter16x16_x_UpTo) \
  X(KLV_CPU_SSE2, WholeSampleStep16x16, SSE2_WholeSampleStep16x16) \
  X(KLV_CPU_SSE2, HalfSampleStep16x16, SSE2_HalfSampleStep16x16) \
  X(KLV_CPU_AVX2, WholeSampleStep16x16, AVX2_WholeSampleStep16x16) \
  X(KLV_CPU_AVX2, HalfSampleStep16x16, AVX2_HalfSampleStep16x16) \
  X(KLV_CPU_AVX2, GetPairNeighbourErrors16x16, AVX2_GetPairNeighbourErrors16x16) \
  X(KLV_CPU_AVX2, GetInter16x16_x_y_E, AVX2_GetInter16x16_x_y_E) \
  X(KLV_CPU_AVX2, GetInter16x16_y_E, AVX2_GetInter16x16_y_E)     \
  X(KLV_CPU_AVX2, GetInter16x16_x_E, AVX2_GetInter16x16_x_E)     \
  X(KLV_CPU_AVX2, Copy16x16NA_E, AVX2_Copy16x16NA_E)             \
  X(KLV_CPU_AVX2, GetInter16x8_x_y_E, AVX2_GetInter16x8_x_y_E)   \
  X(KLV_CPU_AVX2, GetInter16x8_y_E, AVX2_GetInter16x8_y_E)       \
  X(KLV_CPU_AVX2, GetInter16x8_x_E, AVX2_GetInter16x8_x_E)       \
  X(KLV_CPU_AVX2, Copy16x8NA_E, AVX2_Copy16x8NA_E)               \
  X(KLV_CPU_SSE2, GetQuarterErrors16x16, SSE2_GetQuarterErrors16x16) \
  X(KLV_CPU_SSE2, GetMeanAdjustedError16x16, SSE2_GetMeanAdjustedError16x16) \
  X(KLV_CPU_SSE2, GetInter16x16_x_y_E, SSE2_GetInter16x16_x_y_E) \
  X(KLV_CPU_SSE2, GetInter16x16_y_E, SSE2_GetInter16x16_y_E)     \
  X(KLV_CPU_SSE2, GetInter16x16_x_E, SSE2_GetInter16x16_x_E)     \
  X(KLV_CPU_SSE2, Copy16x16NA_E, SSE2_Copy16x16NA_E)             \
  X(KLV_CPU_SSE2, GetInter16x8_x_y_E, SSE2_GetInter16x8_x_y_E)   \
  X(KLV_CPU_SSE2, GetInter16x8_y_E, SSE2_GetInter16x8_y_E)       \
  X(KLV_CPU_SSE2, GetInter16x8_x_E, SSE2_GetInter16x8_x_E)       \
  X(KLV_CPU_SSE2, Copy16x8NA_E, SSE2_Copy16x8NA_E)               \
  X(KLV_CPU_SSE2, GetInter16x16_x_y, SSE2_GetInter16x16_x_y)     \
  X(KLV_CPU_SSE2, GetInter16x16_y, SSE2_GetInter16x16_y)         \
  X(KLV_CPU_SSE2, GetInter16x16_x, SSE2_GetInter16x16_x)         \
  X(KLV_CPU_SSE2, Copy16x16NA, SSE2_Copy16x16NA)                 \
  X(KLV_CPU_SSE2, GetInter16x8_x_y, SSE2_GetInter16x8_x_y)       \
  X(KLV_CPU_SSE2, GetInter16x8_y, SSE2_GetInter16x8_y)           \
  X(KLV_CPU_SSE2, GetInter16x8_x, SSE2_GetInter16x8_x)           \
  X(KLV_CPU_SSE2, Copy16x8NA, SSE2_Copy16x8NA)                   \
  X(KLV_CPU_SSE2, Copy8x8NA, SSE2_Copy8x8NA)                     \
  X(KLV_CPU_SSE2, GetInter8x8_x_y, SSE2_GetInter8x8_x_y)         \
  X(KLV_CPU_SSE2, GetInter8x8_y, SSE2_GetInter8x8_y)             \
  X(KLV_CPU_SSE2, GetInter8x8_x, SSE2_GetInter8x8_x)             \
  X(KLV_CPU_SSE2, Copy8x4NA, SSE2_Copy8x4NA)                     \
  X(KLV_CPU_SSE2, GetInter8x4_x_y, SSE2_GetInter8x4_x_y)         \
  X(KLV_CPU_SSE2, GetInter8x4_y, SSE2_GetInter8x4_y)             \
  X(KLV_CPU_SSE2, GetInter8x4_x, SSE2_GetInter8x4_x)             \
  X(KLV_CPU_SSE2, GetInter4x4_x_y, SSE2_GetInter4x4_x_y)         \
  X(KLV_CPU_SSE2, GetInter4x4_y, SSE2_GetInter4x4_y)             \
  X(KLV_CPU_SSE2, GetInter4x4_x, SSE2_GetInter4x4_x)             \
  X(KLV_CPU_SSE2, Copy4x4NA, SSE2_Copy4x4NA)                     \
  X(KLV_CPU_SSE2, GetInter4x4_x_y_UV, SSE2_GetInter4x4_x_y_UV)   \
  X(KLV_CPU_SSE2, GetInter4x4_y_UV, SSE2_GetInter4x4_y_UV)       \
  X(KLV_CPU_SSE2, GetInter4x4_x_UV, SSE2_GetInter4x4_x_UV)       \
  X(KLV_CPU_SSE2, Copy4x4NA_UV, SSE2_Copy4x4NA_UV)               \
  X(KLV_CPU_SSE2, GetInter8x4_x_y_UV, SSE2_GetInter8x4_x_y_UV)   \
  X(KLV_CPU_SSE2, GetInter8x4_y_UV, SSE2_GetInter8x4_y_UV)       \
  X(KLV_CPU_SSE2, GetInter8x4_x_UV, SSE2_GetInter8x4_x_UV)       \
  X(KLV_CPU_SSE2, Copy8x4NA_UV, SSE2_Copy8x4NA_UV)

// The dispatch pointers (who writes them: base/kernel_family.h).
HALFPEL_KERNELS(KLV_DEFINE_POINTER)

// The half-pel tables: refilled from the pointers by HalfPelKernelsInit,
// under the same once-flag and at the same time as the pointers; only read
// afterwards, so no lock.
InterpolateFn* getBlock8x8[4] = {C_GetInter8x8_x_y, C_GetInter8x8_y, C_GetInter8x8_x, C_Copy8x8NA};
// Starts out with the portable kernels, so a call through the table before the init still reaches
// a working kernel. Entries follow the family's order: diagonal, vertical, horizontal, copy.
InterpolateFn* getBlock4x4[4] = {C_GetInter4x4_x_y, C_GetInter4x4_y, C_GetInter4x4_x, C_Copy4x4NA};
// Takes U and V together, which is why its element type is InterpolatePairFn; the index has the
// same meaning as in getBlock4x4.
InterpolatePairFn* getBlock4x4UV[4] = {C_GetInter4x4_x_y_UV, C_GetInter4x4_y_UV, C_GetInter4x4_x_UV,
                                       C_Copy4x4NA_UV};
InterpolatePairFn* getBlock8x4UV[4] = {C_GetInter8x4_x_y_UV, C_GetInter8x4_y_UV, C_GetInter8x4_x_UV,
                                       C_Copy8x4NA_UV};
// Luma rounding, unlike getBlock8x4UV: the two have the same block size but are not
// interchangeable at half positions.
InterpolateFn* getBlock8x4[4] = {C_GetInter8x4_x_y, C_GetInter8x4_y, C_GetInter8x4_x, C_Copy8x4NA};
InterpolateFn* getBlock16x16[4] = {C_GetInter16x16_x_y, C_GetInter16x16_y, C_GetInter16x16_x, C_Copy16x16NA};
InterpolateFn* getBlock16x8[4] = {C_GetInter16x8_x_y, C_GetInter16x8_y, C_GetInter16x8_x, C_Copy16x8NA};
InterpolateErrorFn* getErrBlock8x8[4] = {C_GetInter8x8_x_y_E, C_GetInter8x8_y_E, C_GetInter8x8_x_E,
                                         C_Copy8x8NA_E};
InterpolateErrorFn* getErrBlock16x16[4] = {C_GetInter16x16_x_y_E, C_GetInter16x16_y_E, C_GetInter16x16_x_E,
                                           C_Copy16x16NA_E};
// Errors with a limit. Entry 3 is the whole-sample kernel, which has no UpTo suffix but follows
// the same early-stop rule and signature.
LimitedErrorFn* getErrUpTo16x16[4] = {C_GetInter16x16_x_y_UpTo, C_GetInter16x16_y_UpTo, C_GetInter16x16_x_UpTo,
                                      C_GetWholeError16x16};
InterpolateErrorFn* getErrBlock16x8[4] = {C_GetInter16x8_x_y_E, C_GetInter16x8_y_E, C_GetInter16x8_x_E,
                                          C_Copy16x8NA_E};

namespace {

// Sets the four entries in table order from named arguments. Fn is deduced from the table and the
// kernels alike, so a kernel of another signature does not compile; two swapped kernels of one
// signature do, so the argument order must be kept.
template <typename Fn>
void FillTable(Fn* table[4], Fn* diagonal, Fn* vertical, Fn* horizontal, Fn* copy) {
  // Slot numbers have to agree with LumaByEntry and kPairErrors, which read the same entry codes.
  table[0] = diagonal;
  table[1] = vertical;
  table[2] = horizontal;
  table[3] = copy;
}

}  // namespace

// Picks the kernels for mask and then brings the tables into line with them. Code that calls
// through a table and code that calls through a pointer therefore reach the same kernel.
void HalfPelKernelsInit(uint32_t mask) {
  // Must come before the fills: they copy the current pointer values, so a table filled earlier
  // would keep the previous kernels. For the same reason, a pointer changed later does not reach
  // its table until the init runs again.
  KLV_INSTALL_FAMILY(mask, HALFPEL_KERNELS, HALFPEL_VECTOR_KERNELS)
  FillTable(getBlock8x8, GetInter8x8_x_y, GetInter8x8_y, GetInter8x8_x, Copy8x8NA);
  // The arguments are the dispatch pointers and not the C_ kernels, so vector versions get into
  // the table where they were installed.
  FillTable(getBlock4x4, GetInter4x4_x_y, GetInter4x4_y, GetInter4x4_x, Copy4x4NA);
  FillTable(getBlock4x4UV, GetInter4x4_x_y_UV, GetInter4x4_y_UV, GetInter4x4_x_UV, Copy4x4NA_UV);
  FillTable(getBlock8x4UV, GetInter8x4_x_y_UV, GetInter8x4_y_UV, GetInter8x4_x_UV, Copy8x4NA_UV);
  FillTable(getBlock8x4, GetInter8x4_x_y, GetInter8x4_y, GetInter8x4_x, Copy8x4NA);
  FillTable(getBlock16x16, GetInter16x16_x_y, GetInter16x16_y, GetInter16x16_x, Copy16x16NA);
  FillTable(getBlock16x8, GetInter16x8_x_y, GetInter16x8_y, GetInter16x8_x, Copy16x8NA);
  FillTable(getErrBlock8x8, GetInter8x8_x_y_E, GetInter8x8_y_E, GetInter8x8_x_E, Copy8x8NA_E);
  FillTable(getErrBlock16x16, GetInter16x16_x_y_E, GetInter16x16_y_E, GetInter16x16_x_E, Copy16x16NA_E);
  // The fourth argument is GetWholeError16x16, matching the table's static initialiser.
  FillTable(getErrUpTo16x16, GetInter16x16_x_y_UpTo, GetInter16x16_y_UpTo, GetInter16x16_x_UpTo,
            GetWholeError16x16);
  FillTable(getErrBlock16x8, GetInter16x8_x_y_E, GetInter16x8_y_E, GetInter16x8_x_E, Copy16x8NA_E);
}

// Hands over the same two lists that the init installs from, together with the init itself, so
// pointers, installation and descriptor stay in step. The tables are not part of the lists: they
// follow through HalfPelKernelsInit.
KLV_DEFINE_KERNEL_FAMILY(HalfPelKernelFamily, "half-pel", HALFPEL_KERNELS, HALFPEL_VECTOR_KERNELS, HalfPelKernelsInit)
