// The common capture sample sink: the device capture path passes every
// video frame and audio block through BroadcastGrabDataProc, which forwards
// them to the video and audio capture entries and keeps the two aligned:
// it repeats video frames when frames went missing or audio runs ahead,
// and inserts silence when video runs ahead. It also decodes the audio
// carried inside DV frames (libdv) for a DV source.
//
// Threads: the sink runs on both delivery threads at once and takes no lock
// of its own; every record field, clock and problem time it shares between
// them is atomic.
#ifndef PIPELINE_CAPTURE_SAMPLE_SINK_H
#define PIPELINE_CAPTURE_SAMPLE_SINK_H

#include <atomic>
#include <cstdint>

#include "base/shell_callbacks.h"
#include "pipeline/capture_ring.h"
#include "pipeline/slice_conversion.h"

constexpr short kSinkVideo = 1;
constexpr short kSinkAudio = 2;

// Where the sink forwards samples: the video and audio capture entries, and
// the preview (a call up into the shell). Tests install recorders; written
// before capture starts.
typedef int (*SampleCallBack)(double time, IMediaSample* sample);
extern std::atomic<SampleCallBack> SinkVideoCallBack;
extern std::atomic<SampleCallBack> SinkAudioCallBack;
extern ShellCallback<void()> SinkPreview;
// The millisecond clock of the alignment rules (timeGetTime; tests step it).
extern std::atomic<DWORD (*)()> SinkClock;

// Shared clocks and switches.
// CaptureVideoTime is the ring's (seconds).
extern std::atomic<double> CaptureAudioTime;  // seconds
extern std::atomic<int> IsIsight;
extern std::atomic<int> EnableAudioFlowControl;
extern std::atomic<int> AV_SyncProblemLengthMs;
extern std::atomic<int> AudioUnderflow_Issue;
extern std::atomic<int> maxH;
extern std::atomic<double> ActualFPS;
extern std::atomic<int> BuildInDVA;
extern std::atomic<int> DVA12;

// The sink (sequence-grabber data procedure shape). For the device path
// channel is null, kind 1 video or 2 audio, the sample's time is in
// CaptureVideoTime or CaptureAudioTime. Returns 0 or an error code.
int16_t BroadcastGrabDataProc(void* channel, unsigned char* data, long length, long* offset, long channelRefCon,
                              long time, short kind, BroadcastDataRecord* record);

// The audio inside one DV frame, decoded with libdv, converted to
// AudioSamplingRate and forwarded to the audio entry stamped with the
// frame's time (seconds) less the frames held over. A frame shorter than a
// DV frame or one libdv cannot parse is dropped with a log line; a failed
// decode switches BuildInDVA off. Returns the sample frames forwarded.
int DecodeDVAudio(const unsigned char* frame, long length, double time);
// Forgets held-over DV audio (tests, a new run).
void ResetDVAudio();

// Decodes one DV frame for the conversion slices; without a decompression
// sequence (always on this host) it returns 0 without decoding.
int DV_DecodeFrame(void* instance, unsigned char* data, long size, void*, void*, void*);

#endif  // PIPELINE_CAPTURE_SAMPLE_SINK_H
