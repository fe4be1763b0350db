/*
 * Keeps its own record of menu entries beside the host's menus, so that a command id leads to an
 * item position and a position back to an id. MyAppendMenu adds each entry to the host menu and to
 * the position list h2pmenu, whose pointers refer to records owned by id2menu. CleanUpMenu empties
 * a menu but keeps the records, which is how FullCreateSubMenu finds a submenu again on the next
 * rebuild. The maps have no lock here.
 */
#include "app/menus/menu_model.h"

#include <cstdlib>
#include <random>

#include "base/dialog_controls.h"

namespace menu_model {

// Multimap nodes do not move on insertion, so pointers to these records stay valid until the
// record is erased.
std::multimap<int32_t, CMenuItem> id2menu;
// Entries with equal keys keep their insertion order, so the nth entry of a menu is its nth item.
// Entries with id 0 are stored as null to keep the count right.
std::multimap<intptr_t, CMenuItem*> h2pmenu;

namespace {

constexpr uint8_t kSubmenuCommand = 27;
constexpr int kSubmenuIdTries = 1001;

std::mt19937& Generator() {
  static std::mt19937 generator{std::random_device{}()};
  return generator;
}

intptr_t Key(MenuRef menu) { return reinterpret_cast<intptr_t>(menu); }

int EntriesOf(MenuRef menu) { return static_cast<int>(h2pmenu.count(Key(menu))); }

// The low byte of a non-zero flags word, as a signed number.
int FlagKind(int flags) { return flags == 0 ? 0 : static_cast<int8_t>(static_cast<uint8_t>(flags & 0xFF)); }

}  // namespace

// One id may appear in several menus; a null menu accepts the first record with that id.
std::multimap<int32_t, CMenuItem>::iterator id2menuFind(int32_t id, MenuRef menu) {
  auto range = id2menu.equal_range(id);
  if (range.first == range.second) return id2menu.end();
  if (menu == nullptr) return range.first;
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.menu == menu) return it;
  }
  return id2menu.end();
}

// The result is 1 to 255, which fits the item's mark byte and is never 0, the value of an
// unassigned slot. For 14 or -14: 266 % 255 is 11, giving 12.
int subidFromHandle(int64_t x) { return static_cast<int>((std::llabs(x) * 19) % 255) + 1; }

void MyAppendMenu(MenuRef menu, int flags, intptr_t idOrSubmenu, const char* text) {
  const int kind = FlagKind(flags);
  int32_t id = static_cast<int32_t>(idOrSubmenu);
  MenuRef submenu = nullptr;
  // A submenu entry passes its pointer in idOrSubmenu, so its id travels in the flags above the
  // low byte.
  if (kind == kSubmenu) {
    id = flags >> 8;
    submenu = reinterpret_cast<MenuRef>(idOrSubmenu);
  }
  const char* shown = kind == kSeparator ? kSeparatorText : text;
  unsigned char pascal[kMenuItemTextMax + 2];
  const size_t length = MyCStringToPascal(shown, pascal, sizeof pascal);
  HostAppendMenuItem(menu, std::string(reinterpret_cast<const char*>(pascal + 1), length));

  int item = 0;
  if (id != 0) {
    auto found = id2menuFind(id, menu);
    CMenuItem* record = nullptr;
    // A record from an earlier rebuild is reused with a new position and label, so one id does not
    // pile up records for the same menu.
    if (found != id2menu.end()) {
      record = &found->second;
      record->itemNo = EntriesOf(menu) + 1;
      record->label = text != nullptr ? text : "---";
    } else {
      CMenuItem fresh;
      fresh.id = id;
      fresh.itemNo = EntriesOf(menu) + 1;
      fresh.menu = menu;
      fresh.label = text != nullptr ? text : "";
      fresh.submenu = submenu;
      record = &id2menu.emplace(id, fresh)->second;
    }
    h2pmenu.emplace(Key(menu), record);
    item = record->itemNo;
  } else {
    // Here the entry is added before counting, whereas above the count is taken first and 1 added;
    // with three entries present both give item 4.
    h2pmenu.emplace(Key(menu), nullptr);
    item = EntriesOf(menu);
  }
  // Each appended item starts unchecked and enabled, so check marks and disabling must be applied
  // after the append.
  HostCheckMenuItem(menu, item, false);
  HostEnableMenuItem(menu, item, true);
  if (kind == kSubmenu) {
    HostSetItemCmd(menu, item, kSubmenuCommand);
    HostSetItemMark(menu, item, static_cast<uint8_t>(id));
    HostInsertSubmenu(submenu);
  }
}

MenuRef FullCreateSubMenu(MenuRef parent, const char* title, int16_t* idSlot) {
  if (idSlot == nullptr) return nullptr;
  MenuRef made = nullptr;
  if (*idSlot == 0) {
    *idSlot = -1;
    // A candidate already used by any record is drawn again; if every try fails, the slot stays at
    // -1.
    for (int attempt = 0; attempt < kSubmenuIdTries; ++attempt) {
      const int candidate = subidFromHandle(static_cast<int32_t>(Generator()()));
      if (id2menu.count(candidate) == 0) {
        *idSlot = static_cast<int16_t>(candidate);
        break;
      }
    }
    made = HostNewMenu(*idSlot, "");
  }
  auto recorded = id2menu.find(*idSlot);
  MenuRef submenu = recorded != id2menu.end() ? recorded->second.submenu : nullptr;
  if (submenu != nullptr) {
    // The submenu made on an earlier rebuild is attached again.
    if (made != nullptr) HostDisposeMenu(made);
  } else {
    submenu = made != nullptr ? made : HostNewMenu(*idSlot, "");
  }
  MyAppendMenu(parent, SubmenuFlags(*idSlot), reinterpret_cast<intptr_t>(submenu), title);
  return submenu;
}

MenuRef MyCreateSubMenu(int16_t id, const char* /*title*/) { return HostNewMenu(id, ""); }

// Makes no host menu; the record reserves the id, so FullCreateSubMenu will not draw it for a
// submenu.
void MyAppendRootMenu(int32_t id, const char* title) {
  if (id2menu.count(id) != 0) return;
  CMenuItem root;
  root.id = id;
  root.label = title != nullptr ? title : "";
  id2menu.emplace(id, root);
}

void CleanUpMenu(MenuRef menu, int /*ignored*/) {
  h2pmenu.erase(Key(menu));
  // Deleting from the last item down keeps the positions of the remaining items unchanged.
  for (int item = HostCountMenuItems(menu); item >= 1; --item) HostDeleteMenuItem(menu, item);
}

void MyEnableMenuItem(MenuRef menu, int32_t id, int flag) {
  auto found = id2menuFind(id, menu);
  if (found == id2menu.end() || found->second.itemNo == 0) return;
  HostEnableMenuItem(menu, found->second.itemNo, flag != kDisable);
}

void MyCheckMenuItem(MenuRef menu, int32_t id, int flag) {
  auto found = id2menuFind(id, menu);
  if (found == id2menu.end() || found->second.itemNo == 0) return;
  HostCheckMenuItem(menu, found->second.itemNo, flag != kUncheck);
}

// Positions count from 1. Out-of-range positions and entries without an id both give 0.
int32_t FindIDByIndex(MenuRef menu, int position) {
  if (position < 1) return 0;
  auto range = h2pmenu.equal_range(Key(menu));
  int n = 1;
  for (auto it = range.first; it != range.second; ++it, ++n) {
    if (n == position) return it->second != nullptr ? it->second->id : 0;
  }
  return 0;
}

// A fixed seed makes the drawn submenu ids repeatable.
void SeedSubmenuIds(uint32_t seed) { Generator().seed(seed); }

void ResetMenuModel() {
  // The pointers are dropped before the records they refer to.
  h2pmenu.clear();
  id2menu.clear();
}

}  // namespace menu_model
