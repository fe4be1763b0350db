// The settings keys the encoder program owns (start-up, front panel, web
// panel), with their one table of defaults, and the lookup of any key's
// default across every subsystem's table (the web panel reads and writes
// keys of all of them by name).
#ifndef APP_APP_SETTINGS_H
#define APP_APP_SETTINGS_H

#include <span>
#include <string>

#include "base/setting_defaults.h"

extern const SettingDefaults AppSettings;

// Every table of defaults: the program's own and all that control reads.
std::span<const SettingDefaults* const> AllSettingTables();

// The default text of key from the table that holds it; fallback when no
// table does.
std::string AnyDefaultText(const char* key, const char* fallback);
// Reads key as text with that default.
std::string GetSettingText(const char* key, const char* fallback);

#endif  // APP_APP_SETTINGS_H
