// Test planes allocated to exactly the samples a kernel may read, so that
// AddressSanitizer reports any read or write one byte outside them.
#ifndef TESTS_MOTION_TIGHT_PLANE_H
#define TESTS_MOTION_TIGHT_PLANE_H

#include <cstddef>
#include <memory>
#include <random>

namespace klv_test {

// A plane with the given stride whose readable area spans rows top..bottom
// and columns left..right around its origin (both inclusive). The
// allocation starts at (top, left) and ends at (bottom, right), so every
// byte in between (including the gaps of the stride) is owned, and the bytes
// just before and after are not.
class TightPlane {
 public:
  TightPlane(int stride, int top, int left, int bottom, int right)
      : stride_(stride),
        first_(static_cast<std::ptrdiff_t>(top) * stride + left),
        size_(static_cast<std::ptrdiff_t>(bottom) * stride + right - first_ + 1),
        bytes_(new unsigned char[static_cast<size_t>(size_)]) {
    for (std::ptrdiff_t i = 0; i < size_; ++i) bytes_[i] = 0;
  }

  unsigned char* origin() { return bytes_.get() - first_; }
  int stride() const { return stride_; }
  unsigned char& at(int row, int column) {
    return origin()[static_cast<std::ptrdiff_t>(row) * stride_ + column];
  }
  void Fill(std::mt19937& rng) {
    std::uniform_int_distribution<int> sample(0, 255);
    for (std::ptrdiff_t i = 0; i < size_; ++i) bytes_[i] = static_cast<unsigned char>(sample(rng));
  }
  void Fill(unsigned char value) {
    for (std::ptrdiff_t i = 0; i < size_; ++i) bytes_[i] = value;
  }

 private:
  int stride_;
  std::ptrdiff_t first_;
  std::ptrdiff_t size_;
  std::unique_ptr<unsigned char[]> bytes_;
};

}  // namespace klv_test

#endif  // TESTS_MOTION_TIGHT_PLANE_H
