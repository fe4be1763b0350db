// Settings are read at the point of use, several times per encoded frame:
// a read must stay an in-memory lookup.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/log.h"
#include "base/settings.h"

namespace {

void BM_GetProfIntFromFile(benchmark::State& state) {
  char folder[] = "/tmp/klv_bench_XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string path = std::string(folder) + "/bench.plist";
  SetApplicationPList(path.c_str());
  for (int i = 0; i < 160; ++i) SetProfInt(("key" + std::to_string(i)).c_str(), i);
  int sum = 0;
  for (auto _ : state) sum += GetProfInt("key80", 0);
  benchmark::DoNotOptimize(sum);
  SetApplicationPList(nullptr);
  unlink(path.c_str());
  rmdir(folder);
}
BENCHMARK(BM_GetProfIntFromFile);

void BM_PrintLogEchoLoggingOff(benchmark::State& state) {
  for (auto _ : state) PrintLogEcho("frame %d size %d", 1, 2);
}
BENCHMARK(BM_PrintLogEchoLoggingOff);

}  // namespace
