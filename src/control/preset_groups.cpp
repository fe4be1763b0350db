/*
 * Keeps groups of presets as property list files, one per group, and a list of them in memory.
 * Groups from the resource folder are read-only; those beside the preferences file can change.
 * Adding, renaming and deleting alter only the list and two queues, which ApplyPresetGroupSettings
 * carries out on disk before it reads the folders again; SaveTempGroupList before such edits lets
 * RevertToTempGroupList drop them. Loading a preset copies the group under the lock and sets the
 * live settings after releasing it. Callers name a group by its index, which a reload or a
 * deletion can shift.
 */
#include "control/preset_groups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "base/log.h"
#include "base/settings.h"
#include "base/text_utilities.h"
#include "control/numbered_presets.h"
#include "control/preset_services.h"
#include "host/preferences.h"

namespace {

constexpr const char* kFilePrefix = "com.kelvarine.HDpresets";
constexpr size_t kGroupTextMax = 99;

// Held by every public function that reads or changes the list, the queued
// file operations or the active group preset, never while a hook runs or a
// setting is set.  The helpers below expect it held.
std::mutex groupLock;
// After a reload the resource folder's groups come first, so FindGroup returns the read-only one
// when both folders use the same name.
std::vector<PresetGroup> groupList;
std::vector<PresetGroup> tempGroupList;
// Old and new path, in the order the renames were made: a group renamed twice has two entries and
// moves from A to B, then from B to C.
std::vector<std::pair<std::string, std::string>> toRename;
std::vector<std::string> toDelete;

// The dictionary goes through CopyPropertyList, so the two lists share none and an edit to one
// leaves the other as it was.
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
  // The last dot decides, so a file ending in ".plist.bak" is passed over.
  const char* dot = strrchr(name, '.');
  return dot && strcmp(dot, ".plist") == 0;
}

// Adds to the list without clearing it, in the order readdir gives, which is not sorted. A folder
// that cannot be opened adds nothing. The folder must end in a slash, since the file name is
// joined straight to it.
void AppendFolder(const std::string& folder, bool readOnly) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    // The loop goes on once the list is full, so that each group file left out is logged.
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
    // The group is known by the name inside its dictionary; the one in the file name is not
    // compared with it.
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

// Leaves the changed flag alone: SaveGroup clears it after a success, while
// ApplyPresetGroupSettings reads the whole list again.
bool WriteGroup(const PresetGroup& group) {
  std::string problem;
  if (WritePropertyListFileAtomically(group.dict.get(), group.path.c_str(), &problem)) return true;
  PrintLogEcho("Preset groups: %s not written: %s\n", group.path.c_str(), problem.c_str());
  return false;
}

int ListSize() { return static_cast<int>(groupList.size()); }

// Compares with case, unlike the checks on a new name, and takes the first match. The -1 may be
// passed on to StoreText, StoreNumber and SaveGroup, which refuse it.
int FindGroup(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < ListSize(); i++)
    if (groupList[i].name == name) return i;
  return -1;
}

// The pointer leads into groupList, so it holds only while the lock is held and no group is added
// or erased.
PresetGroup* GroupNamed(const char* name) {
  const int i = FindGroup(name);
  return i >= 0 ? &groupList[i] : nullptr;
}

// The bundle's folder, asked of its hook before the lock is taken.
std::string ResourceFolder() { return PresetHooks().resourceFolder(); }

// Drops unsaved edits and both queues with the old list, so whatever should last must be on disk
// before the call. The resource folder is passed in because its hook must not run under the lock.
int ReloadGroups(const std::string& resources) {
  groupList.clear();
  toRename.clear();
  toDelete.clear();
  if (!resources.empty()) AppendFolder(resources, true);
  AppendFolder(PresetGroupFolder(), false);
  return ListSize();
}

// When the write fails the changed flag stays set, so the group remains among those
// ApplyPresetGroupSettings writes.
bool SaveGroup(int i) {
  if (i < 0 || i >= ListSize()) return false;
  if (groupList[i].readOnly) {
    PrintLogEcho("Preset groups: \"%s\" is read-only and is not written\n", groupList[i].name.c_str());
    return false;
  }
  if (!WriteGroup(groupList[i])) return false;
  groupList[i].changed = false;
  return true;
}

// Changes the dictionary in memory only; the changed flag marks it for a later write.
bool StoreText(int group, const std::string& key, const std::string& value) {
  if (group < 0 || group >= ListSize() || groupList[group].readOnly) return false;
  SetPropertyListString(groupList[group].dict.get(), key.c_str(), value.c_str());
  groupList[group].changed = true;
  return true;
}

bool StoreNumber(int group, const std::string& key, int value) {
  if (group < 0 || group >= ListSize() || groupList[group].readOnly) return false;
  SetPropertyListInteger(groupList[group].dict.get(), key.c_str(), value);
  groupList[group].changed = true;
  return true;
}

std::string TextOf(const void* dict, const char* key, const char* dflt) {
  std::string value;
  // Text is tried first, then an integer turned into text, then dflt. The cut below applies to all
  // three.
  if (!dict || !GetPropertyListString(dict, key, &value)) {
    long long number = 0;
    if (!dict || !GetPropertyListInteger(dict, key, &number)) value = dflt ? dflt : "";
    else value = std::to_string(number);
  }
  // Cut at a character: the settings store takes UTF-8 text only.
  return LimitUtf8Text(value, kGroupTextMax);
}

int NumberOf(const void* dict, const char* key, int dflt) {
  if (!dict) return dflt;
  long long number = 0;
  // An integer outside the range of int is held at the nearest limit: 3000000000 gives 2147483647.
  if (GetPropertyListInteger(dict, key, &number))
    return static_cast<int>(std::clamp<long long>(number, INT32_MIN, INT32_MAX));
  std::string text;
  // A number written as text by hand still reads as that number.
  if (GetPropertyListString(dict, key, &text)) return SettingTextToInt(text.c_str());
  return dflt;
}

// True when path holds a file that neither a group of the list nor a queued
// operation of this list accounts for: another encoder's group, a group the
// full list left out, or a file without a group name.  A new or renamed
// group must not take it over.
bool IsForeignFile(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  // A path queued for deletion, or one a group is about to leave, will be free by the time the
  // groups are written, so another group may take it.
  for (const std::string& deleted : toDelete)
    if (deleted == path) return false;
  for (const auto& moved : toRename)
    if (moved.first == path) return false;
  return true;
}

bool IsQueuedForDeletion(const std::string& path) {
  return std::find(toDelete.begin(), toDelete.end(), path) != toDelete.end();
}

// A rename that fails instead of replacing an existing target.
int RenameWithoutReplacing(const char* from, const char* to) {
  // The kernel checks the target and moves the file in one step, so no file can appear in between
  // and be replaced.
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // These two errors mean the flag is not supported. With any other, such as EEXIST, errno is left
  // for the caller to report.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: a hard link never replaces either.
  if (link(from, to) != 0) return -1;
  return unlink(from);
}

}  // namespace

bool IsLegalPresetGroupName(const char* name) {
  if (!name || name[0] == '\0' || name[0] == '.') return false;
  if (strstr(name, "..")) return false;
  for (const char* p = name; *p; p++) {
    // Unsigned, so that the bytes of a UTF-8 character, 0x80 and up, are not taken for control
    // characters below 0x20.
    const unsigned char ch = static_cast<unsigned char>(*p);
    if (ch < 0x20 || ch == 0x7F) return false;
    if (strchr(kIllegalGroupNameChars, ch)) return false;
  }
  return true;
}

// The slash is kept, so "/a/b.plist" gives "/a/"; a path without one means the current folder.
std::string PresetGroupFolder() {
  std::string path = PreferencesFilePath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string PresetGroupPath(const std::string& folder, const std::string& name) {
  return folder + kFilePrefix + "-" + name + ".plist";
}

// With a folder, its groups are added as read-only and the list stays. With null, everything is
// read again and unsaved edits are lost. Either way the result is the size of the whole list, not
// the number added.
int LoadPresetGroups(const char* folder) {
  if (folder) {
    std::lock_guard<std::mutex> hold(groupLock);
    AppendFolder(folder, true);
    return ListSize();
  }
  const std::string resources = ResourceFolder();
  std::lock_guard<std::mutex> hold(groupLock);
  return ReloadGroups(resources);
}

// All checks come before the first change, so a refusal leaves the list and the last loaded group
// preset as they were.
int AddPresetGroup(const char* name) {
  std::lock_guard<std::mutex> hold(groupLock);
  if (ListSize() >= kMaxPresetGroups) return kGroupRefused;
  if (!IsLegalPresetGroupName(name)) return kGroupIllegalName;
  for (const PresetGroup& group : groupList)
    if (SameNameIgnoringCase(group.name, name)) return kGroupNameExists;
  const std::string path = PresetGroupPath(PresetGroupFolder(), name);
  if (IsForeignFile(path)) return kGroupNameExists;
  ForgetLastGroupPreset();
  PresetGroup group;
  group.name = name;
  group.path = path;
  group.dict = NewPropertyListDictionary();
  SetPropertyListString(group.dict.get(), "Group Name", name);
  // The group exists only in memory so far; this flag makes ApplyPresetGroupSettings write its
  // file.
  group.changed = true;
  groupList.push_back(std::move(group));
  return kGroupDone;
}

// The file stays until ApplyPresetGroupSettings runs, so a revert can still bring the group back.
// Later groups move down by one (deleting group 1 turns group 2 into 1), so a remembered group
// index would point at the wrong one and is forgotten.
void DeletePresetGroup(int i) {
  std::lock_guard<std::mutex> hold(groupLock);
  if (i < 0 || i >= ListSize() || groupList[i].readOnly) return;
  if (static_cast<int>(toDelete.size()) >= kMaxGroupFileOperations) {
    PrintLogEcho("Preset groups: too many deletions at once, \"%s\" kept\n", groupList[i].name.c_str());
    return;
  }
  ForgetLastGroupPreset();
  toDelete.push_back(groupList[i].path);
  groupList.erase(groupList.begin() + i);
}

int RenamePresetGroup(int i, const char* name) {
  std::lock_guard<std::mutex> hold(groupLock);
  if (i < 0 || i >= ListSize() || groupList[i].readOnly) return kGroupRefused;
  ForgetLastGroupPreset();
  if (!IsLegalPresetGroupName(name)) return kGroupIllegalName;
  // Leaving out the group itself lets a rename change only the case of its name.
  for (int k = 0; k < ListSize(); k++)
    if (k != i && SameNameIgnoringCase(groupList[k].name, name)) return kGroupNameExists;
  const std::string newPath = PresetGroupPath(PresetGroupFolder(), name);
  if (newPath != groupList[i].path && IsForeignFile(newPath)) return kGroupNameExists;
  if (static_cast<int>(toRename.size()) >= kMaxGroupFileOperations) return kGroupRefused;
  PresetGroup& group = groupList[i];
  PropertyList dict = CopyPropertyList(group.dict.get());
  SetPropertyListString(dict.get(), "Group Name", name);
  // Queued before group.path is overwritten, since the old path is needed for the move. The new
  // name goes into the dictionary as well, because a reload takes the name from there.
  toRename.emplace_back(group.path, newPath);
  group.name = name;
  group.path = newPath;
  group.dict = std::move(dict);
  group.changed = true;
  return kGroupDone;
}

// The order matters: renames, deletions, writes, reload. Writing after the deletions keeps the
// file of a group that took over a deleted group's path.
void ApplyPresetGroupSettings() {
  const std::string resources = ResourceFolder();
  std::lock_guard<std::mutex> hold(groupLock);
  // A group whose rename failed keeps its old file; writing it under the new
  // name would replace the file that stood in the way.
  std::set<std::string> notMoved;
  for (const auto& [from, to] : toRename) {
    // The file of a group deleted in this dialog gives way to the group that
    // took its name.
    if (IsQueuedForDeletion(to)) unlink(to.c_str());
    // ENOENT is no failure here: a group added and renamed before its first write has no file to
    // move and is written under its new path below.
    if (RenameWithoutReplacing(from.c_str(), to.c_str()) == 0 || errno == ENOENT) continue;
    PrintLogEcho("Preset groups: %s not renamed to %s: %s\n", from.c_str(), to.c_str(), strerror(errno));
    notMoved.insert(to);
  }
  for (const std::string& path : toDelete) unlink(path.c_str());
  // Only the groups changed here are written: an encoder sharing the folder
  // may have written the others since this list was read.
  for (const PresetGroup& group : groupList)
    if (group.changed && !group.readOnly && !notMoved.count(group.path)) WriteGroup(group);
  // Also empties the queues, so no rename or deletion is carried out twice.
  ReloadGroups(resources);
}

void SaveTempGroupList() {
  std::lock_guard<std::mutex> hold(groupLock);
  tempGroupList = CopyList(groupList);
}

// Copies the snapshot instead of moving it, so it can be restored again. The queues must go too:
// left in place, they would later move or delete the files of groups that are back in the list.
// Files already written are not undone.
void RevertToTempGroupList() {
  std::lock_guard<std::mutex> hold(groupLock);
  groupList = CopyList(tempGroupList);
  toRename.clear();
  toDelete.clear();
}

bool SavePresetGroup(int i) {
  std::lock_guard<std::mutex> hold(groupLock);
  return SaveGroup(i);
}

std::string GetGroupName(int i) {
  std::lock_guard<std::mutex> hold(groupLock);
  return i >= 0 && i < ListSize() ? groupList[i].name : std::string();
}

// The size may change as soon as the lock is released, so the functions that take an index check
// it again.
int GetListSize() {
  std::lock_guard<std::mutex> hold(groupLock);
  return ListSize();
}

bool IsPresetGroupReadOnly(int i) {
  std::lock_guard<std::mutex> hold(groupLock);
  return i >= 0 && i < ListSize() && groupList[i].readOnly;
}

std::vector<std::string> PresetGroupNames() {
  std::lock_guard<std::mutex> hold(groupLock);
  std::vector<std::string> names;
  for (const PresetGroup& group : groupList) names.push_back(group.name);
  return names;
}

int FindPresetGroup(const char* name) {
  std::lock_guard<std::mutex> hold(groupLock);
  return FindGroup(name);
}

// An unknown group reads like one without the key: the result is dflt, cut to the same length as a
// stored text.
std::string GetPresetStr(const char* group, const char* key, const char* dflt) {
  std::lock_guard<std::mutex> hold(groupLock);
  const PresetGroup* entry = GroupNamed(group);
  return TextOf(entry ? entry->dict.get() : nullptr, key, dflt);
}

int GetPresetInt(const char* group, const char* key, int dflt) {
  std::lock_guard<std::mutex> hold(groupLock);
  const PresetGroup* entry = GroupNamed(group);
  return NumberOf(entry ? entry->dict.get() : nullptr, key, dflt);
}

// Writes no file, so a caller can store many keys and then call SavePresetGroup once.
bool StorePresetStr(int group, const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> hold(groupLock);
  return StoreText(group, key, value);
}

bool StorePresetInt(int group, const std::string& key, int value) {
  std::lock_guard<std::mutex> hold(groupLock);
  return StoreNumber(group, key, value);
}

namespace {
// After one key is stored by itself: the group reaches its file at once and
// the list is read again. Nothing is written when the key was not stored.
bool SaveChangedGroup(int group, bool stored, const std::string& resources) {
  if (!stored) return false;
  // The list is read again even when the write fails; the value that did not reach the file is
  // then gone from memory too.
  const bool written = SaveGroup(group);
  ReloadGroups(resources);
  return written;
}
}  // namespace

// The live value and the resource folder are read before the lock is taken, which keeps hooks
// outside it. The StoreText argument is evaluated before SaveChangedGroup runs, so the value is in
// the dictionary when the group is written.
bool ChangePresetStr(const char* group, const char* prefix, const char* key, const char* dflt) {
  const std::string value = ReadLiveStr(key, dflt);
  const std::string resources = ResourceFolder();
  std::lock_guard<std::mutex> hold(groupLock);
  const int i = FindGroup(group);
  return SaveChangedGroup(i, StoreText(i, std::string(prefix) + "_" + key, value), resources);
}

bool ChangePresetInt(const char* group, const char* prefix, const char* key, int dflt) {
  const int value = ReadLiveInt(key, dflt);
  const std::string resources = ResourceFolder();
  std::lock_guard<std::mutex> hold(groupLock);
  const int i = FindGroup(group);
  return SaveChangedGroup(i, StoreNumber(i, std::string(prefix) + "_" + key, value), resources);
}

// Looks at slot n only, not through the whole group, and compares the full stored name with case.
int PresetNameExists(int i, int n, const char* name) {
  std::lock_guard<std::mutex> hold(groupLock);
  if (i < 0 || i >= ListSize() || !name) return 0;
  std::string stored;
  if (!GetPropertyListString(groupList[i].dict.get(), (PresetSlotPrefix(n) + "Name").c_str(), &stored)) return 0;
  return stored == name ? 1 : 0;
}

int LoadPresetGroupID(int id) {
  // Ids run group by group with 40 slots each: the base plus 85 is group 2, slot 5.
  const int k = id - kPresetGroupCommandBase;
  if (k < 0) return 0;
  const int g = k / kPresetSlots;
  const int p = k % kPresetSlots;
  const std::string prefix = PresetSlotPrefix(p);
  std::string group;
  PropertyList dict;
  {
    // A copy of the group: the settings are set (and their defaults asked
    // of hooks) without the lock.
    std::lock_guard<std::mutex> hold(groupLock);
    if (g >= ListSize()) return 0;
    group = groupList[g].name;
    dict = CopyPropertyList(groupList[g].dict.get());
    // Recorded under the same lock as the copy, so that index g still belongs to the group copied.
    SetLastGroupPreset(g, p);
  }
  const int mask = NumberOf(dict.get(), (prefix + "Present").c_str(), 0);
  // A slot without a stored mask also reads as 0 and leaves the live settings alone.
  if (mask == 0) return 0;
  const std::string presetName = TextOf(dict.get(), (prefix + "Name").c_str(), "");
  SetProfStr("PresetCurrentName", (group + "::" + presetName).c_str());
  // -2 is neither a numbered slot (0..39) nor the factory defaults (-1), so it cannot be mistaken
  // for them.
  SetProfInt("PresetCurrentNum", -2);
  // Mask 5 applies the kPresetENC keys, then the kPresetINP keys; keys of the other two parts keep
  // their live values.
  for (int part : {kPresetNET, kPresetMETA, kPresetENC, kPresetINP}) {
    if (!(mask & part)) continue;
    for (const PresetKey& key : PresetKeys(part)) {
      if (key.flags & PresetKey::kNoGroupLoad) continue;
      // The prefix already ends in an underscore, so slot 3 keeps MaxBitrate under
      // "_Preset_3__MaxBitrate".
      const std::string stored = prefix + "_" + key.key;
      // A key the slot lacks is not skipped: its live value is replaced by the group default.
      const std::string fallback = PresetGroupDefault(key);
      if (key.flags & PresetKey::kText)
        SetProfStr(key.key, TextOf(dict.get(), stored.c_str(), fallback.c_str()).c_str());
      else
        SetProfInt(key.key, NumberOf(dict.get(), stored.c_str(), SettingTextToInt(fallback.c_str())));
    }
  }
  return 1;
}
