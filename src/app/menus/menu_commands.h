// The menu command dispatcher: every command an operator gives from a menu,
// the front panel or the web panel's front-panel actions arrives here as
// one integer id.  A command changes the settings and globals it names,
// opens the settings dialog it needs, and then asks for what the change
// requires: nothing more, a rebuild of the Video and Audio menus
// (Need_SetupAVMenu), or a rebuild of the Network menu together with an
// encoder restart (SetUpNetworkMenuCommand, Encoder_Need_Restart_Fast).
// It never rebuilds the pipeline itself.
//
// Threads: the main thread for menu selections, the web panel's thread for
// panel actions.  No lock of its own: EnableEncoding is cleared under
// vstack by the pause; everything else is a plain store that the timers and
// the restart thread pick up.  Dialogs need the main thread; elsewhere they
// are refused, which reads as a cancel (nothing changes).
#ifndef APP_MENU_COMMANDS_H
#define APP_MENU_COMMANDS_H

using MenuCommandId = int;

// The file whose text names the unit's role ("2000.txt", working folder).
extern const char* const HalfDuplexName;

// Carries out one command; ids no group names are ignored.
void ProcessMenuCommand(MenuCommandId id);

// The About box with the version text.
void AboutDlgMac();
// Numbered preset n (0..39, -1 the factory defaults); when it loads:
// encoding paused and a network restart requested.  Returns 0.
int LoadPreset(int n);
// Saves the current settings through the save-preset dialog, then
// rebuilds the Presets menu.  Returns 1.
int SavePreset(int n);
// The preset-group dialog, then the Presets menu.  Returns 1.
int EditPreset();

// Capture stubs of another platform, kept for callers that expect them.
int InitDXCaptureStruct();
int InitDX_Devices();
int CloseDXCapture();
void SaveDXRegistry();

#endif  // APP_MENU_COMMANDS_H
