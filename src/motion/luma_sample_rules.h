// The luma half-sample rules of the portable motion kernels: the sample a
// reference pointer stands for under each rule, every half rounding up as
// the processor's rounding byte average does. Shared by the half-pel and
// region error families, whose vector twins must give the same samples.
#ifndef MOTION_LUMA_SAMPLE_RULES_H
#define MOTION_LUMA_SAMPLE_RULES_H

#include <cstddef>
#include <cstdint>

namespace luma_rules {

using SampleRule = int (*)(const uint8_t* p, std::ptrdiff_t stride);

inline int Average(int a, int b) { return (a + b + 1) >> 1; }

inline int LumaCopy(const uint8_t* p, std::ptrdiff_t) { return p[0]; }
inline int LumaX(const uint8_t* p, std::ptrdiff_t) { return Average(p[-1], p[0]); }
inline int LumaY(const uint8_t* p, std::ptrdiff_t stride) { return Average(p[-stride], p[0]); }
// The horizontal pairs are rounded before their average is, exactly as the
// processor's rounding byte average does it; this is not the rounded mean of
// the four samples.
inline int LumaXY(const uint8_t* p, std::ptrdiff_t stride) {
  return Average(Average(p[-stride - 1], p[-stride]), Average(p[-1], p[0]));
}

}  // namespace luma_rules

#endif  // MOTION_LUMA_SAMPLE_RULES_H
