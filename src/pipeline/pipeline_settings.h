// The settings keys that the capture ring, the codec set-up, the capture
// entry, the conversion and the video thread read, with their one table of
// defaults. Every reader of these keys reads them through PipelineSettings.
#ifndef PIPELINE_PIPELINE_SETTINGS_H
#define PIPELINE_PIPELINE_SETTINGS_H

#include "base/setting_defaults.h"

extern const SettingDefaults PipelineSettings;

#endif  // PIPELINE_PIPELINE_SETTINGS_H
