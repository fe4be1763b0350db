/*
 * Holds the ring's shared words and their start values: a closed, empty ring with encoding off,
 * null locks, buffers and events, and 25 frames per second.
 */
#include "pipeline/capture_ring_link.h"

#include <cmath>

CRITICAL_SECTION vstack = nullptr;
CRITICAL_SECTION critvidio = nullptr;
std::atomic<int> EnableEncoding{0};
std::atomic<int> VBUFFER_INDEX{0};
int MAX_VBUFFERS = 240;
unsigned char* VBUFFER[kRingSlots] = {};
unsigned char* SBUFFER[kRingSlots] = {};
int* SBUFFER_LEN = nullptr;
double ATimeStamp[kRingSlots] = {};
unsigned int* ABUFFER[kRingSlots] = {};
int* ABUFFER_LEN = nullptr;
HANDLE hVideoEncodeThread = nullptr;
HANDLE AudioReadyEvent = nullptr;
HANDLE AudioEncodeCompleted = nullptr;
std::atomic<int> Terminate_AE_Thread{0};
std::atomic<ThreadId> aencodeThreadID{};

std::atomic<float> VideoFPS{25.0f};
std::atomic<float> BaseVideoFPS{25.0f};
std::atomic<float> codecBufferSizeSeconds{3.0f};
std::atomic<int> ABN_STATUS{0};
std::atomic<int> useAVF{1};
std::atomic<int> VideoResW{720};
std::atomic<int> VideoResH{576};
std::atomic<double> EncoderAudioSamples{0.0};
std::atomic<double> EncoderVideoSamples{0.0};
std::atomic<int> codecStatDropped{0};

int GetMIN_VID_READY() {
  extern std::atomic<double> AAC_delay;
  // The added 0.49 keeps at least one frame waiting when the audio lead is 0.0: ceil(0.49) is 1.
  // At 25 fps a lead of 0.1 s gives ceil(2.99), so 3 frames.
  return static_cast<int>(std::ceil(static_cast<double>(VideoFPS.load()) * AAC_delay.load() + 0.49));
}
