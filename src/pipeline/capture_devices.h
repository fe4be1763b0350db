// Capture device lists and device choice: the video and audio device lists
// the menus show, the built-in camera among them, opening the chosen
// devices as the session's inputs, the hot-plug check of sound inputs, and
// the audio delay stored per pair of video and audio device.
//
// Positions are 1-based; 0 or a negative position means the default device
// of that kind. The lists are loaded at capture start (the restart thread)
// and rebuilt when a sound input is plugged in or out (the main thread's
// timer), while the menus read them on the main thread: they live behind a
// lock, and readers take copies. The chosen positions are also read by the
// card's delivery thread, hence atomic.
#ifndef PIPELINE_CAPTURE_DEVICES_H
#define PIPELINE_CAPTURE_DEVICES_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/only_once.h"

class CaptureSession;

struct AVFdev {
  std::string localizedName;
  std::string uniqueID;
  std::string modelID;
  uint8_t muxed = 0;
};

extern std::atomic<int> activeVideo;
extern std::atomic<int> activeAudio;
extern int idxSight;
extern std::atomic<int> avfVideoWithAudio;
// Audio delay of the current device pair in seconds; positive delays audio.
// Set by the capture start before the session runs.
extern std::atomic<double> AVshift;
// The capture module's rate limiter (mode 0): error alerts at most once
// per 1000 s under the key "avfErr".
extern COnlyOnce canI;

void avfLoadDevList();
// Copies of the lists as last loaded.
std::vector<AVFdev> VideoDevices();
std::vector<AVFdev> AudioDevices();
// 1 when the sound-input list changed and was rebuilt.
bool checkUpdateDevices();
// Opens the device at a position as the session's input of its kind. A
// device marked lost (MarkCaptureDeviceLost) is not opened again: the
// default device of the kind serves in its place (logged).
void avfSetDevice(int index, int isVideo, CaptureSession* session);
// A device whose source failed while capturing (unplugged, its file cut
// short or removed). The mark lasts until the operator chooses devices
// again (ChooseCaptureDevices) or the lists are loaded again.
void MarkCaptureDeviceLost(bool isVideo, const std::string& uniqueID);
void avfSetDevices(int video, int audio);
// The devices the next capture start opens: a choice made while capture is
// stopped, taken into use by the restart that follows it. A video position
// of -1 (card video with device audio) leaves the video choice as it is.
void ChooseCaptureDevices(int video, int audio);
// Delay in ms clamped to -2000..2000; returns the stored value.
int Save2Shift(int video, int audio, int milliseconds);
int Load2Shift(int video, int audio);
// The settings key of a device pair: "sync" + MD5 (hex) of the two unique
// ids, "def" for a position that is no list entry.
std::string DeviceShiftKey(int video, int audio);
std::string make_lowercase(const std::string& text);

#endif  // PIPELINE_CAPTURE_DEVICES_H
