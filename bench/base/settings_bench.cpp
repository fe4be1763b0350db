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

// One write into a store of state.range(0) keys (about 75 bytes each in
// the file; 55,000 keys come near the 4 MiB a store may hold): a write
// rewrites the file, and its cost beyond that must not grow with the work
// of re-serialising every key.
void BM_SetProfStrInLargeStore(benchmark::State& state) {
  char folder[] = "/tmp/klv_bench_XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = std::string(folder) + "/large.plist";
  {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n";
    for (int64_t i = 0; i < state.range(0); ++i)
      xml += "\t<key>setting_" + std::to_string(i) + "</key>\n\t<string>value of setting " + std::to_string(i) +
             "</string>\n";
    xml += "</dict>\n</plist>\n";
    FILE* out = fopen(path.c_str(), "wb");
    if (!out || fwrite(xml.data(), 1, xml.size(), out) != xml.size()) {
      if (out) fclose(out);
      state.SkipWithError("cannot write the store");
      return;
    }
    fclose(out);
    state.counters["file_bytes"] = static_cast<double>(xml.size());
  }
  SetApplicationPList(path.c_str());
  int n = 0;
  for (auto _ : state) SetProfInt("TargetBitrate", 1000 + (n++ % 1000));
  SetApplicationPList(nullptr);
  unlink(path.c_str());
  rmdir(folder);
}
BENCHMARK(BM_SetProfStrInLargeStore)->Arg(1000)->Arg(10000)->Arg(55000)->Unit(benchmark::kMillisecond);

void BM_PrintLogEchoLoggingOff(benchmark::State& state) {
  for (auto _ : state) PrintLogEcho("frame %d size %d", 1, 2);
}
BENCHMARK(BM_PrintLogEchoLoggingOff);

}  // namespace
