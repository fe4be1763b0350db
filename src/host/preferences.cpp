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
  std::string path;
  PropertyListStore store;
  std::vector<std::string> loadProblems;
  // The last read failure reported: a failing load is tried again at every
  // call, but the same reason is handed over once.
  std::string lastReadFailure;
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
// A load that failed to read the file (descriptors used up, I/O error) is
// tried again at the next call; until one succeeds reads give defaults and
// nothing is written over the file.
void EnsureLoaded(PreferencesDomain& domain) {
  if (domain.store.loaded()) return;
  if (domain.path.empty()) domain.path = ConfigurationFolder() + "/" + kApplicationPreferencesDomain + ".plist";
  std::string problem;
  PropertyListFileStatus status = domain.store.Load(domain.path, &problem);
  if (status == PropertyListFileStatus::kUnreadable) {
    domain.loadProblems.push_back(problem);
  } else if (status == PropertyListFileStatus::kReadFailed) {
    if (problem != domain.lastReadFailure) domain.loadProblems.push_back(problem + " (settings not loaded)");
    domain.lastReadFailure = problem;
  } else {
    domain.lastReadFailure.clear();
  }
  for (std::string& note : domain.store.TakeIgnoredValueNotes()) domain.loadProblems.push_back(std::move(note));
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
  return domain.store.Get(key, value);
}

void CFPreferencesSetAppValue(const char* key, const char* value) {
  if (!key) return;
  PreferencesDomain& domain = Domain();
  std::lock_guard<std::mutex> hold(domain.lock);
  EnsureLoaded(domain);
  domain.store.Set(key, value);
}

bool CFPreferencesStoreAppDefault(const char* key, const char* value) {
  if (!key || !value) return false;
  PreferencesDomain& domain = Domain();
  std::lock_guard<std::mutex> hold(domain.lock);
  EnsureLoaded(domain);
  // Without the file's keys a missing key proves nothing.
  if (!domain.store.loaded()) return false;
  domain.store.Set(key, value, true);
  return true;
}

bool CFPreferencesAppSynchronize(std::string* problem) {
  PreferencesDomain& domain = Domain();
  std::lock_guard<std::mutex> hold(domain.lock);
  EnsureLoaded(domain);
  if (!domain.store.HasChanges()) return true;
  std::string reason;
  size_t slash = domain.path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(domain.path.substr(0, slash))) {
    reason = "cannot create the preferences folder for " + domain.path + ": " + strerror(errno);
  } else if (domain.store.Flush(&reason)) {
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

bool TakePreferencesLoadProblems(std::vector<std::string>* problems) {
  PreferencesDomain& domain = Domain();
  std::lock_guard<std::mutex> hold(domain.lock);
  if (domain.loadProblems.empty()) return false;
  problems->insert(problems->end(), domain.loadProblems.begin(), domain.loadProblems.end());
  domain.loadProblems.clear();
  return true;
}

void ResetPreferencesDomain() {
  PreferencesDomain& domain = Domain();
  std::lock_guard<std::mutex> hold(domain.lock);
  domain.store.Reset();
  domain.path.clear();
  domain.loadProblems.clear();
  domain.lastReadFailure.clear();
}
