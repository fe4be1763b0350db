/*
 * Turns the stored settings and the capture hardware flags into the encoder's model, feature
 * switches, slice count, picture size and frame rate, all kept in globals that the rest of the
 * program reads. SetupModels has to run before UpdateVideoRes, which relies on the downconvert,
 * isHDTV and Enable422Support values it leaves behind. Both set the slice count through
 * SaveSetEnable2Slice, which closes the codec when the count changes, so a caller must be ready to
 * open it again.
 */
#include "control/model_setup.h"

#include "base/log.h"
#include "base/settings.h"
#include "control/control_settings.h"
#include "control/encoder_settings.h"
#include "pipeline/capture_method.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/pipeline_settings.h"
#include "pipeline/sequence_grabber.h"
#include "pipeline/slice_conversion.h"
#include "transport/single_path_sender.h"

int isHDTVCapable = 0;
std::atomic<int> downconvert{0};
int dither = 0;
// 3000 lies above the model limits in CorrectBitrate and GetBufferSize, so neither cuts values for
// a small model before SetupModels has chosen 5400 or 9400.
std::atomic<int> EncoderModel{3000};
std::atomic<int> Enable422Support{0};
std::atomic<int> EnableMultiChannelAudioSupport{0};
int IsHalfDuplex = 1;
int IsAJACapture = 0, IsAmbricCapture = 0, IsMAPCapture = 0;
int video_standard_hdtv = 0;
int BaseHeight = 480;
int isUSB = 0;
int isDV = 0;
std::atomic<int> isDVError{0};
int SpeedPerf = 0;

namespace {
bool g_gpsCleared = false;
const char* OnOff(int value) { return value ? "ON" : "OFF"; }
}  // namespace

// Buffers and codec are closed while the old count is still in force, and are not reopened here.
// An unchanged count returns first and leaves a running codec alone.
void SaveSetEnable2Slice(int count) {
  if (count == Enable2Slice) return;
  PrintLogEcho("---------- Changing Enable2Slice old=%d new=%d", Enable2Slice, count);
  CloseVideoEncodingBuffers();
  CloseCodec();
  Enable2Slice = count;
  SetProfInt("Enable2Slice", count);
}

void SetupModels() {
  if (isHDTVCapable) {
    downconvert = ControlSettings.GetInt("downconvert");
    dither = ControlSettings.GetInt("dither");
    const int sdOnly = ControlSettings.GetInt("SDOnly");
    // Either SD setting overrides the stored downconvert for this run; the stored key keeps its
    // value.
    if (sdOnly || CaptureSettings.GetInt("SDSignal")) downconvert = 1;
    PrintLogEcho("DONCONVERT: %s SDONLY %s dither: %s", OnOff(downconvert), OnOff(sdOnly), OnOff(dither));
    isHDTV.store(downconvert ? 0 : 1);
  }
  EncoderModel = isHDTVCapable ? 9400 : 5400;
  SaveSetEnable2Slice(isHDTV.load() && !downconvert ? 4 : 0);
  if (EncoderModel > 6999 || EncoderModel == 4000 || EncoderModel == 5360) EnableMultiChannelAudioSupport = 1;
  if (EncoderModel > 4999 || EncoderModel == 4000) Enable422Support = 1;
  PrintLogEcho("Encoder model KLX3-%d", EncoderModel.load());
  PrintLogEcho("MultiChannel(%d) 422 Support(%d) isHDTVCapable(%d)", EnableMultiChannelAudioSupport.load(),
               Enable422Support.load(),
               isHDTVCapable);
  // The order of these steps decides the multichannel flag: cleared without one of the two cards,
  // set again for an HDTV-capable unit, and finally cleared if the setting is off, which therefore
  // outranks the hardware.
  if (!IsAJACapture && !IsAmbricCapture) EnableMultiChannelAudioSupport = 0;
  if (ControlSettings.GetInt("DisableHalfDuplex")) {
    IsHalfDuplex = 0;
  } else if (IsHalfDuplex) {
    PrintLogEcho(ControlSettings.GetInt("FullDuplex") ? "FULL DUPLEX MODEL ENABLED" : "HALF DUPLEX MODEL ENABLED");
  }
  if (isHDTVCapable) {
    PrintLogEcho("HDTV ENCODER");
    EnableMultiChannelAudioSupport = 1;
  }
  if (EncoderModel <= 1000) PrintLogEcho("MODEL 1000 or LESS, DISABLED: AAC AND STEREO");
  // Once per process, so a restart does not wipe coordinates stored since the first pass.
  if (!g_gpsCleared) {
    g_gpsCleared = true;
    SetProfStr("Meta_GPS_X", "");
    SetProfStr("Meta_GPS_Y", "");
  }
  if (!ControlSettings.GetInt("EnableMultiChannelAudioSupport")) EnableMultiChannelAudioSupport = 0;
  PrintLogEcho("EncoderModel =%d...isHDTVCapable=%d isHDTV=%d Enable2Slice=%d\n", EncoderModel.load(), isHDTVCapable,
               isHDTV.load(), Enable2Slice);
}

// Mode 34 keeps three quarters of the rate, 29.97 becoming about 22.48; mode 9 keeps a tenth. An
// unlisted mode leaves the rate whole.
float ReducedFrameRate(float base, int mode) {
  switch (mode) {
    case 1: return base / 2;
    case 2: return base / 3;
    case 3: return base / 4;
    case 4: return base / 5;
    case 9: return base / 10;
    case 34: return base * 3 / 4;
    default: return base;
  }
}

void UpdateVideoRes() {
  if (video_fisheye && (downconvert || ColorSpace || video_resolution != 3)) {
    SetProfInt("resolution", 3);
    downconvert = ControlSettings.GetInt("downconvert");
    SetProfInt("downconvert", 0);
    SetProfInt("ColorSpace", 0);
    ColorSpace = ControlSettings.GetInt("ColorSpace");
    PrintLogEcho("VR/Fisheye requires Full HD/4K, resetiing resolution\n");
  }
  video_source = CaptureSettings.GetInt("video_source");
  video_standard = CaptureSettings.GetInt("video_standard");
  video_standard_hdtv = CaptureSettings.GetInt("video_standard_hdtv");
  video_resolution = ControlSettings.GetInt("resolution");

  // Worked out from BaseWidth as it stands before the branches below change it. With 720 and index
  // 2, 540 is cut to 528, then lowered in steps of 16 until the codec's table has the width.
  const int width = GetResolution();
  VideoResW = width;
  bool sliceStep = false;
  if (!isHDTV.load() || downconvert) {
    SaveSetEnable2Slice(0);
    if (video_standard == 0 || video_standard == 1) {
      VideoResH = BaseHeight = 480;
      VideoFPS = 29.97f;
    } else {
      VideoResH = BaseHeight = 576;
      VideoFPS = 25.0f;
    }
    if (isDV && video_source == 3 && !isUSB) VideoResW = BaseWidth = 720;
    if (IsAJACapture) VideoResW = BaseWidth = 720;
    if (isHDTVCapable) BaseWidth = 720;
    if (isBlackMagicCapture) VideoResW = BaseWidth = 720;
    if (video_resolution >= 4) VideoResH = VideoResH / 2;
  } else if (video_standard_hdtv == 1) {
    VideoResW = BaseWidth = 1280;
    VideoResH = BaseHeight = 720;
    switch (video_standard) {
      case 0: VideoFPS = 59.94f; break;
      case 1: case 4: VideoFPS = 23.976f; break;
      case 3: VideoFPS = 24.0f; break;
      default: VideoFPS = 50.0f; break;
    }
  } else if (video_standard_hdtv == 0) {
    VideoResW = BaseWidth = 1920;
    VideoResH = BaseHeight = 1080;
    switch (video_standard) {
      case 1: case 4: VideoFPS = 23.976f; break;
      case 2: VideoFPS = 25.0f; break;
      case 3: VideoFPS = 24.0f; break;
      case 5: VideoFPS = 30.0f; break;
      case 6: VideoFPS = 50.0f; break;
      case 7: VideoFPS = 59.94f; break;
      case 8: VideoFPS = 60.0f; break;
      default: VideoFPS = 29.97f; break;
    }
    sliceStep = true;
  } else {
    // Height and frame rate are not chosen for these standards: VideoResH and VideoFPS are used as
    // they stood on entry.
    BaseWidth = width;
    BaseHeight = VideoResH;
    sliceStep = width != 1280;
  }
  if (sliceStep) {
    // Index 6 halves the height and the slice count together: 1080 lines in 4 slices become 540 in
    // 2.
    if (video_resolution == 6) {
      VideoResH = VideoResH / 2;
      SaveSetEnable2Slice(video_standard_hdtv == 3 ? 4 : 2);
    } else {
      SaveSetEnable2Slice(video_standard_hdtv == 3 ? 8 : 4);
    }
  }
  // The full rate is saved before the reduction because GetBufferSize derives its lower bound from
  // it.
  BaseVideoFPS = VideoFPS.load();
  codecHalfFrameRate = ControlSettings.GetInt("codecHalfFrameRate");
  codecPreferQuality = ControlSettings.GetInt("codecPreferQuality");
  VideoFPS = ReducedFrameRate(BaseVideoFPS, codecHalfFrameRate.load());
  ColorSpace = Enable422Support ? LimitStoredColorRes(ControlSettings.GetInt("ColorSpace")) : 0;
  PrintLogEcho("UpdateVideoRes:VideoResW=%d VideoResH=%d VideoFPS=%2.2f BaseVideoFPS=%2.2f\n", VideoResW.load(),
               VideoResH.load(), static_cast<double>(VideoFPS.load()), static_cast<double>(BaseVideoFPS.load()));
  PrintLogEcho("UpdateVideoRes:video_source=%d video_standard=%d video_standard_hdtv=%d video_resolution=%d",
               video_source.load(), video_standard, video_standard_hdtv, video_resolution.load());
  // Called for its effect, and last because it needs the rate and mode set above: mode 9 at 29.97
  // raises a 0.1 s latency to about 0.30 s, and may store that and request a restart.
  GetBufferSize();
}

// One lock spans both calls, so no other holder of critvidio runs between reading the signal and
// deriving the geometry from it.
void GetSigneUpdateResSafe() {
  CriticalSectionLock lock(&critvidio);
  GetInputSignal();
  UpdateVideoRes();
}

const char* GetInputSignalSafe() {
  CriticalSectionLock lock(&critvidio);
  return GetInputSignal();
}

int UpdatePerformanceValue() {
  SpeedPerf = 0;
  return 0;
}

// These five touch no hardware or state and return 0 in every case.
int AMBRIC_HD_IsPresent() { return 0; }
int AMBRIC_HD_Init() { return 0; }
int AMBRIC_HD_CaptureStart() { return 0; }
int AMBRIC_HD_Close() { return 0; }
int AMBRIC_HD_Capture() { return 0; }
