// A settings file for a test's run of a program: an XML property list of
// string values, written whole.
#ifndef TESTS_APP_SETTINGS_PLIST_H
#define TESTS_APP_SETTINGS_PLIST_H

#include <fstream>
#include <string>
#include <utility>
#include <vector>

inline void WriteSettingsPlist(const std::string& path,
                               const std::vector<std::pair<std::string, std::string>>& settings) {
  std::ofstream f(path);
  f << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : settings) f << "  <key>" << key << "</key><string>" << value << "</string>\n";
  f << "</dict>\n</plist>\n";
}

#endif  // TESTS_APP_SETTINGS_PLIST_H
