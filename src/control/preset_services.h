// What the presets and the metadata code need of the shell: the
// save-preset dialog, the control window and the bundle's resources, calls
// up into the shell that the program's assembly connects; one still
// unconnected is reported as a program fault.
//
// Live settings are read with the default of the one table that holds each
// key (LiveSettingDefault), so a preset never plants a second default.
#ifndef CONTROL_PRESET_SERVICES_H
#define CONTROL_PRESET_SERVICES_H

#include <cstddef>
#include <functional>
#include <string>

#include "base/setting_defaults.h"
#include "base/shell_callbacks.h"

struct PresetServices {
  // Puts the control window's current values into the settings store
  // (called on any thread that saves a preset).
  ShellCallback<void()> applyControlSettingsOnly{"presets: the control window's values"};
  // The save-preset dialog: name (a buffer of size bytes), *group (-1 the
  // settings store, k group k) and *mask in; on confirmation (1) the
  // edited name, *group as pop-up position (1 the settings store, k + 2
  // group k) and *mask.  Unconnected: reads as cancelled.
  ShellCallback<int(char* name, size_t size, int* group, int* mask)> presetDialog{"presets: the save-preset dialog"};
  // The application bundle's resource folder, ending in "/" (unconnected:
  // no bundled preset groups are found).
  ShellCallback<std::string()> resourceFolder{"presets: the bundle's resource folder"};
};

PresetServices& PresetHooks();

// The default of a live key from the table that holds it; null when no
// table does.
const SettingDefault* LiveSettingDefault(const char* key);
// The live key read with that default (fallback when no table holds it).
int ReadLiveInt(const char* key, int fallback);
std::string ReadLiveStr(const char* key, const char* fallback);

#endif  // CONTROL_PRESET_SERVICES_H
