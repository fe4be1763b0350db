// What the presets and the metadata code need of the rest of the encoder
// control and of the shell.  The control's own values are reached through
// hooks that fall back to the plain setting they stand for (tests set
// them).  The shell's (the save-preset dialog, the control window, the
// bundle's resources) are calls up into the shell that the program's
// assembly connects; one still unconnected is reported as a program fault.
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
  // The target bitrate in kbit/s (unset: the setting "TargetBitrate").
  std::function<int()> getTargetBitrate;
  // Sets it within its limits (unset: SetTargetBitrate).
  std::function<void(int kbps)> setTargetBitrate;
  // The first (0) or second (1) decoder address ("DecoderIP", "DecoderIP2").
  std::function<std::string(int index)> getDecoderIP;
  std::function<void(int index, const char* text)> setDecoderIP;
  // Puts the control window's current values into the settings store.
  ShellCallback<void()> applyControlSettingsOnly{"presets: the control window's values"};
  // The save-preset dialog: name (a buffer of size bytes), *group (-1 the
  // settings store, k group k) and *mask in; on confirmation (1) the
  // edited name, *group as pop-up position (1 the settings store, k + 2
  // group k) and *mask.  Unconnected: reads as cancelled.
  ShellCallback<int(char* name, size_t size, int* group, int* mask)> presetDialog{"presets: the save-preset dialog"};
  // An AJA card is the capture card (unset: no).
  std::function<int()> isAJACapture;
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
