// The erasure encoder over groups of 1,400-byte packets (figures only):
// one parity block per iteration, as FEC_P_GetAddr builds it.
#include <benchmark/benchmark.h>

#include <vector>

#include "transport/fec/erasure_code.h"
#include "transport/fec/fec.h"

namespace {

constexpr int kPacketBytes = 1400;

void BM_BuildErasureParity(benchmark::State& state) {
  Init_FEC_Erasure();
  const int k = static_cast<int>(state.range(0));
  const int S = kPacketBytes + 2;
  std::vector<std::vector<unsigned char>> data(k, std::vector<unsigned char>(S));
  std::vector<unsigned char*> blocks;
  for (int i = 0; i < k; i++) {
    for (int j = 0; j < S; j++) data[i][j] = static_cast<unsigned char>(i * 31 + j * 7);
    blocks.push_back(data[i].data());
  }
  std::vector<unsigned char> out(S);
  int p = 0;
  for (auto _ : state) {
    Build_FEC_Erasure(blocks.data(), k, S, out.data(), k + 1 + (p++ & 3));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * k * kPacketBytes);
}
BENCHMARK(BM_BuildErasureParity)->Arg(10)->Arg(64);

// The front end over a whole group: store ten packets, then five parity
// payloads.
void BM_ErasureGroupOfTen(benchmark::State& state) {
  FEC_Transport_Init();
  FEC_P_Enable = 2;
  FEC_Distance = 10;
  FEC_Packets = 5;
  std::vector<unsigned char> packet(kPacketBytes, 0x77);
  int seq = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10; i++) FEC_P_apply(packet.data(), kPacketBytes, seq++);
    for (int p = 0; p < 5; p++) benchmark::DoNotOptimize(FEC_P_GetAddr(p));
    FEC_P_Reset();
  }
  state.SetBytesProcessed(state.iterations() * 10 * kPacketBytes);
}
BENCHMARK(BM_ErasureGroupOfTen);

}  // namespace
