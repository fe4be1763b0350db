/*
 * Builds, configures, resets and closes the encoder instances: one for the whole picture, or one
 * per slice, each on a thread of its own. InitCodec closes the previous build, fixes the colour
 * format, then publishes pCI or starts the slice threads one by one, and finally lays out the
 * packet store. CodecWasInited tells the other functions which shape is live, so it is set before
 * an instance is made and cleared only after the slice threads have ended. Rate-control resets are
 * handed to the video thread while that runs, through a pending flag it applies between frames.
 */
#include "pipeline/codec_setup.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/settings.h"
#include "base/system_tick.h"
#include "pipeline/capture_ring.h"
#include "pipeline/pipeline_settings.h"
#include "transport/net_layer.h"
#include "transport/send_thread.h"

std::atomic<int> codecBitrate{1500};
// In Kbps, copied from codecBitrate each time InitCodec builds.
std::atomic<int> codecBitrate_Target{1500};
int codecEnableMinMaxF = 0, codecEnableSoftF = 0;
std::atomic<int> codecEnableOdctF{0};
int codecFastMotionSearch = 0;
int codecEnableWienerFilter = 1;
int codecWienerNoise = 150;
int codecOptimizeMV = 0;
int codecMultiPass = 0;
std::atomic<int> codecEnableInterlacedSearch{1};
std::atomic<int> codecMIN_QUANT{0};
std::atomic<int> codecPreferQuality{0};
// Rewritten by each SetParamesCodec call: 40 and 300 normally, the bounded saved values when
// codecPreferQuality is set. A value stored here by hand lasts only until then.
std::atomic<int> codecQuality_min_IFRAME{40}, codecQuality_min_PFRAME{300};
std::atomic<int> codecMAXIFrameDistance{300};
int codecEnableIntraFrame = 1;
std::atomic<int> codecRecycleIntraBlock{0};
int codecEnableSkippedBlock = 1;
int EnableLogDrop = 0;

std::atomic<int> codecStatGPU{0};
std::atomic<int> codecStatFrames{0};
std::atomic<int> codecStatQuality{0};
std::atomic<int> codecStatQualityA{0};
std::atomic<int> codecStatBufferP{0};

// 0 when closed, 1 for one whole-picture instance, n + 1 for n slices; with 2 slices it is 3.
// Loops over the slices therefore run to CodecWasInited - 1.
std::atomic<int> CodecWasInited{0};
_CodecInstanceStruct* pCI = nullptr;
CodecMemoryArena* pMemoryBlock = nullptr;
HANDLE SliceThread[kMaxSliceEncoders];
std::atomic<int> SliceThreadID[kMaxSliceEncoders];
HANDLE SliceReadyEvent[kMaxSliceEncoders];
HANDLE SliceEncodedEvent[kMaxSliceEncoders];
std::atomic<int> Terminate_Slice_Thread[kMaxSliceEncoders];
std::atomic<_CodecInstanceStruct*> pSliceCI[kMaxSliceEncoders];
CodecMemoryArena* SliceMem[kMaxSliceEncoders];
// Held by a slice thread while it maps memory and builds its instance. InitCodec creates it and
// CloseCodec deletes it, in slice mode only.
CRITICAL_SECTION VPCI = nullptr;
// CloseCodec holds this while it clears an instance pointer and unmaps the memory only afterwards,
// so a reader that holds it while using an instance keeps that memory mapped.
std::mutex CodecPictureCrit;
unsigned char* packet_block = nullptr;
unsigned char* packets[kPacketStoreSlots];
int packets_size[kPacketStoreSlots];
int packets_type[kPacketStoreSlots];

// While this is null, a slice thread answers each ready signal at once without coding anything.
void (*EncodeSliceHook)(int slice) = nullptr;

namespace {

int DefaultEncodedWidth() { return BaseWidth; }

// A slice thread that could not build its instance says so here, so that
// InitCodec stops waiting for it.
std::atomic<int> g_sliceBuildFailed[kMaxSliceEncoders];

// A reset asked for while the video thread runs; that thread applies it
// before its next frame.
std::atomic<int> g_resetPending{0};

constexpr size_t kSliceThreadStack = 4 << 20;
constexpr size_t kPacketBlockBytes = static_cast<size_t>(kPacketStoreSlots) * kPacketStoreSlotBytes;

// Next multiple of 16: 1080 becomes 1088, 720 stays 720.
int RoundUp16(int n) { return (n + 15) & ~15; }

// Gives the reference planes fixed contents before the first frame. Both callers run it after
// CodecInitCompressor has succeeded.
void FirstReference(_CodecInstanceStruct* instance) {
  memset(instance->refY, 0, CodecYPixels(instance));
  memset(instance->refU, 255, CodecUPixels(instance));
  memset(instance->refV, 0, CodecVPixels(instance));
}

// With the codec closed the loop bound is -1, so nothing is touched. A slice not yet published is
// null, which ResetCodecStruct accepts.
void ResetInstances() {
  if (CodecWasInited == 1) {
    ResetCodecStruct(pCI);
  } else {
    for (int i = 0; i < CodecWasInited - 1 && i < kMaxSliceEncoders; ++i) ResetCodecStruct(pSliceCI[i].load());
  }
}

}  // namespace

int (*EncodedWidthHook)() = DefaultEncodedWidth;

// A hook set to null falls back to BaseWidth, the same value the default hook returns.
int EncodedWidth() { return EncodedWidthHook ? EncodedWidthHook() : BaseWidth.load(); }

int SliceEncoderWidth(int width) { return RoundUp16(width); }

// The first slices get equal bands rounded up to 16 lines, and the last takes what is left. 720
// lines in 4 slices give a band of 192 (180 rounded up) three times and 720 - 576 = 144 for the
// last. No slices means the whole height.
int SliceEncoderHeight(int height, int slices, int index) {
  if (slices <= 0) return RoundUp16(height);
  const int band = RoundUp16(height / slices);
  if (index < slices - 1) return band;
  return RoundUp16(height - (slices - 1) * band);
}

// Bounds the value on each read; the setting itself is not changed.
int ClampedCodecPacketSize() {
  int size = codecPacketSize;
  if (size < kMinCodecPacketSize) size = kMinCodecPacketSize;
  if (size > kMaxCodecPacketSize) size = kMaxCodecPacketSize;
  return size;
}

int PreferQualityWithin(int quality) {
  if (quality < kPreferQualityMin) return kPreferQualityMin;
  if (quality > kPreferQualityMax) return kPreferQualityMax;
  return quality;
}

// Returns the value actually saved, which differs from the argument when that was out of range;
// the log line appears only in that case.
int StorePreferQuality(const char* key, int quality) {
  const int stored = PreferQualityWithin(quality);
  if (stored != quality) {
    PrintLogEcho("%s %d out of %d..%d, stored %d", key, quality, kPreferQualityMin, kPreferQualityMax, stored);
  }
  SetProfInt(key, stored);
  return stored;
}

// Copies the current settings into an instance; a null instance is ignored. It also rewrites the
// shared quality minimums, and slice threads call it with VPCI held. Changing a setting has no
// effect on a live instance's copy until this runs again.
void SetParamesCodec(_CodecInstanceStruct* instance) {
  if (instance == nullptr) return;
  instance->packetSize = ClampedCodecPacketSize();
  instance->fps = VideoFPS;
  instance->codingMode = 1;
  instance->multipleCPU = 0;
  instance->enableDropRules = 1;
  instance->enableSkipFrames = 1;
  instance->isCompressor = 1;
  // The lapped-DCT filter works across the whole picture only.
  uint32_t flags = 0;
  if (codecEnableMinMaxF) flags |= 0x10;
  if (codecEnableSoftF) flags |= 0x20;
  // InitCodec sets CodecWasInited before it makes an instance, so this test already sees the shape
  // being built.
  if (codecEnableOdctF && CodecWasInited == 1) flags |= 0x80;
  instance->filterFlags = flags;
  instance->enableWienerFilter = codecEnableWienerFilter;
  instance->bufferSizeSeconds = codecBufferSizeSeconds;
  instance->wienerNoise = codecWienerNoise;
  instance->optimizeMV = codecOptimizeMV;
  instance->multiPass = codecMultiPass;
  if (codecPreferQuality) {
    // Bounded again here, as a settings file edited by hand is taken as it is.
    codecQuality_min_IFRAME.store(PreferQualityWithin(PipelineSettings.GetInt("codecPreferQualityI")));
    codecQuality_min_PFRAME.store(PreferQualityWithin(PipelineSettings.GetInt("codecPreferQualityP")));
  } else {
    codecQuality_min_IFRAME.store(40);
    codecQuality_min_PFRAME.store(300);
  }
  instance->qualityMinI = codecQuality_min_IFRAME.load();
  instance->qualityMinP = codecQuality_min_PFRAME.load();
  instance->quantStep = 15;
  instance->maxIFrameDistance = codecMAXIFrameDistance;
  instance->minQuant = codecMIN_QUANT.load();
  instance->enableIntraFrame = codecEnableIntraFrame;
  instance->recycleIntraBlock = codecRecycleIntraBlock;
  instance->enableSkippedBlock = codecEnableSkippedBlock;
  // While the ring is nearly empty there is time for the full search.
  int fastSearch = codecFastMotionSearch;
  // Both limits must hold. With a 0.5 second buffer at 30 frames per second the product is 15, so
  // the second one passes up to 11 queued frames (11 + 3 = 14) and fails at 12; the first may stop
  // earlier.
  const int queued = VBUFFER_INDEX.load();
  if (queued <= GetMIN_VID_READY() + 1 &&
      static_cast<float>(queued + 3) < instance->bufferSizeSeconds * instance->fps) {
    fastSearch = 0;
  }
  // A lowered effort forces the fast search; below 480 lines
  // neither field search nor fast search.
  CodecSetSearch(instance, codecEnableInterlacedSearch.load(), fastSearch, VideoResH);
  // The transport reads "UseMPUDP" itself whenever it opens.
}

// Returns the rate control to its starting state without touching the picture planes. Of the
// settings only the bitrate and recycleIntraBlock are read again; the rest need SetParamesCodec.
// The argument is returned, null included.
_CodecInstanceStruct* ResetCodecStruct(_CodecInstanceStruct* instance) {
  if (instance == nullptr) return nullptr;
  instance->skipCount = 0;
  instance->frameBytes = 0;
  instance->frameCount = 0.0;
  instance->totalBits = 0.0;
  instance->quantTotal = 0.0;
  // Far above codecMAXIFrameDistance, whose default is 300.
  instance->framesSinceI = 10000000;
  instance->budget = kBudgetNotPrimed;
  instance->lastQuantI = -1;
  instance->lastQuantP = -1;
  instance->lastBytesI = 0;
  instance->lastBytesP = 0;
  instance->countI = 0;
  instance->countP = 0;
  instance->quantSumI = 0;
  instance->quantSumP = 0;
  instance->bytesSumI = 0.0;
  instance->bytesSumP = 0.0;
  // Together with quantSumCount of 1 below, this starts the average at 7 and keeps the divisor
  // from being zero.
  instance->quantSum = 7;
  instance->longGopCount = 0;
  instance->quantSumCount = 1;
  instance->bitrate = codecBitrate;
  instance->recycleIntraBlock = codecRecycleIntraBlock;
  return instance;
}

// Clears the statistics at once, even when the instances themselves have to wait for the video
// thread.
void ResetCodec() {
  // The rate words belong to the thread that codes: while the video thread
  // runs it applies the reset itself, before its next frame.
  if (vencodeThreadID.load() != 0 && hVideoEncodeThread.load() != nullptr) {
    g_resetPending.store(1);
  } else {
    // Resetting directly also withdraws an older request, so the instances are not reset a second
    // time later.
    g_resetPending.store(0);
    ResetInstances();
  }
  codecStatGPU.store(0);
  codecStatBytes.store(0.0);
  codecStatStartTime.store(0);
  codecStatFrames.store(0);
  codecStatBitrate.store(0.0f);
  codecStatDropped.store(0);
  codecStatQuality.store(0);
  codecStatQualityA.store(0);
  codecStatBytesOut.store(0);
  codecStatBufferP.store(0);
  // The send thread's own pacing word: ResetCodec comes from the send
  // thread itself or from the restart while the send thread is stopped.
  shapingBytesInBuf = 0;
}

void ApplyPendingCodecReset() {
  // The exchange takes the request and clears it in one step. Several requests before a frame
  // become one reset, and one that arrives during the reset stays pending for the next frame.
  if (g_resetPending.exchange(0) != 0) ResetInstances();
}

bool CodecResetPending() { return g_resetPending.load() != 0; }

namespace {
// The colour format the codec instances are made with, taken once per
// set-up: the menus reload the live word from the settings at any time.
std::atomic<int> g_colourFormat{0};
}  // namespace

int CodecColourFormat() { return g_colourFormat.load(); }

// Builds the codec instance of the slice whose index comes in the parameter, publishes it, then
// codes one slice per ready signal until told to stop. A failed build skips the loop but leaves
// through the same exit.
DWORD EncodeSliceThread(void* parameter) {
  const int i = static_cast<int>(reinterpret_cast<intptr_t>(parameter));
  char name[16];
  snprintf(name, sizeof name, "klv-slice%d", i);
  NameCurrentThread(name);
  const int width = SliceEncoderWidth(EncodedWidth());
  const int height = SliceEncoderHeight(VideoResH, Enable2Slice, i);
  const int colourFormat = g_colourFormat.load();
  const int bytes = CodecGetCompressorMemory(width, height, colourFormat);
  _CodecInstanceStruct* instance = nullptr;
  {
    CriticalSectionLock lock(&VPCI);
    // Stored before anything can fail, so CloseCodec finds the memory and unmaps it even when the
    // instance could not be built.
    SliceMem[i] = bytes > 0 ? CodecMapArena(bytes) : nullptr;
    if (SliceMem[i]) instance = CodecCreateInstance(SliceMem[i], colourFormat);
    if (instance) {
      SetParamesCodec(instance);
      PrintLogEcho("CodecInitCompressor %dx%d slice=%d", width, height, i);
      if (CodecInitCompressor(instance, width, height) != 1) instance = nullptr;
    }
    if (instance) {
      FirstReference(instance);
      memset(instance->srcY, 0, CodecYPixels(instance));
      memset(instance->srcU, 128, CodecUPixels(instance));
      memset(instance->srcV, 128, CodecVPixels(instance));
    }
  }
  if (instance == nullptr) {
    PrintLogEcho("Slice encoder %d: cannot set up a %dx%d codec instance (%d bytes of memory)", i, width, height,
                 bytes);
    g_sliceBuildFailed[i].store(1);
  } else {
    // Published only when fully built; InitCodec checks this pointer each time its wait on the
    // timer handle returns.
    pSliceCI[i].store(instance);
    SetEvent(StartSystemTimer());
    // The encoding loop: one slice of a frame per ready signal.
    while (!Terminate_Slice_Thread[i].load()) {
      WaitForSingleObject(SliceReadyEvent[i], INFINITE);
      // CloseCodec ends the wait with the same event that announces a frame, so the flag is tested
      // again before any coding.
      if (Terminate_Slice_Thread[i].load()) break;
      if (EncodeSliceHook) EncodeSliceHook(i);
      SetEvent(SliceEncodedEvent[i]);
    }
  }
  // The ID must be zero before the event is signalled. CloseCodec tests the ID each time it wakes;
  // if it still saw 1 after this last signal, it would wait for another that never comes.
  SliceThreadID[i].store(0);
  SetEvent(SliceEncodedEvent[i]);
  return 0;
}

// Returns 1 when everything is built. Each failure goes through CloseCodec, which undoes whatever
// exists so far, and returns 0.
int InitCodec() {
  InitPipelineLocks();
  const int w = EncodedWidth();
  int H = VideoResH;
  // Has to come before CodecWasInited is overwritten, since the old count says how many slice
  // threads to stop.
  CloseCodec();
  // Fixed before any instance is made, so that all slices of a build use the same format.
  g_colourFormat.store(ColorSpace);
  EnableLogDrop = PipelineSettings.GetInt("EnableLogDrop");
  PrintLogEcho("InitCodec : Resolution: %dx%d Enable2Slice=%d\n", w, H, Enable2Slice);
  PrintLogEcho("  Latency........... %1.1f seconds\n", codecBufferSizeSeconds.load());
  codecBitrate_Target.store(codecBitrate);
  PrintLogEcho("  codecBitrate_Target........... %d Kbps\n", codecBitrate_Target.load());
  CodecWasInited = Enable2Slice + 1;
  int arenaBytes = 0;
  if (Enable2Slice == 0) {
    H = RoundUp16(H);
    arenaBytes = CodecGetCompressorMemory(w, H, g_colourFormat.load());
    pMemoryBlock = arenaBytes > 0 ? CodecMapArena(arenaBytes) : nullptr;
    if (pMemoryBlock == nullptr) {
      PrintLogEcho("InitCodec: cannot allocate the codec memory for %dx%d (%d bytes)\n", w, H, arenaBytes);
      CloseCodec();
      return 0;
    }
    _CodecInstanceStruct* instance = CodecCreateInstance(pMemoryBlock, g_colourFormat.load());
    // Accepts the null of a failed CodecCreateInstance, so the check can wait until the next
    // statement.
    SetParamesCodec(instance);
    if (instance == nullptr || CodecInitCompressor(instance, w, H) != 1) {
      PrintLogEcho("InitCodec: cannot set up the codec for %dx%d\n", w, H);
      CloseCodec();
      return 0;
    }
    SetParamesCodec(instance);
    PrintLogEcho("MultipleCPU=%d\n", instance->multipleCPU);
    PrintLogEcho("ColorSpace=%d", g_colourFormat.load());
    FirstReference(instance);
    // Published whole: a reader never meets a half-built instance.
    std::lock_guard<std::mutex> hold(CodecPictureCrit);
    pCI = instance;
  } else {
    // One slice at a time: the next thread starts once the previous
    // instance is published.
    InitializeCriticalSection(&VPCI);
    HANDLE tick = StartSystemTimer();
    for (int i = 0; i < Enable2Slice && i < kMaxSliceEncoders; ++i) {
      if (SliceReadyEvent[i] == nullptr) SliceReadyEvent[i] = CreateEventHandle(nullptr, 0, 0, nullptr);
      if (SliceEncodedEvent[i] == nullptr) SliceEncodedEvent[i] = CreateEventHandle(nullptr, 0, 0, nullptr);
      ResetEvent(SliceReadyEvent[i]);
      ResetEvent(SliceEncodedEvent[i]);
      Terminate_Slice_Thread[i].store(0);
      g_sliceBuildFailed[i].store(0);
      // Marks the slice as running before its thread exists. Set after CreateThread, it could
      // overwrite the 0 of a thread that had already failed, and CloseCodec would wait for it
      // forever.
      SliceThreadID[i].store(1);
      ThreadId id;
      SliceThread[i] = CreateThread(nullptr, kSliceThreadStack, EncodeSliceThread,
                                    reinterpret_cast<void*>(static_cast<intptr_t>(i)), 0, &id);
      while (pSliceCI[i].load() == nullptr && g_sliceBuildFailed[i].load() == 0) WaitForSingleObject(tick, INFINITE);
      if (g_sliceBuildFailed[i].load()) {
        PrintLogEcho("InitCodec: slice encoder %d could not be set up\n", i);
        CloseCodec();
        return 0;
      }
    }
    PrintLogEcho("Slice Encoders has been initialized\n");
  }
  packet_block = static_cast<unsigned char*>(std::calloc(kPacketBlockBytes, 1));
  if (packet_block == nullptr) {
    PrintLogEcho("InitCodec: cannot allocate the packet store\n");
    CloseCodec();
    return 0;
  }
  // Slot k starts k * kPacketStoreSlotBytes into the single block, so the slots are never freed
  // one by one. The pointers are valid only until CloseCodec frees that block.
  for (int k = 0; k < kPacketStoreSlots; ++k) {
    packets[k] = packet_block + static_cast<size_t>(k) * kPacketStoreSlotBytes;
    packets_size[k] = 0;
  }
  PrintLogEcho("InitCodec completed, memory size=%2.1f MBytes\n", arenaBytes / 1048576.0);
  return 1;
}

// Also runs when nothing is built, as at the start of the first InitCodec, and after a partial
// build. The slice threads end before their memory, events and critical section go.
int CloseCodec() {
  for (int k = 0; k < 10; ++k) PrintLogEcho("-----------------------\n");
  PrintLogEcho("CloseCodec Start, CodecWasInited=%d", CodecWasInited.load());
  // The build's own slice count decides what to stop.
  if (CodecWasInited > 1) {
    for (int t = 0; t < CodecWasInited - 1 && t < kMaxSliceEncoders; ++t) {
      PrintLogEcho("Terminating Encoding Thread =%d", t);
      Terminate_Slice_Thread[t].store(0);
      // Repeats until the thread has cleared its ID: one still busy with a slice signals the
      // encoded event for that slice first, and only a later signal means it has left. A slice
      // that was never started has ID 0 and is not waited for.
      while (SliceThreadID[t].load() != 0) {
        Terminate_Slice_Thread[t].store(1);
        SetEvent(SliceReadyEvent[t]);
        WaitForSingleObject(SliceEncodedEvent[t], INFINITE);
      }
      if (SliceThread[t]) CloseHandle(SliceThread[t]);
      {
        std::lock_guard<std::mutex> hold(CodecPictureCrit);
        pSliceCI[t].store(nullptr);
      }
      CodecUnmapArena(SliceMem[t]);
      SliceMem[t] = nullptr;
      if (SliceReadyEvent[t]) CloseHandle(SliceReadyEvent[t]);
      if (SliceEncodedEvent[t]) CloseHandle(SliceEncodedEvent[t]);
      SliceThread[t] = SliceReadyEvent[t] = SliceEncodedEvent[t] = nullptr;
    }
    PrintLogEcho("DeleteCriticalSection &VPCI");
    if (VPCI) DeleteCriticalSection(&VPCI);
  }
  // Cleared after the slice loop, which takes its bound from it.
  CodecWasInited = 0;
  {
    std::lock_guard<std::mutex> hold(CodecPictureCrit);
    pCI = nullptr;
  }
  CodecUnmapArena(pMemoryBlock);
  pMemoryBlock = nullptr;
  std::free(packet_block);
  packet_block = nullptr;
  // A reset requested for the closed build is not carried over into the next one.
  g_resetPending.store(0);
  // Everything the closed pipeline and capture freed lies in the heaps now
  // (the encoder program keeps freed blocks of up to 32 MiB there, for the
  // capture's frame-sized blocks): their pages go back to the system, so
  // that a restart does not leave the run before it resident.
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  PrintLogEcho("CloseCodec Done!\n");
  return 0;
}
