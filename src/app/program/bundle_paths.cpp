#include "app/program/bundle_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kBundleMarker = ".app/Contents/MacOS/";
constexpr size_t kExecutablePathMax = 8192;

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string ResourcesFolderFor(const std::string& executable) {
  const size_t bundle = executable.rfind(kBundleMarker);
  if (bundle != std::string::npos) {
    return executable.substr(0, bundle + std::strlen(".app/Contents/")) + "Resources/";
  }
  const size_t slash = executable.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : executable.substr(0, slash);
  const std::string beside = folder + "/resources/";
  if (IsFolder(beside)) return beside;
  const std::string installed = folder + "/../share/kelvarine-encoder/";
  if (IsFolder(installed)) return installed;
  return beside;
}

std::string ExecutablePath() {
  char link[kExecutablePathMax];
  const ssize_t length = readlink("/proc/self/exe", link, sizeof link - 1);
  if (length <= 0) return std::string();
  link[length] = '\0';
  char resolved[PATH_MAX];
  if (realpath(link, resolved) == nullptr) return std::string(link);
  return std::string(resolved);
}

std::string GetPathOSX(const std::string& name) { return ResourcesFolderFor(ExecutablePath()) + name; }

char* C_GetPathOSX(const char* name, char* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return buffer;
  const std::string path = GetPathOSX(name != nullptr ? name : "");
  const size_t copied = path.size() < length - 1 ? path.size() : length - 1;
  std::memcpy(buffer, path.data(), copied);
  buffer[copied] = '\0';
  return buffer;
}

const char* GetPatOSX(const char* name, const char* extension) {
  // One buffer per thread: the negotiation thread and the main thread both
  // ask for paths, and a shared buffer would hand one the other's result.
  thread_local std::string result;
  result = GetPathOSX(std::string(name != nullptr ? name : "") + "." + (extension != nullptr ? extension : ""));
  std::fprintf(stderr, "OSX File is located at %s\n", result.c_str());
  return result.c_str();
}
