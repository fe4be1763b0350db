#include "base/setting_defaults.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "base/log.h"
#include "base/settings.h"

const SettingDefault* SettingDefaults::Find(const char* key) const {
  if (!key) return nullptr;
  for (const SettingDefault& entry : *this) {
    if (strcmp(entry.key, key) == 0) return &entry;
  }
  return nullptr;
}

const char* SettingDefaults::DefaultText(const char* key, char* buffer, size_t size) const {
  if (size == 0) return buffer;
  const SettingDefault* entry = Find(key);
  if (!entry) {
    // A programming error: the reader names a key its table does not hold.
    PrintLogEcho("Settings: no default for \"%s\" in its table\n", key ? key : "(null)");
    buffer[0] = '\0';
  } else if (entry->live) {
    snprintf(buffer, size, "%d", *entry->live);
  } else {
    snprintf(buffer, size, "%s", entry->text ? entry->text : "");
  }
  return buffer;
}

const SettingDefaults* TableHolding(std::span<const SettingDefaults* const> tables, const char* key) {
  for (const SettingDefaults* table : tables) {
    if (table->Find(key)) return table;
  }
  return nullptr;
}

int SettingDefaults::DefaultInt(const char* key) const {
  char text[64];
  return SettingTextToInt(DefaultText(key, text, sizeof text));
}

int SettingDefaults::GetInt(const char* key) const { return GetProfInt(key, DefaultInt(key)); }

int SettingDefaults::GetPort(const char* key) const {
  const int fallback = DefaultInt(key);
  char stored[64];
  GetProfStrSized(key, stored, sizeof stored, "");
  const int port = stored[0] ? SettingTextToInt(stored) : fallback;
  if (port >= 1 && port <= 65535) return port;
  // Each refused value is said once, not at every read.
  static std::mutex lock;
  static std::set<std::string> reported;
  bool first;
  {
    std::lock_guard<std::mutex> hold(lock);
    first = reported.insert(std::string(key) + "=" + stored).second;
  }
  if (first)
    PrintLogEcho("Settings: \"%s\" holds %s, which is no port (1..65535); port %d is used\n", key, stored, fallback);
  return fallback;
}

char* SettingDefaults::GetStr(const char* key, char* buffer) const {
  char fallback[512];
  return GetProfStr(key, buffer, DefaultText(key, fallback, sizeof fallback));
}

int EncoderSwapFieldsDefault = 1;

namespace {

const SettingDefault kShellDefaults[] = {
    {"PlayerPosX", "6", nullptr},
    {"PlayerPosY", "45", nullptr},
    {"OSX_Drawer", "1", nullptr},
    {"DonotShowDRMNotSet", "0", nullptr},
    {"video_3d_parallax", "0", nullptr},
    {"NetworkTestMaxMs", "2000", nullptr},
};

// The menu bar's own switches; the keys its menus share with control, the
// transport and the encoder program are in those owners' tables.
const SettingDefault kMenuBarDefaults[] = {
    {"video_3D", "0", nullptr},           {"video_filp_right3D", "0", nullptr},
    {"UsePSF", "0", nullptr},             {"preview_rt", "1", nullptr},
    {"use_hd_source", "0", nullptr},      {"BM_AudioCorrect", "0", nullptr},
    {"SUEnableAutomaticChecks", "0", nullptr}, {"SULastCheckTime", "0", nullptr},
    {"OSX_Drawer2", "1", nullptr},        {"ABN_ESTDUARTION", "60", nullptr},
    // 1: the menu bar offers no recording items.
    {"disable_store_menu", "0", nullptr},
};

const SettingDefault kCaptureDefaults[] = {
    {"useAVF", "1", nullptr},
    {"autoAPI", "1", nullptr},
    {"video_source", "0", nullptr},
    {"global3", "0", nullptr},
    {"global3a", "0", nullptr},
    {"video_standard", "0", nullptr},
    {"video_standard_hdtv", "0", nullptr},
    {"isHDTV", "0", nullptr},
    {"SDSignal", "0", nullptr},
    {"AudioSamplingRate", "48000", nullptr},
    {"SoundChannels", "2", nullptr},
    // 'iunk': no mode remembered.
    {"BM_lastDetectedDisplayMode", "1769303659", nullptr},
    {"lastDetectedBM_INPUT", "0", nullptr},
    {"lastDetectedDownconvert", "0", nullptr},
    // The simulated capture card: present (1) or absent, the signal it
    // carries as a display-mode code ("none" for no signal) and the
    // connector (1 SDI, 2 HDMI, ...).
    {"SimCardPresent", "1", nullptr},
    {"SimCardSignal", "Hi59", nullptr},
    {"SimCardConnector", "2", nullptr},
};

#define KLV_META_FIELD(name)                                                               \
  {"Meta_" name, "", nullptr}, {"Meta_" name "_Flag", "0", nullptr}, {"Meta_" name "_Expire", "0", nullptr}, \
      {"Meta_" name "_Accessed", "20010203x040506", nullptr}

const SettingDefault kMetadataDefaults[] = {
    KLV_META_FIELD("Slug"),
    KLV_META_FIELD("Location"),
    KLV_META_FIELD("Connectivity"),
    KLV_META_FIELD("Reporter"),
    KLV_META_FIELD("Producer"),
    KLV_META_FIELD("DRM"),
    KLV_META_FIELD("Network1"),
    KLV_META_FIELD("Network2"),
    KLV_META_FIELD("Network3"),
    // The gateway's value key belongs to the transport's table (it reads it
    // for every metadata packet); it has no lifetime.
    {"Meta_DecViaGateway_Flag", "0", nullptr},
    {"Meta_Connection_Entries", "0", nullptr},
    {"Meta_Network_Entries", "0", nullptr},
    {"TransmitMetadata", "1", nullptr},
    {"TransmitMetadataGPS", "0", nullptr},
    {"Meta_Master_Flag", "0", nullptr},
};

#undef KLV_META_FIELD

// Live keys that presets copy and no lower table holds, with the value a
// save takes while the key does not exist yet; and the presets' own state.
// The encoder program reads the ones it shares (the DV audio switches, the
// 16:9 flag) through this table too. (Encoder control's keys are in its own
// table, control/control_settings.)
const SettingDefault kPresetDefaults[] = {
    {"PresetCurrentNum", "-1", nullptr},
    {"PresetCurrentName", "", nullptr},
    {"Name", "My preset", nullptr},
    {"Present", "0", nullptr},
    {"Telco", "0", nullptr},
    {"LINE_BUILD_OUT", "0", nullptr},
    {"codecEnableSFrame", "1", nullptr},
    {"codecEnableMinMaxF", "0", nullptr},
    {"codecEnableDeinterlace", "0", nullptr},
    {"codecEnableSoftF", "0", nullptr},
    {"codecEnableOdctF", "0", nullptr},
    {"CaptureVANC", "0", nullptr},
    {"audio_input", "0", nullptr},
    {"aud_vol", "255", nullptr},
    {"aud_preview", "0", nullptr},
    {"EnableLine21", "1", nullptr},
    {"BuildInDVA", "1", nullptr},
    {"DVA12", "1", nullptr},
    {"EncoderSwapFields", nullptr, &EncoderSwapFieldsDefault},
    {"EncoderMonitorCPU", "1", nullptr},
    {"sd_16_9", "1", nullptr},
    {"DV_DecoderQuality", "768", nullptr},
    {"oc1_mask", "0", nullptr},
    {"oc2_mask", "0", nullptr},
    {"oc3_mask", "0", nullptr},
    {"oc4_mask", "0", nullptr},
    {"oc5_mask", "0", nullptr},
    // Until the encoder settings table of the control library holds them.
    {"Network", "0", nullptr},
};

}  // namespace

constinit const SettingDefaults MetadataSettings(kMetadataDefaults);
constinit const SettingDefaults PresetSettings(kPresetDefaults);
constinit const SettingDefaults ShellSettings(kShellDefaults);
constinit const SettingDefaults CaptureSettings(kCaptureDefaults);
constinit const SettingDefaults MenuBarSettings(kMenuBarDefaults);

namespace {

const SettingDefault kCodecDefaults[] = {
    // The folder of the multi-pass re-encoder's temporary files; empty:
    // kelvarine-multipass under $XDG_RUNTIME_DIR, else under the system's
    // temporary folder.
    {"MultiPassFolder", "", nullptr},
};

}  // namespace

constinit const SettingDefaults CodecSettings(kCodecDefaults);
