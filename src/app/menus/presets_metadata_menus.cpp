/*
 * Rebuilds the Presets and Metadata menus from the stored settings. A Presets build empties the
 * root menu, adds the fixed commands and the One Click tree, then attaches the group submenus,
 * lists the numbered presets and fills the groups last. Submenu ids and handles stay in globals
 * between builds, so a rebuild can empty and reuse what the last one made. Command ids are
 * computed from button, slot and group numbers, so changing a base or a step changes which command
 * an item sends.
 */
#include "app/menus/presets_metadata_menus.h"

#include <string>

#include "app/menus/menu_model.h"
#include "base/setting_defaults.h"
#include "base/settings.h"
#include "base/text_utilities.h"
#include "control/numbered_presets.h"
#include "control/preset_groups.h"
#include "control/stream_metadata.h"

using namespace menu_model;

int16_t menu_Preset_OneClick = 0;
MenuRef oc_menu = nullptr;
// Indexed by button number minus 1, as is oc_menus; the buttons themselves count from 1.
int16_t hOneclickSubID[kOneClickButtons] = {};
MenuRef oc_menus[kOneClickButtons] = {};
int16_t hPresetSubID[kPresetGroupSlots] = {};
MenuRef hPresetSub[kPresetGroupSlots] = {};
int PresetSubIDready = 0;

namespace {

// Item texts are kept within the 1024-byte buffers they always had; a cut
// never splits a UTF-8 character.
constexpr size_t kItemTextMax = 1023;

std::string Fitted(const std::string& text) { return LimitUtf8Text(text, kItemTextMax); }

// "[ ENC NET INP META ]" with the words of the mask's bits.
std::string ContentWords(int mask) {
  // Each word brings its own trailing blank, so the closing bracket needs none and a mask of 0
  // gives "[ ]".
  std::string words = "[ ";
  if (mask & kPresetENC) words += "ENC ";
  if (mask & kPresetNET) words += "NET ";
  if (mask & kPresetINP) words += "INP ";
  if (mask & kPresetMETA) words += "META ";
  return words + "]";
}

// "Edit" when the button holds a value of its own for the field of bit
// value, else "Assign".
const char* EditOrAssign(int mask, int value) { return (mask & value) ? "Edit" : "Assign"; }

void ButtonItems(MenuRef menu, int b) {
  // Each button has a block of six ids: button 1 uses 6301 to 6305, button 2 uses 6307 to 6311.
  // The block's first id is not used here; for button 1 it is 6300, the reset command of the whole
  // One Click menu.
  const int k = 6300 + 6 * (b - 1);
  // The mask's bits tell which fields the button holds itself: 1 the name, 2 the shaping value, 4
  // the bitrate, 8 the target IP.
  const int m = ocMask[b - 1];
  MyAppendMenu(menu, 0, k + 1, (m & 1) ? "Rename..." : "Assign new name...");
  MyAppendMenu(menu, 0, k + 2, (std::string(EditOrAssign(m, 8)) + " target IP...").c_str());
  MyAppendMenu(menu, 0, k + 3, (std::string(EditOrAssign(m, 4)) + " target Bitrate...").c_str());
  MyAppendMenu(menu, 0, k + 4, (std::string(EditOrAssign(m, 2)) + " shaping value...").c_str());
  MyAppendMenu(menu, kSeparator, 0, nullptr);
  MyAppendMenu(menu, 0, k + 5, "Reset to default");
}

void OneClickSubmenus(MenuRef menu) {
  // The old submenu is emptied through the kept handle before FullCreateSubMenu overwrites that
  // handle. On the first build it is null and there is nothing to empty.
  if (oc_menu) CleanUpMenu(oc_menu, 0);
  oc_menu = FullCreateSubMenu(menu, "One Click", &menu_Preset_OneClick);
  if (!oc_menu) return;
  for (int b = 1; b <= kOneClickButtons; ++b) {
    if (oc_menus[b - 1]) CleanUpMenu(oc_menus[b - 1], 0);
    const std::string title = getOCvalue(b, 0, "n/a");
    oc_menus[b - 1] = FullCreateSubMenu(oc_menu, Fitted(title).c_str(), &hOneclickSubID[b - 1]);
  }
  MyAppendMenu(oc_menu, kSeparator, 0, nullptr);
  MyAppendMenu(oc_menu, 0, 6300, "Reset to default");
  for (int b = 1; b <= kOneClickButtons; ++b) {
    // A button whose submenu could not be created is left without items; the others are still
    // filled.
    if (oc_menus[b - 1]) ButtonItems(oc_menus[b - 1], b);
  }
}

}  // namespace

std::string NumberedPresetItemText(int n, const std::string& name, int mask) {
  // Slots count from 0 but are shown from 1, so slot 0 reads "Load preset #1". The limit applies
  // to the finished text, so a very long name pushes the content words out.
  return Fitted("Load preset #" + std::to_string(n + 1) + ": " + name + " " + ContentWords(mask));
}

std::string GroupPresetItemText(const std::string& name, int mask) {
  return Fitted("Load preset: " + name + " " + ContentWords(mask));
}

void SetupPresetsMenu() {
  // A headless encoder has no Presets menu: nothing to build, and the
  // one-click names stay as loaded.
  MenuRef menu = HostGetMenuHandle(kPresetsMenuId);
  if (!menu) return;
  // First build only: the id slots start from 0 and the one-click names go back to their defaults.
  // Later builds must skip this, or they would lose the kept ids and any changed names.
  if (!PresetSubIDready) {
    for (int16_t& slot : hPresetSubID) slot = 0;
    for (int16_t& slot : hOneclickSubID) slot = 0;
    for (int b = 0; b < kOneClickButtons; ++b) ocNames[b] = ocDefaultNames[b];
    PresetSubIDready = 1;
  }
  CleanUpMenu(menu, 0);
  MyAppendMenu(menu, 0, 6203, "Edit Groups...");
  MyAppendMenu(menu, 0, 6202, "Save Current Settings");
  MyAppendMenu(menu, 0, 6201, "Load Factory Default Settings");
  MyAppendMenu(menu, kSeparator, 0, nullptr);
  OneClickSubmenus(menu);

  MyAppendMenu(menu, kSeparator, 0, nullptr);
  // Ids 7000 + 40 i + j stay below the next command range only for the
  // slots there are.
  int groups = GetListSize();
  // The cap also protects the arrays, which have one entry per slot. The highest id is 7000 + 40 *
  // 99 + 39 = 10999.
  if (groups > kPresetGroupSlots) groups = kPresetGroupSlots;
  for (int i = 0; i < groups; ++i)
    hPresetSub[i] = FullCreateSubMenu(menu, Fitted(GetGroupName(i)).c_str(), &hPresetSubID[i]);

  for (int n = 0; n < kPresetSlots; ++n) {
    const std::string prefix = PresetSlotPrefix(n);
    // "Present" is both the sign that a slot is used and the mask of what it contains; 0 means an
    // empty slot, which gets no item.
    const int mask = GetProfInt((prefix + "Present").c_str(), 0);
    if (!mask) continue;
    char name[1024];
    GetProfStrSized((prefix + "Name").c_str(), name, sizeof name, "UNKNOWN");
    // The id follows the slot and not the position in the menu: an empty slot leaves a gap, so
    // slot 7 is always 6107.
    MyAppendMenu(menu, 0, 6100 + n, NumberedPresetItemText(n, name, mask).c_str());
  }

  // The submenus were attached above, which puts the groups ahead of the numbered presets; only
  // their contents are added here.
  for (int i = 0; i < groups; ++i) {
    MenuRef sub = hPresetSub[i];
    if (!sub) continue;
    CleanUpMenu(sub, 0);
    const std::string group = GetGroupName(i);
    for (int j = 0; j < kPresetSlots; ++j) {
      const std::string prefix = PresetSlotPrefix(j);
      const int mask = GetPresetInt(group.c_str(), (prefix + "Present").c_str(), 0);
      if (mask <= 0) continue;
      const std::string name = GetPresetStr(group.c_str(), (prefix + "Name").c_str(), "UNKNOWN");
      // Group and slot are packed into the id: slot 5 of group 2 becomes 7000 + 80 + 5 = 7085.
      MyAppendMenu(sub, 0, kPresetGroupCommandBase + 40 * i + j, GroupPresetItemText(name, mask).c_str());
    }
  }
}

void SetupMetadataMenu() {
  // Both flags are loaded before the menu lookup, so an encoder without a Metadata menu still gets
  // the current values.
  TransmitMetadata = MetadataSettings.GetInt("TransmitMetadata");
  TransmitMetadataGPS = MetadataSettings.GetInt("TransmitMetadataGPS");
  MenuRef menu = HostGetMenuHandle(kMetadataMenuId);
  if (!menu) return;
  CleanUpMenu(menu, 0);
  MyAppendMenu(menu, 0, 6204, "Edit metadata");
  MyAppendMenu(menu, kSeparator, 0, nullptr);
  MyAppendMenu(menu, 0, 6205, "Transmit Meta-Data");
  if (TransmitMetadata) MyCheckMenuItem(menu, 6205, kCheck);
}

// Only forgets ids and handles; the menus themselves are not emptied. With PresetSubIDready back
// at 0, the next SetupPresetsMenu also restores the default one-click names.
void ResetPresetsMenu() {
  menu_Preset_OneClick = 0;
  oc_menu = nullptr;
  for (int b = 0; b < kOneClickButtons; ++b) {
    hOneclickSubID[b] = 0;
    oc_menus[b] = nullptr;
  }
  for (int i = 0; i < kPresetGroupSlots; ++i) {
    hPresetSubID[i] = 0;
    hPresetSub[i] = nullptr;
  }
  PresetSubIDready = 0;
}
