/*
 * Interleaves planar YUV into packed UYVY, 32 pixels a step: U and V are woven into pairs, then
 * the pairs with luma. The 4:2:0 packer uses one chroma row for two output lines, the 4:2:2 packer
 * one for each line. Calls that fail a packer's entry test go to a portable function held in an
 * atomic pointer. Those pointers start null and are called as they are, so SSE2_SetPackerTwins
 * must run with both functions before such a call.
 */
#include "simd/packers_sse2.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <type_traits>

#include "simd/simd_load_store.h"

namespace {

using simd::Load16;
using simd::Row;
using simd::Store16;

// Release stores and acquire loads pair up, so a thread that sees a registered pointer also sees
// what was written before its registration.
std::atomic<PackFrameFn*> twin420{nullptr}, twin422{nullptr};
// Calls of SSE2_YUV420ToUYVY that took the portable path; only spaces out
// the warning.
std::atomic<int> fallbacks{0};

bool Aligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// 16 chroma pairs (u, v: 16 samples each) and 32 luma samples (l0, l1)
// into the 64 UYVY bytes of 32 pixels.
template <bool Streaming>
void Pack32(uint8_t* out, __m128i uv0, __m128i uv1, __m128i l0, __m128i l1) {
  // With uv0 starting U0 V0 U1 V1 and l0 starting Y0 Y1 Y2 Y3, the unpack gives U0 Y0 V0 Y1 U1 Y2
  // V1 Y3. Each output register holds 8 pixels.
  const __m128i p0 = _mm_unpacklo_epi8(uv0, l0), p1 = _mm_unpackhi_epi8(uv0, l0);
  const __m128i p2 = _mm_unpacklo_epi8(uv1, l1), p3 = _mm_unpackhi_epi8(uv1, l1);
  if constexpr (Streaming) {
    __m128i* o = reinterpret_cast<__m128i*>(out);
    // Streaming stores fault off a 16-byte boundary and are weakly ordered, so a caller of this
    // branch must check alignment first and fence at the end.
    _mm_stream_si128(o, p0);
    _mm_stream_si128(o + 1, p1);
    _mm_stream_si128(o + 2, p2);
    _mm_stream_si128(o + 3, p3);
  } else {
    Store16(out, p0);
    Store16(out + 16, p1);
    Store16(out + 32, p2);
    Store16(out + 48, p3);
  }
}

}  // namespace

void SSE2_SetPackerTwins(PackFrameFn* yuv420ToUYVY, PackFrameFn* yuv422ToUYVY) {
  twin420.store(yuv420ToUYVY, std::memory_order_release);
  twin422.store(yuv422ToUYVY, std::memory_order_release);
}

// Relaxed order suffices, as the count guards no other data.
int SSE2_YUV420ToUYVYFallbacks() { return fallbacks.load(std::memory_order_relaxed); }

void SSE2_YUV420ToUYVY(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                       int pitch) {
  // A width that is a multiple of 32 makes sw and sw / 2 multiples of 16, so aligned plane starts
  // keep each row aligned. 0 % 32 is 0 as well, hence the separate test for a positive width.
  const bool alignedPath = dw % 32 == 0 && Aligned(packed) && sw == dw && sh == dh && sh % 2 == 0 && sw > 0 &&
                           Aligned(y) && Aligned(u) && Aligned(v) && pitch % 16 == 0;
  if (!alignedPath) {
    twin420.load(std::memory_order_acquire)(y, u, v, packed, sw, sh, dw, dh, pitch);
    if (fallbacks.fetch_add(1, std::memory_order_relaxed) % 200 == 0) {
      std::fputs("WARNING: unaligned input, C conversion used instead of SSE2_YUV420ToUYVY\n", stdout);
    }
    return;
  }
  const int chromaStride = sw / 2;
  // The even height checked above keeps r + 1 inside the frame.
  for (int r = 0; r < sh; r += 2) {
    const uint8_t* upper = y + Row(r, sw);
    const uint8_t* lower = y + Row(r + 1, sw);
    const uint8_t* ur = u + Row(r / 2, chromaStride);
    const uint8_t* vr = v + Row(r / 2, chromaStride);
    uint8_t* outUpper = packed + Row(r, pitch);
    uint8_t* outLower = packed + Row(r + 1, pitch);
    for (int j = 0; 16 * j < chromaStride; ++j) {
      // Hints only: they never fault past the planes.
      _mm_prefetch(reinterpret_cast<const char*>(upper + Row(2, sw) + 32 * j), _MM_HINT_NTA);
      _mm_prefetch(reinterpret_cast<const char*>(lower + Row(2, sw) + 32 * j), _MM_HINT_NTA);
      _mm_prefetch(reinterpret_cast<const char*>(ur + chromaStride + 16 * j), _MM_HINT_NTA);
      _mm_prefetch(reinterpret_cast<const char*>(vr + chromaStride + 16 * j), _MM_HINT_NTA);
      const __m128i us = _mm_load_si128(reinterpret_cast<const __m128i*>(ur + 16 * j));
      const __m128i vs = _mm_load_si128(reinterpret_cast<const __m128i*>(vr + 16 * j));
      // Paired once and used for both lines, which therefore repeat the same chroma.
      const __m128i uv0 = _mm_unpacklo_epi8(us, vs), uv1 = _mm_unpackhi_epi8(us, vs);
      Pack32<true>(outUpper + 64 * j, uv0, uv1, _mm_load_si128(reinterpret_cast<const __m128i*>(upper + 32 * j)),
                   _mm_load_si128(reinterpret_cast<const __m128i*>(upper + 32 * j + 16)));
      Pack32<true>(outLower + 64 * j, uv0, uv1, _mm_load_si128(reinterpret_cast<const __m128i*>(lower + 32 * j)),
                   _mm_load_si128(reinterpret_cast<const __m128i*>(lower + 32 * j + 16)));
    }
  }
  // The streamed lines reach memory before anyone reads them.
  _mm_sfence();
}

void SSE2_YUV422ToUYVY_ua(uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* packed, int sw, int sh, int dw, int dh,
                          int pitch) {
  if (dw % 32 != 0) {
    twin422.load(std::memory_order_acquire)(y, u, v, packed, sw, sh, dw, dh, pitch);
    return;
  }
  const int chromaStride = sw / 2;
  for (int r = 0; r < dh; ++r) {
    const uint8_t* yr = y + Row(r, sw);
    const uint8_t* ur = u + Row(r, chromaStride);
    const uint8_t* vr = v + Row(r, chromaStride);
    uint8_t* out = packed + Row(r, pitch);
    for (int g = 0; g < dw / 32; ++g) {
      _mm_prefetch(reinterpret_cast<const char*>(ur + chromaStride + 16 * g), _MM_HINT_NTA);
      _mm_prefetch(reinterpret_cast<const char*>(yr + sw + 32 * g), _MM_HINT_NTA);
      const __m128i us = Load16(ur + 16 * g), vs = Load16(vr + 16 * g);
      // Plain stores, so unlike the streaming path this one needs no fence.
      Pack32<false>(out + 64 * g, _mm_unpacklo_epi8(us, vs), _mm_unpackhi_epi8(us, vs), Load16(yr + 32 * g),
                    Load16(yr + 32 * g + 16));
    }
  }
}

static_assert(std::is_same_v<decltype(SSE2_YUV420ToUYVY), PackFrameFn>);
static_assert(std::is_same_v<decltype(SSE2_YUV422ToUYVY_ua), PackFrameFn>);
