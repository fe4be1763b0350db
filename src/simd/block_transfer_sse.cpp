// SSE block fetches: movups moves any 16 bytes bit for bit.
#include "simd/block_transfer_sse.h"

#include <xmmintrin.h>

#include <cstddef>

namespace {

template <int Rows>
void Fetch(const uint8_t* plane, uint8_t* out, int stride) {
  for (int r = 0; r < Rows; ++r) {
    // The row index is widened before the multiplication, so the offset is computed at pointer
    // width; a negative stride steps back through memory.
    const float* row = reinterpret_cast<const float*>(plane + static_cast<std::ptrdiff_t>(r) * stride);
    // The unaligned forms accept every address and stride.
    _mm_storeu_ps(reinterpret_cast<float*>(out + 16 * r), _mm_loadu_ps(row));
  }
}

}  // namespace

void FSSE_Get16x16Block(const uint8_t* plane, uint8_t* out, int stride) { Fetch<16>(plane, out, stride); }
void FSSE_Get16x8Block(const uint8_t* plane, uint8_t* out, int stride) { Fetch<8>(plane, out, stride); }
