// The pipeline's codec set-up: one codec instance (`pCI`) for the whole
// picture, or `Enable2Slice` instances (2, 4 or 8), one per horizontal
// slice, each built and run by its own slice encoder thread. InitCodec and
// CloseCodec build and destroy the instances, their arenas, the slice
// threads and the packet store; SetParamesCodec copies the encoder
// settings into one instance before every use; ResetCodec resets the
// rate-control state when a stream (re)starts.
//
// Threads: InitCodec and CloseCodec run on the restart or main thread while
// capture is stopped and the ring is closed. While frames are encoded only
// the video thread and the slice threads touch the instances, so a reset
// asked for by another thread is posted and applied by the video thread
// before its next frame (docs/locking.md).
#ifndef PIPELINE_CODEC_SETUP_H
#define PIPELINE_CODEC_SETUP_H

#include <atomic>
#include <mutex>

#include "base/system_layer.h"
#include "codec/codec_arena.h"
#include "codec/codec_instance.h"

constexpr int kMaxSliceEncoders = 8;
// Eight slices of at most 256 packets each (the packetiser's limit per
// frame): a sliced frame always fits the store.
constexpr int kPacketStoreSlots = kMaxSliceEncoders * 256;
constexpr int kPacketStoreSlotBytes = 2048;
// The largest payload the packetiser may cut: a packet store slot holds
// 2048 bytes and the packetiser's header comes on top of the payload.
constexpr int kMaxCodecPacketSize = 2000;
constexpr int kMinCodecPacketSize = 100;

// ---------------------------------------------------------------------------
// Encoder settings the instances take (written by encoder control and, for
// the per-frame search level, by the video thread; read by SetParamesCodec).
// ---------------------------------------------------------------------------
// kbit/s: written by control and by the encoding thread, read by both and
// by the control window.
extern std::atomic<int> codecBitrate;
extern std::atomic<int> codecBitrate_Target;
extern int codecEnableMinMaxF, codecEnableSoftF;
// The words a negotiation's visual settings also set (from its own
// thread) while a restart or the video thread reads them: atomics.
extern std::atomic<int> codecEnableOdctF;
extern int codecFastMotionSearch;
extern int codecEnableWienerFilter;
extern int codecWienerNoise;
extern int codecOptimizeMV;
extern int codecMultiPass;
// Search effort of the next frame: 1 full search with field vectors, 0 no
// field search, -1 no field search and fast motion search forced. Written
// by the video thread per frame.
extern std::atomic<int> codecEnableInterlacedSearch;
extern std::atomic<int> codecMIN_QUANT;
extern std::atomic<int> codecPreferQuality;
// Written by SetParamesCodec (video thread), read by the user interface.
extern std::atomic<int> codecQuality_min_IFRAME, codecQuality_min_PFRAME;
extern std::atomic<int> codecMAXIFrameDistance;
extern int codecEnableIntraFrame;
extern std::atomic<int> codecRecycleIntraBlock;
extern int codecEnableSkippedBlock;
extern int EnableLogDrop;

// Statistics cleared by ResetCodec.
extern std::atomic<int> codecStatGPU;
extern std::atomic<int> codecStatFrames;
extern std::atomic<int> codecStatQuality;
extern std::atomic<int> codecStatQualityA;
extern std::atomic<int> codecStatBufferP;

// ---------------------------------------------------------------------------
// Build state.
// ---------------------------------------------------------------------------
// 0 nothing built, else Enable2Slice + 1 as it was at build time (the
// supervisor on the main thread reads it while a restart sets it).
extern std::atomic<int> CodecWasInited;
extern _CodecInstanceStruct* pCI;  // unsliced build
extern CodecMemoryArena* pMemoryBlock;
// Sliced build, entry i for slice i.
extern HANDLE SliceThread[kMaxSliceEncoders];
extern std::atomic<int> SliceThreadID[kMaxSliceEncoders];
extern HANDLE SliceReadyEvent[kMaxSliceEncoders];
extern HANDLE SliceEncodedEvent[kMaxSliceEncoders];
extern std::atomic<int> Terminate_Slice_Thread[kMaxSliceEncoders];
extern std::atomic<_CodecInstanceStruct*> pSliceCI[kMaxSliceEncoders];
extern CodecMemoryArena* SliceMem[kMaxSliceEncoders];
// Held while a slice thread builds its instance; exists with a sliced build.
extern CRITICAL_SECTION VPCI;
// Held while the video thread codes a frame into the instances (their
// source pointers, references and rate words) and while an instance is
// published or withdrawn. A reader on another thread (the preview) holds
// it from reading pCI or pSliceCI to its last use of their pictures: it
// sees one whole frame, of an instance that stays built meanwhile.
extern std::mutex CodecPictureCrit;
// Packet store filled by the packetiser.
extern unsigned char* packet_block;
extern unsigned char* packets[kPacketStoreSlots];
extern int packets_size[kPacketStoreSlots];
extern int packets_type[kPacketStoreSlots];  // payload type of each packet

// ---------------------------------------------------------------------------
// Interfaces.
// ---------------------------------------------------------------------------
// Closes any previous build and builds the instances and the packet store.
// Returns 1; 0 (logged, nothing left built) when an arena or the packet
// store cannot be allocated or an instance cannot be set up.
int InitCodec();
// The colour format (0 4:2:0, 1 4:2:2) the last InitCodec made the codec
// with: what the frames are coded and labelled in until the next one,
// whatever the live ColorSpace holds meanwhile.
int CodecColourFormat();
// Stops the slice threads, frees instances, arenas and packet store;
// returns 0; safe when nothing is built.
int CloseCodec();
// Copies the current settings into one instance; null is ignored.
void SetParamesCodec(_CodecInstanceStruct* instance);
// Resets the rate-control state of every built instance and clears the
// encoder statistics. While the video thread runs, the instance part is
// posted and applied by that thread before its next frame; otherwise it is
// applied at once.
void ResetCodec();
// The per-instance reset; returns the instance (null is ignored).
_CodecInstanceStruct* ResetCodecStruct(_CodecInstanceStruct* instance);
// Applies a posted reset (the video thread, before each frame).
void ApplyPendingCodecReset();
bool CodecResetPending();
// The slice encoder thread (argument: slice index).
DWORD EncodeSliceThread(void* slice);

// Slice geometry: every slice is the width rounded up to 16; slices
// 0 .. N-2 are height / N rounded up to 16, the last slice the rest,
// rounded up to 16.
int SliceEncoderWidth(int width);
int SliceEncoderHeight(int height, int slices, int index);
// The encoded width for the resolution setting. Encoder control installs
// its GetResolution here; until then the source width BaseWidth serves.
extern int (*EncodedWidthHook)();
int EncodedWidth();

// codecPacketSize limited to what a packet store slot holds.
int ClampedCodecPacketSize();

// The least qualities "codecPreferQualityI" and "codecPreferQualityP" that
// the codec takes with codecPreferQuality on. The rate control multiplies and
// takes roots of them, which holds only within these bounds. The dialogs and
// the web panel store them through StorePreferQuality; SetParamesCodec bounds
// whatever the settings hold (a file edited by hand, a visual-settings row).
constexpr int kPreferQualityMin = 0;
constexpr int kPreferQualityMax = 300;
int PreferQualityWithin(int quality);
// Stores quality under key (one of the two keys above) within the bounds,
// with a log line when it was cut; returns the value stored.
int StorePreferQuality(const char* key, int quality);

// The slice encoding step of the encoding loop; the frame encoder installs
// it. Called by slice thread i for each SliceReadyEvent; null does
// nothing.
extern void (*EncodeSliceHook)(int slice);

#endif  // PIPELINE_CODEC_SETUP_H
