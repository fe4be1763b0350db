// The sequence-grabber capture path's placeholders. The capture start runs
// method 0 as method 1, so the grabber never captures: what runs is the
// grabber creation (the placeholder 1), the channel set-up every capture
// start performs (source, audio rate and format flags), the start-up list
// of sound inputs and the input-signal text. No grabber exists on Linux:
// its own branches are not built.
#ifndef PIPELINE_SEQUENCE_GRABBER_H
#define PIPELINE_SEQUENCE_GRABBER_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// VideoMediaFormat, set here, is the pipeline's (capture_ring.h).
#include "pipeline/capture_ring.h"

// Set by the channel set-up; IsIsight selects the sample sink's alignment
// tolerance, read by the delivery threads.
extern std::atomic<int> IsIsight;
extern std::atomic<int> IsMatrox;
extern std::atomic<double> AudioSamplingRate;
// The sound inputs found at start-up.
extern std::vector<int> AudioDevID;
extern std::vector<std::string> AudioDevName;
extern int TotalAudioDevs;

// The grabber: the placeholder 1 for every method above 0, else 0 (none
// can be opened here).
intptr_t MakeSequenceGrabber();
// 0 on success; stores the source, the audio rate and the format flags.
int MakeSequenceGrabChannel(intptr_t grabber, void* videoChannel, void* soundChannel, int source, void* bounds);
// The video-device settings command: marks the encoder stopped, stops
// capture, stores a new grabber in the capture record and clears the mark
// again; capture stays stopped. The dialog needs a grabber component, which
// never exists here: that step only logs.
void ConfigureVideDevice();
// Number of sound inputs found (listed in AudioDevID / AudioDevName).
int EnumerateCarbonAudio();
const char* GetInputSignal();
// 1 when text contains every non-empty pattern among the five (null
// patterns count as empty).
int FindExists(const char* text, const char* p1, const char* p2, const char* p3, const char* p4, const char* p5);

#endif  // PIPELINE_SEQUENCE_GRABBER_H
