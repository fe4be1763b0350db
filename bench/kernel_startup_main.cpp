// The main of every benchmark program: the process's kernel start-up first
// (as every program of the system runs it), then Google Benchmark. Which
// start-up depends on the libraries the program links: the codec's installs
// every family, the others the families of their subsystem.
#include <benchmark/benchmark.h>

#if defined(KLV_BENCH_STARTUP_CODEC)
#include "codec/dispatch.h"
#elif defined(KLV_BENCH_STARTUP_TRANSPORT)
#include "transport/transport_kernels.h"
#elif defined(KLV_BENCH_STARTUP_IMAGE)
#include "base/kernel_startup.h"
#include "image/converters.h"
#include "image/deinterlace.h"
#include "image/fisheye_map.h"
#endif

int main(int argc, char** argv) {
#if defined(KLV_BENCH_STARTUP_CODEC)
  CodecInitCPUDependentPointers();
#elif defined(KLV_BENCH_STARTUP_TRANSPORT)
  TransportInitKernels();
#elif defined(KLV_BENCH_STARTUP_IMAGE)
  const KernelFamily* const families[] = {&ConverterKernelFamily(), &DeinterlaceKernelFamily(),
                                          &FisheyeKernelFamily()};
  InstallKernelFamiliesOnce(families, KLV_COUNT_OF(families));
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
