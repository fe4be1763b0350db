// The control window: the operator's settings and statistics panel (a
// drawer on the right of the preview window) and the one-click panel (a
// drawer below it).  Filled from the settings, written back on apply,
// statistics refreshed by the supervisor timer.  Main thread only.
#ifndef APP_CONTROL_WINDOW_H
#define APP_CONTROL_WINDOW_H

#include <cstdint>
#include <string>
#include <vector>

#include "control/model_setup.h"
#include "host/control_registry.h"

extern WindowRef MacControlWnd;
extern WindowRef OneClick;
extern int lastTabIndex;

// One multi-path interface as the transport's statistics give it.
struct TovrInterfaceStats {
  std::string name;  // empty: no interface in this slot
  int state = 0;     // 0..4 index "RDERR"; 1 and 2 are not connected
  std::string address;
  double bitrateKbps = 0;
  int rttMs = 0;
  int downCount = 0;
};

// The statistics the window shows (read under the codec lock by the hook).
struct ControlStats {
  int multiPath = 0;
  int estimatedLatency = 0;
  int codecStatGPU = 0;
  int useGpu = 1;
  int codecStatBitrate = 0;
  int videoCaptureDropped = 0;
  int vbufferIndex = 0;
  int networkBytesInBuffer = 0;
  int netLayerIndex = 0;
  int codecStatQuality = 0;
  int codecStatQualityA = 0;
  int bitrateTarget = 0;
  double actualFps = 0;
  int capAudioLevel = 0;
  std::vector<TovrInterfaceStats> interfaces;
  // The first front-panel line's figures.
  int encodingEnabled = 0;
  double captureVideoTime = 0;  // seconds
  double captureAudioTime = 0;
  int64_t encoderVideoSamples = 0;
  int64_t encoderVideoSamplesHQ = 0;
  int64_t encoderAudioSamples = 0;
  double videoFPS = 0;
  int audioSamplingRate = 0;
  int codecStatDropped = 0;
  int buildInDVA = 0;
};

// The statistics now, from the encoder's and the transport's words.
ControlStats CurrentControlStats();
void ResetControlWindow();  // disposes of both windows (tests)

// isHDTVCapable (control/model_setup.h) chooses the window and the
// resolution rows.
extern int codecAudioOnly_cw;  // audio-only mode as the window last saw it

int CreateControlWindow(WindowRef previewWindow);
void UpdateControlWindow();
void ApplyControlSettingsOnly();
void ApplyControlSettings();
void UpdateStatsWindow();
// The statistics items and the first front-panel line for these figures
// (the line only while the statistics are on: EnableAVStats).
void ShowStatsWindow(const ControlStats& stats);
// The first front-panel line for these figures: the capture and encoding
// times while encoding runs, else the product's name line.
std::string StatsFrontPanelLine(const ControlStats& stats);
void ocSetButtonText(int n);
int IsAliveTOVR();
int IsAliveTOVR(const ControlStats& stats);
void encoderSafeExit();
void MacSetMedialPlayeStr(WindowRef previewWindow, int line, const char* text);
bool dialogCtrlEventHandler(int32_t id);
bool OneClickEventHandler(int32_t id);
void SelectItemOfTabControl(int tab);
std::string TOVRListItemData(int row, const char* property);
std::string TOVRListItemData(const ControlStats& stats, int row, const char* property);

// The text of the custom Reed-Solomon entry of the FEC pop-up.
std::string CustomFecText(int packets, int distance);

#endif  // APP_CONTROL_WINDOW_H
