/*
 * Keeps an in-process model of windows, their controls and menus, held in lists that live inside
 * accessor functions. A window is built from a description registered earlier under a nib and name
 * pair, then joins a front-to-back list that the show, select, hit and dispose calls work on. A
 * modal run posts its answer to the main run loop and ends once the window's running flag is
 * cleared. Menus are raw pointers that may sit in two separate lists, the menu bar and the
 * inserted menus, and can be dumped as indented text.
 */
#include "host/control_registry.h"

#include <algorithm>
#include <cstdio>

#include "host/run_loop.h"
#include "host/scripted_responder.h"

// Adding a key that is already present returns the existing control and leaves order_ alone, so
// order_ names each added key once.
HostControl* HostWindow::AddControl(uint32_t signature, int32_t id) {
  const auto [it, added] = controls_.try_emplace({signature, id});
  if (added) order_.emplace_back(signature, id);
  return &it->second;
}

HostControl* HostWindow::FindControl(uint32_t signature, int32_t id) {
  auto it = controls_.find({signature, id});
  return it == controls_.end() ? nullptr : &it->second;
}

void HostWindow::RemoveControl(uint32_t signature, int32_t id) {
  // An unknown key must leave here: the find below would give end(), and erasing end() is
  // undefined.
  if (controls_.erase({signature, id}) == 0) return;
  order_.erase(std::find(order_.begin(), order_.end(), std::make_pair(signature, id)));
}

// The keys come in the iteration order of controls_, not in the order of adding that order_
// records.
std::vector<std::pair<uint32_t, int32_t>> HostWindow::ControlIds() const {
  std::vector<std::pair<uint32_t, int32_t>> ids;
  for (const auto& entry : controls_) ids.push_back(entry.first);
  return ids;
}

namespace {

// ---- windows (user-interface thread only) ----

std::map<std::pair<std::string, std::string>, WindowDescription>& Descriptions() {
  static std::map<std::pair<std::string, std::string>, WindowDescription> descriptions;
  return descriptions;
}

// The model lives as long as the process: its lists are never destroyed,
// so the windows and menus they hold stay reachable to the very end.
std::vector<WindowRef>& Windows() {
  static auto* windows = new std::vector<WindowRef>();
  return *windows;
}

// An empty function means that no driver is installed, and modal runs are then answered by
// ScriptedResponder.
std::function<void(WindowRef)>& ModalDriver() {
  static std::function<void(WindowRef)> driver;
  return driver;
}

// The front of the list is the frontmost window. The others keep their relative order: selecting C
// in A, B, C gives C, A, B.
void BringToFront(WindowRef window) {
  auto& windows = Windows();
  auto it = std::find(windows.begin(), windows.end(), window);
  if (it == windows.end()) return;
  windows.erase(it);
  windows.insert(windows.begin(), window);
}

// Callers give only an id, so signature 0 is tried first and the host's command signature second.
// If both hold the id, the control with signature 0 wins.
HostControl* FindAny(WindowRef window, int32_t id) {
  if (window == nullptr) return nullptr;
  if (HostControl* control = window->FindControl(0, id)) return control;
  return window->FindControl(kHostCommandSignature, id);
}

// ---- menus ----

std::vector<MenuRef>& InsertedMenus() {
  static auto* menus = new std::vector<MenuRef>();
  return *menus;
}

std::vector<MenuRef>& MenuBar() {
  static auto* menus = new std::vector<MenuRef>();
  return *menus;
}

// Item numbers start at 1: in a menu of three items, 1 to 3 are valid, while 0 and 4 give null.
// The pointer goes into the items vector, so it must not be kept across an insert, append or
// delete.
HostMenuItem* ItemAt(MenuRef menu, int item) {
  if (menu == nullptr || item < 1 || item > static_cast<int>(menu->items.size())) return nullptr;
  return &menu->items[static_cast<size_t>(item - 1)];
}

constexpr uint8_t kSubmenuCommand = 0x1B;
constexpr int kDumpDepthLimit = 8;

void DumpMenu(MenuRef menu, int depth, std::vector<MenuRef>& path, std::string& out) {
  const std::string indent(static_cast<size_t>(depth) * 4, ' ');
  char line[64];
  std::snprintf(line, sizeof line, "menu %d", menu->id);
  out += indent + line + " \"" + menu->title + "\"" + (menu->enabled ? "" : " disabled") + "\n";
  // The path holds only the menus from the root down to this one, since each call pops its own
  // entry on leaving. A submenu reached from two sibling items is therefore printed under both,
  // while a menu that contains itself is not entered again.
  path.push_back(menu);
  for (size_t i = 0; i < menu->items.size(); ++i) {
    const HostMenuItem& item = menu->items[i];
    std::snprintf(line, sizeof line, "%zu", i + 1);
    out += indent + "  " + line + " \"" + item.text + "\"";
    if (!item.enabled) out += " disabled";
    if (item.checked) out += " checked";
    MenuRef submenu = nullptr;
    // With this command value the mark is not a check character but the id of the submenu, looked
    // up among the inserted menus only. An id that is not found there still prints as a reference,
    // with nothing below it.
    if (item.command == kSubmenuCommand) {
      std::snprintf(line, sizeof line, " > %d", item.mark);
      out += line;
      submenu = HostFindInsertedMenu(static_cast<int16_t>(item.mark));
    } else {
      // Printable ASCII is shown as a character and other non-zero values as a number: 0x51 gives
      // cmd 'Q', 13 gives cmd 13.
      if (item.command >= 0x20 && item.command < 0x7F) {
        std::snprintf(line, sizeof line, " cmd '%c'", item.command);
        out += line;
      } else if (item.command != 0) {
        std::snprintf(line, sizeof line, " cmd %d", item.command);
        out += line;
      }
      if (item.mark != 0) {
        std::snprintf(line, sizeof line, " mark %d", item.mark);
        out += line;
      }
    }
    out += "\n";
    // A submenu already on the path (a loop) is named, not walked again.
    if (submenu != nullptr && depth < kDumpDepthLimit &&
        std::find(path.begin(), path.end(), submenu) == path.end()) {
      DumpMenu(submenu, depth + 1, path, out);
    }
  }
  path.pop_back();
}

}  // namespace

// ---- window descriptions and windows ----

void HostRegisterWindow(const std::string& nib, const std::string& name, WindowDescription description) {
  // Registering the same pair again replaces the earlier description. Windows already built from
  // it don't change, because creation copies the values.
  Descriptions()[{nib, name}] = std::move(description);
}

bool HostHasWindowDescription(const std::string& nib, const std::string& name) {
  return Descriptions().count({nib, name}) != 0;
}

// Moves the description out and unregisters it, so creating that window fails until it is
// registered again. With a null output the description is just dropped.
bool HostTakeWindowDescription(const std::string& nib, const std::string& name, WindowDescription* description) {
  auto it = Descriptions().find({nib, name});
  if (it == Descriptions().end()) return false;
  if (description != nullptr) *description = std::move(it->second);
  Descriptions().erase(it);
  return true;
}

// Returns 0 on success and -1 for an unknown pair or a null output; a non-null output is cleared
// first, so it never keeps an old pointer after a failure. The description stays registered and
// can build further windows.
int HostCreateWindowFromNib(const std::string& nib, const std::string& name, WindowRef* window) {
  if (window != nullptr) *window = nullptr;
  auto it = Descriptions().find({nib, name});
  if (it == Descriptions().end() || window == nullptr) return -1;
  const WindowDescription& description = it->second;
  auto* made = new HostWindow;
  made->name = name;
  made->title = description.title;
  made->isDrawer = description.drawer;
  made->defaultButton = description.defaultButton;
  for (const ControlDescription& entry : description.controls) {
    HostControl* control = made->AddControl(entry.signature, entry.id);
    control->kind = entry.kind;
    control->title = entry.title;
    control->editText = entry.text;
    control->value = entry.value;
    control->minimum = entry.minimum;
    control->maximum = entry.maximum;
    control->bounds = entry.bounds;
    control->layout = entry.layout;
    control->popup.id = static_cast<int16_t>(entry.id);
    // For a list the entries are columns; for every other kind they become items of the control's
    // own popup menu.
    if (entry.kind == ControlKind::kList) {
      control->columns = entry.items;
    } else {
      for (const std::string& item : entry.items) HostAppendMenuItem(&control->popup, item);
    }
    // A check box described without a maximum gets 1, so that its checked value lies within its
    // range.
    if (entry.kind == ControlKind::kCheckBox && control->maximum == 0) control->maximum = 1;
  }
  // A new window joins at the back of the list; HostSelectWindow brings it forward.
  Windows().push_back(made);
  *window = made;
  return 0;
}

void HostDisposeWindow(WindowRef window) {
  auto& windows = Windows();
  auto it = std::find(windows.begin(), windows.end(), window);
  if (it == windows.end()) return;
  windows.erase(it);
  // Windows that name this one as parent are detached before the delete, or they would keep a
  // dangling pointer.
  for (WindowRef other : windows) {
    if (other->parent == window) other->parent = nullptr;
  }
  delete window;
}

const std::vector<WindowRef>& HostWindows() { return Windows(); }

// Compares pointers without reading through them, so it can be asked about a window that has
// already been disposed.
bool HostWindowExists(WindowRef window) {
  return window != nullptr && std::find(Windows().begin(), Windows().end(), window) != Windows().end();
}

WindowRef HostFrontWindow() {
  for (WindowRef window : Windows()) {
    if (window->visible) return window;
  }
  return nullptr;
}

// Changes visibility only; the place in the front-to-back order stays, unlike with
// HostSelectWindow.
void HostShowWindow(WindowRef window) {
  if (HostWindowExists(window)) window->visible = true;
}

void HostHideWindow(WindowRef window) {
  if (HostWindowExists(window)) window->visible = false;
}

void HostSelectWindow(WindowRef window) {
  if (!HostWindowExists(window)) return;
  window->visible = true;
  BringToFront(window);
}

void HostMoveWindow(WindowRef window, int16_t x, int16_t y) {
  if (!HostWindowExists(window)) return;
  window->x = x;
  window->y = y;
}

void HostOpenDrawer(WindowRef drawer) {
  if (HostWindowExists(drawer) && drawer->isDrawer) drawer->drawerOpen = true;
}

void HostCloseDrawer(WindowRef drawer) {
  if (HostWindowExists(drawer) && drawer->isDrawer) drawer->drawerOpen = false;
}

bool HostHitControl(WindowRef window, int32_t id) {
  if (window == nullptr) return false;
  HostControl* control = FindAny(window, id);
  // The check box flips before onHit runs, so the handler reads the new value. Any non-zero value
  // flips to 0. An id without a control still reaches the handler.
  if (control != nullptr && control->kind == ControlKind::kCheckBox) control->value = control->value != 0 ? 0 : 1;
  return window->onHit ? window->onHit(id) : false;
}

void HostCloseWindow(WindowRef window) {
  if (window == nullptr) return;
  // A true result from onClose means the handler dealt with the close, and the window's visibility
  // is left to it. Otherwise the window is only hidden, not disposed.
  if (window->onClose && window->onClose()) return;
  window->visible = false;
}

std::vector<std::string> HostListRows(ControlRef list, int column) {
  std::vector<std::string> rows;
  if (list == nullptr || !list->rowData) return rows;
  for (int row = 0; row < list->rowCount; ++row) rows.push_back(list->rowData(row, column));
  return rows;
}

// ---- modal loops ----

void HostRunModalLoop(WindowRef window) {
  if (window == nullptr) return;
  RunLoop& loop = MainRunLoop();
  if (!loop.IsMainThread()) {
    // Windows belong to the main thread; a modal loop elsewhere would run
    // the main thread's timers on the wrong thread.
    std::fprintf(stderr, "Modal window \"%s\" refused: not on the main thread\n", window->name.c_str());
    window->modalRunning = false;
    return;
  }
  static uint64_t runs = 0;
  window->modalRunning = true;
  // The number is shared by all windows and grows with each run, so it tells a new run from an
  // earlier one on the same window. It must be set before the post below, which captures it by
  // value.
  window->modalRun = ++runs;
  // The answer comes through the loop, as a user's clicks would: timers
  // keep running and posted calls are served while the window is up.
  loop.Post([window, run = window->modalRun] {
    // The answer may be served after its run has ended. It is dropped if the window is gone, no
    // run is active, or a later one is: an answer posted for run 3 does nothing during run 4. The
    // existence test must come first, as the others read the window.
    if (!HostWindowExists(window) || !window->modalRunning || window->modalRun != run) return;
    if (ModalDriver()) {
      ModalDriver()(window);
    } else {
      ScriptedResponder::Answer(window);
    }
  });
  loop.RunModal([window] { return !window->modalRunning; });
  window->modalRunning = false;
}

// Only clears the flag; HostRunModalLoop returns once its loop sees the condition met.
void HostQuitModalLoop(WindowRef window) {
  if (window != nullptr) window->modalRunning = false;
}

// The driver is looked up when the posted answer runs, not when the modal run starts. An empty
// function brings ScriptedResponder back.
void HostSetModalDriver(std::function<void(WindowRef)> driver) { ModalDriver() = std::move(driver); }

// ---- menus ----

MenuRef HostNewMenu(int16_t id, const std::string& title) {
  auto* menu = new HostMenu;
  menu->id = id;
  menu->title = title;
  return menu;
}

void HostDisposeMenu(MenuRef menu) {
  // The menu leaves both lists before it is deleted, so that neither lookups nor dumps meet a dead
  // pointer.
  HostRemoveInsertedMenu(menu);
  HostRemoveMenu(menu);
  delete menu;
}

int HostCountMenuItems(MenuRef menu) { return menu == nullptr ? 0 : static_cast<int>(menu->items.size()); }

void HostAppendMenuItem(MenuRef menu, const std::string& text) {
  if (menu == nullptr) return;
  HostMenuItem item;
  item.text = text;
  menu->items.push_back(item);
}

void HostInsertMenuItem(MenuRef menu, const std::string& text, int after) {
  if (menu == nullptr) return;
  HostMenuItem item;
  item.text = text;
  // The new item goes behind item number after, and 0 puts it first. With three items, 2 makes it
  // item 3, 9 is clamped to an append and -1 to the front.
  const int at = std::clamp(after, 0, static_cast<int>(menu->items.size()));
  menu->items.insert(menu->items.begin() + at, item);
}

void HostDeleteMenuItem(MenuRef menu, int item) {
  // The items behind the deleted one move up, so their numbers drop by one.
  if (ItemAt(menu, item) != nullptr) menu->items.erase(menu->items.begin() + (item - 1));
}

void HostEnableMenuItem(MenuRef menu, int item, bool enabled) {
  // Item 0 stands for the menu as a whole. The items keep their own flags, and ItemAt turns 0 away
  // below.
  if (menu != nullptr && item == 0) menu->enabled = enabled;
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

void HostSetMenuItemText(MenuRef menu, int item, const std::string& text) {
  if (HostMenuItem* entry = ItemAt(menu, item)) entry->text = text;
}

const HostMenuItem* HostGetMenuItem(MenuRef menu, int item) { return ItemAt(menu, item); }

void HostInsertSubmenu(MenuRef menu) {
  if (menu == nullptr) return;
  auto& menus = InsertedMenus();
  // A menu is listed once, however often it is inserted.
  if (std::find(menus.begin(), menus.end(), menu) == menus.end()) menus.push_back(menu);
}

MenuRef HostFindInsertedMenu(int16_t id) {
  for (MenuRef menu : InsertedMenus()) {
    if (menu->id == id) return menu;
  }
  return nullptr;
}

const std::vector<MenuRef>& HostInsertedMenus() { return InsertedMenus(); }

void HostRemoveInsertedMenu(MenuRef menu) {
  auto& menus = InsertedMenus();
  menus.erase(std::remove(menus.begin(), menus.end(), menu), menus.end());
}

void HostInsertMenu(MenuRef menu) {
  if (menu == nullptr) return;
  auto& menus = MenuBar();
  if (std::find(menus.begin(), menus.end(), menu) == menus.end()) menus.push_back(menu);
}

void HostRemoveMenu(MenuRef menu) {
  auto& menus = MenuBar();
  menus.erase(std::remove(menus.begin(), menus.end(), menu), menus.end());
}

// Only empties the bar: the menus are not deleted, and those also inserted as submenus can still
// be found by id.
void HostClearMenuBar() { MenuBar().clear(); }

const std::vector<MenuRef>& HostMenuBar() { return MenuBar(); }

// The menu bar takes precedence when a bar menu and an inserted menu share an id.
MenuRef HostGetMenuHandle(int16_t id) {
  for (MenuRef menu : MenuBar()) {
    if (menu->id == id) return menu;
  }
  return HostFindInsertedMenu(id);
}

std::string HostDumpMenu(MenuRef menu) {
  std::string out;
  if (menu == nullptr) return out;
  std::vector<MenuRef> path;
  DumpMenu(menu, 0, path, out);
  return out;
}

std::string HostDumpMenuBar() {
  std::string out;
  for (MenuRef menu : MenuBar()) out += HostDumpMenu(menu);
  return out;
}
