#include "pipeline/sequence_grabber.h"

#include <cstring>

#include "base/log.h"
#include "base/settings.h"
#include "host/av_devices.h"
#include "pipeline/capture_delivery.h"
#include "pipeline/capture_method.h"

// IsIsight is the sample sink's, AudioSamplingRate the audio encoders'.

std::atomic<int> IsMatrox{0};
std::vector<int> AudioDevID;
std::vector<std::string> AudioDevName;
int TotalAudioDevs = 0;

namespace {

// The capture start runs method 0 as method 1.
int RunningMethod() {
  int method = useAVF;
  return method == 0 ? 1 : method;
}

}  // namespace

intptr_t MakeSequenceGrabber() {
  if (useAVF > 0) return 1;
  PrintLogEcho("MakeSequenceGrabber: no sequence grabber on this system\n");
  return 0;
}

int MakeSequenceGrabChannel(intptr_t, void*, void*, int, void*) {
  PrintLogEcho("MakeSequenceGrabChannel\n");
  IsIsight.store(0);
  IsMatrox.store(0);
  int method = RunningMethod();
  AudioSamplingRate.store(48000);
  SetProfInt("AudioSamplingRate", 48000);
  IsIsight.store(1);
  VideoMediaFormat = 1;
  int source = method == 1 ? 2 : 5;
  video_source = source;
  SetProfInt("video_source", source);
  return 0;
}

void ConfigureVideDevice() {
  // Marked stopped first, so that the supervisor does not bring the capture
  // back while the dialog is up.
  CaptureEncoderState& state = EncoderState();
  state.SetEncoderStopped(1);
  state.StopCapture();
  const intptr_t grabber = MakeSequenceGrabber();
  {
    CriticalSectionLock lock(&csmaccapture);
    if (pBroadcastData) pBroadcastData->grabber = reinterpret_cast<void*>(grabber);
  }
  {
    CriticalSectionLock lock(&csmaccapture);
    // The settings dialog belongs to a grabber component; what was made is
    // the placeholder or nothing, which has none.
    PrintLogEcho("ConfigureVideDevice: the video-device settings need the sequence grabber, not available\n");
  }
  // Capture is not started again here.
  state.SetEncoderStopped(0);
}

int EnumerateCarbonAudio() {
  PrintLogEcho("Enumerating audio devices:\n");
  CaptureDeviceList devices = AllCaptureDevices();
  PrintLogEcho("Found %d devices\n", static_cast<int>(devices.size()));
  AudioDevID.clear();
  AudioDevName.clear();
  int id = 0;
  for (const auto& device : devices) {
    ++id;
    if (!device->HasMediaType(MediaKind::kAudio)) continue;
    AudioDevID.push_back(id);
    AudioDevName.push_back(device->localizedName());
    PrintLogEcho("Audio device #%d, ID=%d :%s\n", static_cast<int>(AudioDevID.size()) - 1, id,
                 device->localizedName().c_str());
  }
  TotalAudioDevs = static_cast<int>(AudioDevID.size());
  return TotalAudioDevs;
}

const char* GetInputSignal() { return "Not implemented"; }

int FindExists(const char* text, const char* p1, const char* p2, const char* p3, const char* p4, const char* p5) {
  if (!text) return 0;
  for (const char* pattern : {p1, p2, p3, p4, p5})
    if (pattern && *pattern && !strstr(text, pattern)) return 0;
  return 1;
}
