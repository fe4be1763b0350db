/*
 * Selects the capture method and guards the life of the single device capture object. checkSource
 * maps a video source to a method when autoAPI is 1, and setAVF stores the method, makes the
 * object if needed and picks devices. avfInitDone must be set before avfStartCapture or
 * avfStopCapture acts, and avfStarted keeps their calls paired.
 */
#include "pipeline/capture_method.h"

#include "base/log.h"
#include "base/setting_defaults.h"
#include "base/settings.h"
#include "pipeline/capture_delivery.h"
#include "pipeline/capture_devices.h"
#include "pipeline/capture_session.h"

std::atomic<int> autoAPI{1};
std::atomic<int> video_source{0};
int firstTimeSetAVF = 1;
std::atomic<int> avfStarted{0};
void* avfPreview = nullptr;

namespace {

const char* const kRestartQuestion =
    "App restart is recommended after capture method was changed. Do you want to proceed?";

// Makes and initialises the capture object once per run; a failed
// initialisation leaves it unmarked, so the next call tries again.
int MakeCaptureObject(void* preview) {
  if (!avf) avf = new AVF();
  return avf->initAVF(preview);
}

}  // namespace

void LoadCaptureSettings() {
  useAVF = CaptureSettings.GetInt("useAVF");
  autoAPI = CaptureSettings.GetInt("autoAPI");
  video_source = CaptureSettings.GetInt("video_source");
  if (useAVF == 3) useAVF = 2;
}

void SaveCaptureSettings() {
  SetProfInt("useAVF", useAVF);
  SetProfInt("autoAPI", autoAPI);
  SetProfInt("video_source", video_source);
}

// An unchanged method skips the saving and the alert but still runs the steps below, so
// checkSource can pass useAVF itself to make a lacking object and reapply the devices.
void setAVF(int method) {
  if (method == 3) method = 2;
  if (method != useAVF) {
    useAVF = method;
    SetProfInt("useAVF", method);
    if (firstTimeSetAVF) {
      firstTimeSetAVF = 0;
    } else {
      CaptureAlert("Warning", kRestartQuestion, "No, thank you", "Yes, go on");
    }
  }
  method = useAVF;
  if ((method == 1 || method == 3) && !avfInitDone.load()) {
    if (method == 3) avfPreview = nullptr;
    MakeCaptureObject(avfPreview);
  }
  // Video goes to the built-in camera's position, or to the first listed device when idxSight is
  // 0; audio 0 is the default input.
  if (autoAPI == 1 && method != 3) avfSetDevices(idxSight, 0);
}

void checkSource(int source) {
  if (autoAPI != 1) return;
  if (source == 2)
    setAVF(1);
  else if (source == 5)
    setAVF(2);
  else
    setAVF(useAVF);
}

int avfInit(void* previewView) {
  if (avf && avfInitDone.load()) return 1;
  // Kept so that setAVF can retry with the same view after a failed initialisation.
  avfPreview = previewView;
  return MakeCaptureObject(previewView);
}

void avfStartCapture() {
  if (!avf || !avfInitDone.load()) {
    CaptureAlert("AVF Start", "AVF is not initialized", "Cancel", "Ok");
    return;
  }
  if (avfStarted.load()) return;
  // Marked before the start, so another call made while startAVF runs returns above.
  avfStarted.store(1);
  avf->startAVF();
}

void avfStopCapture() {
  if (!avf || !avfInitDone.load()) {
    PrintLogEcho("WARNING: AVF is not initialized, nothing to stop\n");
    return;
  }
  if (!avfStarted.load()) {
    PrintLogEcho("WARNING: AVF is not started, nothing to stop\n");
    return;
  }
  avfStarted.store(0);
  avf->stopAVF();
}

int AskPerformTest() {
  int answer = CaptureAlert("Kelvarine Encoder",
                            "System is configured for Ricoh capture.\nDo you want to perform network test and "
                            "configuration?",
                            "No, thank you", "Yes, go on");
  // CaptureAlert gives 0 for the second button, "Yes, go on", so the answer is turned round here;
  // AskRestartApp passes it on unturned.
  return answer == 0 ? 1 : 0;
}

int AskRestartApp() { return CaptureAlert("Warning", kRestartQuestion, "No, thank you", "Yes, go on"); }
