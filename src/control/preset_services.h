// What the presets and the metadata code need of the rest of the encoder
// control and of the shell, reached through hooks that their owners set at
// start-up (tests set them too).  An unset hook falls back to the plain
// setting it stands for, as written below.
//
// Live settings are read with the default of the one table that holds each
// key (LiveSettingDefault), so a preset never plants a second default.
#ifndef CONTROL_PRESET_SERVICES_H
#define CONTROL_PRESET_SERVICES_H

#include <cstddef>
#include <functional>
#include <string>

#include "base/setting_defaults.h"

struct PresetServices {
  // The target bitrate in kbit/s (unset: the setting "TargetBitrate").
  std::function<int()> getTargetBitrate;
  // Sets it within its limits (unset: SetTargetBitrate).
  std::function<void(int kbps)> setTargetBitrate;
  // The first (0) or second (1) decoder address ("DecoderIP", "DecoderIP2").
  std::function<std::string(int index)> getDecoderIP;
  std::function<void(int index, const char* text)> setDecoderIP;
  // Puts the control window's current values into the settings store.
  std::function<void()> applyControlSettingsOnly;
  // The save-preset dialog: name (a buffer of size bytes), *group (-1 the
  // settings store, k group k) and *mask in; on confirmation (1) the
  // edited name, *group as pop-up position (1 the settings store, k + 2
  // group k) and *mask.  Unset: cancelled.
  std::function<int(char* name, size_t size, int* group, int* mask)> presetDialog;
  // An AJA card is the capture card (unset: no).
  std::function<int()> isAJACapture;
  // The application bundle's resource folder, ending in "/" (unset: there
  // are no bundled preset groups).
  std::function<std::string()> resourceFolder;
};

PresetServices& PresetHooks();

// The default of a live key from the table that holds it; null when no
// table does.
const SettingDefault* LiveSettingDefault(const char* key);
// The live key read with that default (fallback when no table holds it).
int ReadLiveInt(const char* key, int fallback);
std::string ReadLiveStr(const char* key, const char* fallback);

#endif  // CONTROL_PRESET_SERVICES_H
