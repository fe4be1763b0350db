#include "control/preset_groups.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "base/settings.h"
#include "control/numbered_presets.h"
#include "control/preset_services.h"
#include "host/preferences.h"

namespace {

constexpr const char* kFilePrefix = "com.kelvarine.HDpresets";
constexpr size_t kGroupTextMax = 99;

std::vector<PresetGroup> groupList;
std::vector<PresetGroup> tempGroupList;
std::vector<std::pair<std::string, std::string>> toRename;
std::vector<std::string> toDelete;

std::vector<PresetGroup> CopyList(const std::vector<PresetGroup>& list) {
  std::vector<PresetGroup> copy;
  for (const PresetGroup& group : list) {
    PresetGroup entry;
    entry.name = group.name;
    entry.path = group.path;
    entry.dict = CopyPropertyList(group.dict.get());
    entry.readOnly = group.readOnly;
    entry.changed = group.changed;
    copy.push_back(std::move(entry));
  }
  return copy;
}

bool SameNameIgnoringCase(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

bool IsGroupFileName(const char* name) {
  if (strncmp(name, kFilePrefix, strlen(kFilePrefix)) != 0) return false;
  const char* dot = strrchr(name, '.');
  return dot && strcmp(dot, ".plist") == 0;
}

void AppendFolder(const std::string& folder, bool readOnly) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    if (static_cast<int>(groupList.size()) >= kMaxPresetGroups) {
      if (IsGroupFileName(entry->d_name))
        PrintLogEcho("Preset groups: the list is full, \"%s\" is not loaded\n", entry->d_name);
      continue;
    }
    if (!IsGroupFileName(entry->d_name)) continue;
    const std::string path = folder + entry->d_name;
    PropertyListFileStatus status;
    std::string problem;
    PropertyList dict = LoadPropertyListDictionary(path.c_str(), &status, &problem);
    if (status == PropertyListFileStatus::kUnreadable || status == PropertyListFileStatus::kReadFailed) {
      // Kept aside (a damaged file) or left alone (a read error): never
      // rewritten from an empty dictionary.
      PrintLogEcho("Preset groups: %s is not loaded: %s\n", path.c_str(), problem.c_str());
      continue;
    }
    std::string name;
    if (!GetPropertyListString(dict.get(), "Group Name", &name) || name.empty()) {
      PrintLogEcho("Preset groups: %s has no group name and is not loaded\n", path.c_str());
      continue;
    }
    PresetGroup group;
    group.name = name;
    group.path = path;
    group.dict = std::move(dict);
    group.readOnly = readOnly;
    groupList.push_back(std::move(group));
  }
  closedir(dir);
}

bool WriteGroup(const PresetGroup& group) {
  std::string problem;
  if (WritePropertyListFileAtomically(group.dict.get(), group.path.c_str(), &problem)) return true;
  PrintLogEcho("Preset groups: %s not written: %s\n", group.path.c_str(), problem.c_str());
  return false;
}

PresetGroup* GroupNamed(const char* name) {
  const int i = FindPresetGroup(name);
  return i >= 0 ? &groupList[i] : nullptr;
}

}  // namespace

bool IsLegalPresetGroupName(const char* name) {
  if (!name || name[0] == '\0' || name[0] == '.') return false;
  if (strstr(name, "..")) return false;
  for (const char* p = name; *p; p++) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    if (ch < 0x20 || ch == 0x7F) return false;
    if (strchr(kIllegalGroupNameChars, ch)) return false;
  }
  return true;
}

std::string PresetGroupFolder() {
  std::string path = PreferencesFilePath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string PresetGroupPath(const std::string& folder, const std::string& name) {
  return folder + kFilePrefix + "-" + name + ".plist";
}

int LoadPresetGroups(const char* folder) {
  if (folder) {
    AppendFolder(folder, true);
    return GetListSize();
  }
  groupList.clear();
  toRename.clear();
  toDelete.clear();
  if (PresetHooks().resourceFolder) {
    const std::string resources = PresetHooks().resourceFolder();
    if (!resources.empty()) AppendFolder(resources, true);
  }
  AppendFolder(PresetGroupFolder(), false);
  return GetListSize();
}

int AddPresetGroup(const char* name) {
  if (GetListSize() >= kMaxPresetGroups) return kGroupRefused;
  if (!IsLegalPresetGroupName(name)) return kGroupIllegalName;
  for (const PresetGroup& group : groupList)
    if (SameNameIgnoringCase(group.name, name)) return kGroupNameExists;
  lastGroupID = lastPresetID = -1;
  PresetGroup group;
  group.name = name;
  group.path = PresetGroupPath(PresetGroupFolder(), name);
  group.dict = NewPropertyListDictionary();
  SetPropertyListString(group.dict.get(), "Group Name", name);
  group.changed = true;
  groupList.push_back(std::move(group));
  return kGroupDone;
}

void DeletePresetGroup(int i) {
  if (i < 0 || i >= GetListSize() || groupList[i].readOnly) return;
  if (static_cast<int>(toDelete.size()) >= kMaxGroupFileOperations) {
    PrintLogEcho("Preset groups: too many deletions at once, \"%s\" kept\n", groupList[i].name.c_str());
    return;
  }
  lastGroupID = lastPresetID = -1;
  toDelete.push_back(groupList[i].path);
  groupList.erase(groupList.begin() + i);
}

int RenamePresetGroup(int i, const char* name) {
  if (i < 0 || i >= GetListSize() || groupList[i].readOnly) return kGroupRefused;
  lastGroupID = lastPresetID = -1;
  if (!IsLegalPresetGroupName(name)) return kGroupIllegalName;
  for (int k = 0; k < GetListSize(); k++)
    if (k != i && SameNameIgnoringCase(groupList[k].name, name)) return kGroupNameExists;
  if (static_cast<int>(toRename.size()) >= kMaxGroupFileOperations) return kGroupRefused;
  PresetGroup& group = groupList[i];
  PropertyList dict = CopyPropertyList(group.dict.get());
  SetPropertyListString(dict.get(), "Group Name", name);
  const std::string newPath = PresetGroupPath(PresetGroupFolder(), name);
  toRename.emplace_back(group.path, newPath);
  group.name = name;
  group.path = newPath;
  group.dict = std::move(dict);
  group.changed = true;
  return kGroupDone;
}

void ApplyPresetGroupSettings() {
  for (const auto& [from, to] : toRename) rename(from.c_str(), to.c_str());
  for (const std::string& path : toDelete) unlink(path.c_str());
  // Only the groups changed here are written: an encoder sharing the folder
  // may have written the others since this list was read.
  for (const PresetGroup& group : groupList)
    if (group.changed && !group.readOnly) WriteGroup(group);
  LoadPresetGroups(nullptr);
}

void SaveTempGroupList() { tempGroupList = CopyList(groupList); }

void RevertToTempGroupList() {
  groupList = CopyList(tempGroupList);
  toRename.clear();
  toDelete.clear();
}

bool SavePresetGroup(int i) {
  if (i < 0 || i >= GetListSize()) return false;
  if (groupList[i].readOnly) {
    PrintLogEcho("Preset groups: \"%s\" is read-only and is not written\n", groupList[i].name.c_str());
    return false;
  }
  if (!WriteGroup(groupList[i])) return false;
  groupList[i].changed = false;
  return true;
}

std::string GetGroupName(int i) { return i >= 0 && i < GetListSize() ? groupList[i].name : std::string(); }

int GetListSize() { return static_cast<int>(groupList.size()); }

bool IsPresetGroupReadOnly(int i) { return i >= 0 && i < GetListSize() && groupList[i].readOnly; }

std::vector<std::string> PresetGroupNames() {
  std::vector<std::string> names;
  for (const PresetGroup& group : groupList) names.push_back(group.name);
  return names;
}

int FindPresetGroup(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < GetListSize(); i++)
    if (groupList[i].name == name) return i;
  return -1;
}

std::string GetPresetStr(const char* group, const char* key, const char* dflt) {
  const PresetGroup* entry = GroupNamed(group);
  std::string value;
  if (!entry || !GetPropertyListString(entry->dict.get(), key, &value)) {
    long long number = 0;
    if (!entry || !GetPropertyListInteger(entry->dict.get(), key, &number)) value = dflt ? dflt : "";
    else value = std::to_string(number);
  }
  if (value.size() > kGroupTextMax) value.resize(kGroupTextMax);
  return value;
}

int GetPresetInt(const char* group, const char* key, int dflt) {
  const PresetGroup* entry = GroupNamed(group);
  if (!entry) return dflt;
  long long number = 0;
  if (GetPropertyListInteger(entry->dict.get(), key, &number))
    return static_cast<int>(std::clamp<long long>(number, INT32_MIN, INT32_MAX));
  std::string text;
  // A number written as text by hand still reads as that number.
  if (GetPropertyListString(entry->dict.get(), key, &text)) return SettingTextToInt(text.c_str());
  return dflt;
}

bool StorePresetStr(int group, const std::string& key, const std::string& value) {
  if (group < 0 || group >= GetListSize() || groupList[group].readOnly) return false;
  SetPropertyListString(groupList[group].dict.get(), key.c_str(), value.c_str());
  groupList[group].changed = true;
  return true;
}

bool StorePresetInt(int group, const std::string& key, int value) {
  if (group < 0 || group >= GetListSize() || groupList[group].readOnly) return false;
  SetPropertyListInteger(groupList[group].dict.get(), key.c_str(), value);
  groupList[group].changed = true;
  return true;
}

namespace {
// After one key is stored by itself: the group reaches its file at once and
// the list is read again. Nothing is written when the key was not stored.
bool SaveChangedGroup(int group, bool stored) {
  if (!stored) return false;
  const bool written = SavePresetGroup(group);
  LoadPresetGroups(nullptr);
  return written;
}
}  // namespace

bool ChangePresetStr(const char* group, const char* prefix, const char* key, const char* dflt) {
  const int i = FindPresetGroup(group);
  return SaveChangedGroup(i, StorePresetStr(i, std::string(prefix) + "_" + key, ReadLiveStr(key, dflt)));
}

bool ChangePresetInt(const char* group, const char* prefix, const char* key, int dflt) {
  const int i = FindPresetGroup(group);
  return SaveChangedGroup(i, StorePresetInt(i, std::string(prefix) + "_" + key, ReadLiveInt(key, dflt)));
}

int PresetNameExists(int i, int n, const char* name) {
  if (i < 0 || i >= GetListSize() || !name) return 0;
  std::string stored;
  if (!GetPropertyListString(groupList[i].dict.get(), (PresetSlotPrefix(n) + "Name").c_str(), &stored)) return 0;
  return stored == name ? 1 : 0;
}

int LoadPresetGroupID(int id) {
  const int k = id - kPresetGroupCommandBase;
  if (k < 0) return 0;
  const int g = k / kPresetSlots;
  const int p = k % kPresetSlots;
  if (g >= GetListSize()) return 0;
  const std::string group = groupList[g].name;
  const std::string prefix = PresetSlotPrefix(p);
  const int mask = GetPresetInt(group.c_str(), (prefix + "Present").c_str(), 0);
  lastGroupID = g;
  lastPresetID = p;
  if (mask == 0) return 0;
  const std::string presetName = GetPresetStr(group.c_str(), (prefix + "Name").c_str(), "");
  SetProfStr("PresetCurrentName", (group + "::" + presetName).c_str());
  SetProfInt("PresetCurrentNum", -2);
  for (int part : {kPresetNET, kPresetMETA, kPresetENC, kPresetINP}) {
    if (!(mask & part)) continue;
    for (const PresetKey& key : PresetKeys(part)) {
      if (key.flags & PresetKey::kNoGroupLoad) continue;
      const std::string stored = prefix + "_" + key.key;
      const std::string fallback = PresetGroupDefault(key);
      if (key.flags & PresetKey::kText)
        SetProfStr(key.key, GetPresetStr(group.c_str(), stored.c_str(), fallback.c_str()).c_str());
      else
        SetProfInt(key.key, GetPresetInt(group.c_str(), stored.c_str(), SettingTextToInt(fallback.c_str())));
    }
  }
  return 1;
}
