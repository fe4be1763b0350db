/*
 * Edits the preset groups directly while a saved copy allows going back. Opening calls
 * SaveTempGroupList before any edit; additions, deletions and row renames then go through the
 * group functions at once and refill the shown rows, and the closing button either reverts to the
 * copy or applies the settings. MyPresetListDataCallback works outside the hit handler and finds
 * the open window through PresetGroupWindow.
 */
#include "app/windows/preset_group_dialog.h"

#include <string>

#include "app/windows/main_nib.h"
#include "app/windows/modal_dialogs.h"
#include "base/dialog_controls.h"
#include "base/log.h"
#include "control/preset_groups.h"

WindowRef PresetGroupWindow = nullptr;

namespace {

constexpr size_t kFieldText = 192;

void FillGroupList(WindowRef window) {
  ControlRef list = GetRefByID(window, 532);
  if (!list) return;
  list->rowCount = GetListSize();
  // After an add or delete, a kept row number could mean another group or none.
  list->selectedRows.clear();
  list->rowData = [](int row, int /*column*/) { return GetGroupName(row); };
}

void AddGroup(WindowRef window) {
  char text[kFieldText];
  GetWndString(window, 12, text, sizeof text);
  if (text[0] == '\0') return;
  switch (AddPresetGroup(text)) {
    case kGroupIllegalName:
      MacMakeErrorDialog2("There are illegal characters in your name. Please enter a different name.");
      return;
    case kGroupRefused:
      MacMakeErrorDialog2(
          "Maximum number of preset groups have been reached. Please delete a group before adding another.");
      return;
    case kGroupNameExists:
      MacMakeErrorDialog2("The group name already exists. Please enter a different name.");
      return;
    default:
      FillGroupList(window);
      // Emptied only on success, so a refused name stays in the field to be corrected.
      SetWndString(window, 12, "");
  }
}

void DeleteGroup(WindowRef window) {
  ControlRef list = GetRefByID(window, 532);
  if (!list || list->selectedRows.empty()) return;
  DeletePresetGroup(list->selectedRows.front());
  FillGroupList(window);
}

bool PresetGroupHit(WindowRef window, int32_t id) {
  switch (id) {
    case 10:
      AddGroup(window);
      return true;
    case 11:
      DeleteGroup(window);
      return true;
    // The numbers run opposite to the other dialogs, where 1 confirms.
    case 1:
      RevertToTempGroupList();
      HostQuitModalLoop(window);
      return true;
    case 2:
      ApplyPresetGroupSettings();
      HostQuitModalLoop(window);
      return true;
    default:
      return false;
  }
}

}  // namespace

void MyPresetListDataCallback(int row, const char* name) {
  if (!name || name[0] == '\0') return;
  switch (RenamePresetGroup(row, name)) {
    case kGroupIllegalName:
      MacMakeErrorDialog2("There were illegal characters in your name. Reverting back to original name.");
      break;
    case kGroupNameExists:
      MacMakeErrorDialog2("The group name already exists. Please enter a different name.");
      break;
    default:
      break;  // renamed, or refused without a message
  }
  // Refills after a refusal too, so the row goes back to the stored name.
  if (PresetGroupWindow) FillGroupList(PresetGroupWindow);
}

int MacEditPresetGroupDlg() {
  WindowRef window = nullptr;
  if (CreateMainNibWindow("EditPresetGroup", &window) != 0 || !window) {
    PrintLogEcho("The preset-group dialog cannot be shown\n");
    return 0;
  }
  // Kept apart from InputWindow, which the error boxes opened during editing overwrite and clear.
  PresetGroupWindow = window;
  SaveTempGroupList();
  FillGroupList(window);
  SetWndString(window, 12, "");
  window->onHit = [window](int32_t id) { return PresetGroupHit(window, id); };
  // The close box ends the editing: nothing written, nothing restored.
  window->onClose = [window] {
    HostQuitModalLoop(window);
    return true;
  };
  HostShowWindow(window);
  HostRunModalLoop(window);
  HostDisposeWindow(window);
  PresetGroupWindow = nullptr;
  return 1;
}
