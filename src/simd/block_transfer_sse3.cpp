/*
 * Copies rows of 16 bytes from a strided plane into a contiguous block through one template, whose
 * parameters set the row count and whether each row is preceded by a prefetch.
 */
#include "simd/block_transfer_sse3.h"

#include <xmmintrin.h>

#include <cstddef>
#include <type_traits>

#include "motion/block_transfer_kernels.h"

namespace {

template <int Rows, bool Prefetch>
void Fetch(const uint8_t* plane, uint8_t* out, int stride) {
#pragma GCC unroll 16
  for (int r = 0; r < Rows; ++r) {
    const uint8_t* row = plane + static_cast<std::ptrdiff_t>(r) * stride;
    // A hint only: it never faults, whatever lies past the row.
    if constexpr (Prefetch) _mm_prefetch(reinterpret_cast<const char*>(row + 16), _MM_HINT_NTA);
    // Both moves fault on an address that is not 16-byte aligned.
    _mm_store_ps(reinterpret_cast<float*>(out + 16 * r), _mm_load_ps(reinterpret_cast<const float*>(row)));
  }
}

}  // namespace

void SSE3_Get16x16Block(const uint8_t* plane, uint8_t* out, int stride) { Fetch<16, true>(plane, out, stride); }
void SSE3_Get16x8Block(const uint8_t* plane, uint8_t* out, int stride) { Fetch<8, false>(plane, out, stride); }

// The build stops if either signature departs from the family's pointer type.
static_assert(std::is_same_v<decltype(SSE3_Get16x16Block), BlockGetFn>);
static_assert(std::is_same_v<decltype(SSE3_Get16x8Block), BlockGetFn>);
