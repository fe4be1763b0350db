/*
 * Translates between the command ids of menu items and the item positions that the Host calls
 * take. Appending an item records its id and position in the iMenu arrays, and the enable and
 * check calls look the position up there. Submenus have a table of their own, which turns a menu
 * pointer passed as an id into a number. The counters menuNum and sub_menuNum are shared by all
 * menus, so recorded positions fit only when buggyCleanUpMenu comes first and menus are filled one
 * at a time.
 */
#include "base/menu_emulation.h"

#include <algorithm>
#include <string>

#include "base/dialog_controls.h"
#include "base/log.h"

MenuRef iMenuH[kMenuTableSize];
int32_t iMenuID[kMenuTableSize];
int32_t iMenuIndex[kMenuTableSize];
int32_t SubMenuesID[kSubmenuTableSize];
MenuRef SubMenuesPtr[kSubmenuTableSize];
int32_t menuNum = 1;
int32_t sub_menuNum = 128;

namespace {

constexpr int32_t kLastSubmenuNumber = kSubmenuTableSize - 1;
constexpr uint8_t kSubmenuCommand = 0x1B;
constexpr const char* kSeparatorText = "------------------";

bool EntryMatches(int entry, MenuRef menu) {
  // A null iMenuH marks a free entry; a null menu argument matches every used one, so a lookup can
  // span all menus.
  return iMenuH[entry] != nullptr && (menu == nullptr || iMenuH[entry] == menu);
}

}  // namespace

int32_t FindIndexByID(MenuRef menu, int32_t id) {
  for (int i = 0; i < kMenuTableSize; ++i) {
    if (EntryMatches(i, menu) && iMenuID[i] == id) return iMenuIndex[i];
  }
  return 0;
}

int32_t FindIDByIndex(MenuRef menu, int32_t index) {
  for (int i = 0; i < kMenuTableSize; ++i) {
    if (EntryMatches(i, menu) && iMenuIndex[i] == index) return iMenuID[i];
  }
  return 0;
}

// Returns the entry number when a known id gets a new position, -1 when a new entry is made, and
// kMenuTableFull when there is no room.
int AddMenuIndex(MenuRef menu, int32_t id, int32_t index) {
  for (int i = 0; i < kMenuTableSize; ++i) {
    if (iMenuH[i] != nullptr && iMenuH[i] == menu && iMenuID[i] == id) {
      iMenuIndex[i] = index;
      return i;
    }
  }
  for (int i = kMenuTableSize - 1; i >= 0; --i) {
    if (iMenuH[i] == nullptr) {
      iMenuH[i] = menu;
      iMenuID[i] = id;
      iMenuIndex[i] = index;
      return -1;
    }
  }
  PrintLogEcho("Menu: item table full, command %d not recorded", id);
  return kMenuTableFull;
}

// Ids below kFirstSubmenuHandle are plain commands; larger ones are menu pointers to look up. An
// unlisted pointer keeps its low 12 bits: one ending in 0x123 gives 291 + kUnknownSubmenuIdBase.
int32_t CorrectID(intptr_t id) {
  if (id < kFirstSubmenuHandle) return static_cast<int32_t>(id);
  for (int i = 0; i < kSubmenuTableSize; ++i) {
    if (SubMenuesPtr[i] != nullptr && reinterpret_cast<intptr_t>(SubMenuesPtr[i]) == id) return SubMenuesID[i];
  }
  return static_cast<int32_t>(id & 0xFFF) + kUnknownSubmenuIdBase;
}

MenuRef buggyMyCreateSubMenu() {
  // Raised before use, so a counter at 128 yields submenu 129. At the last number it stays put,
  // and the menu already stored there is returned again.
  if (sub_menuNum < kLastSubmenuNumber) ++sub_menuNum;
  const int32_t number = sub_menuNum;
  if (SubMenuesPtr[number] != nullptr && SubMenuesID[number] == number + kSubmenuIdBase) return SubMenuesPtr[number];
  MenuRef menu = HostNewMenu(static_cast<int16_t>(number), "");
  SubMenuesPtr[number] = menu;
  SubMenuesID[number] = number + kSubmenuIdBase;
  return menu;
}

MenuRef buggyMyCreateSubMenu_ID(void* /*ignored*/, int16_t* number) {
  MenuRef menu = buggyMyCreateSubMenu();
  if (number != nullptr) *number = static_cast<int16_t>(sub_menuNum);
  return menu;
}

void buggyMyAppendMenu(MenuRef menu, int flags, intptr_t id, const char* text) {
  MenuRef submenu = nullptr;
  int32_t command = static_cast<int32_t>(id);
  if (id >= kFirstSubmenuHandle) {
    submenu = reinterpret_cast<MenuRef>(id);
    command = CorrectID(id);
  }
  ++menuNum;

  std::string line = text == nullptr ? "" : text;
  const size_t cut = line.find_first_of("\n\r");
  if (cut != std::string::npos) line.resize(cut);
  std::string itemText = kSeparatorText;
  if (flags != kMenuFlagSeparator) {
    unsigned char pascal[kMenuItemTextMax + 2];
    const size_t length = MyCStringToPascal(line.c_str(), pascal, sizeof pascal);
    itemText.assign(reinterpret_cast<const char*>(pascal + 1), length);
  }
  HostAppendMenuItem(menu, itemText);
  AddMenuIndex(menu, command, menuNum);

  const int32_t item = FindIndexByID(menu, command);
  HostCheckMenuItem(menu, item, false);
  HostEnableMenuItem(menu, item, true);
  if (flags == kMenuFlagSubmenu) {
    HostSetItemCmd(menu, item, kSubmenuCommand);
    // The mark is the number of the most recently created submenu, so a submenu must be appended
    // before another one is created.
    HostSetItemMark(menu, item, static_cast<uint8_t>(sub_menuNum));
    HostInsertSubmenu(submenu);
  }
}

void buggyMyEnableMenuItem(MenuRef menu, intptr_t id, int flag) {
  const int32_t item = FindIndexByID(menu, CorrectID(id));
  // Appended items are recorded from 1 upwards, so 0 means that the id is not in the table.
  if (item == 0) return;
  HostEnableMenuItem(menu, item, flag != kMenuFlagDisable);
}

void buggyMyCheckMenuItem(MenuRef menu, intptr_t id, int flag) {
  if (id >= kFirstSubmenuHandle) return;
  const int32_t item = FindIndexByID(menu, static_cast<int32_t>(id));
  if (item == 0) return;
  HostCheckMenuItem(menu, item, flag != kMenuFlagUncheck);
}

void buggyCleanUpMenu(MenuRef menu, int32_t base) {
  // Going from the last item down keeps the positions of the items still to be deleted unchanged.
  for (int item = HostCountMenuItems(menu); item >= 1; --item) HostDeleteMenuItem(menu, item);
  menuNum = 0;
  // Small bases would give a negative submenu number, which then indexes
  // before the submenu table.
  const int64_t next = 10 * static_cast<int64_t>(base) - 1152;
  // A base of 130 gives 1300 - 1152 = 148, so the next submenu is number 149 if the table reaches
  // that far.
  sub_menuNum = static_cast<int32_t>(std::clamp<int64_t>(next, 0, kLastSubmenuNumber));
}
