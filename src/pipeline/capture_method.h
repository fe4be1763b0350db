// Capture method and source selection: which capture path runs (device
// session, capture card, or the card with device audio), its link to the
// selected video source, their settings, and the entry points that create,
// start and stop the device capture object.
//
// Methods (setting "useAVF"): 0 sequence grabber (runs as 1), 1 capture
// devices, 2 capture card, 3 card video with device audio (set only by the
// 360-camera set-up; read back as 2 at the next start-up).
// Sources ("video_source"): 0 default, 1 DV, 2 USB or built-in camera,
// 3 AJA, 4 Matrox, 5 capture card.
//
// Called on the main thread and, through capture start and stop, on the
// encoder restart thread, one at a time. The method word `useAVF` is the
// pipeline's (capture_ring.h); the menus set it, `autoAPI` and
// `video_source` on the main thread while the delivery threads and a
// restart thread's capture start read them: all three are atomics.
#ifndef PIPELINE_CAPTURE_METHOD_H
#define PIPELINE_CAPTURE_METHOD_H

#include <atomic>

#include "pipeline/capture_ring.h"

extern std::atomic<int> autoAPI;
extern std::atomic<int> video_source;
extern int firstTimeSetAVF;  // 1 until the first method change after start-up
extern std::atomic<int> avfStarted;
extern void* avfPreview;

void LoadCaptureSettings();
void SaveCaptureSettings();
void setAVF(int method);
void checkSource(int source);
// 1 when the capture object exists or was made now, else 0.
int avfInit(void* previewView);
void avfStartCapture();
void avfStopCapture();
// 1 when the operator chose "Yes, go on".
int AskPerformTest();
// The alert's result: 1 for "No, thank you", 0 for "Yes, go on".
int AskRestartApp();

#endif  // PIPELINE_CAPTURE_METHOD_H
