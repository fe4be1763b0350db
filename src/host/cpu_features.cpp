#include "host/cpu_features.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

struct FeatureBits {
  bool mmx = false;
  bool sse = false;
  bool sse2 = false;
  bool sse3 = false;
  bool ssse3 = false;
  bool aes = false;
  bool avx2 = false;
};

#if defined(__x86_64__) || defined(__i386__)
// XCR0, read with xgetbv (only once the processor reports OSXSAVE).
uint64_t ExtendedControlRegister0() {
  uint32_t low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<uint64_t>(high) << 32) | low;
}
#endif

FeatureBits ReadCpuid() {
  FeatureBits bits;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    bits.mmx = (edx & bit_MMX) != 0;
    bits.sse = (edx & bit_SSE) != 0;
    bits.sse2 = (edx & bit_SSE2) != 0;
    bits.sse3 = (ecx & bit_SSE3) != 0;
    bits.ssse3 = (ecx & bit_SSSE3) != 0;
    bits.aes = (ecx & bit_AES) != 0;
    // The 256-bit registers are usable only when the system saves them on
    // a context switch (XSAVE enabled and both the SSE and AVX state in
    // XCR0), whatever the processor itself could do.
    const bool osSavesAvx =
        (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0 && (ExtendedControlRegister0() & 6) == 6;
    unsigned eax7 = 0, ebx7 = 0, ecx7 = 0, edx7 = 0;
    bits.avx2 = osSavesAvx && __get_cpuid_count(7, 0, &eax7, &ebx7, &ecx7, &edx7) && (ebx7 & bit_AVX2) != 0;
  }
#endif
  return bits;
}

}  // namespace

bool PortableKernelsForced() {
  const char* value = std::getenv(kPortableKernelsVariable);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

int QueryProcessorFeature(const char* name, int32_t* value) {
  if (name == nullptr || value == nullptr) return -1;
  // Read each time: the override may change between calls in tests, and
  // the codec asks only once per process anyway.
  const FeatureBits bits = PortableKernelsForced() ? FeatureBits{} : ReadCpuid();
  bool present;
  if (std::strcmp(name, "hw.optional.mmx") == 0) {
    present = bits.mmx;
  } else if (std::strcmp(name, "hw.optional.sse") == 0) {
    present = bits.sse;
  } else if (std::strcmp(name, "hw.optional.sse2") == 0) {
    present = bits.sse2;
  } else if (std::strcmp(name, "hw.optional.sse3") == 0) {
    present = bits.sse3;
  } else if (std::strcmp(name, "hw.optional.supplementalsse3") == 0) {
    present = bits.ssse3;
  } else if (std::strcmp(name, "hw.optional.aes") == 0) {
    present = bits.aes;
  } else if (std::strcmp(name, "hw.optional.avx2_0") == 0) {
    present = bits.avx2;
  } else {
    return -1;
  }
  *value = present ? 1 : 0;
  return 0;
}

int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen) {
  if (newp != nullptr || newlen != 0) {
    errno = EPERM;
    return -1;
  }
  if (name == nullptr || oldp == nullptr || oldlenp == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int32_t value = 0;
  if (QueryProcessorFeature(name, &value) != 0) {
    errno = ENOENT;
    return -1;
  }
  if (*oldlenp < sizeof(value)) {
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(oldp, &value, sizeof(value));
  *oldlenp = sizeof(value);
  return 0;
}
