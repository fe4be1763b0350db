// The metadata dialog (every stream metadata field, the transmit switches
// and, for connectivity and the three networks, a choice from the stored
// pick lists) and the pick-list editor.  Control 1 confirms, 2 cancels.
// Main thread.
#ifndef APP_METADATA_DIALOGS_H
#define APP_METADATA_DIALOGS_H

#include "host/control_registry.h"

extern WindowRef MetaWindow;
extern int MetaResult;

constexpr int16_t conMenuID = 378;
constexpr int16_t netMenuID = 379;
extern MenuRef conMenuRef;
extern MenuRef netMenuRef;
// The pop-ups that replace the connectivity and network combo boxes while
// their lists have entries (null while none is shown).
extern ControlRef conPopupRef;
extern ControlRef netPopupRef[3];
extern int conPopupActive;
extern int netPopupActive;

// The pick-list editor.
extern WindowRef MetaLstWindow;
extern ControlRef theList;

// 1 when the dialog ran (confirmed or cancelled), 0 without a window.
int MacEditMetadataDlg();
// The menu's entry: the encoder counts as stopped by the user meanwhile.
int EditMetadataDlg();
void SetupComboConnections();
void SetupComboNetworks();
// 1 when the required fields are filled, else shows the message and 0.
int CheckMetaConsistent();
// 1 when the editor ran, 0 without a window.
int MacEditMetaListDlg(const char* name);
int MetaEditList(const char* name);

#endif  // APP_METADATA_DIALOGS_H
