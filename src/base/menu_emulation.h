// An older, Windows-style menu layer over the host menus: it appends items
// while keeping a table from (menu, command id) to the host's item number,
// creates numbered submenus, and enables, disables and checks items by
// command id.  The live menus are the shell's own menu model; this layer is
// kept for code written against Windows menus.
//
// All of it belongs to the user-interface thread: the tables take no lock.
#ifndef BASE_MENU_EMULATION_H
#define BASE_MENU_EMULATION_H

#include <cstdint>

#include "host/control_registry.h"

constexpr int kMenuTableSize = 1024;
constexpr int kSubmenuTableSize = 256;
// Submenu ids are the submenu's number plus this.
constexpr int32_t kSubmenuIdBase = 22000;
// A submenu handle missing from the submenu table maps to its low 12 bits
// plus this.
constexpr int32_t kUnknownSubmenuIdBase = 23000;
// Ids from here on are submenu handles, not command ids.
constexpr intptr_t kFirstSubmenuHandle = 0x10000;

// Item flags of buggyMyAppendMenu and the item operations.
constexpr int kMenuFlagSeparator = -2;
constexpr int kMenuFlagDisable = -3;
constexpr int kMenuFlagUncheck = -5;
constexpr int kMenuFlagSubmenu = -8;

// Menu-item table: three parallel arrays; a null menu marks a free entry.
extern MenuRef iMenuH[kMenuTableSize];
extern int32_t iMenuID[kMenuTableSize];
extern int32_t iMenuIndex[kMenuTableSize];
// Submenu table, indexed by the submenu number.
extern int32_t SubMenuesID[kSubmenuTableSize];
extern MenuRef SubMenuesPtr[kSubmenuTableSize];
// Item counter of the menu being built (1 at start) and the last submenu
// number handed out (128 at start, 0..255).
extern int32_t menuNum;
extern int32_t sub_menuNum;

// The item number of the first entry with this menu (any menu when null)
// and id; 0 when there is none.
int32_t FindIndexByID(MenuRef menu, int32_t id);
// The id of the first entry with this menu (any when null) and item number;
// 0 when there is none.
int32_t FindIDByIndex(MenuRef menu, int32_t index);
// Updates the item number of an existing (menu, id) entry and returns its
// position; otherwise stores the triple in the free entry of highest
// position and returns -1.  A full table refuses the triple, logs, and
// returns kMenuTableFull.
constexpr int kMenuTableFull = -2;
int AddMenuIndex(MenuRef menu, int32_t id, int32_t index);
// Ids below 0x10000 unchanged; a submenu handle becomes its submenu's id.
int32_t CorrectID(intptr_t id);

MenuRef buggyMyCreateSubMenu();
MenuRef buggyMyCreateSubMenu_ID(void* ignored, int16_t* number);
void buggyMyAppendMenu(MenuRef menu, int flags, intptr_t id, const char* text);
void buggyMyEnableMenuItem(MenuRef menu, intptr_t id, int flag);
void buggyMyCheckMenuItem(MenuRef menu, intptr_t id, int flag);
// Deletes every item of menu (last first), restarts the item counter at 0
// and the submenu numbers at 10 * base - 1152, kept within 0..255.
void buggyCleanUpMenu(MenuRef menu, int32_t base);

#endif  // BASE_MENU_EMULATION_H
