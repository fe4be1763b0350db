// The constants of the 8x8 transform that the SSE2 and AVX2 kernel files
// share: data only (no function is emitted from here), so a file compiled
// for a wider instruction set can include it without lending its code to
// another file's callers.
#ifndef SIMD_TRANSFORM_CONSTANTS_H
#define SIMD_TRANSFORM_CONSTANTS_H

#include <cstdint>

namespace simd::transform {

// Row constants {c4, c2, c6, c1, c3, c5, c7} per constant set, each
// round(32768 * cos(r' pi / 16) * cos(j pi / 16)), r' = 4, 1, 2, 3; block
// row r uses set kRowSet[r].
inline constexpr int16_t kRowConstants[4][7] = {
    {16384, 21407, 8867, 22725, 19266, 12873, 4520},
    {22725, 29692, 12299, 31521, 26722, 17855, 6270},
    {21407, 27969, 11585, 29692, 25172, 16819, 5906},
    {19266, 25172, 10426, 26722, 22654, 15137, 5315},
};
inline constexpr int kRowSet[8] = {0, 1, 2, 3, 0, 3, 2, 1};
enum RowConstant { C4, C2, C6, C1, C3, C5, C7 };

// Column multipliers (mulhi factors) and the inverse row rounders.
inline constexpr int16_t kTan1 = 13036;   // tan(pi/16) * 65536
inline constexpr int16_t kTan2 = 27146;   // tan(2 pi/16) * 65536
inline constexpr int16_t kTan3 = -21746;  // tan(3 pi/16) * 65536 - 65536
inline constexpr int16_t kCos4 = 23170;   // cos(pi/4) * 32768
inline constexpr int32_t kInverseRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// Four pmaddwd factor groups for one inverse row: each group holds, for one
// pair of inputs, the two factors of each of four outputs. Pairs (x0, x2),
// (x4, x6) give a0..a3; pairs (x1, x3), (x5, x7) give b0..b3.
struct alignas(16) RowFactors {
  int16_t group[4][8];
};

consteval int16_t Negated(int16_t v) { return static_cast<int16_t>(-v); }

consteval RowFactors InverseFactors(const int16_t* c) {
  return {{{c[C4], c[C2], c[C4], c[C6], c[C4], Negated(c[C6]), c[C4], Negated(c[C2])},
           {c[C4], c[C6], Negated(c[C4]), Negated(c[C2]), Negated(c[C4]), c[C2], c[C4], Negated(c[C6])},
           {c[C1], c[C3], c[C3], Negated(c[C7]), c[C5], Negated(c[C1]), c[C7], Negated(c[C5])},
           {c[C5], c[C7], Negated(c[C1]), Negated(c[C5]), c[C7], c[C3], c[C3], Negated(c[C1])}}};
}

inline constexpr RowFactors kInverse[4] = {InverseFactors(kRowConstants[0]), InverseFactors(kRowConstants[1]),
                                           InverseFactors(kRowConstants[2]), InverseFactors(kRowConstants[3])};

}  // namespace simd::transform

#endif  // SIMD_TRANSFORM_CONSTANTS_H
