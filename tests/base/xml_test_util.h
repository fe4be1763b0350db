// Helpers shared by the XML library tests.
#ifndef TESTS_BASE_XML_TEST_UTIL_H
#define TESTS_BASE_XML_TEST_UTIL_H

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/xml/xml_document.h"
#include "temp_folder.h"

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

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A private folder made the working folder for one test (side files land in
// the working folder); the previous working folder comes back afterwards and
// the folder is removed with its files.
class ScratchFolder {
 public:
  ScratchFolder() {
    char here[4096];
    if (getcwd(here, sizeof here)) previous_ = here;
    if (folder_.path().empty() || chdir(folder_.path().c_str()) != 0) previous_.clear();
  }
  ~ScratchFolder() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) perror("chdir back");
  }
  const std::string& path() const { return folder_.path(); }
  std::string File(const std::string& name) const { return folder_.File(name); }

 private:
  TempFolder folder_;
  std::string previous_;
};

}  // namespace xml_test

#endif  // TESTS_BASE_XML_TEST_UTIL_H
