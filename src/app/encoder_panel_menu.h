// The encoder's front-panel menu: the tables the panel and the web panel
// walk, the value text of each action id and what each action does.
//
// This build carries the network, bitrate, buffer, FEC, key-frame, preset
// and information menus; actions that are menu commands reach encoder
// control's menu command dispatcher through MenuCommandHook (set at
// start-up; unset: logged and ignored).
#ifndef APP_ENCODER_PANEL_MENU_H
#define APP_ENCODER_PANEL_MENU_H

#include <functional>
#include <string>

#include "app/front_panel.h"

constexpr int kPanelPresets = 40;
extern LCDMenuEntry menu_main[];
extern LCDMenuEntry menu_preset_names[kPanelPresets + 1];

// Encoder control's menu commands, the numbered presets' load and save.
extern std::function<void(int command)> MenuCommandHook;
extern std::function<void(int number)> LoadPresetHook;
extern std::function<void(int number)> SavePresetHook;

std::string Encoder_LCD_GetAction_String(int action);
int Encoder_LCD_PerfomAction(int action);
int LCD_FillPresetName(int command);
int PresetCommandExecute(int command, int number);
// The menu command of a panel action (0: none).  For a switch's "TURN ON"
// and "TURN OFF" the flag is first set opposite to the wanted state, so
// the command's toggle lands on it.
int PanelMenuCommand(int action);
// Installs the hooks and starts the panel.
int EncInitLCD();

#endif  // APP_ENCODER_PANEL_MENU_H
