#include "codec/dispatch.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/cpu_flags.h"
#include "base/log.h"
#include "codec/approximation.h"
#include "codec/dct.h"
#include "codec/dispatch_testing.h"
#include "codec/entropy_kernels.h"
#include "codec/perceptual.h"
#include "codec/quantiser.h"
#include "base/kernel_startup.h"
#include "host/cpu_features.h"
#include "image/converters.h"
#include "image/deinterlace.h"
#include "image/fisheye_map.h"
#include "motion/block_error_kernels.h"
#include "motion/block_transfer_kernels.h"
#include "motion/edge_filter_kernels.h"
#include "motion/halfpel_kernels.h"
#include "motion/motion_search_kernels.h"
#include "motion/obmc_kernels.h"
#include "motion/region_error_kernels.h"
#include "transport/crypto/cipher_kernels.h"
#include "transport/fec/erasure_code.h"

// Written once, by MeasureChromaCenter under installOnce, before any coding
// thread starts; only read afterwards, so no lock.
int32_t chroma_center_dct = 1024;

namespace {

// The start-up's once-flag: the whole of CodecInitCPUDependentPointers runs
// under it (every family's pointers and tables, features,
// chroma_center_dct), whichever set-up thread comes first. The start-up
// logs its line inside it, so the log's locks nest inside this flag; it
// takes no other lock.
std::once_flag installOnce;
// Written under installOnce only; read after it has run.
CodecProcessorFeatures features = {false, false, false, false, false, false, false, 0, 0};

// The families in installation order. No family reads another's pointers
// while installing (the half-pel tables copy the half-pel family's own), so
// the order only fixes how the start-up line lists them.
const KernelFamily* const* Families(int* count) {
  static const KernelFamily* const families[] = {
      &BlockTransferKernelFamily(), &HalfPelKernelFamily(),       &BlockErrorKernelFamily(),
      &ObmcKernelFamily(),          &MotionSearchKernelFamily(),  &EdgeFilterKernelFamily(),
      &TransformKernelFamily(),     &QuantiserKernelFamily(),     &PerceptualKernelFamily(),
      &EntropyKernelFamily(),       &ApproximationKernelFamily(), &ConverterKernelFamily(),
      &DeinterlaceKernelFamily(),   &FisheyeKernelFamily(),       &CipherKernelFamily(),
      &ErasureKernelFamily(),       &RegionErrorKernelFamily(),
  };
  *count = KLV_COUNT_OF(families);
  return families;
}

void InstallFamilies(uint32_t mask) {
  int count = 0;
  const KernelFamily* const* families = Families(&count);
  for (int i = 0; i < count; ++i) families[i]->init(mask);
}

// The DC that the installed forward transform gives a flat block of 128;
// the round trip through IDCT exercises both pointers once at set-up.
void MeasureChromaCenter() {
  alignas(16) int16_t block[64];
  alignas(16) int16_t coefficients[64];
  for (int16_t& v : block) v = 128;
  FDCT(block, coefficients);
  IDCT(coefficients, block);
  chroma_center_dct = coefficients[0];
}

// One line: the mask and, per family, how many pointers hold a vector kernel.
void LogInstalledSet(const std::string& note) {
  std::string perFamily;
  int count = 0;
  const KernelFamily* const* families = Families(&count);
  for (int i = 0; i < count; ++i) {
    if (i > 0) perFamily += ", ";
    perFamily += std::string(families[i]->name) + " " + std::to_string(CountVectorKernels(*families[i])) +
                 "/" + std::to_string(families[i]->count);
  }
  PrintLogEcho("Codec: kernels installed for mask 0x%02x (detected 0x%02x)%s%s; vector kernels: %s\n",
               features.mask, features.detected, PortableKernelsForced() ? " (portable kernels forced)" : "",
               note.c_str(), perFamily.c_str());
}

}  // namespace

void CodecInitCPUDependentPointers() {
  std::call_once(installOnce, [] {
    const KernelInstructionSets& sets = ProcessKernelSets();
    features = {sets.mmx, sets.sse, sets.sse2, sets.sse3, sets.ssse3, sets.aes, sets.avx2, sets.detected, sets.mask};
    // Families a transport-only start-up installed earlier stay as they are
    // (the same mask installed them).
    int count = 0;
    const KernelFamily* const* families = Families(&count);
    InstallKernelFamiliesOnce(families, count);
    MeasureChromaCenter();
    // The matrices depend on chroma_center_dct; built once with it, so no
    // later set-up rewrites a table that a coding thread is reading.
    MakeQuantMatrixes();
    LogInstalledSet(sets.note);
  });
}

// Outside installOnce: tests call it only while no other thread codes.
void CodecReinstallKernelsForTesting(uint32_t mask) { InstallFamilies(mask); }

CodecProcessorFeatures CodecGetProcessorFeatures() { return features; }

const KernelFamily* const* CodecKernelFamilies(int* count) {
  int n = 0;
  const KernelFamily* const* families = Families(&n);
  if (count != nullptr) *count = n;
  return families;
}

const DispatchEntry* CodecDispatchTable(int* count) {
  static const std::vector<DispatchEntry> table = [] {
    std::vector<DispatchEntry> all;
    int n = 0;
    const KernelFamily* const* families = Families(&n);
    for (int i = 0; i < n; ++i) {
      all.insert(all.end(), families[i]->entries, families[i]->entries + families[i]->count);
    }
    return all;
  }();
  if (count != nullptr) *count = static_cast<int>(table.size());
  return table.data();
}
