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
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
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

// The samples a block kernel may read, and nothing else: rows firstRow ..
// lastRow and columns firstColumn .. lastColumn around origin, rows
// `stride` bytes apart (any stride: negative, narrower than a row, 0).
// The last sample in memory ends the allocation, as TailBuffer's does;
// ahead of the first lie a row's length and 16 bytes more (so that the row
// above and the column left of a block fall there when they are not part
// of the area), and the bytes between the rows. Those bytes hold kGuard
// and, under AddressSanitizer, are poisoned, so reading the row above, the
// column left or the ends of the rows is caught as reading past the last
// row is. (Poisoning covers whole 8-byte granules: up to 7 bytes just ahead
// of a row whose start is not on a granule boundary stay readable, holding
// kGuard.) The origin lies `misalign` bytes past a 16-byte boundary.
class GuardedArea {
 public:
  GuardedArea(int stride, int firstRow, int lastRow, int firstColumn, int lastColumn, int misalign)
      : stride_(stride), firstRow_(firstRow), lastRow_(lastRow), firstColumn_(firstColumn), lastColumn_(lastColumn) {
    // Sample offsets from the origin, row by row, merged in memory order.
    std::vector<std::pair<ptrdiff_t, ptrdiff_t>> spans;
    for (int r = firstRow; r <= lastRow; ++r) {
      const ptrdiff_t start = static_cast<ptrdiff_t>(r) * stride + firstColumn;
      spans.emplace_back(start, start + (lastColumn - firstColumn + 1));
    }
    std::sort(spans.begin(), spans.end());
    for (const auto& s : spans) {
      if (!samples_.empty() && s.first <= samples_.back().second) {
        samples_.back().second = std::max(samples_.back().second, s.second);
      } else {
        samples_.push_back(s);
      }
    }
    const ptrdiff_t low = samples_.front().first, high = samples_.back().second;
    // The origin's offset in the (16-byte aligned) allocation: room for
    // what lies ahead of the first sample, at the wanted alignment.
    const ptrdiff_t least = std::abs(static_cast<ptrdiff_t>(stride)) + 16 - low;
    const ptrdiff_t offset = least + (((misalign - least) % 16) + 16) % 16;
    size_ = static_cast<size_t>(offset + high);
    bytes_ = static_cast<uint8_t*>(::operator new[](size_, std::align_val_t{16}));
    std::memset(bytes_, kGuard, size_);
    origin_ = bytes_ + offset;
    Poison(bytes_, origin_ + low);
    for (size_t i = 1; i < samples_.size(); ++i) Poison(origin_ + samples_[i - 1].second, origin_ + samples_[i].first);
  }
  ~GuardedArea() {
    ASAN_UNPOISON_MEMORY_REGION(bytes_, size_);
    ::operator delete[](bytes_, std::align_val_t{16});
  }
  GuardedArea(const GuardedArea&) = delete;
  GuardedArea& operator=(const GuardedArea&) = delete;

  uint8_t* origin() const { return origin_; }
  int stride() const { return stride_; }
  // Sets every sample from value(row, column).
  template <typename Value>
  void Fill(Value value) {
    for (int r = firstRow_; r <= lastRow_; ++r) {
      for (int c = firstColumn_; c <= lastColumn_; ++c) origin_[static_cast<ptrdiff_t>(r) * stride_ + c] = value(r, c);
    }
  }

 private:
  static void Poison(uint8_t* from, uint8_t* to) {
    if (to > from) ASAN_POISON_MEMORY_REGION(from, static_cast<size_t>(to - from));
  }

  int stride_, firstRow_, lastRow_, firstColumn_, lastColumn_;
  std::vector<std::pair<ptrdiff_t, ptrdiff_t>> samples_;
  size_t size_ = 0;
  uint8_t* bytes_ = nullptr;
  uint8_t* origin_ = nullptr;
};

// What a half-sample prediction reads besides its block: the row above
// (vertical and diagonal), the column left (horizontal and diagonal).
struct HalfPelReach {
  bool above, left;
};
// By table entry: 0 diagonal, 1 vertical, 2 horizontal, 3 whole sample.
inline HalfPelReach ReachOfEntry(int entry) { return {entry == 0 || entry == 1, entry == 0 || entry == 2}; }
// By kernel name: "_x_y" diagonal, "_y" vertical, "_x" horizontal, else
// whole sample.
inline HalfPelReach ReachOfName(const std::string& name) {
  if (name.find("_x_y") != std::string::npos) return {true, true};
  return {name.find("_y") != std::string::npos, name.find("_x") != std::string::npos};
}
// A block of width x height at origin with what a kernel of that reach
// reads around it.
inline std::unique_ptr<GuardedArea> HalfPelArea(int stride, int width, int height, HalfPelReach reach, int misalign) {
  return std::make_unique<GuardedArea>(stride, reach.above ? -1 : 0, height - 1, reach.left ? -1 : 0, width - 1,
                                       misalign);
}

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
