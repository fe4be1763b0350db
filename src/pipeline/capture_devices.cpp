/*
 * Keeps the lists of video and audio capture devices and turns a position in them into an input of
 * the capture session. Until avfLoadDevList has run the video list is empty, so it comes before
 * any choice. avfSetDevices then wraps the change in one session configuration and leaves each
 * kind to avfSetDevice, which swaps the input and records the position in activeVideo or
 * activeAudio. Lists and lost marks share g_listLock, which is released before a device is opened
 * or an alert shown. Delays are stored under a key made from unique ids, so they follow the
 * devices when positions move.
 */
#include "pipeline/capture_devices.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "base/log.h"
#include "base/setting_defaults.h"
#include "base/settings.h"
#include "host/av_capture_session.h"
#include "pipeline/capture_delivery.h"
#include "pipeline/capture_session.h"
#include "transport/crypto/md5.h"

std::atomic<int> activeVideo{-1};
std::atomic<int> activeAudio{-1};
// Position of the built-in camera: -1 before the first load, 0 when none was recognised, otherwise
// 1-based like the other positions.
int idxSight = -1;
std::atomic<int> avfVideoWithAudio{1};
std::atomic<double> AVshift{0};
COnlyOnce canI(0);

namespace {

constexpr double kErrorAlertInterval = 1000;

std::mutex g_listLock;
std::vector<AVFdev> g_videoDevices;  // guarded by g_listLock
std::vector<AVFdev> g_audioDevices;  // guarded by g_listLock
std::set<std::string> g_lostDevices[2];  // audio, video; guarded by g_listLock

AVFdev Entry(const CaptureDevice& device, uint8_t muxed) {
  AVFdev entry;
  entry.localizedName = device.localizedName();
  entry.uniqueID = device.uniqueID();
  entry.modelID = device.modelID();
  entry.muxed = muxed;
  return entry;
}

void LogList(const std::vector<AVFdev>& list) {
  for (size_t i = 0; i < list.size(); ++i)
    PrintLogEcho("%d. %s | %s | %s | %d\n", static_cast<int>(i + 1), list[i].localizedName.c_str(),
                 list[i].uniqueID.c_str(), list[i].modelID.c_str(), list[i].muxed);
}

std::vector<AVFdev> AudioEntries() {
  std::vector<AVFdev> list;
  for (auto& device : CaptureDevicesWithMediaType(MediaKind::kAudio)) list.push_back(Entry(*device, 0));
  return list;
}

// Returns a pointer into the list's own string, so the caller must hold g_listLock until it has
// copied the text.
const char* PositionID(const std::vector<AVFdev>& list, int position) {
  if (position < 1 || position > static_cast<int>(list.size())) return "def";
  return list[position - 1].uniqueID.c_str();
}

int ClampShift(int milliseconds) { return std::clamp(milliseconds, -2000, 2000); }

}  // namespace

std::string make_lowercase(const std::string& text) {
  std::string lower = text;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of a non-ASCII device name can be where char is signed.
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return lower;
}

void avfLoadDevList() {
  std::vector<AVFdev> videos, audios;
  CaptureDeviceList all = AllCaptureDevices();
  // Slot 0 is the total and slots 1 to 5 follow the order of others; a device with several of
  // these types is counted in each.
  int counts[6] = {static_cast<int>(all.size()), 0, 0, 0, 0, 0};
  const MediaKind others[5] = {MediaKind::kText, MediaKind::kClosedCaption, MediaKind::kSubtitle,
                               MediaKind::kTimecode, MediaKind::kMetadata};
  for (auto& device : all)
    for (int k = 0; k < 5; ++k)
      if (device->HasMediaType(others[k])) ++counts[k + 1];
  PrintLogEcho("other media type counts: %d %d %d %d %d %d\n", counts[0], counts[1], counts[2], counts[3], counts[4],
               counts[5]);
  PrintLogEcho("total count = %d\n", counts[0]);
  for (size_t i = 0; i < all.size(); ++i)
    PrintLogEcho("%d. %s | %s | %s | %d\n", static_cast<int>(i + 1), all[i]->localizedName().c_str(),
                 all[i]->uniqueID().c_str(), all[i]->modelID().c_str(), 0);

  // Two passes put the devices with video first and the muxed ones after them. A device that
  // reports both types gets two entries, and the order fixes the positions that the settings
  // store.
  for (auto& device : all)
    if (device->HasMediaType(MediaKind::kVideo)) videos.push_back(Entry(*device, 0));
  for (auto& device : all)
    if (device->HasMediaType(MediaKind::kMuxed)) videos.push_back(Entry(*device, 1));
  PrintLogEcho("video capture devices: %d\n", static_cast<int>(videos.size()));
  LogList(videos);

  idxSight = -1;
  // The first device in list order whose name contains one of the patterns wins; the idxSight < 0
  // test ends the outer loop after a match.
  for (size_t i = 0; i < videos.size() && idxSight < 0; ++i) {
    std::string name = make_lowercase(videos[i].localizedName);
    for (const char* pattern : {"isight", "a4tech", "facetime"}) {
      if (name.find(pattern) != std::string::npos) {
        idxSight = static_cast<int>(i);
        PrintLogEcho("iSight Camera Index: %d\n", idxSight);
        break;
      }
    }
  }
  // Turns the 0-based index into a position: a camera found at index 2 becomes 3, and the -1 of no
  // match becomes 0.
  ++idxSight;

  for (auto& device : all)
    if (device->HasMediaType(MediaKind::kAudio)) audios.push_back(Entry(*device, 0));
  PrintLogEcho("audio capture devices: %d\n", static_cast<int>(audios.size()));
  LogList(audios);
  {
    // The new lists are built and logged without the lock and only moved in here, so readers see
    // either the old pair or the new one and never wait for the enumeration.
    std::lock_guard<std::mutex> hold(g_listLock);
    g_videoDevices = std::move(videos);
    g_audioDevices = std::move(audios);
    for (auto& lost : g_lostDevices) lost.clear();
  }

  activeVideo.store(std::max(-1, CaptureSettings.GetInt("global3")));
  activeAudio.store(std::max(-1, CaptureSettings.GetInt("global3a")));
}

std::vector<AVFdev> VideoDevices() {
  std::lock_guard<std::mutex> hold(g_listLock);
  return g_videoDevices;
}

std::vector<AVFdev> AudioDevices() {
  std::lock_guard<std::mutex> hold(g_listLock);
  return g_audioDevices;
}

bool checkUpdateDevices() {
  std::vector<AVFdev> audio = AudioEntries();
  int length;
  {
    std::lock_guard<std::mutex> hold(g_listLock);
    // An equal count leaves the list as it is; the devices were enumerated before the lock was
    // taken.
    if (audio.size() == g_audioDevices.size()) return false;
    g_audioDevices = std::move(audio);
    length = static_cast<int>(g_audioDevices.size());
  }
  // Positions are 1-based, so length is the last valid one: with position 4 chosen and two inputs
  // left it becomes 2, and with none left 0, the default device.
  if (activeAudio.load() > length) activeAudio.store(length);
  return true;
}

void avfSetDevice(int index, int isVideo, CaptureSession* session) {
  PrintLogEcho("*avf* SetDevice(%d, isvideo=%d)", index, isVideo);
  std::string id;
  int count;
  bool lost = false;
  {
    std::lock_guard<std::mutex> hold(g_listLock);
    const std::vector<AVFdev>& list = isVideo ? g_videoDevices : g_audioDevices;
    count = static_cast<int>(list.size());
    // For video, position 0 means the first list entry as long as there is one; a negative
    // position still goes to the system's default device.
    if (isVideo && index == 0 && count > 0) index = 1;
    if (index > 0 && count > 0) {
      // A position past the end falls back to the last entry, so 5 in a list of three opens the
      // third. The id is copied because the list may be replaced once the lock is gone.
      index = std::min(index, count);
      id = list[index - 1].uniqueID;
      lost = g_lostDevices[isVideo ? 1 : 0].count(id) != 0;
    }
  }
  // The limiter is asked only when the list is empty, so a normal call does not use up the
  // interval that the input error alert below shares through the same key.
  if (isVideo && count == 0 && canI.Start("avfErr", kErrorAlertInterval))
    CaptureAlert("Error", "No video capture devices were found", "Ok", "Cancel");

  std::shared_ptr<CaptureDevice> device;
  // A positive position in an empty list names no entry: the default
  // device serves, as for position 0. So it does for a device that was
  // lost while capturing: opened again, it would fail again at once.
  if (index <= 0 || count == 0 || lost) {
    device = DefaultCaptureDevice(isVideo ? MediaKind::kVideo : MediaKind::kAudio);
    if (lost)
      PrintLogEcho("Capture device %s was lost; the default device %s serves in its place\n", id.c_str(),
                   device ? device->localizedName().c_str() : "(none)");
  } else {
    PrintLogEcho("Opening AVF device: %s\n", id.c_str());
    device = CaptureDeviceWithUniqueID(id);
  }
  if (!device || !session) return;

  std::string error;
  std::shared_ptr<CaptureDeviceInput> input = CaptureDeviceInput::Make(device, &error);
  // A reference to the shared input of this kind: assigning current at the end replaces
  // videoDeviceInput or audioDeviceInput itself.
  std::shared_ptr<CaptureDeviceInput>& current = isVideo ? videoDeviceInput : audioDeviceInput;
  if (input) {
    // The old input leaves the session before the new one is offered, but current keeps it alive
    // so that it can be put back if the session refuses.
    if (current) session->RemoveInput(current);
    if (!session->AddInput(input)) {
      error = "the session cannot take the input";
      if (current) session->AddInput(current);  // the previous input stays
      input.reset();
    }
  }
  if (!input) {
    PrintLogEcho("error (%s) while setting input device (no=%d, vid=%d) (session=%d, pDevice=%d)\n", error.c_str(),
                 index, isVideo, session != nullptr, device != nullptr);
    if (canI.Start("avfErr", kErrorAlertInterval))
      CaptureAlert("Error", "Error while setting input device", "Ok", "Cancel");
    // The active position is left untouched on failure, so it still names the earlier choice.
    return;
  }
  current = input;
  // The operator's choice stays the lost device's position.
  (isVideo ? activeVideo : activeAudio).store(index);
  if (isVideo) {
    avfVideoWithAudio.store(device->HasMediaType(MediaKind::kAudio) || device->HasMediaType(MediaKind::kMuxed));
    PrintLogEcho("video has audio: %d\n", avfVideoWithAudio.load());
  }
}

void avfSetDevices(int video, int audio) {
  PrintLogEcho("avf set devices: %d %d\n", video, audio);
  if (!pCaptureSession) return;
  pCaptureSession->BeginConfiguration();
  // Card video with device audio: the video input and activeVideo stay as they are.
  if (video == -1) {
    avfSetDevice(audio, 0, pCaptureSession);
  } else {
    avfSetDevice(video, 1, pCaptureSession);
    avfSetDevice(audio, 0, pCaptureSession);
    // Configured only after both inputs are set, and from the input actually held, which may be
    // the default device or the previous one after a failure.
    if (videoDeviceInput) avfConfigureVideoInput(videoDeviceInput->device().get());
  }
  if (audioDeviceInput) avfConfigureAudioInput(audioDeviceInput->device().get());
  pCaptureSession->CommitConfiguration();
}

void MarkCaptureDeviceLost(bool isVideo, const std::string& uniqueID) {
  std::lock_guard<std::mutex> hold(g_listLock);
  g_lostDevices[isVideo ? 1 : 0].insert(uniqueID);
}

void ChooseCaptureDevices(int video, int audio) {
  PrintLogEcho("capture devices chosen: %d %d\n", video, audio);
  {
    // A choice tries every device again, a lost one too.
    std::lock_guard<std::mutex> hold(g_listLock);
    for (auto& lost : g_lostDevices) lost.clear();
  }
  if (video != -1) activeVideo.store(video);
  activeAudio.store(audio);
}

std::string DeviceShiftKey(int video, int audio) {
  std::lock_guard<std::mutex> hold(g_listLock);
  // Two positions outside their lists give "defdef", so all such pairs share one key. The lock
  // covers both lookups because PositionID points into the lists.
  std::string ids = std::string(PositionID(g_videoDevices, video)) + PositionID(g_audioDevices, audio);
  return "sync" + md5(ids);
}

int Save2Shift(int video, int audio, int milliseconds) {
  // The clamped value is both stored and returned: 2500 ms is saved as 2000, and the caller should
  // go on with that.
  int value = ClampShift(milliseconds);
  SetProfInt(DeviceShiftKey(video, audio).c_str(), value);
  return value;
}

int Load2Shift(int video, int audio) {
  // One key per device pair: its default (no delay) cannot live in a table.
  return ClampShift(GetProfInt(DeviceShiftKey(video, audio).c_str(), 0));
}
