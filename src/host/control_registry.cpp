#include "host/control_registry.h"

#include <algorithm>

HostControl* HostWindow::AddControl(uint32_t signature, int32_t id) {
  return &controls_[{signature, id}];
}

HostControl* HostWindow::FindControl(uint32_t signature, int32_t id) {
  auto it = controls_.find({signature, id});
  return it == controls_.end() ? nullptr : &it->second;
}

void HostWindow::RemoveControl(uint32_t signature, int32_t id) { controls_.erase({signature, id}); }

namespace {

// Menus inserted as submenus, in insertion order (user-interface thread only).
std::vector<MenuRef>& InsertedMenus() {
  static std::vector<MenuRef> menus;
  return menus;
}

HostMenuItem* ItemAt(MenuRef menu, int item) {
  if (menu == nullptr || item < 1 || item > static_cast<int>(menu->items.size())) return nullptr;
  return &menu->items[static_cast<size_t>(item - 1)];
}

}  // namespace

MenuRef HostNewMenu(int16_t id, const std::string& title) {
  auto* menu = new HostMenu;
  menu->id = id;
  menu->title = title;
  return menu;
}

void HostDisposeMenu(MenuRef menu) {
  HostRemoveInsertedMenu(menu);
  delete menu;
}

int HostCountMenuItems(MenuRef menu) { return menu == nullptr ? 0 : static_cast<int>(menu->items.size()); }

void HostAppendMenuItem(MenuRef menu, const std::string& text) {
  if (menu == nullptr) return;
  HostMenuItem item;
  item.text = text;
  menu->items.push_back(item);
}

void HostDeleteMenuItem(MenuRef menu, int item) {
  if (ItemAt(menu, item) != nullptr) menu->items.erase(menu->items.begin() + (item - 1));
}

void HostEnableMenuItem(MenuRef menu, int item, bool enabled) {
  if (HostMenuItem* entry = ItemAt(menu, item)) entry->enabled = enabled;
}

void HostCheckMenuItem(MenuRef menu, int item, bool checked) {
  if (HostMenuItem* entry = ItemAt(menu, item)) entry->checked = checked;
}

void HostSetItemCmd(MenuRef menu, int item, uint8_t command) {
  if (HostMenuItem* entry = ItemAt(menu, item)) entry->command = command;
}

void HostSetItemMark(MenuRef menu, int item, uint8_t mark) {
  if (HostMenuItem* entry = ItemAt(menu, item)) entry->mark = mark;
}

const HostMenuItem* HostGetMenuItem(MenuRef menu, int item) { return ItemAt(menu, item); }

void HostInsertSubmenu(MenuRef menu) {
  if (menu == nullptr) return;
  auto& menus = InsertedMenus();
  if (std::find(menus.begin(), menus.end(), menu) == menus.end()) menus.push_back(menu);
}

MenuRef HostFindInsertedMenu(int16_t id) {
  for (MenuRef menu : InsertedMenus()) {
    if (menu->id == id) return menu;
  }
  return nullptr;
}

void HostRemoveInsertedMenu(MenuRef menu) {
  auto& menus = InsertedMenus();
  menus.erase(std::remove(menus.begin(), menus.end(), menu), menus.end());
}
