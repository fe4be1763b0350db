// Choice of the visual settings (resolution, frame-rate reduction, key-frame
// distance, audio, pre-filter, quality preferences) that fit a negotiated
// bitrate, from the preset tables among the application's resources.
#ifndef TRANSPORT_VISUAL_SETTINGS_H
#define TRANSPORT_VISUAL_SETTINGS_H

#include <cstddef>
#include <string>

class XMLelement;

// What the choice needs from capture, encoder control and the shell. The
// program's assembly installs its implementation (a choice made without
// one is reported as a program fault); tests install a recorder.
class CVisualSettingsHost {
 public:
  virtual ~CVisualSettingsHost() = default;
  // GetPatOSX(name, extension): the path of a resource file.
  virtual std::string ResourcePath(const char* name, const char* extension) = 0;
  virtual bool IsHDTVCapable() = 0;  // isHDTVCapable
  virtual int VideoStandard() = 0;   // video_standard
  virtual int VideoStandardHDTV() = 0;  // video_standard_hdtv
  virtual int IsHDTV() = 0;          // isHDTV
  // "SDOnly" or "SDSignal" non-zero (read through their owners' tables).
  virtual bool SDOnly() = 0;
  virtual bool SDSignal() = 0;
  virtual void SafePauseEncoding() = 0;
  virtual void SetTargetBitrate(int kbps) = 0;
  virtual void SetBufferSize(float seconds) = 0;
  // Mirrors a written setting into the codec's or pipeline's global of the
  // same meaning (codecMAXIFrameDistance, codecEnableDeinterlace, ...).
  virtual void MirrorGlobal(const char* key, int value) = 0;
  virtual void UpdateVideoRes() = 0;
  virtual void SetUpNetworkMenu() = 0;
  virtual void UpdateControlWindow() = 0;
  virtual void ApplyControlSettingsOnly() = 0;
  virtual void StartStream_Internal() = 0;
  virtual void RequestFastRestart() = 0;  // Encoder_Need_Restart_Fast = 1
};

// Installs the host (null: none; the choice then does nothing).
void SetVisualSettingsHost(CVisualSettingsHost* host);

// Chooses the row for the delay and motion keys, the bitrate (kbit/s, at
// least 64) and the decoder buffer vbr in seconds (0: any), writes its
// values and schedules the stream start with a fast restart, also when no
// row fits. Returns 0.
int SelectVisualSettings(int delay, int motion, int bitrate, float vbr);

// "0" into dst, then the text of the first child element named name.
char* FindXMLValue(XMLelement* element, const char* name, char* dst, size_t size);
// "0" into dst; the attribute name of a "Preset" element when it has one.
char* GetXMLValue(XMLelement* element, const char* name, char* dst, size_t size);
// The preset file's name for the current input (forceSD or "SDSignal" force
// standard definition).
const char* GetVisualSettingsFile(int forceSD);

#endif  // TRANSPORT_VISUAL_SETTINGS_H
