/*
 * Supplies the default text for the settings keys that encoder control owns, and the list of
 * default tables it can read from.
 */
#include "control/control_settings.h"

#include "pipeline/audio_encoders.h"
#include "pipeline/pipeline_settings.h"
#include "transport/transport_settings.h"

namespace {

// Defaults are kept as text, numbers included. Keys are looked up by exact spelling: the restart
// reads "BufferSuze" under that name, so a key has to change here and at its readers together.
const SettingDefault kControlDefaults[] = {
    {"TargetBitrate", "1500", nullptr},
    {"BufferSuze", "3", nullptr},
    {"udp_port", "1770", nullptr},
    {"TTL", "175", nullptr},
    {"IP_PackSize", "1392", nullptr},
    {"codecMAXIFrameDistance", "300", nullptr},
    {"codecRecycleIntraBlock", "0", nullptr},
    {"ColorSpace", "0", nullptr},
    {"resolution", "3", nullptr},
    {"DecoderIP", "127.0.0.1", nullptr},
    {"DecoderIP2", "127.0.0.1", nullptr},
    {"E1", "0", nullptr},
    {"encoder_restart_sync_loss", "0", nullptr},
    {"UseABN", "0", nullptr},
    {"Multiplex", "2", nullptr},
    {"FEC", "0", nullptr},
    {"FEC_Packets", "128", nullptr},
    {"FEC_Distance", "64", nullptr},
    {"ShuffleMaxIndex", "0", nullptr},
    {"downconvert", "0", nullptr},
    {"dither", "0", nullptr},
    {"SDOnly", "0", nullptr},
    {"Enable2Slice", "0", nullptr},
    {"DisableHalfDuplex", "0", nullptr},
    {"FullDuplex", "0", nullptr},
    {"EnableMultiChannelAudioSupport", "0", nullptr},
    {"codecHalfFrameRate", "0", nullptr},
    {"codecPreferQuality", "0", nullptr},
    {"video_fisheye", "0", nullptr},
    {"Meta_GPS_X", "", nullptr},
    {"Meta_GPS_Y", "", nullptr},
    // The folder record files are created in; empty: the working folder.
    {"RecordFolder", "", nullptr},
};

}  // namespace

// constinit has the table built at compile time, so initializers of other globals can use it
// whatever order they run in.
constinit const SettingDefaults ControlSettings(kControlDefaults);

std::span<const SettingDefaults* const> ControlReadableTables() {
  // The array is static because the returned span only points into it.
  static const SettingDefaults* const tables[] = {
      &ControlSettings, &TransportSettings, &PipelineSettings, &AudioSettings, &CaptureSettings,
      &PresetSettings,  &MetadataSettings,  &ShellSettings,    &MenuBarSettings, &CodecSettings,
  };
  return tables;
}
