/*
 * Adapts the Windows argument order, section before key, to CIniFile, which takes the key first,
 * and supplies defaults on reading.
 */
#include "base/private_profile.h"

#include "base/ini_file.h"
#include "base/number_text.h"

std::string GetPrivateProfileStr(const std::string& section, const std::string& key,
                                 const std::string& defaultValue, const std::string& file) {
  const std::string value = CIniFile::GetValue(key, section, file);
  // A key stored with an empty value cannot be told from a missing one.
  return value.empty() ? defaultValue : value;
}

bool WritePrivateProfileStr(const std::string& section, const std::string& key, const std::string& value,
                            const std::string& file) {
  return CIniFile::SetValue(key, value, section, file);
}

int GetPrivateProfileInteger(const std::string& section, const std::string& key, int defaultValue,
                             const std::string& file) {
  int value = defaultValue;
  // getval leaves value alone when it fails, so a missing, non-numeric or out-of-range entry
  // yields the default: "abc" with default 5 reads 5.
  getval(CIniFile::GetValue(key, section, file), &value);
  return value;
}

bool WritePrivateProfileInteger(const std::string& section, const std::string& key, int value,
                                const std::string& file) {
  return CIniFile::SetValue(key, inttostr(value), section, file);
}
