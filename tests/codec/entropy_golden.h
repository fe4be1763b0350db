// Reads the golden table that entropy_model.py (an independent model of the
// entropy coders) writes: one case per line, "kind name input output" with
// input and output in hex ("-" for none).
#ifndef TESTS_CODEC_ENTROPY_GOLDEN_H
#define TESTS_CODEC_ENTROPY_GOLDEN_H

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct GoldenCase {
  std::string kind;
  std::string name;
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
};

inline std::vector<uint8_t> GoldenHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  if (text == "-") return bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

inline std::vector<GoldenCase> ReadGolden(const std::string& path, const std::string& kind) {
  std::vector<GoldenCase> cases;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    GoldenCase c;
    std::string input, output;
    fields >> c.kind >> c.name >> input >> output;
    if (c.kind != kind) continue;
    c.input = GoldenHex(input);
    c.output = GoldenHex(output);
    cases.push_back(c);
  }
  return cases;
}

inline std::string GoldenPath() { return std::string(KLV_TEST_SOURCE_DIR) + "/entropy_golden.txt"; }

#endif  // TESTS_CODEC_ENTROPY_GOLDEN_H
