// The menu bar's capture ("service") menu: its items and submenus rebuilt
// from the settings, a chosen item turned into an action, the main
// window's title and the blue message picture of the preview.
//
// CheckUpdateMenuInt and HandleMenu run on the main thread only (the
// rebuild inside the menu timer under the menu lock).  Other threads only
// set needUpdateMenu.  UpdateWndTitle may run on the restart thread: it
// writes the title text under its own lock and sets the flag; only the
// status timer touches the window.
#ifndef APP_MENU_BAR_H
#define APP_MENU_BAR_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/control_registry.h"

// Menu ids of the menu-bar resource.
constexpr int16_t kAppMenuId = 128;
constexpr int16_t kServiceMenuId = 130;
constexpr int16_t kRecordMenuId = 135;

// The encoder's live variables the menu reads and writes besides their
// settings (the settings store stays the reference; a rebuild reloads
// several of these).
struct MenuBarState {
  int useAVF = 1;  // capture kind 0..3
  int autoAPI = 1;
  int video_source = 0;
  int activeVideo = 0;
  int activeAudio = 0;
  int EncoderStopped = 0;
  int AVshift = 0;  // ms, of the active device pair (from load2Shift)
  int codecAudioOnly = 0;
  // The "preview_rt" setting as last loaded; the capture threads read it.
  std::atomic<int> preview_rt{1};
  int video_standard_hdtv = 0;
  int video_360 = 0;
  int video_fisheye = 0;
  int use_gpu = 1;
  int video_3D = 0;
  int video_filp_right3D = 0;
  int BuildInDVA = 1;
  int DVA12 = 1;
  int DecoderQuality = 768;
  int UseMPUDP = 0;
  bool hdEncoder = true;  // the encoder model can carry HD
  bool vqtMode = false;
  int mac_hw_W = 0;
  int mac_hw_H = 0;

  std::atomic<int> ABN_STATUS{0};
  std::atomic<int> needUpdateMenu{0};
  std::atomic<int> previewOnce{0};
  std::atomic<int> encoderNeedRestartFast{0};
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

  // Title fields besides the pipeline's picture size and rate.
  int ColorSpace = 0;
  int sd_16_9 = 0;
  int SDI_ERR = 0;
  std::atomic<int> isGrabbing{0};  // the capture record's flag (csmaccapture)

  std::mutex titleLock;
  char win_title[256] = {};
  std::atomic<int> title_needs_update{0};
};

MenuBarState& MenuBar();
// A setting read with the default of the table that owns the key (0 for a
// key no table holds).
int ShellSettingInt(const char* key);
// Back to the state at load (tests).
void ResetMenuBar();

// What the menu needs of capture, control, recording, the updater and the
// preview.  An unset hook leaves its step out (a missing device list reads
// as empty, a missing answer as "no").
struct MenuBarHooks {
  std::function<std::vector<std::string>()> videoDevices;  // refreshed list (avfInit)
  std::function<std::vector<std::string>()> audioDevices;
  std::function<void()> avfInit;
  std::function<int(int video, int audio)> load2Shift;  // ms
  std::function<void(int video, int audio, int ms)> save2Shift;
  std::function<void(int video, int audio)> avfSetDevices;
  std::function<void(int kind)> setAVF;
  std::function<void(int source)> checkSource;
  std::function<void()> saveCaptureSettings;
  std::function<void()> safePauseEncoding;
  std::function<void()> stopCapture;
  std::function<void(int kind)> restartEncoderThreaded;
  std::function<void(int id)> processMenuCommand;  // unset: ProcessMenuCommand
  std::function<int(int toggle)> toggleAutoUpdates;  // the new state (unset: the updater's)
  std::function<void()> checkForUpdates;
  std::function<void()> aboutDialog;  // unset: AboutDlgMac
  std::function<int(std::string* path)> saveAsDialog;  // as doSaveAsCommand
  std::function<void(const std::string& path, int flag)> startRecord2File;
  std::function<void()> stopRecord;
  std::function<void()> setUpNetworkMenu;
  std::function<void()> setUpVideoAudioMenu;
  std::function<void()> updateControlWindow;
  std::function<void()> askRestartApp;
  std::function<bool()> askPerformTest;
  std::function<void(int)> doABN;
  std::function<int()> getTargetBitrate;
  std::function<void(int status)> exitProcess;
  std::function<void(int ms)> sleepMs;
  // Shows a planar 4:2:0 picture in the preview (MacOutputFrame).
  std::function<void(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height)> outputFrame;
};

MenuBarHooks& MenuBarHook();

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
