// The process's one kernel start-up: a family is installed by the first
// start-up that names it and never again, with the process's mask.
#include "base/kernel_startup.h"

#include <gtest/gtest.h>

namespace {

int (*fakePointer)(int) = nullptr;
int FakePortable(int v) { return v; }
int FakeVector(int v) { return v + 1; }
int initCalls = 0;
uint32_t initMask = 0xdead;

void FakeInit(uint32_t mask) {
  ++initCalls;
  initMask = mask;
  fakePointer = (mask & KLV_CPU_SSE2) != 0 ? &FakeVector : &FakePortable;
}

const KernelFamily& FakeFamily() {
  static const DispatchEntry entries[] = {
      {"fakePointer", static_cast<const void*>(&fakePointer), reinterpret_cast<const void*>(&FakePortable)}};
  static const VectorKernelEntry vectors[] = {{KLV_CPU_SSE2, static_cast<const void*>(&fakePointer)}};
  static const KernelFamily family = {"fake", entries, 1, vectors, 1, FakeInit};
  return family;
}

}  // namespace

TEST(KernelStartupTest, EachFamilyInstalledOnceWithTheProcessMask) {
  const KernelFamily* const families[] = {&FakeFamily(), &FakeFamily()};
  InstallKernelFamiliesOnce(families, 1);
  EXPECT_EQ(initCalls, 1);
  EXPECT_EQ(initMask, ProcessKernelSets().mask);
  // A later start-up naming the same family (twice, even) leaves it alone:
  // a thread may already read its pointers.
  fakePointer = nullptr;
  InstallKernelFamiliesOnce(families, 2);
  EXPECT_EQ(initCalls, 1);
  EXPECT_EQ(fakePointer, nullptr);
}

TEST(KernelStartupTest, MaskIsTheDetectedSetsNarrowedByTheEnvironment) {
  const KernelInstructionSets& sets = ProcessKernelSets();
  EXPECT_EQ(sets.mask & ~sets.detected, 0u);
  EXPECT_EQ(&ProcessKernelSets(), &sets);
  EXPECT_EQ((sets.detected & KLV_CPU_SSE2) != 0, sets.sse2);
  EXPECT_EQ((sets.detected & KLV_CPU_AESNI) != 0, sets.aes);
  EXPECT_EQ((sets.detected & KLV_CPU_AVX2) != 0, sets.avx2);
}
