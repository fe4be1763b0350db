// A headless stand-in for the host's window controls and menus.
//
// Controls are found by their window and a (signature, id) pair and carry
// what the dialog helpers read and write: the text of an edit-text part, a
// title, a signed 16-bit value and an enabled state.  Menus are an in-memory
// list of items (text, enabled, checked, command character, mark, optional
// submenu) with a list of inserted menus.  Windows and menus belong to the
// user-interface thread; nothing here takes a lock.
#ifndef HOST_CONTROL_REGISTRY_H
#define HOST_CONTROL_REGISTRY_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct HostControl {
  std::string editText;  // the edit-text part's text, as UTF-8 bytes
  std::string title;
  int16_t value = 0;
  bool enabled = true;
};

// The signature of commands ('cmd ').
constexpr uint32_t kHostCommandSignature = 0x636D6420;

class HostWindow {
 public:
  // Adds a control (or returns the existing one) under (signature, id).
  HostControl* AddControl(uint32_t signature, int32_t id);
  // The control with exactly this signature and id, or null.
  HostControl* FindControl(uint32_t signature, int32_t id);
  void RemoveControl(uint32_t signature, int32_t id);

 private:
  std::map<std::pair<uint32_t, int32_t>, HostControl> controls_;
};

using WindowRef = HostWindow*;
using ControlRef = HostControl*;

struct HostMenu;

struct HostMenuItem {
  std::string text;
  bool enabled = true;
  bool checked = false;
  uint8_t command = 0;  // 0x1B marks an item that opens a submenu
  uint8_t mark = 0;     // for a submenu item: the submenu's number
};

struct HostMenu {
  int16_t id = 0;
  std::string title;
  std::vector<HostMenuItem> items;  // item number n is items[n - 1]
};

using MenuRef = HostMenu*;

// Creates a menu that lives until HostDisposeMenu.
MenuRef HostNewMenu(int16_t id, const std::string& title);
void HostDisposeMenu(MenuRef menu);

// Item operations take item numbers from 1; a number outside the menu is
// ignored (and reads as disabled and unchecked).
int HostCountMenuItems(MenuRef menu);
void HostAppendMenuItem(MenuRef menu, const std::string& text);
void HostDeleteMenuItem(MenuRef menu, int item);
void HostEnableMenuItem(MenuRef menu, int item, bool enabled);
void HostCheckMenuItem(MenuRef menu, int item, bool checked);
void HostSetItemCmd(MenuRef menu, int item, uint8_t command);
void HostSetItemMark(MenuRef menu, int item, uint8_t mark);
const HostMenuItem* HostGetMenuItem(MenuRef menu, int item);

// The menu list: a menu inserted as a submenu can be found by its id.
void HostInsertSubmenu(MenuRef menu);
MenuRef HostFindInsertedMenu(int16_t id);
void HostRemoveInsertedMenu(MenuRef menu);

#endif  // HOST_CONTROL_REGISTRY_H
