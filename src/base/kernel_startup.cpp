/*
 * Asks the processor through sysctlbyname which instruction sets it has, narrows the answer by an
 * environment mask and passes the result to the init of each kernel family. ProcessKernelSets
 * keeps one answer for the process, and InstallKernelFamiliesOnce applies it to families not yet
 * in the installed set. Installing must finish before threads that use the kernels run, because
 * installLock protects the set and not those readers.
 */
#include "base/kernel_startup.h"

#include <cstdlib>
#include <mutex>
#include <set>

#include "base/cpu_flags.h"
#include "host/cpu_features.h"

namespace {

// A feature counts as present when the query succeeds with a non-zero value.
bool FeaturePresent(const char* key) {
  int32_t value = 0;
  size_t length = sizeof(value);
  // The call fails for a key the system does not know, so such a feature reads as absent.
  return sysctlbyname(key, &value, &length, nullptr, 0) == 0 && value != 0;
}

KernelInstructionSets AskProcessor() {
  KernelInstructionSets s;
  s.mmx = FeaturePresent("hw.optional.mmx");
  s.sse = FeaturePresent("hw.optional.sse");
  s.sse2 = FeaturePresent("hw.optional.sse2");
  s.sse3 = FeaturePresent("hw.optional.sse3");
  s.ssse3 = FeaturePresent("hw.optional.supplementalsse3");
  s.aes = FeaturePresent("hw.optional.aes");
  s.avx2 = FeaturePresent("hw.optional.avx2_0");
  s.detected = (s.mmx ? KLV_CPU_MMX : 0u) | (s.sse ? KLV_CPU_SSE : 0u) | (s.sse2 ? KLV_CPU_SSE2 : 0u) |
               (s.sse3 ? KLV_CPU_SSE3 : 0u) | (s.ssse3 ? KLV_CPU_SSSE3 : 0u) | (s.aes ? KLV_CPU_AESNI : 0u) |
               (s.avx2 ? KLV_CPU_AVX2 : 0u);
  s.mask = s.detected;
  if (const char* text = std::getenv(kCpuMaskVariable)) {
    uint32_t narrowed = 0;
    if (ParseCpuMask(text, &narrowed)) {
      // ANDing can only remove sets: detected 0x7 with a mask of 0xA leaves 0x2.
      s.mask = s.detected & narrowed;
    } else {
      s.note = std::string(" (") + kCpuMaskVariable + " \"" + text + "\" ignored: not a number)";
    }
  }
  return s;
}

// Guards the set of installed families. Taken by the start-ups only, before
// the threads that read the pointers run; it nests inside no other lock and
// takes none.
std::mutex installLock;
std::set<const KernelFamily*>& Installed() {
  static std::set<const KernelFamily*> installed;
  return installed;
}

}  // namespace

const KernelInstructionSets& ProcessKernelSets() {
  static const KernelInstructionSets sets = AskProcessor();
  return sets;
}

void InstallKernelFamiliesOnce(const KernelFamily* const* families, int count) {
  const uint32_t mask = ProcessKernelSets().mask;
  std::lock_guard<std::mutex> hold(installLock);
  for (int i = 0; i < count; ++i) {
    // insert reports false for a family address already present, which skips its init. Running
    // init under the lock means that a second caller returns only after the family is installed.
    if (Installed().insert(families[i]).second) families[i]->init(mask);
  }
}

bool ParseCpuMask(const char* text, uint32_t* mask) {
  if (text == nullptr) return false;
  uint64_t base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  // Refuses an empty text and also a bare 0x.
  if (*text == '\0') return false;
  uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    uint64_t digit;
    if (*p >= '0' && *p <= '9') {
      digit = static_cast<uint64_t>(*p - '0');
    } else if (base == 16 && *p >= 'a' && *p <= 'f') {
      digit = static_cast<uint64_t>(*p - 'a' + 10);
    } else if (base == 16 && *p >= 'A' && *p <= 'F') {
      digit = static_cast<uint64_t>(*p - 'A' + 10);
    } else {
      return false;
    }
    value = value * base + digit;
    // Checking after each digit keeps value within 32 bits, so the next multiplication by 16
    // cannot overflow 64 bits; 4294967296 is refused.
    if (value > UINT32_MAX) return false;
  }
  *mask = static_cast<uint32_t>(value);
  return true;
}
