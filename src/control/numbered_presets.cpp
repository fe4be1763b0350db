/*
 * Copies settings between their live keys and numbered slots, which sit either in the settings
 * store or in a preset group. One key table per settings group drives saving, loading and
 * comparing, so a key added to a table takes part in all three. A slot's Present value does double
 * duty: 0 marks the slot free, and otherwise it is the mask of the settings groups stored there. A
 * save looks first at the last group preset used, while a save to or a load from the settings
 * store ends by forgetting it.
 */
#include "control/numbered_presets.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "base/settings.h"
#include "base/text_utilities.h"
#include "control/model_setup.h"
#include "control/preset_groups.h"
#include "control/preset_services.h"
#include "transport/transport_settings.h"

// Name and mask that SavePresetInternal takes when it runs without the dialog, so a caller must
// fill both beforehand.
char PresetName[kPresetNameMax + 1] = "";
int PresetPresent = 0;
// Set by LoadPresetInternal for a numbered slot and used by SavePresetInternal when it is called
// with a negative number; -1 until a slot has been loaded.
int last_settings_id = -1;

namespace {

std::mutex lastGroupLock;
GroupPresetSlot lastGroupPreset;  // guarded by lastGroupLock

// Marks the built-in preset. Nothing is stored under this prefix: the save helpers return the
// default unwritten, and the load helpers take the default without a lookup.
constexpr const char* kFactoryPrefix = "PresetDF";
constexpr uint8_t T = PresetKey::kText;

// Each row holds the key, its flags, the factory value and the group default. A null factory value
// is worked out in PresetFactoryValue, and a null group default falls back to the factory value.
const std::vector<PresetKey> kNetKeys = {
    {"Network", 0, "0", nullptr},
    {"E1", 0, "0", nullptr},
    {"Telco", 0, "0", nullptr},
    {"LINE_BUILD_OUT", 0, "0", nullptr},
    {"Multiplex", 0, "2", nullptr},
    {"udp_port", 0, "1770", nullptr},
    {"IP_PackSize", 0, "1392", nullptr},
    {"TTL", 0, "175", nullptr},
    {"Enable IP Monitor", 0, "0", nullptr},
    {"DecoderIP", T | PresetKey::kKeepOnFactory, "127.0.0.1", nullptr},
    {"DecoderIP2", T | PresetKey::kKeepOnFactory, "127.0.0.1", "127.0.0.1"},
    {"MonitorIP", T | PresetKey::kKeepOnFactory, "127.0.0.1", "127.0.0.1"},
    {"FEC", 0, "0", nullptr},
    {"ShuffleMaxIndex", 0, "0", nullptr},
    {"UseMPUDP", 0, "0", nullptr},
    {"ManualTOVR", 0, "0", nullptr},
    {"MPUDP_CWND", 0, "200", nullptr},
    {"MPUDP_CWND_MIN", 0, "5", nullptr},
    {"MPUDP_CWND_MAX", 0, "75", nullptr},
    {"MPUDP_ACK_TO", 0, "1000", nullptr},
    {"MPUDP_SND_TO", 0, "2000", nullptr},
    {"JITTER_RTT_X", 0, "2", nullptr},
    {"JITTER2_PERCENT", 0, "10", nullptr},
    {"MPUDP_MAX_BRT", PresetKey::kNoGroupLoad, "120", nullptr},
    {"MaxBitrate", 0, nullptr, nullptr},
    {"intskip", T | PresetKey::kNoGroupLoad, "none", nullptr},
    {"intskip1", T | PresetKey::kNoGroupLoad, "none", nullptr},
    {"intskip2", T | PresetKey::kNoGroupLoad, "none", nullptr},
    {"intskip3", T | PresetKey::kNoGroupLoad, "none", nullptr},
    {"intskip4", T | PresetKey::kNoGroupLoad, "none", nullptr},
};

// This group is not in the mask of a factory load, so restoring factory values leaves the metadata
// as it is.
const std::vector<PresetKey> kMetaKeys = {
    {"Meta_Slug", T, "", nullptr},     {"Meta_Location", T, "", nullptr}, {"Meta_Connectivity", T, "", nullptr},
    {"Meta_Reporter", T, "", nullptr}, {"Meta_Producer", T, "", nullptr}, {"Meta_DRM", T, "", nullptr},
    {"Meta_Network1", T, "", nullptr}, {"Meta_Network2", T, "", nullptr}, {"Meta_Network3", T, "", nullptr},
    {"Meta_DecViaGateway", T, "", nullptr},
};

// Key text such as BufferSuze is the stored name itself, so changing it would leave values already
// saved under it unread.
const std::vector<PresetKey> kEncKeys = {
    {"TargetBitrate", 0, "1500", nullptr},
    {"BufferSuze", T, "5", nullptr},
    {"codecMAXIFrameDistance", 0, "300", nullptr},
    {"resolution", 0, "3", "0"},
    {"downconvert", 0, "1", "1"},
    {"ColorSpace", 0, "0", nullptr},
    {"codecHalfFrameRate", 0, "0", nullptr},
    {"codecPreferQuality", 0, "0", nullptr},
    {"codecEnableSFrame", 0, "1", nullptr},
    {"codecEnableMinMaxF", 0, "0", nullptr},
    {"codecEnableDeinterlace", 0, "0", nullptr},
    {"codecEnableSoftF", 0, "0", nullptr},
    {"codecEnableOdctF", 0, "0", nullptr},
    {"CaptureVANC", PresetKey::kNoGroupSave | PresetKey::kNoGroupLoad, "0", nullptr},
    {"AudioCodec", 0, "0", nullptr},
    {"AAC_full", 0, "1", nullptr},
    {"Lowbitrate", 0, "0", nullptr},
    {"SoundChannels", 0, "2", "1"},
    {"AudioSamplingRate", 0, "48000", "44100"},
    {"codecPreferQualityI", 0, "40", nullptr},
    {"codecPreferQualityP", 0, "40", nullptr},
    {"codecRecycleIntraBlock", 0, "0", nullptr},
};

const std::vector<PresetKey> kInpKeys = {
    {"video_source", 0, "1", nullptr},
    {"audio_input", 0, nullptr, nullptr},
    {"aud_vol", 0, "255", nullptr},
    {"aud_preview", 0, "0", nullptr},
    {"video_standard_hdtv", 0, "0", nullptr},
    {"video_standard", 0, "0", nullptr},
    {"EnableLine21", 0, "1", nullptr},
    {"BuildInDVA", 0, "1", nullptr},
    {"DVA12", 0, "1", nullptr},
    {"EncoderSwapFields", 0, "1", nullptr},
    {"EncoderMonitorCPU", 0, "1", nullptr},
    // A group preset applies it here, right after the CPU monitor.
    {"DV_DecoderQuality", PresetKey::kNoGroupSave, "768", nullptr},
    {"codecAudioOnly", 0, "0", nullptr},
    {"SDOnly", 0, "0", nullptr},
    {"sd_16_9", 0, "1", nullptr},
};

const std::vector<PresetKey> kNoKeys;

int PresentOf(int slot) { return GetProfInt((PresetSlotPrefix(slot) + "Present").c_str(), 0); }

std::string NameOf(int slot) {
  char text[512];
  // The result becomes a std::string before the local buffer goes out of scope.
  return GetProfStr((PresetSlotPrefix(slot) + "Name").c_str(), text, "My preset");
}

// Adds its own underscore to the one ending the slot prefix: slot 3 and TTL give "_Preset_3__TTL".
// Present and Name are appended directly, as in "_Preset_3_Name", so the two forms must not be
// mixed.
std::string StoredKey(const char* prefix, const char* key) { return std::string(prefix) + "_" + key; }

bool IsFactory(const char* prefix) { return strcmp(prefix, kFactoryPrefix) == 0; }

// The groups in the order of each operation.
constexpr int kSaveOrder[] = {kPresetNET, kPresetMETA, kPresetENC, kPresetINP};
constexpr int kLoadOrder[] = {kPresetNET, kPresetMETA, kPresetENC, kPresetINP};
// The order affects only how soon a difference is found, as comparing stops at the first one.
constexpr int kCompareOrder[] = {kPresetENC, kPresetNET, kPresetMETA, kPresetINP};

// Keys of groups outside the mask are not touched, so a reused slot may keep values from an
// earlier save. Loading skips them because it goes by the same mask.
void SaveKeysTo(const char* prefix, int mask) {
  for (int group : kSaveOrder) {
    if (!(mask & group)) continue;
    for (const PresetKey& key : PresetKeys(group)) {
      const std::string fallback = PresetFactoryValue(key);
      if (key.flags & PresetKey::kText)
        SavePresetStr(prefix, key.key, fallback.c_str());
      else
        SavePresetInt(prefix, key.key, SettingTextToInt(fallback.c_str()));
    }
  }
}

// The slot a save of name into the settings store writes.
int SettingsStoreTarget(const std::string& name) {
  int match = -1;
  int freeSlot = -1;
  for (int slot = 0; slot < kPresetSlots; slot++) {
    if (PresentOf(slot) != 0) {
      char text[512];
      // A missing Name key counts as a match, and must not be planted.
      const std::string nameKey = PresetSlotPrefix(slot) + "Name";
      // The loop goes on after a match, so the highest slot wins: with the name in slots 2 and 5,
      // the save goes to 5.
      if (strcmp(GetProfStr(nameKey.c_str(), text, name.c_str()), name.c_str()) == 0) match = slot;
    } else if (freeSlot < 0) {
      freeSlot = slot;
    }
  }
  if (match >= 0) return match;
  // With no match and no free slot, the last slot is overwritten.
  return freeSlot >= 0 ? freeSlot : kPresetSlots - 1;
}

// Returns 1 only when the group was written. The slot last used is taken again only if it belongs
// to this group and PresetNameExists confirms the name for it; otherwise the first free slot is
// used.
int SaveIntoGroup(int g, const std::string& name, int mask) {
  if (IsPresetGroupReadOnly(g)) {
    PrintLogEcho("Preset \"%s\" not saved: the preset group \"%s\" is read-only\n", name.c_str(),
                 GetGroupName(g).c_str());
    return 0;
  }
  const std::string group = GetGroupName(g);
  int target = -1;
  const GroupPresetSlot last = LastGroupPreset();
  if (g == last.group && last.preset >= 0 && PresetNameExists(g, last.preset, name.c_str())) {
    target = last.preset;
  } else {
    for (int slot = 0; slot < kPresetSlots && target < 0; slot++) {
      if (GetPresetInt(group.c_str(), (PresetSlotPrefix(slot) + "Present").c_str(), 0) < 1) target = slot;
    }
    // A full group: the last slot is overwritten, as in the settings store.
    if (target < 0) target = kPresetSlots - 1;
  }
  const std::string prefix = PresetSlotPrefix(target);
  StorePresetInt(g, prefix + "Present", mask);
  StorePresetStr(g, prefix + "Name", name);
  for (int part : kSaveOrder) {
    if (!(mask & part)) continue;
    for (const PresetKey& key : PresetKeys(part)) {
      // Keeps CaptureVANC and DV_DecoderQuality out of group presets, though the settings store
      // does save them.
      if (key.flags & PresetKey::kNoGroupSave) continue;
      const std::string stored = prefix + "_" + key.key;
      if (key.flags & PresetKey::kText) {
        StorePresetStr(g, stored, ReadLiveStr(key.key, PresetGroupDefault(key).c_str()));
      } else {
        // A live key is read with the default of its table; the group's
        // own default serves only a key no table holds.
        StorePresetInt(g, stored, ReadLiveInt(key.key, SettingTextToInt(PresetGroupDefault(key).c_str())));
      }
    }
  }
  // The outcome is kept aside because the groups are reloaded after a failed write too.
  const bool written = SavePresetGroup(g);
  LoadPresetGroups(nullptr);
  return written ? 1 : 0;
}

}  // namespace

// Returns a copy made under the lock, so the group and the preset number belong to the same
// update.
GroupPresetSlot LastGroupPreset() {
  std::lock_guard<std::mutex> hold(lastGroupLock);
  return lastGroupPreset;
}

void SetLastGroupPreset(int group, int preset) {
  std::lock_guard<std::mutex> hold(lastGroupLock);
  lastGroupPreset = {group, preset};
}

const std::vector<PresetKey>& PresetKeys(int group) {
  switch (group) {
    case kPresetENC: return kEncKeys;
    case kPresetNET: return kNetKeys;
    case kPresetINP: return kInpKeys;
    case kPresetMETA: return kMetaKeys;
    // An unknown group gives an empty table, so callers can loop over the result without a check.
    default: return kNoKeys;
  }
}

std::string PresetFactoryValue(const PresetKey& key) {
  if (key.factory) return key.factory;
  // These two values depend on the program's state and cannot stand in the table: audio_input, for
  // example, is "1" when IsAJACapture is set and "0" otherwise.
  if (strcmp(key.key, "MaxBitrate") == 0) return std::to_string(def_max_bitrate);
  if (strcmp(key.key, "audio_input") == 0)
    return IsAJACapture ? "1" : "0";
  return "";
}

// The two defaults can differ: for resolution this returns "0", while PresetFactoryValue returns
// "3".
std::string PresetGroupDefault(const PresetKey& key) {
  return key.groupDefault ? key.groupDefault : PresetFactoryValue(key);
}

std::string PresetSlotPrefix(int n) { return "_Preset_" + std::to_string(n) + "_"; }

std::string LimitPresetName(const std::string& name) { return LimitUtf8Text(name, kPresetNameMax); }

int SavePresetInt(const char* prefix, const char* key, int dflt) {
  if (IsFactory(prefix)) return dflt;
  const int value = ReadLiveInt(key, dflt);
  SetProfInt(StoredKey(prefix, key).c_str(), value);
  return value;
}

std::string SavePresetStr(const char* prefix, const char* key, const char* dflt) {
  if (IsFactory(prefix)) return dflt;
  const std::string value = ReadLiveStr(key, dflt);
  SetProfStr(StoredKey(prefix, key).c_str(), value.c_str());
  return value;
}

// Writes the live key even when the preset lacks it, so loading a preset saved before a key
// existed sets that key to its default instead of leaving the current value.
int LoadPresetInt(const char* prefix, const char* key, int dflt) {
  const int value = IsFactory(prefix) ? dflt : GetProfInt(StoredKey(prefix, key).c_str(), dflt);
  SetProfInt(key, value);
  return value;
}

std::string LoadPresetStr(const char* prefix, const char* key, const char* dflt) {
  char text[512];
  const std::string value = IsFactory(prefix) ? dflt : GetProfStr(StoredKey(prefix, key).c_str(), text, dflt);
  SetProfStr(key, value.c_str());
  return value;
}

namespace {

// A stored key is read with its load default (its one default), so a key
// the preset lacks compares as what loading it would write.
int IsKeyChanged(const char* prefix, const PresetKey& key) {
  char stored[512];
  GetProfStr(StoredKey(prefix, key.key).c_str(), stored, PresetFactoryValue(key).c_str());
  // Integer keys are compared as text too, without conversion to numbers.
  return ReadLiveStr(key.key, "") != stored ? 1 : 0;
}

const PresetKey* FindPresetKey(const char* key) {
  for (int group : kCompareOrder) {
    for (const PresetKey& entry : PresetKeys(group))
      if (strcmp(entry.key, key) == 0) return &entry;
  }
  return nullptr;
}

}  // namespace

int IsPresetChanged(const char* prefix, const char* key) {
  // A key in one of the tables gets its factory value as the fallback; a key outside them has no
  // such default.
  if (const PresetKey* entry = FindPresetKey(key)) return IsKeyChanged(prefix, *entry);
  char stored[512];
  GetProfStr(StoredKey(prefix, key).c_str(), stored, "");
  return ReadLiveStr(key, "") != stored ? 1 : 0;
}

// The number n does not choose where the preset is written. It picks the slot whose name and mask
// the dialog starts from; the destination follows from the group or, in the settings store, from
// the name. Returns 0 when the dialog is not confirmed or the group save fails.
int SavePresetInternal(int n, int ask) {
  int slot;
  if (n >= 0 && n < kPresetSlots) {
    slot = n;
  } else if (n < 0 && last_settings_id >= 0 && last_settings_id < kPresetSlots) {
    slot = last_settings_id;
  } else {
    // One past the last slot stands for "none free"; the reads of the mask and the name below
    // check for it.
    slot = kPresetSlots;
    for (int s = 0; s < kPresetSlots; s++) {
      if (PresentOf(s) == 0) {
        slot = s;
        break;
      }
    }
  }
  int mask = slot < kPresetSlots ? PresentOf(slot) : 0;
  // A free slot has no mask yet, so three groups are offered and metadata is left for the user to
  // add.
  if (mask == 0) mask = kPresetENC | kPresetNET | kPresetINP;
  std::string name = slot < kPresetSlots ? NameOf(slot) : "My preset";

  int g = -1;
  // A group preset in use takes precedence over the slot chosen above and replaces both its name
  // and its mask.
  if (const GroupPresetSlot last = LastGroupPreset(); last.group >= 0) {
    g = last.group;
    const std::string group = GetGroupName(g);
    const std::string prefix = PresetSlotPrefix(last.preset);
    name = GetPresetStr(group.c_str(), (prefix + "Name").c_str(), "My preset");
    mask = GetPresetInt(group.c_str(), (prefix + "Present").c_str(), 0);
  }

  if (ask) {
    char edited[kPresetNameMax + 1];
    snprintf(edited, sizeof edited, "%s", name.c_str());
    int group = g;
    // The group goes in as an index, -1 for none, and comes back as a pop-up position, so an
    // answer of 2 means group 0. Leaving here happens before any setting has been written.
    if (PresetHooks().presetDialog(edited, sizeof edited, &group, &mask) != 1) return 0;
    name = LimitPresetName(edited);
    // The dialog answers with the pop-up position: 1 the settings store,
    // k + 2 group k.
    g = group >= 2 ? group - 2 : -1;
    SetProfStr("Name", name.c_str());
    SetProfInt("Present", mask);
  } else {
    name = LimitPresetName(PresetName);
    mask = PresetPresent;
  }

  // Has to stay ahead of both save paths, since they copy the live settings as they stand at that
  // moment.
  PresetHooks().applyControlSettingsOnly();

  // An index beyond the current list is not an error: the preset then goes into the settings
  // store.
  if (g >= 0 && g < GetListSize()) return SaveIntoGroup(g, name, mask);

  const int target = SettingsStoreTarget(name);
  const std::string prefix = PresetSlotPrefix(target);
  SetProfInt((prefix + "Present").c_str(), mask);
  SetProfStr((prefix + "Name").c_str(), name.c_str());
  SaveKeysTo(prefix.c_str(), mask);
  // If it were kept, the last group preset would draw the next save back into its group.
  ForgetLastGroupPreset();
  return 1;
}

// Only -1 means the factory preset. Other negative numbers are held to slot 0 and numbers past the
// end to the last slot.
int LoadPresetInternal(int n) {
  const bool factory = n == -1;
  int mask = kPresetENC | kPresetNET | kPresetINP;
  std::string prefix = kFactoryPrefix;
  if (!factory) {
    if (n < 0) n = 0;
    if (n >= kPresetSlots) n = kPresetSlots - 1;
    // Recorded before the slot is checked, so even an empty slot becomes the one a later save with
    // a negative number starts from.
    last_settings_id = n;
    mask = PresentOf(n);
    // An empty slot ends the load with the live settings unchanged.
    if (mask == 0) return 0;
    prefix = PresetSlotPrefix(n);
  }
  for (int group : kLoadOrder) {
    if (!(mask & group)) continue;
    for (const PresetKey& key : PresetKeys(group)) {
      // Restoring factory values keeps the user's DecoderIP, DecoderIP2 and MonitorIP.
      if (factory && (key.flags & PresetKey::kKeepOnFactory)) continue;
      const std::string fallback = PresetFactoryValue(key);
      if (key.flags & PresetKey::kText)
        LoadPresetStr(prefix.c_str(), key.key, fallback.c_str());
      else
        LoadPresetInt(prefix.c_str(), key.key, SettingTextToInt(fallback.c_str()));
    }
  }
  SetProfInt("PresetCurrentNum", factory ? -1 : n);
  ForgetLastGroupPreset();
  return 1;
}

// Sets the displayed preset name by comparing the live settings with the current slot. After a
// factory load the number is -1, which matches no slot, so the name becomes "custom".
void CheckPresetChanged() {
  const int current = PresetSettings.GetInt("PresetCurrentNum");
  // With -2 the name is left exactly as it is.
  if (current == -2) return;
  if (current >= 0 && current < kPresetSlots) {
    const int mask = PresentOf(current);
    // A current slot that has since been emptied counts as changed.
    bool changed = mask == 0;
    const std::string prefix = PresetSlotPrefix(current);
    for (int group : kCompareOrder) {
      // The break below leaves only the inner loop, so this test is what skips the remaining
      // groups.
      if (changed || !(mask & group)) continue;
      for (const PresetKey& key : PresetKeys(group)) {
        if (IsKeyChanged(prefix.c_str(), key)) {
          changed = true;
          break;
        }
      }
    }
    if (!changed) {
      // Written on every match, so the preset's name replaces "custom" once the settings are back
      // at their stored values.
      SetProfStr("PresetCurrentName", NameOf(current).c_str());
      return;
    }
  }
  SetProfStr("PresetCurrentName", "custom");
}
