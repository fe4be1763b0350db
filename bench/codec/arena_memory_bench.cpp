// Resident memory of compressors set up in mapped arenas of the size
// CodecGetCompressorMemory asks for. The arena is sized for the set-up plus
// the worst frame, but the system backs a mapping page by page as it is
// first written, so only what the set-up writes becomes resident.
//
// The argument is the number of slices a 1920x1088 picture is cut into:
// 1 is one whole-picture compressor, 8 the most slice instances the
// pipeline runs. Counters (totals over all instances):
//   arena_bytes     what the arenas ask for (address space)
//   set_up_bytes    blocks the set-up takes from the arenas
//   resident_bytes  resident memory after the set-up minus before it
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/frame_header.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1088;

// Resident bytes of this process (second field of /proc/self/statm, in pages).
long long ResidentBytes() {
  long long pages = 0;
  long long resident = 0;
  if (FILE* file = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(file, "%lld %lld", &pages, &resident) != 2) resident = 0;
    std::fclose(file);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

// The process-wide tables are built by the first set-up; building them
// here keeps them out of the figures.
void BuildSharedTables() {
  const int bytes = CodecGetCompressorMemory(64, 48, 0);
  CodecMemoryArena* arena = CodecMapArena(bytes);
  if (arena == nullptr) return;
  _CodecInstanceStruct* instance = CodecCreateInstance(arena, 0);
  if (instance != nullptr) CodecInitCompressor(instance, 64, 48);
  CodecUnmapArena(arena);
}

void BM_CompressorSetUpResident(benchmark::State& state) {
  const int slices = static_cast<int>(state.range(0));
  const int height = FindZUN_Resolution((kHeight / slices + 15) & ~15);
  const int bytes = CodecGetCompressorMemory(kWidth, height, 0);
  if (height <= 0 || bytes <= 0) {
    state.SkipWithError("size not in the resolution table");
    return;
  }
  BuildSharedTables();
  long long setUpBytes = 0;
  long long residentBytes = 0;
  std::vector<CodecMemoryArena*> arenas;
  arenas.reserve(static_cast<size_t>(slices));
  for (auto _ : state) {
    const long long before = ResidentBytes();
    setUpBytes = 0;
    bool ok = true;
    for (int i = 0; i < slices && ok; ++i) {
      CodecMemoryArena* arena = CodecMapArena(bytes);
      ok = arena != nullptr;
      if (!ok) break;
      arenas.push_back(arena);
      _CodecInstanceStruct* instance = CodecCreateInstance(arena, 0);
      ok = instance != nullptr && CodecInitCompressor(instance, kWidth, height) == 1;
      setUpBytes += CodecArenaBytesInUse(arena);
    }
    residentBytes = ResidentBytes() - before;
    for (CodecMemoryArena* arena : arenas) CodecUnmapArena(arena);
    arenas.clear();
    if (!ok) {
      state.SkipWithError("compressor set-up failed");
      return;
    }
  }
  const auto kMiB = benchmark::Counter::OneK::kIs1024;
  state.counters["instances"] = slices;
  state.counters["height"] = height;
  state.counters["arena_bytes"] = benchmark::Counter(static_cast<double>(bytes) * slices,
                                                     benchmark::Counter::kDefaults, kMiB);
  state.counters["set_up_bytes"] =
      benchmark::Counter(static_cast<double>(setUpBytes), benchmark::Counter::kDefaults, kMiB);
  state.counters["resident_bytes"] =
      benchmark::Counter(static_cast<double>(residentBytes), benchmark::Counter::kDefaults, kMiB);
}
BENCHMARK(BM_CompressorSetUpResident)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
