// The binary arithmetic coder on a skewed decision stream like the
// coefficient chunks' (mostly the likely symbol, a few contexts): decisions
// per second for coding and for decoding.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/arith_coder.h"

namespace {

// Also the size in bytes of both output buffers: 65,536 decisions get 65,536 bytes, so the coded
// stream fits as long as it averages no more than eight bits per decision.
constexpr int kDecisions = 1 << 16;

std::vector<uint16_t> SkewedDecisions() {
  std::mt19937 rng(7);
  std::vector<uint16_t> values(kDecisions);
  for (uint16_t& v : values) {
    const int context = static_cast<int>(rng() % 24);
    // The chance of a set bit rises with the context: 4% in context 0, 34% in context 10, 73% in
    // context 23.
    const bool bit = (rng() % 100) < static_cast<unsigned>(4 + 3 * context);
    // Context and decision share one word, the form AC_Code_BitArray takes; the decode loop masks
    // the context back out.
    v = static_cast<uint16_t>(context | (bit ? kACDecisionBit : 0));
  }
  return values;
}

void BM_ArithEncode(benchmark::State& state) {
  const std::vector<uint16_t> values = SkewedDecisions();
  std::vector<uint8_t> out(kDecisions);
  for (auto _ : state) {
    // A new stream and coder for each pass, so each one starts at byte 0 and overwrites the same
    // buffer.
    CodecBitStream stream{0, 0, out.data()};
    ACBitCoder coder;
    AC_Init_Coder(&coder, &stream);
    AC_Code_BitArray(&coder, values.data(), kDecisions);
    AC_Flush_Coder(&coder);
    benchmark::DoNotOptimize(stream.bytePos);
  }
  state.SetItemsProcessed(state.iterations() * kDecisions);
}
BENCHMARK(BM_ArithEncode);

void BM_ArithDecode(benchmark::State& state) {
  const std::vector<uint16_t> values = SkewedDecisions();
  std::vector<uint8_t> coded(kDecisions);
  CodecBitStream stream{0, 0, coded.data()};
  ACBitCoder coder;
  AC_Init_Coder(&coder, &stream);
  AC_Code_BitArray(&coder, values.data(), kDecisions);
  AC_Flush_Coder(&coder);
  // Read after the flush, so that the bound covers the bytes the flush adds.
  const uint8_t* end = coded.data() + stream.bytePos;
  for (auto _ : state) {
    CodecBitStream in{0, 0, coded.data()};
    ACBitCoder decoder;
    AC_Init_Decoder(&decoder, &in, end);
    int ones = 0;
    // The decoder has to be given the contexts in coding order, so they come from the original
    // values with the decision bit masked off.
    for (int i = 0; i < kDecisions; ++i) ones += AC_Decode_Decision(&decoder, values[i] & kACContextMask);
    benchmark::DoNotOptimize(ones);
  }
  state.SetItemsProcessed(state.iterations() * kDecisions);
}
BENCHMARK(BM_ArithDecode);

}  // namespace
