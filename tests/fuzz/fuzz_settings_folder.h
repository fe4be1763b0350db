// A folder of the fuzz target's own for the settings it reads and writes,
// never the real home's preferences: made once, in memory (/dev/shm) where
// it can be (every settings write is synced to disk, and a target that
// writes settings per input would wait on the disk) unless TMPDIR names a
// folder, and removed when the target exits. It is the configuration home
// (the preferences domain's files lie in it); a target that keeps its
// settings in a property-list file puts the file there too.
#ifndef TESTS_FUZZ_FUZZ_SETTINGS_FOLDER_H
#define TESTS_FUZZ_FUZZ_SETTINGS_FOLDER_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/settings.h"

inline std::string& FuzzSettingsFolderName() {
  static std::string name;
  return name;
}

inline const std::string& FuzzSettingsFolder() {
  std::string& name = FuzzSettingsFolderName();
  if (!name.empty()) return name;
  const char* base = std::getenv("TMPDIR");
  if (base == nullptr || *base == 0) base = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
  const std::string pattern = std::string(base) + "/klv-fuzz-settings.XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back(0);
  if (mkdtemp(path.data()) == nullptr) std::abort();
  name = path.data();
  setenv("XDG_CONFIG_HOME", name.c_str(), 1);
  std::atexit([] {
    SetApplicationPList(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(FuzzSettingsFolderName(), ignored);
  });
  return name;
}

#endif  // TESTS_FUZZ_FUZZ_SETTINGS_FOLDER_H
