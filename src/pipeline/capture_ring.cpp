#include "pipeline/capture_ring.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "base/system_tick.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_process.h"
#include "pipeline/slice_conversion.h"
#include "pipeline/video_encode_thread.h"
#include "transport/send_thread.h"

CRITICAL_SECTION vstack = nullptr;
CRITICAL_SECTION critvidio = nullptr;
CRITICAL_SECTION csmaccapture = nullptr;
BroadcastDataRecord* pBroadcastData = nullptr;

std::atomic<int> EnableEncoding{0};
int MAX_VBUFFERS = 240;
std::atomic<int> VBUFFER_INDEX{0};
unsigned char* VBUFFER[kMaxRingSlots];
unsigned char* VBUFFERU[kMaxRingSlots];
double VTimeStamp[kMaxRingSlots];
unsigned char* SBUFFER[kMaxRingSlots];
int* SBUFFER_LEN = nullptr;
double ATimeStamp[kMaxRingSlots];
unsigned char* ABUFFER[kMaxRingSlots];
int* ABUFFER_LEN = nullptr;
int fsize = 0;
int ysize = 0, usize = 0, vsize = 0;
int fsize_3d_0 = 0;
HANDLE Memory_h1 = nullptr, h2 = nullptr, h3 = nullptr, h4 = nullptr, h5 = nullptr;
unsigned char* VBUFFER_B = nullptr;
unsigned char* SBUFFER_B = nullptr;
unsigned char* ABUFFER_B = nullptr;
unsigned char* tmp_packet = nullptr;
unsigned char* tmp_ABUF = nullptr;
std::atomic<double> AAC_delay{0.0};

int Enable2Slice = 0;
std::atomic<float> VideoFPS{29.97f};
std::atomic<float> BaseVideoFPS{29.97f};
std::atomic<int> VideoResW{720}, VideoResH{486};
std::atomic<int> BaseWidth{720};
std::atomic<int> ColorSpace{0};
std::atomic<float> codecBufferSizeSeconds{3.0f};
int Capture10Bits = 0;
int VANC_lines = 0;
std::atomic<int> video_3D{0};
std::atomic<int> video_fisheye{0};
int video_360 = 0;
int isOpenCL = 1;
int CaptureVANC = 0;
std::atomic<int> useAVF{1};
std::atomic<int> codecHalfFrameRate{0};
int VideoMediaFormat = 1;
int codecSoundChannels = 2;
std::atomic<int> ABN_STATUS{0};

std::atomic<double> CaptureVideoSamples{0.0};
std::atomic<double> CaptureVideoTime{0.0};
std::atomic<double> EncoderVideoSamples{0.0};
std::atomic<double> EncoderVideoSamplesHQ{0.0};
std::atomic<double> EncoderAudioSamples{0.0};
std::atomic<int> VideCaptureDropped{0};
std::atomic<int> codecStatDropped{0};

std::atomic<HANDLE> hVideoEncodeThread{nullptr};
std::atomic<HANDLE> hAudioEncodeThread{nullptr};
std::atomic<int> vencodeThreadID{0};
std::atomic<int> aencodeThreadID{0};
std::atomic<int> Terminate_VE_Thread{0};
std::atomic<int> Terminate_AE_Thread{0};
std::atomic<HANDLE> FrameReadyEvent{nullptr};
std::atomic<HANDLE> AudioEncodeCompleted{nullptr};
std::atomic<HANDLE> AudioReadyEvent{nullptr};
std::atomic<HANDLE> CnvSliceThread[kMaxConversionSlices];
std::atomic<int> CnvSlice_ID[kMaxConversionSlices];
std::atomic<int> Terminate_CnvSlice_Thread[kMaxConversionSlices];
std::atomic<HANDLE> CnvSliceReadyEvent[kMaxConversionSlices];
std::atomic<HANDLE> CnvSliceDoneEvent[kMaxConversionSlices];

LPTHREAD_START_ROUTINE AudioEncodeThreadRoutine = AudioEncodeThreadStandIn;
void (*ResetAudioCaptureStateHook)() = nullptr;
ShellCallback<void()> PrepareCapturePreviewHook{"pipeline: the preview buffers of a capture start"};

namespace {

// Each picture is a mapping of its own, given back whole when it is
// freed: picture memory is taken at every opening of the ring and freed at
// every closing, and from the heap it would stay resident in whichever
// thread's arena it came from, ring after ring. The length goes in front
// of the picture, a cache line ahead of it.
constexpr size_t kPictureHeader = 64;

void* MapPicture(size_t bytes) {
  const size_t length = bytes + kPictureHeader;
  void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  *static_cast<size_t*>(mapped) = length;
  return static_cast<unsigned char*>(mapped) + kPictureHeader;
}

// Capture callbacks inside the ring; changed only under vstack.
std::atomic<int> g_callbacksInside{0};

// Whether the unsliced slot of each allocation (VBUFFERU order) has been
// laid out as a black picture. Written by the opening and by the capture
// callback that hands the slot to the conversion (one at a time).
bool g_slotLaidOut[kMaxRingSlots];

constexpr size_t kWorkerStack = 4 << 20;

unsigned char* AlignUp16Plus31(unsigned char* p) {
  return reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t{15});
}

// One pause of the closing side's polls: the next tick or two. (A finite
// wait on the tick returns at once while its flag is still set, and would
// make the poll spin.)
void PollPause() {
  StartSystemTimer();
  Sleep(1);
}

void SignalIfOpen(const std::atomic<HANDLE>& event) {
  if (HANDLE h = event.load()) SetEvent(h);
}

void CloseEvent(std::atomic<HANDLE>& event) {
  if (HANDLE h = event.exchange(nullptr)) CloseHandle(h);
}

HANDLE CreateOrReset(std::atomic<HANDLE>& event) {
  HANDLE h = event.load();
  if (h == nullptr) {
    h = CreateEventHandle(nullptr, 0, 0, nullptr);
    event.store(h);
  } else {
    ResetEvent(h);
  }
  return h;
}

int SliceCount() { return Enable2Slice > 0 ? Enable2Slice : 1; }

// A free picture the queue has not reached for a while gives its memory
// back: a queue that once ran deep (a busy machine, a slow network) would
// otherwise keep every picture it filled resident for the rest of the run,
// hundreds of megabytes at HD. The ring keeps the pictures that the deepest
// queue of the last two windows used (and one to spare), so a queue that
// stays at its depth never touches a fresh page.
constexpr int kIdleWindowFrames = 256;
int g_depthThisWindow = 0;
int g_depthLastWindow = 0;
int g_framesInWindow = 0;

void ResetIdleWindows() { g_depthThisWindow = g_depthLastWindow = g_framesInWindow = 0; }

// The slice pictures of a sliced slot's table go back to the system; the
// conversion takes them afresh (black) when it next fills the slot.
void FreeSlicePictures(unsigned char* slotTable) {
  if (slotTable == nullptr) return;
  auto** table = reinterpret_cast<unsigned char**>(slotTable);
  for (int j = 0; j < Enable2Slice; ++j) {
    PipelineFree(table[Enable2Slice + j]);
    table[Enable2Slice + j] = nullptr;
    table[j] = nullptr;
  }
}

// The pages of an unsliced picture go back to the system (they read as
// zeros again); the slot is laid out black anew before its next frame.
void ReleaseUnslicedPicture(unsigned char* picture) {
  for (int k = 0; k < MAX_VBUFFERS; ++k) {
    if (VBUFFERU[k] == nullptr || AlignUp16Plus31(VBUFFERU[k]) != picture) continue;
    if (g_slotLaidOut[k]) {
      auto* mapped = VBUFFERU[k] - kPictureHeader;
      const size_t length = *reinterpret_cast<size_t*>(mapped);
      madvise(mapped, length, MADV_DONTNEED);
      *reinterpret_cast<size_t*>(mapped) = length;
      g_slotLaidOut[k] = false;
    }
    return;
  }
}

// Under vstack, from the shift: positions from `keep` on are free (the
// picture converting now is at VBUFFER_INDEX at most, below keep).
void ReleaseIdlePictures(int keep) {
  for (int i = std::max(keep, VBUFFER_INDEX.load() + 1); i < MAX_VBUFFERS; ++i) {
    if (Enable2Slice > 0) {
      FreeSlicePictures(VBUFFER[i]);
    } else if (VBUFFER[i] != nullptr) {
      ReleaseUnslicedPicture(VBUFFER[i]);
    }
  }
}

// Counts one shift of a queue that was `depth` pictures deep (the filled
// ones and the one converting) and, at the end of a window, lets the
// pictures beyond the recent depth go.
void NoteQueueDepth(int depth) {
  g_depthThisWindow = std::max(g_depthThisWindow, depth);
  if (++g_framesInWindow < kIdleWindowFrames) return;
  ReleaseIdlePictures(std::max(g_depthThisWindow, g_depthLastWindow) + 1);
  g_depthLastWindow = g_depthThisWindow;
  g_depthThisWindow = 0;
  g_framesInWindow = 0;
}

}  // namespace

void* (*PipelineAllocHook)(size_t bytes) = MapPicture;

void PipelineFree(void* picture) {
  if (picture == nullptr) return;
  void* mapped = static_cast<unsigned char*>(picture) - kPictureHeader;
  munmap(mapped, *static_cast<size_t*>(mapped));
}

void InitPipelineLocks() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitializeCriticalSection(&vstack);
    InitializeCriticalSection(&critvidio);
    InitializeCriticalSection(&csmaccapture);
    InitializeCriticalSection(&ecs);
  });
}

void PipelineFatal(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  PrintLogEcho("%s", line);
  // Also on the error stream: the log may be off, and the operator (or the
  // supervising process) must see why the encoder stopped.
  fprintf(stderr, "%s\n", line);
  fflush(stderr);
  // Other threads keep running: no static destructors.
  _exit(1);
}

DWORD AudioEncodeThreadStandIn(void*) {
  while (!Terminate_AE_Thread.load()) {
    HANDLE ready = AudioReadyEvent.load();
    if (ready == nullptr) break;
    WaitForSingleObject(ready, INFINITE);
    if (Terminate_AE_Thread.load()) break;
    // Nobody encodes audio yet: the slot's audio is dropped so it does not
    // pile up, and the video thread is told the slot's audio is done.
    {
      CriticalSectionLock lock(&vstack);
      if (SBUFFER_LEN != nullptr) SBUFFER_LEN[0] = 0;
      ATimeStamp[0] = 0.0;
    }
    SignalIfOpen(AudioEncodeCompleted);
  }
  aencodeThreadID.store(0);
  return 0;
}

int ComputeRingSlots(float bufferSeconds, float fps) {
  // Single precision, as the settings hold these values.
  float product = bufferSeconds * fps - 1.0f;
  int n = static_cast<int>(product);
  if (n < 6) n = 6;
  float cap = fps * 8.0f;
  if (static_cast<float>(n) > cap) n = static_cast<int>(cap);
  if (n > kMaxRingSlots) n = kMaxRingSlots;
  return n;
}

int ComputeFrameSlotSize(int planeBytes, int capture10Bits, int baseWidth, int vancLines, int video3D,
                         int* oneViewSize) {
  int size = planeBytes + 8192;
  if (capture10Bits) size = ((size + 3 + baseWidth * (vancLines + 48) * 2) / 3) * 4;
  const int minimum = capture10Bits ? kMin10BitFrameSlotBytes : kMinFrameSlotBytes;
  if (size < minimum) size = minimum;
  size = (size + 1023) / 1024 * 1024;
  if (oneViewSize) *oneViewSize = size;
  if (video3D) size *= 2;
  return size;
}

int GetMIN_VID_READY() {
  return static_cast<int>(std::ceil(static_cast<double>(VideoFPS) * AAC_delay.load() + 0.49));
}

int GetBuffer_pitch() {
  if (VideoMediaFormat == 5) {
    if (VideoResH == 480) return 1920;
    if (VideoResH == 720) return 3456;
    return ((2 * VideoResW + 2) / 3) * 4;
  }
  return 2 * VideoResW;
}

void PrepareFrameSlot(unsigned char* slot) {
  if (Enable2Slice > 0 || slot == nullptr) return;
  for (int k = 0; k < MAX_VBUFFERS && k < kMaxRingSlots; ++k) {
    if (VBUFFERU[k] == nullptr || AlignUp16Plus31(VBUFFERU[k]) != slot) continue;
    if (!g_slotLaidOut[k]) {
      memset(slot, 0, ysize);
      memset(slot + ysize, 128, static_cast<size_t>(usize) + vsize);
      g_slotLaidOut[k] = true;
    }
    return;
  }
}

bool EnterRingCallback() {
  CriticalSectionLock lock(&vstack);
  if (EnableEncoding.load() == 0 || hVideoEncodeThread.load() == nullptr) return false;
  g_callbacksInside.fetch_add(1);
  return true;
}

void LeaveRingCallback() {
  CriticalSectionLock lock(&vstack);
  g_callbacksInside.fetch_sub(1);
}

int RingCallbacksInside() { return g_callbacksInside.load(); }

void ShiftVideoSlots() {
  const int index = VBUFFER_INDEX.load();
  if (index < 1) return;
  const int last = MAX_VBUFFERS - 1;
  unsigned char* s0 = SBUFFER[0];
  unsigned char* a0 = ABUFFER[0];
  for (int i = 1; i <= last; ++i) {
    SBUFFER[i - 1] = SBUFFER[i];
    SBUFFER_LEN[i - 1] = SBUFFER_LEN[i];
    ABUFFER[i - 1] = ABUFFER[i];
    ABUFFER_LEN[i - 1] = ABUFFER_LEN[i];
    VTimeStamp[i - 1] = VTimeStamp[i];
    ATimeStamp[i - 1] = ATimeStamp[i];
  }
  SBUFFER[last] = s0;
  ABUFFER[last] = a0;
  SBUFFER_LEN[last] = 0;
  ABUFFER_LEN[last] = 0;
  VTimeStamp[last] = 0.0;
  ATimeStamp[last] = 0.0;
  // The pictures: the filled ones and the one that may be converting now
  // (at index) move down with their slots; the one just freed goes in
  // front of the free ones, which keep their places. So the ring fills the
  // few pictures its queue needs over and over: sent to the far end, every
  // picture would take its turn, and all of them (hundreds of megabytes at
  // HD) would stay resident however short the queue.
  const int freed = std::min(index, last);
  unsigned char* v0 = VBUFFER[0];
  for (int i = 1; i <= freed; ++i) VBUFFER[i - 1] = VBUFFER[i];
  VBUFFER[freed] = v0;
  VBUFFER_INDEX.store(index - 1);
  NoteQueueDepth(index + 1);
}

void InitVideoEncodingBuffers() {
  InitPipelineLocks();
  StartSystemTimer();
  if (hVideoEncodeThread.load() || Memory_h1 || hAudioEncodeThread.load()) CloseVideoEncodingBuffers();
  for (int i = 0; i < kMaxRingSlots; ++i) {
    VBUFFER[i] = VBUFFERU[i] = SBUFFER[i] = ABUFFER[i] = nullptr;
  }
  MAX_VBUFFERS = ComputeRingSlots(codecBufferSizeSeconds, VideoFPS);
  ResetIdleWindows();
  PrintLogEcho("InitVideoEncodingBuffers  .... %d buffers", MAX_VBUFFERS);
  if (ResetAudioCaptureStateHook) ResetAudioCaptureStateHook();
  int y = 0, u = 0, v = 0;
  if (Enable2Slice > 0) {
    for (int i = 0; i < Enable2Slice; ++i) {
      _CodecInstanceStruct* instance = pSliceCI[i].load();
      if (instance == nullptr) {
        PrintLogEcho("InitVideoEncodingBuffers: slice encoder %d is not set up, no buffers\n", i);
        return;
      }
      y += CodecYPixels(instance);
      u += CodecUPixels(instance);
      v += CodecVPixels(instance);
    }
  } else {
    if (pCI == nullptr) {
      PrintLogEcho("InitVideoEncodingBuffers: the codec is not set up, no buffers\n");
      return;
    }
    y = CodecYPixels(pCI);
    u = CodecUPixels(pCI);
    v = CodecVPixels(pCI);
  }
  ysize = y;
  usize = u;
  vsize = v;
  fsize = ComputeFrameSlotSize(y + u + v, Capture10Bits, BaseWidth, VANC_lines, video_3D, &fsize_3d_0);
  PrintLogEcho("Single Video Frame Alloc size=%d\n", fsize);
  EncoderAudioSamples.store(0.0);
  EncoderVideoSamples.store(0.0);
  EncoderVideoSamplesHQ.store(0.0);
  const size_t sizes[5] = {
      static_cast<size_t>(Enable2Slice) * MAX_VBUFFERS * 128,
      static_cast<size_t>(MAX_VBUFFERS) * kAudioSlotBytes + 32,
      static_cast<size_t>(MAX_VBUFFERS) * 8 + 32,
      static_cast<size_t>(MAX_VBUFFERS) * kAncillarySlotBytes + 32,
      static_cast<size_t>(MAX_VBUFFERS) * 8 + 32,
  };
  Memory_h1 = GlobalAlloc(0, sizes[0]);
  PrintLogEcho("Video buffers size=%2.1f MBytes", sizes[0] / 1048576.0);
  h2 = GlobalAlloc(0, sizes[1]);
  PrintLogEcho("Audio buffers size=%2.1f MBytes", sizes[1] / 1048576.0);
  h3 = GlobalAlloc(0, sizes[2]);
  PrintLogEcho("Index buffers size=%2.1f KBytes", sizes[2] / 1024.0);
  h4 = GlobalAlloc(0, sizes[3]);
  PrintLogEcho("VANC buffers size=%2.1f MBytes", sizes[3] / 1048576.0);
  h5 = GlobalAlloc(0, sizes[4]);
  PrintLogEcho("VANC Index buffers size=%2.1f KBytes", sizes[4] / 1024.0);
  auto* b1 = static_cast<unsigned char*>(GlobalLock(Memory_h1));
  auto* b2 = static_cast<unsigned char*>(GlobalLock(h2));
  auto* b3 = static_cast<unsigned char*>(GlobalLock(h3));
  auto* b4 = static_cast<unsigned char*>(GlobalLock(h4));
  auto* b5 = static_cast<unsigned char*>(GlobalLock(h5));
  {
    CriticalSectionLock lock(&vstack);
    VBUFFER_B = b1 ? AlignUp16Plus31(b1) : nullptr;
    SBUFFER_B = b2 ? AlignUp16Plus31(b2) : nullptr;
    SBUFFER_LEN = reinterpret_cast<int*>(b3);
    ABUFFER_B = b4 ? AlignUp16Plus31(b4) : nullptr;
    ABUFFER_LEN = reinterpret_cast<int*>(b5);
  }
  if (tmp_packet == nullptr) tmp_packet = static_cast<unsigned char*>(std::calloc(kAudioPacketBytes, 1));
  if (tmp_ABUF == nullptr) tmp_ABUF = static_cast<unsigned char*>(std::calloc(kAudioAccumulatorBytes, 1));
  if (!VBUFFER_B || !SBUFFER_B || !SBUFFER_LEN || !ABUFFER_B || !ABUFFER_LEN || !tmp_packet || !tmp_ABUF) {
    PipelineFatal("Main encoding, Error allocating memory buffers.\nPlease restart the application.");
  }
  CreateOrReset(FrameReadyEvent);
  SetEvent(CreateOrReset(AudioEncodeCompleted));  // no audio work outstanding
  CreateOrReset(AudioReadyEvent);
  // The preview buffers are prepared here, on the opening thread: a
  // conversion thread must never allocate them (it would take critvidio
  // while the restart holds it and waits for the conversion threads).
  PrepareCapturePreviewHook();
  if (hVideoEncodeThread.load() == nullptr) {
    {
      CriticalSectionLock lock(&vstack);
      for (int i = 0; i < MAX_VBUFFERS; ++i) {
        SBUFFER[i] = SBUFFER_B + static_cast<size_t>(i) * kAudioSlotBytes;
        ABUFFER[i] = ABUFFER_B + static_cast<size_t>(i) * kAncillarySlotBytes;
        SBUFFER_LEN[i] = 0;
        ABUFFER_LEN[i] = 0;
        VTimeStamp[i] = 0.0;
        ATimeStamp[i] = 0.0;
        if (Enable2Slice > 0) {
          VBUFFER[i] = VBUFFER_B + static_cast<size_t>(i) * 16 * Enable2Slice;
        } else {
          auto* raw = static_cast<unsigned char*>(PipelineAllocHook(static_cast<size_t>(fsize) + 128));
          if (raw == nullptr) {
            PipelineFatal(
                "Main encoding, Error allocating memory buffers.\nPlease restart the application i=%d "
                "MAX_VBUFFERS=%d.",
                i, MAX_VBUFFERS);
          }
          VBUFFERU[i] = raw;
          VBUFFER[i] = AlignUp16Plus31(raw);
          g_slotLaidOut[i] = false;
        }
      }
    }
    ThreadId id;
    Terminate_VE_Thread.store(0);
    vencodeThreadID.store(1);
    hVideoEncodeThread.store(CreateThread(nullptr, kWorkerStack, VideoEncodeThread, nullptr, 0, &id));
    Terminate_AE_Thread.store(0);
    aencodeThreadID.store(1);
    HANDLE audio = CreateThread(nullptr, kWorkerStack, AudioEncodeThreadRoutine, nullptr, 0, &id);
    SetThreadPriority(audio, 1);
    hAudioEncodeThread.store(audio);
  }
  for (int i = 0; i < SliceCount() && i < kMaxConversionSlices; ++i) {
    CreateOrReset(CnvSliceReadyEvent[i]);
    SetEvent(CreateOrReset(CnvSliceDoneEvent[i]));  // no work outstanding
    Terminate_CnvSlice_Thread[i].store(0);
    CnvSlice_ID[i].store(1);
    ThreadId id;
    HANDLE thread = CreateThread(nullptr, kWorkerStack, ColorCnvSliceThread,
                                 reinterpret_cast<void*>(static_cast<intptr_t>(i)), 0, &id);
    SetThreadPriority(thread, 1);
    CnvSliceThread[i].store(thread);
  }
  {
    CriticalSectionLock lock(&vstack);
    VBUFFER_INDEX.store(0);
  }
  AAC_delay.store(0.0);
  CaptureVideoTime.store(0.0);
  CaptureVideoSamples.store(0.0);
  codecStatDropped.store(0);
  VideCaptureDropped.store(0);
  codecStatBitrate.store(0.0f);
  if (video_fisheye) PrepareFisheyeMap();
  uint64_t total = 0;
  for (size_t s : sizes) total += s;
  PrintLogEcho("-------------------------------------------------------");
  PrintLogEcho("InitVideoEncodingBuffers done. total size=%2.1f MBytes", total / 1048576.0);
}

void CloseVideoEncodingBuffers() {
  InitPipelineLocks();
  if (!hVideoEncodeThread.load() && !Memory_h1 && !hAudioEncodeThread.load()) {
    PrintLogEcho("CloseVideoEncodingBuffers is already done!");
    return;
  }
  {
    CriticalSectionLock lock(&vstack);
    EnableEncoding.store(0);
    Terminate_VE_Thread.store(1);
    SignalIfOpen(FrameReadyEvent);
    SignalIfOpen(AudioReadyEvent);
    SignalIfOpen(AudioEncodeCompleted);
  }
  // No new callback can enter now; the ones inside finish their frame
  // (their conversion slices are still running) before anything stops.
  while (RingCallbacksInside() > 0) PollPause();
  while (vencodeThreadID.load() != 0) {
    Terminate_VE_Thread.store(1);
    SignalIfOpen(AudioEncodeCompleted);
    SignalIfOpen(FrameReadyEvent);
    PollPause();
  }
  if (HANDLE h = hVideoEncodeThread.exchange(nullptr)) CloseHandle(h);
  // A codec reset posted for the video thread that never came to apply it
  // (no frame since) is applied now that no thread codes.
  ApplyPendingCodecReset();
  Terminate_AE_Thread.store(1);
  while (aencodeThreadID.load() != 0) {
    Terminate_AE_Thread.store(1);
    SignalIfOpen(AudioReadyEvent);
    PollPause();
  }
  if (HANDLE h = hAudioEncodeThread.exchange(nullptr)) CloseHandle(h);
  for (int i = 0; i < kMaxConversionSlices; ++i) {
    if (CnvSliceThread[i].load() == nullptr && CnvSliceReadyEvent[i].load() == nullptr) continue;
    while (CnvSlice_ID[i].load() != 0) {
      Terminate_CnvSlice_Thread[i].store(1);
      SignalIfOpen(CnvSliceReadyEvent[i]);
      PollPause();
    }
    if (HANDLE h = CnvSliceThread[i].exchange(nullptr)) CloseHandle(h);
    CloseEvent(CnvSliceReadyEvent[i]);
    CloseEvent(CnvSliceDoneEvent[i]);
  }
  PrintLogEcho("Audio/VideoEncoding Threads terminated");
  if (Memory_h1) {
    CriticalSectionLock lock(&vstack);
    for (int i = 0; i < kMaxRingSlots; ++i) {
      if (Enable2Slice > 0) FreeSlicePictures(VBUFFER[i]);
      PipelineFree(VBUFFERU[i]);
      VBUFFERU[i] = nullptr;
      VBUFFER[i] = SBUFFER[i] = ABUFFER[i] = nullptr;
    }
    VBUFFER_B = SBUFFER_B = ABUFFER_B = nullptr;
    SBUFFER_LEN = ABUFFER_LEN = nullptr;
    for (HANDLE* h : {&Memory_h1, &h2, &h3, &h4, &h5}) {
      if (*h) {
        GlobalUnlock(*h);
        GlobalFree(*h);
        *h = nullptr;
      }
    }
    std::free(tmp_packet);
    std::free(tmp_ABUF);
    tmp_packet = tmp_ABUF = nullptr;
    VBUFFER_INDEX.store(0);
    codecStatBitrate.store(0.0f);
  }
  CloseEvent(FrameReadyEvent);
  CloseEvent(AudioReadyEvent);
  CloseEvent(AudioEncodeCompleted);
  PrintLogEcho("CloseVideoEncodingBuffers Cleaning up temp data.");
  ReleaseDeinterlaceWork();
  PrintLogEcho("CloseVideoEncodingBuffers done.");
}
