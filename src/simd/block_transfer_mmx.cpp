#include "simd/block_transfer_mmx.h"

#include <emmintrin.h>
#include <mmintrin.h>

#include <cstddef>
#include <type_traits>

#include "motion/block_transfer_kernels.h"
#include "motion/halfpel_kernels.h"
#include "simd/simd_load_store.h"

namespace {

using simd::Load8;
using simd::Row;
using simd::Store8;

// Rows 0 .. Rows-1 as two 8-byte pieces each; the loop has a constant
// count and is unrolled by the compiler into straight-line moves.
template <int Rows>
void Fetch(const uint8_t* plane, uint8_t* out, int stride) {
#pragma GCC unroll 16
  for (int k = 0; k < Rows; ++k) {
    const uint8_t* row = plane + Row(k, stride);
    Store8(out + 16 * k, Load8(row));
    Store8(out + 16 * k + 8, Load8(row + 8));
  }
  _mm_empty();
}

}  // namespace

void MMX_Get16x16Block(const uint8_t* plane, uint8_t* out, int stride) { Fetch<16>(plane, out, stride); }

void MMX_Get16x8Block(const uint8_t* plane, uint8_t* out, int stride) { Fetch<8>(plane, out, stride); }

void MMX_Copy16x16NA(const uint8_t* source, uint8_t* destination, int sourceStride, int destinationStride) {
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    const uint8_t* from = source + Row(k, sourceStride);
    uint8_t* to = destination + Row(k, destinationStride);
    Store8(to, Load8(from));
    Store8(to + 8, Load8(from + 8));
  }
  _mm_empty();
}

// The pointer types these stand in for.
static_assert(std::is_same_v<decltype(MMX_Get16x16Block), BlockGetFn>);
static_assert(std::is_same_v<decltype(MMX_Get16x8Block), BlockGetFn>);
static_assert(std::is_same_v<decltype(MMX_Copy16x16NA), InterpolateFn>);
