#include "app/app_settings.h"

#include "base/settings.h"
#include "control/control_settings.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/pipeline_settings.h"
#include "transport/transport_settings.h"

namespace {

const SettingDefault kAppDefaults[] = {
    {"NEWLCD", "1", nullptr},
    // The web panel: its port (0: no panel), the address it listens on
    // (the loopback address unless the operator opens it) and the peers it
    // answers (blank- or comma-separated IPv4 addresses; empty: any peer
    // that reaches the listening address).
    {"PHPENCODER", "1802", nullptr},
    {"PHPListenAddress", "127.0.0.1", nullptr},
    {"PHPAllowList", "", nullptr},
    {"EnableDebugPHP", "0", nullptr},
    {"LocalStreaming", "0", nullptr},
    {"BuildInDVA", "1", nullptr},
    {"DVA12", "1", nullptr},
    {"TransmitMetadata", "1", nullptr},
    {"TransmitMetadataGPS", "0", nullptr},
    {"Meta_Master_Flag", "0", nullptr},
    {"Meta_Slug_Flag", "0", nullptr},
    {"Meta_Location_Flag", "0", nullptr},
    {"Meta_Connectivity_Flag", "0", nullptr},
    {"Meta_Reporter_Flag", "0", nullptr},
    {"Meta_Producer_Flag", "0", nullptr},
    {"Meta_DRM_Flag", "0", nullptr},
    {"Meta_Network1_Flag", "0", nullptr},
    {"Meta_Network2_Flag", "0", nullptr},
    {"Meta_Network3_Flag", "0", nullptr},
    {"sd_16_9", "1", nullptr},
    {"aud_preview", "0", nullptr},
    {"video_360", "0", nullptr},
    {"use_gpu", "1", nullptr},
    {"ABN_VBR", "0", nullptr},
    // Set once the first run has stored the built-in default.
    {"FirstRunDone", "0", nullptr},
};

const SettingDefaults* const kTables[] = {&AppSettings,      &ControlSettings, &TransportSettings, &PipelineSettings,
                                           &AudioSettings,    &CaptureSettings, &ShellSettings};

}  // namespace

constinit const SettingDefaults AppSettings(kAppDefaults);

std::string AnyDefaultText(const char* key, const char* fallback) {
  for (const SettingDefaults* table : kTables) {
    if (table->Find(key)) {
      char buffer[512];
      return table->DefaultText(key, buffer, sizeof buffer);
    }
  }
  return fallback ? fallback : "";
}

std::string GetSettingText(const char* key, const char* fallback) {
  const std::string def = AnyDefaultText(key, fallback);
  char buffer[1024];
  GetProfStrSized(key, buffer, sizeof buffer, def.c_str());
  return buffer;
}
