// Helpers shared by the XML library tests.
#ifndef TESTS_BASE_XML_TEST_UTIL_H
#define TESTS_BASE_XML_TEST_UTIL_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/xml_document.h"

namespace xml_test {

// Writes what printc or Export produce in file mode and returns the bytes.
template <typename Writer>
std::string CaptureFileOutput(Writer write) {
  FILE* file = tmpfile();
  if (!file) return "<tmpfile failed>";
  XMLOutput out = XMLOutput::ToFile(file);
  write(out);
  long length = ftell(file);
  rewind(file);
  std::string bytes(static_cast<size_t>(length), '\0');
  size_t got = fread(bytes.data(), 1, bytes.size(), file);
  fclose(file);
  bytes.resize(got);
  return bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A fresh working folder for one test (side files land in the working
// folder), removed again afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/xml_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "/tmp";
    char here[4096];
    if (getcwd(here, sizeof here)) previous_ = here;
    if (chdir(path_.c_str()) != 0) path_.clear();
  }
  ~ScratchFolder() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) return;
    std::error_code ignored;
    if (path_.rfind("/tmp/xml_test_", 0) == 0) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};

// Looks the program up in PATH without starting a shell.
inline bool HaveTool(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace xml_test

#endif  // TESTS_BASE_XML_TEST_UTIL_H
