// Keeps the stored values of some settings keys and writes them back when
// it goes: a test that writes shared keys leaves the store as it found it,
// so the tests after it read what they would read alone. A key not stored
// yet is kept as its table default, which is what its readers see.
#ifndef TESTS_SAVED_SETTINGS_H
#define TESTS_SAVED_SETTINGS_H

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/setting_defaults.h"
#include "base/settings.h"

class SavedSettings {
 public:
  SavedSettings(const SettingDefaults& table, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
      char text[512];
      saved_.emplace_back(key, table.GetStr(key, text));
    }
  }
  ~SavedSettings() {
    for (const auto& [key, value] : saved_) SetProfStr(key, value.c_str());
  }
  SavedSettings(const SavedSettings&) = delete;
  SavedSettings& operator=(const SavedSettings&) = delete;

 private:
  std::vector<std::pair<const char*, std::string>> saved_;
};

#endif  // TESTS_SAVED_SETTINGS_H
