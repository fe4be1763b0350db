// The preferences domain in a private folder for one test: XDG_CONFIG_HOME
// points there between Enter and Leave, and is put back as it was (unset
// where it was unset) afterwards.
#ifndef TESTS_APP_PRIVATE_PREFERENCES_H
#define TESTS_APP_PRIVATE_PREFERENCES_H

#include <cstdlib>
#include <string>

#include "base/temp_folder.h"
#include "host/preferences.h"

class PrivatePreferences {
 public:
  void Enter() {
    const char* old = getenv("XDG_CONFIG_HOME");
    hadConfig_ = old != nullptr;
    oldConfig_ = old ? old : "";
    setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1);
    ResetPreferencesDomain();
  }
  void Leave() {
    if (hadConfig_)
      setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    ResetPreferencesDomain();
  }

 private:
  TempFolder folder_{"/dev/shm"};
  bool hadConfig_ = false;
  std::string oldConfig_;
};

#endif  // TESTS_APP_PRIVATE_PREFERENCES_H
