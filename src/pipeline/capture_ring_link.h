// What the audio entry, the audio encoder, the ancillary data and the
// sample sink use of the capture ring and of the encoder's shared words,
// until the ring lands in this library.
#ifndef PIPELINE_CAPTURE_RING_LINK_H
#define PIPELINE_CAPTURE_RING_LINK_H

#include <atomic>

#include "base/system_layer.h"

// A captured sample handed to a capture entry: read only during the call.
struct IMediaSample {
  unsigned char* data;
  int length;
};

constexpr int kRingSlots = 300;
constexpr int kAudioSlotBytes = 768000;
constexpr int kAncillarySlotWords = 4096;

// The ring (guarded by vstack).
extern CRITICAL_SECTION vstack;
extern CRITICAL_SECTION critvidio;
extern std::atomic<int> EnableEncoding;
extern std::atomic<int> VBUFFER_INDEX;
extern int MAX_VBUFFERS;
extern unsigned char* VBUFFER[kRingSlots];
extern unsigned char* SBUFFER[kRingSlots];
extern int* SBUFFER_LEN;
extern double ATimeStamp[kRingSlots];
extern unsigned int* ABUFFER[kRingSlots];
extern int* ABUFFER_LEN;
extern HANDLE hVideoEncodeThread;
extern HANDLE AudioReadyEvent;
extern HANDLE AudioEncodeCompleted;
extern std::atomic<int> Terminate_AE_Thread;
extern std::atomic<ThreadId> aencodeThreadID;
int GetMIN_VID_READY();

// Encoder settings and counters shared with the video side.
extern std::atomic<float> VideoFPS;
extern std::atomic<float> BaseVideoFPS;
extern std::atomic<float> codecBufferSizeSeconds;
extern std::atomic<int> ABN_STATUS;
extern std::atomic<int> useAVF;
extern std::atomic<int> VideoResW;
extern std::atomic<int> VideoResH;
extern std::atomic<double> EncoderAudioSamples;
extern std::atomic<double> EncoderVideoSamples;
extern std::atomic<int> codecStatDropped;

#endif  // PIPELINE_CAPTURE_RING_LINK_H
