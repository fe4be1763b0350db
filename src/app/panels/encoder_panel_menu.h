// The encoder's front-panel menu: the tables the panel and the web panel
// walk, the value text of each action id and what each action does.
//
// Most actions end in a menu command, handed to the menu command
// dispatcher the menus use; the bitrate, buffer, decoder address, FEC,
// key-frame and preset actions set their values here.
//
// Threads: the hooks run on the web panel's listener thread, one request
// at a time; the tables are edited once at start-up (model set-up) and the
// preset names are rewritten by the preset value texts and commands.
#ifndef APP_ENCODER_PANEL_MENU_H
#define APP_ENCODER_PANEL_MENU_H

#include <string>

#include "app/panels/front_panel.h"

constexpr int kPanelPresets = 40;
// The unicast decoder address of the "TARGET IP" menu's second entry.
constexpr char kPanelUnicastDecoder[] = "192.168.1.100";
// The build date the information menu shows ("BD").
constexpr char kBuildDateText[] = "Aug  6 2020";

extern LCDMenuEntry menu_main[];
extern LCDMenuEntry menu_main2000[];
extern LCDMenuEntry menu_network[];
extern LCDMenuEntry menu_input[];
extern LCDMenuEntry video_in[];
extern LCDMenuEntry video_select_hdtv[];
extern LCDMenuEntry audio_in[];
extern LCDMenuEntry audio_in_aja[];
extern LCDMenuEntry menu_standard[];
extern LCDMenuEntry menu_encoder[];
extern LCDMenuEntry video_main_sdtv[];
extern LCDMenuEntry video_main_hdtv[];
extern LCDMenuEntry menu_audio_code[];
extern LCDMenuEntry menu_info[];
extern LCDMenuEntry menu_preset_names[kPanelPresets + 1];
// The active video table (video_main_sdtv until model set-up).
extern LCDMenuEntry* video_main;

// The encoder's submenus need no preparation.
void Encoder_LCD_MenuPrepare(int action);
std::string Encoder_LCD_GetAction_String(int action);
int Encoder_LCD_PerfomAction(int action);
// The menu command an action id hands to the dispatcher (0: none).
int PanelActionCommand(int action);
int LCD_FillPresetName(int command);
int PresetCommandExecute(int command, int number);
// "Aug  6 2020" -> "AUG-6-2020".
std::string PanelBuildDate(const char* date);
// Fits the tables to the model once (the first call after SetupModels):
// the half-duplex main menu, the HD tables and the entries the model
// lacks.  Later calls change nothing.
void SetupPanelMenus();
// Installs the hooks and starts the panel.
int EncInitLCD();
int EncCloseLCD();
// Hand a menu command to the dispatcher; the value is not used.
int SendCommand(int id, int value);
int SendAVCommand(int id, int value);

#endif  // APP_ENCODER_PANEL_MENU_H
