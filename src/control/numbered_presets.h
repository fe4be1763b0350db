// Numbered presets: forty named snapshots (slots 0..39) of chosen groups of
// settings, kept in the settings store beside the live keys.  Slot n keeps
// its content mask under "_Preset_<n>_Present", its name under
// "_Preset_<n>_Name" and the saved value of live key K under
// "_Preset_<n>__K".  Preset -1 is the factory defaults.  A save may go into
// a preset group's file instead (preset_groups.h).
//
// Threads: main, restart and web panel threads, no lock: the settings store
// is the only shared state.
#ifndef CONTROL_NUMBERED_PRESETS_H
#define CONTROL_NUMBERED_PRESETS_H

#include <cstdint>
#include <string>
#include <vector>

// Content mask bits.
constexpr int kPresetENC = 1;
constexpr int kPresetNET = 2;
constexpr int kPresetINP = 4;
constexpr int kPresetMETA = 8;

constexpr int kPresetSlots = 40;
constexpr size_t kPresetNameMax = 127;

// One key a preset copies.
struct PresetKey {
  enum : uint8_t {
    kText = 1,          // a text setting (else an integer)
    kKeepOnFactory = 2,  // the factory load leaves the live value alone
    kNoGroupSave = 4,    // not stored by a save into a group
    kNoGroupLoad = 8,    // not applied by a group preset
  };
  const char* key;
  uint8_t flags;
  const char* factory;       // load default and factory value (null: computed)
  const char* groupDefault;  // a group preset's default when it differs (else null)
};

// The keys of one group (kPresetENC, kPresetNET, kPresetINP or
// kPresetMETA), in copy order.
const std::vector<PresetKey>& PresetKeys(int group);
// The factory value of a key (def_max_bitrate for "MaxBitrate", the AJA
// rule for "audio_input").
std::string PresetFactoryValue(const PresetKey& key);
// The default a group preset is loaded with.
std::string PresetGroupDefault(const PresetKey& key);

// The name and mask of a save without the dialog (set by the web panel).
extern char PresetName[kPresetNameMax + 1];
extern int PresetPresent;
extern int last_settings_id;
// The group preset loaded last: its group and slot, both -1 when the last
// load or save was not a group preset's. One value, so that the web
// panel's save, on its own thread, never pairs one load's group with
// another load's slot.
struct GroupPresetSlot {
  int group = -1;
  int preset = -1;
};
GroupPresetSlot LastGroupPreset();
void SetLastGroupPreset(int group, int preset);
inline void ForgetLastGroupPreset() { SetLastGroupPreset(-1, -1); }

// 1 saved, 0 cancelled (or refused: a read-only group).  n pre-fills the
// dialog (-1: the last loaded slot); ask 0 saves under PresetName and
// PresetPresent.
int SavePresetInternal(int n, int ask);
// 1 applied, 0 free slot.  -1 the factory defaults; others clamped to 0..39.
// Writes live settings only: the caller requests the restart.
int LoadPresetInternal(int n);
// Refreshes "PresetCurrentName" (the restart calls it).
void CheckPresetChanged();

// Per-key steps; the stored key is prefix and key joined by "%s_%s".  The
// factory prefix "PresetDF" reads and writes no stored key.
int SavePresetInt(const char* prefix, const char* key, int dflt);
std::string SavePresetStr(const char* prefix, const char* key, const char* dflt);
int LoadPresetInt(const char* prefix, const char* key, int dflt);
std::string LoadPresetStr(const char* prefix, const char* key, const char* dflt);
int IsPresetChanged(const char* prefix, const char* key);

// "_Preset_<n>_".
std::string PresetSlotPrefix(int n);
// A name cut to kPresetNameMax bytes (never inside a UTF-8 character).
std::string LimitPresetName(const std::string& name);

#endif  // CONTROL_NUMBERED_PRESETS_H
