// Preset groups: named collections of up to forty presets, each in a
// property-list file of its own ("com.kelvarine.HDpresets-<name>.plist"),
// in the preferences folder (writable) or the application bundle's
// resource folder (read-only).  A group file holds "Group Name" and the
// preset keys of numbered_presets.h, integers as <integer>, texts as
// <string>.
//
// The preset-group dialog edits the list in memory and queues renames and
// deletions; ApplyPresetGroupSettings writes them.  Files are written
// atomically (temporary file and rename, mode 0600), and only the groups
// this process changed, so encoders sharing the folder keep each other's
// files.  A file that does not parse is kept aside as "<file>.bad" and
// reported, never overwritten.
//
// Threads: main thread (dialog, menus), the web panel's and the front
// panel's threads through the presets.  One lock guards the list, the
// queued operations and the active group preset; every function takes it
// for itself and returns copies, and none holds it while a hook runs or a
// live setting is set.  A sequence of calls (a save into a group) is not
// one step.
#ifndef CONTROL_PRESET_GROUPS_H
#define CONTROL_PRESET_GROUPS_H

#include <string>
#include <vector>

#include "host/property_list.h"

constexpr int kMaxPresetGroups = 20;
constexpr int kMaxGroupFileOperations = 200;
constexpr int kPresetGroupCommandBase = 7000;

struct PresetGroup {
  std::string name;
  std::string path;
  PropertyList dict;
  bool readOnly = false;
  bool changed = false;  // to be written by the next apply
};

// Results of AddPresetGroup and RenamePresetGroup.
enum PresetGroupResult {
  kGroupDone = 1,
  kGroupNameExists = 2,
  kGroupRefused = 3,      // the list is full, or the group is read-only / absent
  kGroupIllegalName = 4,  // a character or form a file name must not hold
};

// The characters a group name must not hold, besides control characters.
constexpr const char* kIllegalGroupNameChars = "?[]{}/\\=+<>:;'\",.%*|$";
// False for an empty name, one of the 21 characters, a control character,
// "..", or a leading ".".
bool IsLegalPresetGroupName(const char* name);

// The preferences folder (where the settings live), ending in "/".
std::string PresetGroupFolder();
// The file of group name in folder.
std::string PresetGroupPath(const std::string& folder, const std::string& name);

// null: rebuilds the list (bundle groups, then the preferences folder);
// a folder: appends its groups as read-only.  Returns the list size.
int LoadPresetGroups(const char* folder);
int AddPresetGroup(const char* name);
void DeletePresetGroup(int i);
int RenamePresetGroup(int i, const char* name);
void ApplyPresetGroupSettings();
void SaveTempGroupList();
void RevertToTempGroupList();
// Writes group i's file (refused for a read-only group); true when written.
bool SavePresetGroup(int i);

std::string GetGroupName(int i);
int GetListSize();
bool IsPresetGroupReadOnly(int i);
std::vector<std::string> PresetGroupNames();
// Index of the group named name, -1 when none.
int FindPresetGroup(const char* name);

// A stored text (at most 99 characters) or integer of the named group.
std::string GetPresetStr(const char* group, const char* key, const char* dflt);
int GetPresetInt(const char* group, const char* key, int dflt);
// Stores the live setting key under prefix_key in the named group, writes
// the file and reloads the list.  False for no such group or a read-only one.
bool ChangePresetStr(const char* group, const char* prefix, const char* key, const char* dflt);
bool ChangePresetInt(const char* group, const char* prefix, const char* key, int dflt);
// The same without writing: for a save that writes the file once.
bool StorePresetStr(int group, const std::string& key, const std::string& value);
bool StorePresetInt(int group, const std::string& key, int value);
int PresetNameExists(int i, int n, const char* name);

// Applies preset (id - 7000) % 40 of group (id - 7000) / 40.  1 applied.
int LoadPresetGroupID(int id);

#endif  // CONTROL_PRESET_GROUPS_H
