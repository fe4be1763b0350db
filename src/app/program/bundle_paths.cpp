/*
 * Turns the running executable's location into the path of a resource, and reads single values
 * from an Info property list. Each path request starts again from /proc/self/exe, picks the
 * resources folder and appends the name, without checking that the named file exists. The Info
 * readers parse the whole list on every call, so a path set by SetBundleInfoPath takes effect at
 * the next read. That path is the only state the threads share, and a mutex guards it.
 */
#include "app/program/bundle_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "host/property_list.h"

namespace {

constexpr const char* kBundleMarker = ".app/Contents/MacOS/";
constexpr size_t kExecutablePathMax = 8192;

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string ResourcesFolderFor(const std::string& executable) {
  // The last marker wins, so a bundle nested in another uses its own resources. For
  // "/A/X.app/Contents/MacOS/x" the marker is at 4; 4 + 14 characters keep "/A/X.app/Contents/",
  // and "Resources/" follows.
  const size_t bundle = executable.rfind(kBundleMarker);
  if (bundle != std::string::npos) {
    return executable.substr(0, bundle + std::strlen(".app/Contents/")) + "Resources/";
  }
  const size_t slash = executable.rfind('/');
  // A path without a slash, including the empty one from a failed ExecutablePath, makes the search
  // relative to the working folder.
  const std::string folder = slash == std::string::npos ? std::string(".") : executable.substr(0, slash);
  const std::string beside = folder + "/resources/";
  if (IsFolder(beside)) return beside;
  const std::string installed = folder + "/../share/kelvarine-encoder/";
  if (IsFolder(installed)) return installed;
  return beside;
}

std::string ExecutablePath() {
  char link[kExecutablePathMax];
  // readlink writes no final zero; the byte held back leaves room for the one added below.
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
  // length is at least 1 here, so length - 1 cannot wrap round.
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

namespace {

std::mutex g_infoLock;
std::string g_infoPath;  // empty: the resources' Info.plist

// The Info property list as a dictionary, or null (missing or unreadable).
PropertyList InfoDictionary() {
  std::string path;
  {
    // Held only for the copy, so that no file is read or parsed under the lock.
    std::lock_guard<std::mutex> hold(g_infoLock);
    path = g_infoPath;
  }
  if (path.empty()) path = GetPathOSX("Info.plist");
  // Read only: the bundle's own file is never renamed or rewritten.
  std::ifstream file(path, std::ios::binary);
  if (!file) return PropertyList();
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  PropertyList info = ParsePropertyList(bytes.data(), bytes.size());
  if (!info || !IsPropertyListDictionary(info.get())) {
    std::fprintf(stderr, "Info property list %s is no property-list dictionary\n", path.c_str());
    return PropertyList();
  }
  return info;
}

}  // namespace

bool BundleInfoString(const char* key, std::string* value) {
  const PropertyList info = InfoDictionary();
  return info && GetPropertyListString(info.get(), key, value);
}

bool BundleInfoInteger(const char* key, long long* value) {
  const PropertyList info = InfoDictionary();
  if (!info) return false;
  if (GetPropertyListInteger(info.get(), key, value)) return true;
  // The list may hold the number as text: "42b" gives 42, while "b42" has no leading digits and
  // returns false with value untouched.
  std::string text;
  if (!GetPropertyListString(info.get(), key, &text)) return false;
  char* end = nullptr;
  const long long number = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str()) return false;
  *value = number;
  return true;
}

void SetBundleInfoPath(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_infoLock);
  g_infoPath = path;
}
