// The menu model: every menu item the application appends is recorded with
// its command id beside the host menu, so menus can be emptied and rebuilt
// at any time while command ids stay stable, an item is found again by id
// (to check or enable it) and a chosen position maps back to its id.
//
// Main thread only (menu building runs in the menu timer under the menu
// lock, or in dialogs); other threads only set rebuild flags.  The
// functions live in namespace menu_model: the older Windows-style menu
// layer of the foundation has a FindIDByIndex of its own.
#ifndef APP_MENU_MODEL_H
#define APP_MENU_MODEL_H

#include <cstdint>
#include <map>
#include <string>

#include "host/control_registry.h"

namespace menu_model {

struct CMenuItem {
  int32_t id = 0;      // command id, submenu id or root-menu id
  int32_t itemNo = 0;  // 1-based position when last appended; 0 for a root menu
  MenuRef menu = nullptr;
  std::string label;
  MenuRef submenu = nullptr;
};

// Flags of MyAppendMenu (low byte) and of the two state operations.
constexpr int kSeparator = -2;
constexpr int kDisable = -3;
constexpr int kEnable = 0;
constexpr int kUncheck = -5;
constexpr int kCheck = -6;
constexpr int kSubmenu = -8;
// The flags word of a submenu item: the submenu id in the upper 24 bits,
// -8 in the low byte.
constexpr int SubmenuFlags(int submenuId) {
  return static_cast<int>(static_cast<uint32_t>(submenuId) << 8) ^ (kSubmenu & 0xFF);
}
constexpr const char* kSeparatorText = "------------------";

// command id -> item (owns the items; equal ids keep their insertion order)
extern std::multimap<int32_t, CMenuItem> id2menu;
// menu -> its items in append order (null: an item without id)
extern std::multimap<intptr_t, CMenuItem*> h2pmenu;

// Appends one item: flags 0 an ordinary item with command id idOrSubmenu,
// kSeparator a separator, SubmenuFlags(id) a submenu item whose third
// argument is the submenu.  Text (null: none) is cut to 254 characters; "/"
// is shown as "\" and parentheses as square brackets.
void MyAppendMenu(MenuRef menu, int flags, intptr_t idOrSubmenu, const char* text);
// A submenu attached to parent under title; *idSlot keeps its id between
// rebuilds (0 before the first call; -1 when no free id was found).
MenuRef FullCreateSubMenu(MenuRef parent, const char* title, int16_t* idSlot);
MenuRef MyCreateSubMenu(int16_t id, const char* title);
void MyAppendRootMenu(int32_t id, const char* title);
// Forgets the menu's item positions and deletes its items.
void CleanUpMenu(MenuRef menu, int ignored);
void MyEnableMenuItem(MenuRef menu, int32_t id, int flag);
void MyCheckMenuItem(MenuRef menu, int32_t id, int flag);
// The command id at a 1-based position; 0 for a separator, an item without
// id or a position beyond the menu.
int32_t FindIDByIndex(MenuRef menu, int position);
int subidFromHandle(int64_t x);
// The item with id (and menu when not null), or id2menu.end().
std::multimap<int32_t, CMenuItem>::iterator id2menuFind(int32_t id, MenuRef menu);

// Seeds the generator of submenu ids (tests).
void SeedSubmenuIds(uint32_t seed);
// Forgets every record (tests; the application keeps them for its life).
void ResetMenuModel();

}  // namespace menu_model

#endif  // APP_MENU_MODEL_H
