#include "pipeline/pipeline_settings.h"

namespace {

const SettingDefault kPipelineDefaults[] = {
    {"EnableLogDrop", "0", nullptr},
    {"codecPreferQualityI", "40", nullptr},
    {"codecPreferQualityP", "40", nullptr},
    {"preview_org", "0", nullptr},
    {"video_source", "0", nullptr},
};

}  // namespace

constinit const SettingDefaults PipelineSettings(kPipelineDefaults);
