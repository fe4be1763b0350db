// Erasure-code parity of one FEC group (10 data blocks of 1316 bytes, 4
// parity blocks): the portable builder one parity at a time (as the FEC
// sender asks for them), the one-pass group builder with the portable and
// the SSSE3 products, and, as anchor, a plain SSSE3 region multiply that
// makes one pass over the data per parity block (the usual library form).
#include <benchmark/benchmark.h>
#include <tmmintrin.h>

#include <algorithm>
#include <vector>

#include "simd/erasure_ssse3.h"
#include "transport/fec/erasure_code.h"

namespace {

constexpr int kData = 10;
constexpr int kParity = 4;
constexpr int kSize = 1316;

struct Group {
  std::vector<std::vector<unsigned char>> data, parity;
  std::vector<unsigned char*> dataPointers, parityPointers;
  Group() : data(kData, std::vector<unsigned char>(kSize)), parity(kParity, std::vector<unsigned char>(kSize)) {
    unsigned state = 1;
    for (auto& b : data) {
      for (auto& v : b) v = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 16);
      dataPointers.push_back(b.data());
    }
    for (auto& p : parity) parityPointers.push_back(p.data());
    Init_FEC_Erasure();
  }
};

void Bytes(benchmark::State& state) { state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kData * kSize); }

void BM_C_ParityOneByOne(benchmark::State& state) {
  Group g;
  ErasureMulAddFn* const installed = ErasureMulAdd;
  ErasureMulAdd = C_ErasureMulAdd;
  for (auto _ : state) {
    for (int p = 0; p < kParity; ++p) Build_FEC_Erasure(g.dataPointers.data(), kData, kSize, g.parityPointers[p], kData + p);
    benchmark::ClobberMemory();
  }
  ErasureMulAdd = installed;
  Bytes(state);
}
BENCHMARK(BM_C_ParityOneByOne);

template <ErasureMulAddFn* Kernel>
void BM_GroupParity(benchmark::State& state) {
  Group g;
  // The pointer goes back to what the start-up installed, so that no later
  // benchmark runs the portable product unawares.
  ErasureMulAddFn* const installed = ErasureMulAdd;
  ErasureMulAdd = Kernel;
  for (auto _ : state) {
    Build_FEC_Erasure_Group(g.dataPointers.data(), kData, kSize, g.parityPointers.data(), kData, kParity);
    benchmark::ClobberMemory();
  }
  ErasureMulAdd = installed;
  Bytes(state);
}
BENCHMARK(BM_GroupParity<C_ErasureMulAdd>)->Name("BM_C_ParityGroupOnePass");
BENCHMARK(BM_GroupParity<SSSE3_ErasureMulAdd>)->Name("BM_SSSE3_ParityGroupOnePass");

// out ^= w * in over a region, with pshufb nibble tables.
void RegionMultiplyXor(const unsigned char* row, const unsigned char* in, unsigned char* out, int size) {
  alignas(16) unsigned char high[16];
  for (int n = 0; n < 16; ++n) high[n] = row[n << 4];
  const __m128i tl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
  const __m128i th = _mm_load_si128(reinterpret_cast<const __m128i*>(high));
  const __m128i mask = _mm_set1_epi8(0x0F);
  int b = 0;
  for (; b + 16 <= size; b += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + b));
    const __m128i p = _mm_xor_si128(_mm_shuffle_epi8(tl, _mm_and_si128(x, mask)),
                                    _mm_shuffle_epi8(th, _mm_and_si128(_mm_srli_epi16(x, 4), mask)));
    __m128i* o = reinterpret_cast<__m128i*>(out + b);
    _mm_storeu_si128(o, _mm_xor_si128(_mm_loadu_si128(o), p));
  }
  for (; b < size; ++b) out[b] ^= row[in[b]];
}

void BM_Anchor_Ssse3RegionPerParity(benchmark::State& state) {
  Group g;
  for (auto _ : state) {
    for (int p = 0; p < kParity; ++p) {
      std::fill(g.parity[p].begin(), g.parity[p].end(), 0);
      for (int i = 0; i < kData; ++i) {
        RegionMultiplyXor(gf_mul_table[gf_exp[(i * p) % 255]], g.dataPointers[i], g.parityPointers[p], kSize);
      }
    }
    benchmark::ClobberMemory();
  }
  Bytes(state);
}
BENCHMARK(BM_Anchor_Ssse3RegionPerParity);

}  // namespace
