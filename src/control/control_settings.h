// The settings keys that encoder control owns, with their one table of
// defaults. Keys owned by the transport, the capture sources, the pipeline
// and the audio encoders are read through those tables.
#ifndef CONTROL_CONTROL_SETTINGS_H
#define CONTROL_CONTROL_SETTINGS_H

#include "base/setting_defaults.h"

extern const SettingDefaults ControlSettings;

// Every table of defaults encoder control can read: its own, the
// transport's, the pipeline's, the audio encoders' and the foundation's.
std::span<const SettingDefaults* const> ControlReadableTables();

#endif  // CONTROL_CONTROL_SETTINGS_H
