// Model capabilities and video geometry. SetupModels turns the hardware
// capability and a few settings into the model number, the HD/SD decision,
// the slice count and the 4:2:2 and multichannel capabilities;
// UpdateVideoRes turns the source, standard and resolution settings into
// the capture and encoding geometry and the frame rates.
//
// Threads: both run under critvidio during a restart, or on the main
// thread at start-up and in menu rebuilds; GetSigneUpdateResSafe takes
// critvidio for callers outside it.
#ifndef CONTROL_MODEL_SETUP_H
#define CONTROL_MODEL_SETUP_H

#include <atomic>

// isHDTV (HD encoding active) is the pipeline's word; SetupModels writes it.
#include "pipeline/ancillary_data.h"

extern int isHDTVCapable;  // the shell sets 1 at start-up
extern std::atomic<int> downconvert;  // also set by a negotiation's visual settings
extern int dither;
// The model words: set by SetupModels in a restart, read by the menus,
// the panel and the windows on the main thread.
extern std::atomic<int> EncoderModel;
extern std::atomic<int> Enable422Support;
extern std::atomic<int> EnableMultiChannelAudioSupport;
extern int IsHalfDuplex;
extern int IsAJACapture, IsAmbricCapture, IsMAPCapture;
extern int video_standard_hdtv;
extern int BaseHeight;
extern int isUSB;
extern int isDV;
extern std::atomic<int> isDVError;
extern int SpeedPerf;

void SetupModels();
void UpdateVideoRes();
void GetSigneUpdateResSafe();
const char* GetInputSignalSafe();
void SaveSetEnable2Slice(int count);
int UpdatePerformanceValue();
// VideoFPS for a source rate and a frame-rate reduction mode.
float ReducedFrameRate(float base, int mode);

int AMBRIC_HD_IsPresent();
int AMBRIC_HD_Init();
int AMBRIC_HD_CaptureStart();
int AMBRIC_HD_Close();
int AMBRIC_HD_Capture();

#endif  // CONTROL_MODEL_SETUP_H
