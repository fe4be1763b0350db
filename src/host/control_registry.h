// A headless model of the host's windows, controls and menus.
//
// Windows are made from descriptions registered under a resource name and a
// window name (the stand-in for the interface resources): a table of
// controls, each found by its window and a (signature, id) pair.  A control
// carries what the dialog helpers read and write: the text of an edit-text
// part, a title, a signed 16-bit value with its range, enabled and visible
// states, a pop-up's items, a list's rows (from a data callback) and its
// bounds.  A window may be a drawer of another window, open or closed.
// Menus are in-memory lists of items (text, enabled, checked, command
// character, mark, optional submenu), a menu bar of root menus and a list of
// inserted submenus; the whole tree dumps as text.
//
// A front end (the windowed shell) shows this model and writes edits back;
// without one the model is all there is.  Windows and menus belong to the
// user-interface thread; nothing here takes a lock.
#ifndef HOST_CONTROL_REGISTRY_H
#define HOST_CONTROL_REGISTRY_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
  bool enabled = true;              // the whole menu (item number 0)
  std::vector<HostMenuItem> items;  // item number n is items[n - 1]
};

using MenuRef = HostMenu*;

enum class ControlKind : uint8_t {
  kPlain,      // a control with no particular behaviour (placeholders, pictures)
  kButton,
  kText,       // static or edit text
  kCheckBox,   // value 0 or 1; a hit toggles it
  kPopup,      // value = 1-based chosen item of its menu
  kSlider,     // value within minimum..maximum
  kTab,        // value = 1-based chosen pane
  kList,       // rows from the data callback
};

struct HostRect {
  int16_t top = 0;
  int16_t left = 0;
  int16_t bottom = 0;
  int16_t right = 0;
};

// Where a control stands in its window and how it is shown, as the
// interface resource lays it out: the label beside it, the group heading it
// stands under, the tab pane it is embedded in, and whether the user may
// change it.
struct ControlLayout {
  std::string caption;    // the label beside the control ("" none)
  std::string section;    // the heading of the group it stands in ("" none)
  int32_t pane = 0;       // id of the tab pane (signature 'tabs') it is embedded in; 0 the window
  bool readOnly = false;  // shown only: a text, value or list the user cannot change
  bool trailing = false;  // stands right of the control before it (a unit, a small button)
};

struct HostControl {
  ControlKind kind = ControlKind::kPlain;
  std::string editText;  // the edit-text part's text, as UTF-8 bytes
  std::string title;
  ControlLayout layout;
  int16_t value = 0;
  int16_t minimum = 0;
  int16_t maximum = 0;
  bool enabled = true;
  bool visible = true;
  HostRect bounds;
  HostMenu popup;  // a pop-up's items
  // A list: rowCount rows; rowData(row, column) gives a cell's text, under
  // the column titles.
  std::vector<std::string> columns;
  int rowCount = 0;
  std::function<std::string(int row, int column)> rowData;
  // A list's selected rows (from 0), as the user left them.
  std::vector<int> selectedRows;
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
  // The (signature, id) pairs of every control, in order.
  std::vector<std::pair<uint32_t, int32_t>> ControlIds() const;
  // The same pairs in the order the controls were added (the resource's
  // order, which lays them out).
  const std::vector<std::pair<uint32_t, int32_t>>& ControlsInOrder() const { return order_; }

  std::string name;   // the window name it was made from
  std::string title;
  bool visible = false;
  int16_t x = 0;  // position of the top-left corner
  int16_t y = 0;
  int displayCount = 0;
  int32_t focus = 0;          // control id with the keyboard focus, 0 none
  int32_t defaultButton = 1;  // the control Return presses
  // A drawer is attached to its parent and is open or closed.
  bool isDrawer = false;
  HostWindow* parent = nullptr;
  bool drawerOpen = false;

  // Called for a hit on a control; returns true when it handled the hit.
  std::function<bool(int32_t id)> onHit;
  // Called when the user closes the window; returns true when handled.
  std::function<bool()> onClose;
  // Set while a modal loop runs for the window, cleared to end it.
  bool modalRunning = false;
  uint64_t modalRun = 0;  // which modal run, so a stale answer finds nothing

 private:
  std::map<std::pair<uint32_t, int32_t>, HostControl> controls_;
  std::vector<std::pair<uint32_t, int32_t>> order_;
};

using WindowRef = HostWindow*;
using ControlRef = HostControl*;

// ---- window descriptions and windows --------------------------------------

struct ControlDescription {
  ControlKind kind = ControlKind::kPlain;
  int32_t id = 0;
  std::string title;
  std::string text;
  int16_t value = 0;
  int16_t minimum = 0;
  int16_t maximum = 0;
  std::vector<std::string> items;  // pop-up items; a list's column titles
  HostRect bounds;
  uint32_t signature = 0;
  ControlLayout layout;
};

struct WindowDescription {
  std::string title;
  std::vector<ControlDescription> controls;
  bool drawer = false;
  int32_t defaultButton = 1;
};

// Registers (or replaces) the description of window name in resource nib.
void HostRegisterWindow(const std::string& nib, const std::string& name, WindowDescription description);
bool HostHasWindowDescription(const std::string& nib, const std::string& name);
// Removes the description (into *description when given): no window of
// that name can be made until it is registered again.  False when there is
// none.
bool HostTakeWindowDescription(const std::string& nib, const std::string& name, WindowDescription* description);
// Makes a hidden window from its description.  Returns 0, or -1 when the
// resource or the window name is unknown (*window is then null).
int HostCreateWindowFromNib(const std::string& nib, const std::string& name, WindowRef* window);
// Disposes of a window made by HostCreateWindowFromNib (null is ignored).
void HostDisposeWindow(WindowRef window);
// Live windows, front first.
const std::vector<WindowRef>& HostWindows();
bool HostWindowExists(WindowRef window);
WindowRef HostFrontWindow();

void HostShowWindow(WindowRef window);
void HostHideWindow(WindowRef window);
// Brings the window to the front (shows it).
void HostSelectWindow(WindowRef window);
void HostMoveWindow(WindowRef window, int16_t x, int16_t y);
void HostOpenDrawer(WindowRef drawer);
void HostCloseDrawer(WindowRef drawer);

// A user's hit on control id: a check box toggles first, then the window's
// handler runs.  Returns whether the handler took it.
bool HostHitControl(WindowRef window, int32_t id);
// The user closes the window: its close handler, else it is hidden.
void HostCloseWindow(WindowRef window);

// The texts of the list's rows in one column (through its data callback).
std::vector<std::string> HostListRows(ControlRef list, int column);

// ---- modal loops ----------------------------------------------------------

// Runs an application-modal loop for the window on the main run loop until
// HostQuitModalLoop (or the application quits).  Who answers the window: the
// modal driver (a front end), else the scripted responder.  Called on any
// other thread than the loop's main thread it logs and returns at once.
void HostRunModalLoop(WindowRef window);
void HostQuitModalLoop(WindowRef window);
// A front end that shows modal windows itself installs a driver; it is
// called once the modal loop runs (null: the scripted responder answers).
void HostSetModalDriver(std::function<void(WindowRef)> driver);

// ---- menus ----------------------------------------------------------------

// Creates a menu that lives until HostDisposeMenu.
MenuRef HostNewMenu(int16_t id, const std::string& title);
void HostDisposeMenu(MenuRef menu);

// Item operations take item numbers from 1; a number outside the menu is
// ignored (and reads as disabled and unchecked).  Item 0 of enable stands
// for the whole menu.
int HostCountMenuItems(MenuRef menu);
void HostAppendMenuItem(MenuRef menu, const std::string& text);
// Inserts after item number after (0: at the top).
void HostInsertMenuItem(MenuRef menu, const std::string& text, int after);
void HostDeleteMenuItem(MenuRef menu, int item);
void HostEnableMenuItem(MenuRef menu, int item, bool enabled);
void HostCheckMenuItem(MenuRef menu, int item, bool checked);
void HostSetItemCmd(MenuRef menu, int item, uint8_t command);
void HostSetItemMark(MenuRef menu, int item, uint8_t mark);
void HostSetMenuItemText(MenuRef menu, int item, const std::string& text);
const HostMenuItem* HostGetMenuItem(MenuRef menu, int item);

// The menu list: a menu inserted as a submenu can be found by its id.
void HostInsertSubmenu(MenuRef menu);
MenuRef HostFindInsertedMenu(int16_t id);
const std::vector<MenuRef>& HostInsertedMenus();
void HostRemoveInsertedMenu(MenuRef menu);

// The menu bar: root menus in order.
void HostInsertMenu(MenuRef menu);
void HostRemoveMenu(MenuRef menu);
void HostClearMenuBar();
const std::vector<MenuRef>& HostMenuBar();
// A menu of the bar or the submenu list by id, or null.
MenuRef HostGetMenuHandle(int16_t id);

// A text dump of a menu with its submenus (found by the mark of their items
// in the submenu list), one item a line, for golden tests:
//   menu 130 "Video"
//     1 "Source" > 7
//       menu 7 ""
//         1 "Camera" checked
//     2 "------------------" disabled
//     3 "Quit" cmd 'Q'
std::string HostDumpMenu(MenuRef menu);
// Every root menu of the bar, in order.
std::string HostDumpMenuBar();

#endif  // HOST_CONTROL_REGISTRY_H
