#include "pipeline/pipeline_settings.h"

namespace {

// "video_source" belongs to the capture sources' table (base).
const SettingDefault kPipelineDefaults[] = {
    {"EnableLogDrop", "0", nullptr},
    {"codecPreferQualityI", "40", nullptr},
    {"codecPreferQualityP", "40", nullptr},
    {"preview_org", "0", nullptr},
};

}  // namespace

constinit const SettingDefaults PipelineSettings(kPipelineDefaults);
