// The capture ring: the first-in, first-out store between the capture
// paths and the encoder. Every captured frame is converted into a frame
// slot; the audio that accompanies a frame goes into that slot's audio
// slot and its ancillary (VANC) data into its ancillary slot, so the video
// encoding thread takes one slot at a time with everything that belongs to
// it. Slot 0 always holds the oldest frame; slots are recycled by moving
// pointers, never by copying pictures.
//
// Locks (docs/locking.md): `critvidio` before `vstack`. `vstack` guards
// `EnableEncoding`, `VBUFFER_INDEX` changes, the slot arrays and the slot
// shift. Words read without the lock are atomics.
//
// Every capture callback that touches the ring (video or audio) runs
// between EnterRingCallback and LeaveRingCallback: closing the ring clears
// `EnableEncoding` and then waits until no callback is inside before it
// stops the workers and frees the slots.
#ifndef PIPELINE_CAPTURE_RING_H
#define PIPELINE_CAPTURE_RING_H

#include <atomic>
#include <cstdint>

#include "base/shell_callbacks.h"
#include "base/system_layer.h"

// ---------------------------------------------------------------------------
// Locks. Created once by InitPipelineLocks (idempotent; the ring's opening
// calls it too) and kept for the process's life.
// ---------------------------------------------------------------------------
extern CRITICAL_SECTION vstack;        // the encoding-enabled flag and the ring
extern CRITICAL_SECTION critvidio;     // video and capture state, restart state
extern CRITICAL_SECTION csmaccapture;  // the capture record and the sequence grabber
void InitPipelineLocks();

// ---------------------------------------------------------------------------
// The capture record: one instance, allocated zeroed at start-up and
// reached through pBroadcastData; the capture paths, the sample sink, the
// preview, capture start and stop and the supervisor share it under
// csmaccapture. Platform objects are opaque pointers here.
// ---------------------------------------------------------------------------
struct BroadcastDataRecord {
  void* destPort = nullptr;  // destination port of the DV decompression sequence
  void* mainWindow = nullptr;
  int16_t bounds[4] = {};  // top, left, bottom, right of the decompression picture
  void* grabber = nullptr;  // the sequence grabber; 1 stands for one the capture path does not need
  // The sample sink runs on the video and the audio delivery thread at once:
  // the fields it shares between them are atomic (times in the record's
  // time scale; 1000 for the device path).
  std::atomic<void*> decompSequence{nullptr};
  std::atomic<long> lastVideoTime{0};
  std::atomic<long> videoTimeScale{0};  // 0 until the first video sample
  std::atomic<long> audioTimeScale{0};  // 0 until the first audio sample
  std::atomic<long> firstAudioTime{0};
  std::atomic<long> firstVideoTime{0};
  std::atomic<long> lastAudioTime{0};
  std::atomic<long> curVideoTime{0};
  std::atomic<long> prevVideoTime{0};
  std::atomic<double> videoDrift{0.0};  // seconds between the time stamps and the nominal frame period
  std::atomic<long> videoFrames{0};
  int32_t previewFrameCount = -1;  // -1 before the first shown preview picture
  std::atomic<long> previewCounter{0};
  uint8_t isGrabbing = 0;
  void* timer = nullptr;
  std::atomic<int> lastError{0};
  void* videoChannel = nullptr;
  void* soundChannel = nullptr;
  void* auxComponent = nullptr;
  std::atomic<int> captureWidth{0};  // of the latest device frame; 0 until then
  std::atomic<int> captureHeight{0};
};
extern BroadcastDataRecord* pBroadcastData;

// ---------------------------------------------------------------------------
// Ring data.
// ---------------------------------------------------------------------------
constexpr int kMaxRingSlots = 300;
constexpr int kAudioSlotBytes = 768000;          // interleaved signed 16-bit samples
constexpr int kAncillarySlotWords = 4096;        // packed 10-bit ancillary data
constexpr int kAncillarySlotBytes = kAncillarySlotWords * 4;
constexpr int kMinFrameSlotBytes = 964800;
constexpr int kMin10BitFrameSlotBytes = 1286400;
constexpr int kAudioPacketBytes = 1 << 20;       // tmp_packet
constexpr int kAudioAccumulatorBytes = 2 << 20;  // tmp_ABUF

// Encoding on (1) or off (0). Written under vstack; read by the workers
// without it.
extern std::atomic<int> EnableEncoding;

// Slots in use (recomputed at every opening, at most 300). Written by the
// opening while no worker runs.
extern int MAX_VBUFFERS;
// Filled frame slots, 0 .. VBUFFER_INDEX - 1 in capture order. Changed only
// under vstack; read without it by the video thread's queue control.
extern std::atomic<int> VBUFFER_INDEX;

// Parallel slot arrays; entries move only under vstack (the slot shift).
extern unsigned char* VBUFFER[kMaxRingSlots];   // picture (unsliced) or slice table (sliced)
extern unsigned char* VBUFFERU[kMaxRingSlots];  // raw allocation of each unsliced slot, never reordered
extern double VTimeStamp[kMaxRingSlots];        // capture time of the frame, seconds
extern unsigned char* SBUFFER[kMaxRingSlots];   // audio slot
extern int* SBUFFER_LEN;                        // bytes in each audio slot
extern double ATimeStamp[kMaxRingSlots];        // time of the slot's first audio sample, 0.0 when empty
extern unsigned char* ABUFFER[kMaxRingSlots];   // ancillary slot
extern int* ABUFFER_LEN;                        // words in each ancillary slot

// Slot sizes, set by the opening.
extern int fsize;
extern int ysize, usize, vsize;
extern int fsize_3d_0;

// The five ring blocks and their usable starts.
extern HANDLE Memory_h1, h2, h3, h4, h5;
extern unsigned char* VBUFFER_B;
extern unsigned char* SBUFFER_B;
extern unsigned char* ABUFFER_B;

// The audio encoder's output buffer and input accumulator.
extern unsigned char* tmp_packet;
extern unsigned char* tmp_ABUF;

// Audio lead measured by the audio encoder (seconds, 0.0 until known);
// reset by the ring's opening.
extern std::atomic<double> AAC_delay;

// ---------------------------------------------------------------------------
// Picture and capture configuration. Written by encoder control (restart,
// setters) while the ring is closed; read by the workers. The rates and
// sizes are atomics: the windows' statistics and title read them on the
// main thread while a restart sets them. So are the capture method and the
// 3D and fisheye switches, which the menus set on the main thread while the
// capture and conversion threads read them per frame.
// ---------------------------------------------------------------------------
extern int Enable2Slice;  // 0 unsliced, else 2, 4 or 8 slices
extern std::atomic<float> VideoFPS;  // frames per second encoded
extern std::atomic<float> BaseVideoFPS;
extern std::atomic<int> VideoResW, VideoResH;  // capture picture size
extern std::atomic<int> BaseWidth;  // encoded width before slicing
extern std::atomic<int> ColorSpace;           // 0 planar 4:2:0, 1 planar 4:2:2
// Latency in seconds; atomic: the audio encoding thread raises it when the
// measured audio lead does not fit (read by the video thread meanwhile).
extern std::atomic<float> codecBufferSizeSeconds;
extern int Capture10Bits;
extern int VANC_lines;  // 0 in this system
extern std::atomic<int> video_3D;
extern std::atomic<int> video_fisheye;
extern int video_360;  // "video_360": the picture is a 360-degree view
extern int isOpenCL;  // 1: the fisheye map runs on the device method
extern int CaptureVANC;
extern std::atomic<int> useAVF;  // capture method: 0 sequence grabber, 1 AVFoundation, 2 card, 3 card + AVFoundation audio
// Frame thinning, read per frame by the capture thread and set by the menus
// and the restart on theirs.
extern std::atomic<int> codecHalfFrameRate;
extern int VideoMediaFormat;  // capture picture format, see slice_conversion.h
extern int codecSoundChannels;

// A bitrate negotiation runs while this is non-zero (written by the
// negotiation thread).
extern std::atomic<int> ABN_STATUS;

// ---------------------------------------------------------------------------
// Capture and encoder counters (atomics: several threads write them).
// ---------------------------------------------------------------------------
extern std::atomic<double> CaptureVideoSamples;  // frames received, thinned ones included
extern std::atomic<double> CaptureVideoTime;     // seconds of video captured
extern std::atomic<double> EncoderVideoSamples;
extern std::atomic<double> EncoderVideoSamplesHQ;
extern std::atomic<double> EncoderAudioSamples;
extern std::atomic<int> VideCaptureDropped;  // frames dropped because the ring was full
extern std::atomic<int> codecStatDropped;

// ---------------------------------------------------------------------------
// Workers and their control words. Handles are written by the opening and
// the closing (one thread at a time, the restart or main thread); the id
// words are non-zero while the worker runs and each worker clears its own.
// ---------------------------------------------------------------------------
constexpr int kMaxConversionSlices = 8;
extern std::atomic<HANDLE> hVideoEncodeThread;
extern std::atomic<HANDLE> hAudioEncodeThread;
extern std::atomic<int> vencodeThreadID;
extern std::atomic<int> aencodeThreadID;
extern std::atomic<int> Terminate_VE_Thread;
extern std::atomic<int> Terminate_AE_Thread;
extern std::atomic<HANDLE> FrameReadyEvent;
extern std::atomic<HANDLE> AudioEncodeCompleted;
extern std::atomic<HANDLE> AudioReadyEvent;
extern std::atomic<HANDLE> CnvSliceThread[kMaxConversionSlices];
extern std::atomic<int> CnvSlice_ID[kMaxConversionSlices];
extern std::atomic<int> Terminate_CnvSlice_Thread[kMaxConversionSlices];
extern std::atomic<HANDLE> CnvSliceReadyEvent[kMaxConversionSlices];
extern std::atomic<HANDLE> CnvSliceDoneEvent[kMaxConversionSlices];

// The audio encoding thread the ring starts. The audio encoder installs its
// own routine here before the first opening; until then a stand-in serves
// AudioReadyEvent by dropping the slot's audio, so the video thread never
// waits for audio that nobody encodes.
extern LPTHREAD_START_ROUTINE AudioEncodeThreadRoutine;
DWORD AudioEncodeThreadStandIn(void* unused);
// Called by the opening to clear the audio encoder's accumulator state
// (AudioBytesTempEncoded, audio_in_size, audio_out_size, the first-packet
// counters, CaptureAudioTime, CaptureAudioSamples); null does nothing.
extern void (*ResetAudioCaptureStateHook)();
// Called by the opening, on the opening thread and before any worker
// starts, to prepare the preview buffers that the conversion of slice 0
// fills (so no conversion thread ever allocates one under critvidio).  A
// call up into the shell, connected by the program's assembly.
extern ShellCallback<void()> PrepareCapturePreviewHook;

// ---------------------------------------------------------------------------
// Interfaces.
// ---------------------------------------------------------------------------
// Opens the ring, its events and workers. Nothing is allocated when the
// codec instances are missing. An allocation failure ends the process.
void InitVideoEncodingBuffers();
// Stops the workers and frees the ring; safe when nothing is open.
void CloseVideoEncodingBuffers();
// Frames the ring must hold before the encoder takes slot 0.
int GetMIN_VID_READY();
// Byte pitch of one captured line.
int GetBuffer_pitch();
// Slot size for the given plane bytes (the sizing rule of the opening).
int ComputeFrameSlotSize(int planeBytes, int capture10Bits, int baseWidth, int vancLines, int video3D,
                         int* oneViewSize);
// Slot count for a latency and a frame rate.
int ComputeRingSlots(float bufferSeconds, float fps);

// Takes slot 0 out of the ring (the caller holds vstack): every entry moves
// down by one, slot 0's audio and ancillary buffers go to the last index
// with lengths 0 and time stamps 0.0, VBUFFER_INDEX drops by one. Slot 0's
// picture goes in front of the free pictures (just behind the slot being
// filled), which keep their places, so that the ring fills the few pictures
// its queue needs over and over. Every 256 shifts, the free pictures beyond
// the deepest queue of the last two such windows give their memory back
// (to be laid out black again when next filled). Nothing happens when the
// ring is empty.
void ShiftVideoSlots();

// Lays an unsliced frame slot out as a black picture (planar Y 0, U and V
// 128) the first time it is handed to the conversion, so that a part the
// conversion leaves unwritten is black. The opening only allocates the
// slots: the pictures of a long ring that are never filled cost no memory.
// Sliced slots are laid out by the conversion as it allocates them. Called
// by the capture callback, one frame at a time.
void PrepareFrameSlot(unsigned char* slot);

// Capture callbacks that touch the ring enter here (EnableEncoding is read
// and the callback counted under vstack, in one step): false means the
// ring is closed or closing, and the callback must leave without touching
// it (and without calling LeaveRingCallback).
bool EnterRingCallback();
void LeaveRingCallback();
// Callbacks currently inside (for tests and diagnostics).
int RingCallbacksInside();

// A failure the pipeline cannot continue after: logs the line and ends the
// process with a non-zero status.
[[noreturn]] void PipelineFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Allocation used for frame slots, slice pictures and the de-interlacer's
// planes: by default each is an anonymous mapping of its own (zeroed, and
// resident only as it is written), released by PipelineFree. Tests replace
// the hook to provoke a failure (null); a replacement must not hand out
// memory, as PipelineFree unmaps what it is given.
extern void* (*PipelineAllocHook)(size_t bytes);
void PipelineFree(void* picture);

// ---------------------------------------------------------------------------
// Capture entries (video_capture_entry.cpp).
// ---------------------------------------------------------------------------
// The record the sample sink builds per frame or audio block.
struct IMediaSample {
  unsigned char* data;
  int length;
};
// Every capture path delivers its frames here. Returns 0 when the frame was
// taken, ignored or dropped because the ring was full; -1 when it was
// thinned out by codecHalfFrameRate.
int DataVideoCallBack(double time, unsigned char* data, int bytes);
int VideoCallBack(double time, IMediaSample* sample);
// The conversion slice thread (argument: the slice index).
DWORD ColorCnvSliceThread(void* slice);

#endif  // PIPELINE_CAPTURE_RING_H
