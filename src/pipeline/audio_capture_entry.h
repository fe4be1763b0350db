// The audio capture entry and the audio encoding thread. Every capture path
// delivers its PCM through DataAudioCallBack, which meters the level and
// appends the samples to the audio slot of the capture ring that lies as
// many frames behind the newest frame as the ready threshold counts; when
// the video encoding thread takes a slot, the audio encoding thread encodes
// that slot's audio (EncodeAudio) while the video is coded.
//
// Threads: DataAudioCallBack runs on a capture thread and touches the ring
// only under vstack; the meter's words belong to the capture thread that
// delivers audio (one at a time). AudioEncodeThread is the only user of
// the encoder's accumulator.
#ifndef PIPELINE_AUDIO_CAPTURE_ENTRY_H
#define PIPELINE_AUDIO_CAPTURE_ENTRY_H

#include <atomic>

#include "pipeline/capture_ring.h"

// Channels of the PCM the running capture path delivers (interleaved
// 16-bit); the path sets it before it delivers (2 for the device and card
// paths).
extern std::atomic<int> CaptureAudioChannels;
extern std::atomic<int> capAudioLevel;  // 0 .. 255
extern std::atomic<double> CaptureAudioSamples;

int DataAudioCallBack(double time, short* samples, int bytes);
int AudioCallBack(double time, IMediaSample* sample);
DWORD AudioEncodeThread(void* parameter);
// One round of the audio thread: encode slot 0's audio, signal completion.
void EncodeAudioBlock();
// The level of one channel (the meter the callback runs).
int CountAudioLevel(void* samples, int bytes, int channel, int channels);
// Forgets the meter's peak (a new run, tests).
void ResetAudioLevel();
// What the ring's opening clears: the encoder's accumulator and lead, the
// audio capture clock and sample count, the ancillary overflow report.
void ResetAudioCaptureState();

// Installs the audio encoding thread, the audio state reset, the caption
// and ancillary steps and the sample sink's outputs into the ring and the
// video thread. The application calls it once before the ring first opens.
void ConnectAudioPipeline();

#endif  // PIPELINE_AUDIO_CAPTURE_ENTRY_H
