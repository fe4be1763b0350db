// The Presets menu (root menu 134) and the Metadata menu (root menu 136),
// rebuilt from the settings.  The Presets menu lists the preset commands,
// the five one-click buttons with their editing commands, one submenu per
// preset group and the numbered presets; the Metadata menu offers the
// metadata dialog and the transmit switch and reloads the two metadata
// flags.  Item ids are menu command ids.
//
// Runs on its caller's thread (main thread for menu commands and the front
// panel, the restart thread for the restart's rebuild) without a lock, like
// every menu rebuild.
#ifndef APP_PRESETS_METADATA_MENUS_H
#define APP_PRESETS_METADATA_MENUS_H

#include <cstdint>
#include <string>

#include "control/one_click_presets.h"
#include "host/control_registry.h"

constexpr int16_t kPresetsMenuId = 134;
constexpr int16_t kMetadataMenuId = 136;
constexpr int kPresetGroupSlots = 100;

// Submenu id slots kept between rebuilds (0 at load) and the submenus
// (null before the first build).
extern int16_t menu_Preset_OneClick;
extern MenuRef oc_menu;
extern int16_t hOneclickSubID[kOneClickButtons];
extern MenuRef oc_menus[kOneClickButtons];
extern int16_t hPresetSubID[kPresetGroupSlots];
extern MenuRef hPresetSub[kPresetGroupSlots];
// 0 until the first build has run.
extern int PresetSubIDready;

// The item text of a numbered preset (n 0..39) and of a group preset with
// content mask mask; the name is copied as plain text.
std::string NumberedPresetItemText(int n, const std::string& name, int mask);
std::string GroupPresetItemText(const std::string& name, int mask);

void SetupPresetsMenu();
void SetupMetadataMenu();

// Back to the state at load (tests).
void ResetPresetsMenu();

#endif  // APP_PRESETS_METADATA_MENUS_H
