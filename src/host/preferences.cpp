#include "host/preferences.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/property_list.h"

namespace {

// The preferences lock: guards every field of the domain.  Any thread may
// call in, mostly through the settings, which hold the settings lock around
// the call; nothing here takes another lock.
struct PreferencesDomain {
  std::mutex lock;
  bool loaded = false;
  bool dirty = false;
  std::string path;
  PropertyList values;
  std::string loadProblem;
};

PreferencesDomain& Domain() {
  // Made by the first call (a thread-safe local static); fields under its lock.
  static PreferencesDomain domain;
  return domain;
}

std::string ConfigurationFolder() {
  const char* configured = getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is not a usable location; fall back to ~/.config.
  if (configured && configured[0] == '/') return configured;
  std::string home;
  if (!UserHomeFolder("", &home)) home = ".";
  return home + "/.config";
}

// Creates folder and its missing parents (private to the user).
bool MakeFolders(const std::string& folder) {
  if (folder.empty()) return false;
  struct stat info;
  if (stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Called with the domain's lock held.
void EnsureLoaded(PreferencesDomain& domain) {
  if (domain.loaded) return;
  domain.path = ConfigurationFolder() + "/" + kApplicationPreferencesDomain + ".plist";
  PropertyListFileStatus status;
  std::string problem;
  domain.values = LoadPropertyListDictionary(domain.path.c_str(), &status, &problem);
  if (status == PropertyListFileStatus::kUnreadable) domain.loadProblem = problem;
  domain.loaded = true;
  domain.dirty = false;
}

}  // namespace

bool UserHomeFolder(const std::string& user, std::string* home) {
  if (user.empty()) {
    const char* env = getenv("HOME");
    if (env && *env) {
      *home = env;
      return true;
    }
  }
  // Only a user name is looked up: no pattern, no shell.
  std::vector<char> scratch(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  int rc = user.empty() ? getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found)
                        : getpwnam_r(user.c_str(), &entry, scratch.data(), scratch.size(), &found);
  if (rc != 0 || !found || !found->pw_dir) return false;
  *home = found->pw_dir;
  return true;
}

bool CFPreferencesCopyAppValue(const char* key, std::string* value) {
  PreferencesDomain& domain = Domain();
  std::lock_guard<std::mutex> hold(domain.lock);
  EnsureLoaded(domain);
  return GetPropertyListString(domain.values.get(), key, value);
}

void CFPreferencesSetAppValue(const char* key, const char* value) {
  if (!key) return;
  PreferencesDomain& domain = Domain();
  std::lock_guard<std::mutex> hold(domain.lock);
  EnsureLoaded(domain);
  if (value)
    SetPropertyListString(domain.values.get(), key, value);
  else
    RemovePropertyListKey(domain.values.get(), key);
  domain.dirty = true;
}

bool CFPreferencesAppSynchronize(std::string* problem) {
  PreferencesDomain& domain = Domain();
  std::lock_guard<std::mutex> hold(domain.lock);
  EnsureLoaded(domain);
  if (!domain.dirty) return true;
  std::string reason;
  size_t slash = domain.path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(domain.path.substr(0, slash))) {
    reason = "cannot create the preferences folder for " + domain.path + ": " + strerror(errno);
  } else if (WritePropertyListFileAtomically(domain.values.get(), domain.path.c_str(), &reason)) {
    domain.dirty = false;
    return true;
  }
  if (problem) *problem = reason;
  return false;
}

std::string PreferencesFilePath() {
  PreferencesDomain& domain = Domain();
  std::lock_guard<std::mutex> hold(domain.lock);
  EnsureLoaded(domain);
  return domain.path;
}

bool TakePreferencesLoadProblem(std::string* problem) {
  PreferencesDomain& domain = Domain();
  std::lock_guard<std::mutex> hold(domain.lock);
  if (domain.loadProblem.empty()) return false;
  *problem = domain.loadProblem;
  domain.loadProblem.clear();
  return true;
}

void ResetPreferencesDomain() {
  PreferencesDomain& domain = Domain();
  std::lock_guard<std::mutex> hold(domain.lock);
  domain.loaded = false;
  domain.dirty = false;
  domain.path.clear();
  domain.values.reset();
  domain.loadProblem.clear();
}
