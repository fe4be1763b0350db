/*
 * Answers the visual-settings choice's questions from the capture and control settings and from
 * live globals, and passes its results to the encoder's own setters. Pausing, bitrate, buffer size
 * and stream start run directly on the calling thread, while control window work is posted to the
 * main run loop and may finish after the call has returned. The host object keeps no state of its
 * own.
 */
#include "app/program/visual_settings_host.h"

#include <cstring>
#include <string>

#include "app/program/bundle_paths.h"
#include "app/windows/control_window.h"
#include "base/setting_defaults.h"
#include "base/system_layer.h"
#include "control/control_settings.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "control/stream_commands.h"
#include "host/run_loop.h"
#include "pipeline/ancillary_data.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/codec_setup.h"
#include "pipeline/slice_conversion.h"
#include "transport/visual_settings.h"

namespace {

class ProgramVisualSettingsHost : public CVisualSettingsHost {
 public:
  std::string ResourcePath(const char* name, const char* extension) override {
    return GetPatOSX(name, extension);
  }
  bool IsHDTVCapable() override { return isHDTVCapable != 0; }
  // The input's standard as the capture settings hold it (the globals of
  // the same name follow them at every resolution update).
  int VideoStandard() override { return CaptureSettings.GetInt("video_standard"); }
  int VideoStandardHDTV() override { return CaptureSettings.GetInt("video_standard_hdtv"); }
  int IsHDTV() override { return isHDTV.load(); }
  bool SDOnly() override { return ControlSettings.GetInt("SDOnly") != 0; }
  bool SDSignal() override { return CaptureSettings.GetInt("SDSignal") != 0; }
  // The leading :: selects the global function; without it the method would call itself without
  // end.
  void SafePauseEncoding() override { ::SafePauseEncoding(); }
  void SetTargetBitrate(int kbps) override { ::SetTargetBitrate(kbps); }
  void SetBufferSize(float seconds) override { ::SetBufferSize(seconds); }
  // Copies a setting into the global that mirrors it; a key not listed here changes nothing. Whole
  // names are compared, so "codecPreferQualityI" with 20 sets codecQuality_min_IFRAME to 20 and
  // leaves codecPreferQuality alone.
  void MirrorGlobal(const char* key, int value) override {
    auto is = [key](const char* name) { return std::strcmp(key, name) == 0; };
    if (is("codecMAXIFrameDistance")) codecMAXIFrameDistance = value;
    else if (is("codecEnableDeinterlace")) codecEnableDeinterlace = value;
    else if (is("codecEnableOdctF")) codecEnableOdctF = value;
    else if (is("codecRecycleIntraBlock")) codecRecycleIntraBlock = value;
    else if (is("codecPreferQuality")) codecPreferQuality = value;
    else if (is("codecPreferQualityI")) codecQuality_min_IFRAME = value;
    else if (is("codecPreferQualityP")) codecQuality_min_PFRAME = value;
    else if (is("codecAudioOnly")) codecAudioOnly = value;
    else if (is("downconvert")) downconvert = value;
  }
  void UpdateVideoRes() override {
    // The geometry is the restart's as well: never beside a restart thread.
    CriticalSectionLock hold(&critvidio);
    ::UpdateVideoRes();
  }
  void SetUpNetworkMenu() override { ::SetUpNetworkMenu(); }
  // The control window belongs to the main thread.
  void UpdateControlWindow() override { MainRunLoop().Post([] { ::UpdateControlWindow(); }); }
  void ApplyControlSettingsOnly() override { MainRunLoop().Post([] { ::ApplyControlSettingsOnly(); }); }
  void StartStream_Internal() override { ::StartStream_Internal(); }
  // Only stores a request word, so the caller does not wait for the restart; two requests before
  // it is read count as one.
  void RequestFastRestart() override { Encoder_Need_Restart_Fast.store(1); }
};

ProgramVisualSettingsHost g_host;

}  // namespace

// Hands over the address of a static object, so repeated calls install the same host.
void InstallVisualSettingsHost() {
  SetVisualSettingsHost(&g_host);
}
