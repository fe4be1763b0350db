// Takes down every menu the program's model holds (the bar, its submenus,
// the menus' own state), so that the next test starts without menus, as
// the program does.  Menus a test made itself must be off the bar and
// disposed of before.
#ifndef TESTS_APP_PROGRAM_MENUS_H
#define TESTS_APP_PROGRAM_MENUS_H

#include <set>
#include <vector>

#include "app/menus/menu_bar.h"
#include "app/menus/menu_model.h"
#include "app/menus/network_menu.h"
#include "app/menus/presets_metadata_menus.h"
#include "app/program/encoder_app.h"
#include "app/windows/metadata_dialogs.h"
#include "control/encoder_restart.h"
#include "host/control_registry.h"

inline void DisposeProgramMenus() {
  std::set<MenuRef> menus;
  for (auto& [id, item] : menu_model::id2menu)
    if (item.submenu) menus.insert(item.submenu);
  for (MenuRef root : HostMenuBar()) menus.insert(root);
  // The metadata dialog's pick-list menus stay its own for the run.
  for (MenuRef inserted : HostInsertedMenus())
    if (inserted != conMenuRef && inserted != netMenuRef) menus.insert(inserted);
  HostClearMenuBar();
  for (MenuRef menu : menus) HostDisposeMenu(menu);
  menu_model::ResetMenuModel();
  ResetPresetsMenu();
  ResetMenuBar();
  hFEC_Pid = hFEC_Xid = hFEC_Sid = 0;
  Need_SetupAVMenu.store(0);
  Need_UpdateMenue.store(0);
}

#endif  // TESTS_APP_PROGRAM_MENUS_H
