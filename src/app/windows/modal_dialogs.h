// The small application-modal dialogs: text input, About, save preset,
// prefer quality, three error boxes, the parallax adjuster and the maximum
// delay chooser.  They share one window slot and one outcome, so one is
// open at a time.  Control 1 confirms, control 2 cancels.  Main thread.
//
// Texts read back from a dialog are cut to the caller's buffer (and to 191
// characters, what the control layer hands over).
#ifndef APP_MODAL_DIALOGS_H
#define APP_MODAL_DIALOGS_H

#include <cstddef>

#include "host/control_registry.h"

extern WindowRef InputWindow;
extern int iResult;
// The negotiation's maximum delay in ms while the delay chooser edits it
// (the network test reads the setting "NetworkTestMaxMs").
extern int NetworkTestMaxMs;
// Length-prefixed text of up to 255 characters (C2Pascal).
extern unsigned char pascalStr[256];

// Shows text (a buffer of size bytes) in a one-line input; on confirmation
// replaces it with what was typed.  1 confirmed, 0 cancelled or no window.
int MacMakeInputDialog(const char* title, const char* prompt, const char* label, char* text, size_t size);
int MacMakeAboutDialog(const char* text1, const char* text2);
int MacMakeErrorDialog(const char* message);
int MacMakeErrorDialog2(const char* message);
int MacMakeErrorDialog3(const char* message);
// In: name (a buffer of size bytes), *group (-1 the settings store, k group
// k), *mask.  Out on confirmation (1): name, *group as pop-up position (1
// the settings store, k + 2 group k) and *mask.  0 cancelled or closed.
int MacMakePresetDialog(char* name, size_t size, int* group, int* mask);
// Edits the quality preference; 1 after it ran, 0 without a window.
int MacMakePreferQDialog();
// Edits the stereoscopic parallax; returns 0.
int MacParlaxDialog();
// 1 when a new maximum delay was confirmed, 0 otherwise.
int MacABNDelayDialog();

// Classic dialog routines over the same controls.
int GetButtonState(WindowRef dialog, int item);
unsigned char* C2Pascal(const char* text);
void SetDlgNumber(WindowRef dialog, int item, int n);
int GetDlgNumber(WindowRef dialog, int item);
void SetDlgString(WindowRef dialog, int item, const char* text);
char* GetDlgString(WindowRef dialog, int item, char* buffer, size_t size);

#endif  // APP_MODAL_DIALOGS_H
