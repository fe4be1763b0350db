// Helpers for the converter tests: pictures made by ffmpeg, exactly sized
// buffers (AddressSanitizer reports any byte written past them) and
// planar picture views.
#ifndef TESTS_IMAGE_PICTURE_ORACLE_H
#define TESTS_IMAGE_PICTURE_ORACLE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace klv_test {

// Standard output of a shell command (empty when it fails).
inline std::vector<uint8_t> CommandOutput(const std::string& command) {
  std::vector<uint8_t> bytes;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  if (pclose(pipe) != 0) bytes.clear();
  return bytes;
}

// One frame of ffmpeg's testsrc2 pattern at width x height in the given
// raw pixel format.
inline std::vector<uint8_t> TestPattern(int width, int height, const std::string& pixelFormat) {
  return CommandOutput("ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                       std::to_string(height) + " -frames:v 1 -pix_fmt " + pixelFormat + " -f rawvideo -");
}

// A private folder under the test temp dir, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = "/tmp/klv_image_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
  }
  ~TempFolder() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// A heap buffer of exactly `size` bytes filled with `fill`.
class ExactBuffer {
 public:
  explicit ExactBuffer(size_t size, uint8_t fill = 0) : size_(size), bytes_(new uint8_t[size]) {
    for (size_t i = 0; i < size; ++i) bytes_[i] = fill;
  }
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  std::vector<uint8_t> Copy() const { return std::vector<uint8_t>(bytes_.get(), bytes_.get() + size_); }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> bytes_;
};

// Three tight planes of a width x height picture, chroma `chromaRows`
// rows of width / 2 samples, each allocated to exactly its size.
struct Planes {
  Planes(int width, int height, int chromaRows, uint8_t fill = 0x55)
      : width(width),
        height(height),
        y(static_cast<size_t>(width) * height, fill),
        u(static_cast<size_t>(width / 2) * chromaRows, fill),
        v(static_cast<size_t>(width / 2) * chromaRows, fill) {}
  static Planes For420(int width, int height, uint8_t fill = 0x55) { return Planes(width, height, height / 2, fill); }
  static Planes For422(int width, int height, uint8_t fill = 0x55) { return Planes(width, height, height, fill); }
  uint8_t& Y(int row, int column) { return y[static_cast<size_t>(row) * width + column]; }
  uint8_t& U(int row, int column) { return u[static_cast<size_t>(row) * (width / 2) + column]; }
  uint8_t& V(int row, int column) { return v[static_cast<size_t>(row) * (width / 2) + column]; }
  int width;
  int height;
  ExactBuffer y;
  ExactBuffer u;
  ExactBuffer v;
};

}  // namespace klv_test

#endif  // TESTS_IMAGE_PICTURE_ORACLE_H
