// The preset-group dialog: the list of preset groups, one editable row a
// group (editing a row renames it), a field and buttons to add and delete.
// Control 1 discards the changes, 2 writes them; closing the window ends
// the editing without either.  Main thread.
#ifndef APP_PRESET_GROUP_DIALOG_H
#define APP_PRESET_GROUP_DIALOG_H

#include "host/control_registry.h"

extern WindowRef PresetGroupWindow;

// 1 when the dialog ran, 0 without a window.
int MacEditPresetGroupDlg();
// The list's edit of row (from 0) to name: the rename with its messages.
void MyPresetListDataCallback(int row, const char* name);

#endif  // APP_PRESET_GROUP_DIALOG_H
