// The TOVR settings dialog: the multi-path transport's settings, four
// interface-name filters and three settings of the bitrate negotiation in
// one window.  Texts are stored as typed (trimmed); their readers apply
// their own limits.  Main thread.
#ifndef APP_TOVR_DIALOG_H
#define APP_TOVR_DIALOG_H

#include "host/control_registry.h"

// The dialog's window while it is open, and its outcome (1 stored).
extern WindowRef TovrWindow;
extern int TovrResult;

// Runs the dialog; 1 when it ran (stored or not), 0 without a window.
int MacEditTOVRDlg();
// The menu's entry: the encoder counts as stopped by the user while the
// dialog is open; the previous state comes back afterwards.
int EditTOVRDlg();

#endif  // APP_TOVR_DIALOG_H
