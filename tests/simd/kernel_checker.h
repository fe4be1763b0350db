// The vector-kernel checker's harness (tests/simd): seeds, the
// instruction-set ladder, tight buffers with guard bytes.
//
// Seeds. Every kernel's random cases come from a seed derived from the
// kernel's name and the run's base seed, so one kernel's failure replays on
// its own. The base seed is printed at start and can be given back as
// --seed=N on the command line (simd_tests --seed=N --gtest_filter=...).
//
// Ladder. The processor query is forced to "none" (mask 0), "sse" and
// "sse2" in turn (each narrowed to what this processor has); at each step
// every family is installed again and each pointer that differs from its
// portable kernel is compared with it.
#ifndef TESTS_SIMD_KERNEL_CHECKER_H
#define TESTS_SIMD_KERNEL_CHECKER_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/cpu_flags.h"

namespace checker {

// Base seed of this run (set by --seed=N, else fixed).
uint64_t BaseSeed();
void SetBaseSeed(uint64_t seed);
// The seed of one kernel's cases.
uint64_t SeedFor(const std::string& kernel);

// Small deterministic generator (splitmix64).
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  explicit Rng(const std::string& kernel) : state_(SeedFor(kernel)) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in lo..hi (inclusive).
  int Range(int lo, int hi) {
    return lo + static_cast<int>(Next() % static_cast<uint64_t>(static_cast<int64_t>(hi) - lo + 1));
  }
  uint8_t Byte() { return static_cast<uint8_t>(Next()); }

 private:
  uint64_t state_;
};

// The processor's sets (as the start-up detected them, before any mask).
uint32_t DetectedSets();
bool Has(uint32_t sets);

struct LadderStep {
  const char* name;
  uint32_t mask;
};
// "none", "sse", "sse2", "ssse3", "aes", "avx2" masks, each cumulative.
const std::vector<LadderStep>& Ladder();
// Installs every family for mask narrowed to the processor's sets.
void Install(uint32_t mask);
// Restores what the start-up installed.
void RestoreStartupKernels();

constexpr uint8_t kGuard = 0xCD;

// A byte buffer whose last byte is the allocation's last byte, so that any
// access past the end is caught under AddressSanitizer; its start is
// 16-byte aligned when size is a multiple of 16.
class TailBuffer {
 public:
  explicit TailBuffer(size_t size, uint8_t fill = kGuard) : size_(size), bytes_(new uint8_t[size]) {
    std::memset(bytes_.get(), fill, size);
  }
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  uint8_t* end() { return bytes_.get() + size_; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> bytes_;
};

// Sixteen-bit block of 64 values at the end of its own allocation.
class TailBlock {
 public:
  explicit TailBlock(int16_t fill = static_cast<int16_t>(0xCDCD)) : values_(new int16_t[64]) {
    for (int i = 0; i < 64; ++i) values_[i] = fill;
  }
  int16_t* data() { return values_.get(); }
  const int16_t* data() const { return values_.get(); }
  int16_t& operator[](int i) { return values_[i]; }

 private:
  std::unique_ptr<int16_t[]> values_;
};

// First differing index of two byte ranges, or -1.
inline long FirstDifference(const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return -1;
}

// "kernel Foo seed 1234" for failure messages.
inline std::string Context(const std::string& kernel) {
  return "kernel " + kernel + " (seed " + std::to_string(SeedFor(kernel)) + ", base --seed=" +
         std::to_string(BaseSeed()) + ")";
}

// Extreme sample patterns for plane and block inputs: all 0, all 255,
// 0/255 checkerboard, 255/0 checkerboard.
inline uint8_t ExtremeSample(int pattern, int row, int column) {
  switch (pattern) {
    case 0: return 0;
    case 1: return 255;
    case 2: return ((row + column) & 1) ? 255 : 0;
    default: return ((row + column) & 1) ? 0 : 255;
  }
}
constexpr int kExtremePatterns = 4;

}  // namespace checker

#endif  // TESTS_SIMD_KERNEL_CHECKER_H
