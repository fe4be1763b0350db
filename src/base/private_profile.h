// Windows-style private-profile access to INI files (base/ini_file.h).  The
// file name is used as given: a relative name is taken from the working
// folder.
#ifndef BASE_PRIVATE_PROFILE_H
#define BASE_PRIVATE_PROFILE_H

#include <string>

// The value of key in section, or defaultValue when missing or empty.
std::string GetPrivateProfileStr(const std::string& section, const std::string& key,
                                 const std::string& defaultValue, const std::string& file);
bool WritePrivateProfileStr(const std::string& section, const std::string& key, const std::string& value,
                            const std::string& file);
// The value read as an integer ("12abc" reads 12), or defaultValue.
int GetPrivateProfileInteger(const std::string& section, const std::string& key, int defaultValue,
                             const std::string& file);
bool WritePrivateProfileInteger(const std::string& section, const std::string& key, int value,
                                const std::string& file);

#endif  // BASE_PRIVATE_PROFILE_H
