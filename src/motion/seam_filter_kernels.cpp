// The prediction's seam filters. Each runs away from the seam's first side
// and feeds every output into the next one, so the run smooths a step
// across the seam instead of blurring the block.
#include <cstddef>

#include "motion/edge_filter_kernels.h"

namespace {

// Filters count samples starting at line[first * step], each c becoming
// (q + 2c + n + 1) >> 2 with q the previous, already filtered sample and n
// the next, not yet filtered one.
inline void RecursiveRun(uint8_t* line, std::ptrdiff_t step, int first, int count) {
  int q = line[(first - 1) * step];
  for (int i = first; i < first + count; ++i) {
    const int c = line[i * step];
    const int n = line[(i + 1) * step];
    q = (q + 2 * c + n + 1) >> 2;
    line[i * step] = static_cast<uint8_t>(q);
  }
}

}  // namespace

void C_mFilterVertL(uint8_t* position, int stride) {
  for (int row = 0; row < 8; ++row) RecursiveRun(position + static_cast<std::ptrdiff_t>(row) * stride, 1, -4, 8);
}

void C_mFilterVertC(uint8_t* position, int stride) {
  for (int row = 0; row < 4; ++row) RecursiveRun(position + static_cast<std::ptrdiff_t>(row) * stride, 1, -3, 6);
}

void C_mFilterVertUV(uint8_t* u, uint8_t* v, int stride) {
  C_mFilterVertC(u, stride);
  C_mFilterVertC(v, stride);
}

void C_mFilterHorC(uint8_t* position, int stride) {
  for (int column = 0; column < 4; ++column) RecursiveRun(position + column, stride, -3, 6);
}

void C_mFilterHorUV(uint8_t* u, uint8_t* v, int stride) {
  C_mFilterHorC(u, stride);
  C_mFilterHorC(v, stride);
}
