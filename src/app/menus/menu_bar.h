// The menu bar's capture ("service") menu: its items and submenus rebuilt
// from the settings, a chosen item turned into an action, the main
// window's title and the blue message picture of the preview.
//
// CheckUpdateMenuInt and HandleMenu run on the main thread only (the
// rebuild inside the menu timer).  Other threads only set Need_UpdateMenue.
// UpdateWndTitle may run on the restart thread: it writes the title text
// under its own lock and sets title_needs_update; only the status timer
// touches the window.
#ifndef APP_MENU_BAR_H
#define APP_MENU_BAR_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/control_registry.h"

// Menu ids of the menu-bar resource.
constexpr int16_t kAppMenuId = 128;
constexpr int16_t kServiceMenuId = 130;
constexpr int16_t kRecordMenuId = 135;

// The menu's own state.  The capture method and source, the encoder's
// stop mark, the restart and negotiation words and the 360, 3D and DV
// switches are the encoder's own globals, which the menu reads and writes
// directly (the settings store stays the reference; a rebuild reloads
// several of them).
struct MenuBarState {
  int AVshift = 0;  // ms, of the active device pair, as the last rebuild showed it
  // The audio-only switch as the menu last loaded it (the running encoder
  // keeps its own until the next restart).
  int codecAudioOnly = 0;
  // The "preview_rt" setting as last loaded; the capture threads read it.
  std::atomic<int> preview_rt{1};
  int countCheckUpdateMenu = 0;
  // Rebuilds of the capture menu: each one allows the real-time preview of
  // one codec instance one more picture (the capture side counts what it
  // used in its own pacing state).
  std::atomic<int> previewRebuilds{0};

  int16_t menu_Service = kServiceMenuId;
  int16_t menu_Service_API = 0;
  int16_t menu_Service_Video = 0;
  int16_t menu_Service_Audio = 0;
  int16_t menu_Service_DV = 0;

  std::mutex titleLock;
  char win_title[256] = {};
};

MenuBarState& MenuBar();
// The right view of a stereoscopic picture is flipped ("video_filp_right3D").
extern int video_filp_right3D;
// A setting read with the default of the table that owns the key (0 for a
// key no table holds).
int ShellSettingInt(const char* key);
// Back to the state at load (tests).
void ResetMenuBar();

// Installs the menu bar of the application (menu-bar resource 128): the
// application menu, the capture ("service") menu, the Video, Audio,
// Network, Presets, record and Metadata menus; the first rebuild fills
// them.  Installed once (a later call keeps the menus there).
void InstallMenuBar();
// The record menu's items (menu 135): 1 and 2 record to a file chosen in
// the save dialog (streaming on, off), 3 stops recording, 8 quits at once.
constexpr int kRecordToFileItem = 1;
constexpr int kRecordOnlyItem = 2;
constexpr int kStopRecordingItem = 3;
constexpr int kQuitAtOnceItem = 8;

void CheckUpdateMenuInt();
void CheckUpdateMenu();
MenuRef GetAndClean_GetMenuHandle(int16_t id);
void HandleMenu(int menuId, int itemNo);
void UpdateWndTitle();
// The title text of the last UpdateWndTitle.
std::string WindowTitle();

// The blue message picture: 480 x 240, text centred on line 100.  A text
// wider than the picture is cut to what fits.
constexpr int kBlueWidth = 480;
constexpr int kBlueHeight = 240;
constexpr int kBlueMaxChars = (kBlueWidth - 8) / 9 + 1;
void UpdatePreviewMessageBLUE(const char* text);

// Wi-Fi interfaces (those with a "wireless" entry under the class folder,
// /sys/class/net normally): the count, names in 256-byte slots of names
// (at most maxNames); -1 when the folder cannot be read.
int GetWIFIInterfaces(char* names, int maxNames, const char* classFolder = "/sys/class/net");

#endif  // APP_MENU_BAR_H
