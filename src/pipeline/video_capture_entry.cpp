// The video capture entry: every capture path delivers its frames to
// DataVideoCallBack, which stamps, thins and drops them and otherwise has
// the conversion slice threads convert the frame into the next free ring
// slot. The slot is published only after every slice has finished.
#include <cstdio>
#include <mutex>

#include "base/log.h"
#include "base/system_tick.h"
#include "pipeline/capture_ring.h"
#include "pipeline/slice_conversion.h"

unsigned char* CnvSrcBuffer = nullptr;
int CnvSrcBufferSize = 0;
unsigned char* CnvDstBuffer = nullptr;

namespace {

// Keep one frame in this many for codecHalfFrameRate 1 .. 9.
constexpr int kKeepOneIn[9] = {2, 3, 4, 5, 1, 1, 1, 1, 10};

// One frame converts at a time: the hand-off words and the slot being
// filled belong to one callback. Capture paths deliver on one thread each,
// but two paths (or a path and a test) may call at once.
std::mutex g_conversionLock;

// A conversion request that slice i has not served yet. Set before its
// ready event is signalled; a slice serves it before it honours its stop
// word, so a waiting callback is always answered.
std::atomic<int> g_slicePending[kMaxConversionSlices];

// Leaves the ring's callback count on every return.
struct RingCallbackScope {
  ~RingCallbackScope() { LeaveRingCallback(); }
};

bool Thinned(int code, double samples) {
  if (code == 0 || samples <= 1.0) return false;
  const int n = static_cast<int>(samples);
  if (code >= 1 && code <= 9) return (n - 1) % kKeepOneIn[code - 1] != 0;
  if (code == 34) return (n - 1) % 4 == 3;
  return false;
}

}  // namespace

int VideoCallBack(double time, IMediaSample* sample) {
  SetEvent(StartSystemTimer());
  if (EnableEncoding.load() == 0 || sample == nullptr || sample->data == nullptr) return 0;
  DataVideoCallBack(time, sample->data, sample->length);
  return 0;
}

int DataVideoCallBack(double time, unsigned char* data, int bytes) {
  if (data == nullptr || ABN_STATUS.load() != 0) return 0;
  if (!EnterRingCallback()) return 0;
  RingCallbackScope inside;
  const double samples = CaptureVideoSamples.fetch_add(1.0) + 1.0;
  // AVFoundation keeps CaptureVideoTime itself; without a frame rate
  // there is nothing to count time by.
  if ((useAVF == 0 || useAVF == 2 || useAVF == 3) && BaseVideoFPS != 0.0f) {
    CaptureVideoTime.store(samples / BaseVideoFPS);
  }
  if (Thinned(codecHalfFrameRate.load(), samples)) return -1;

  std::lock_guard<std::mutex> oneFrame(g_conversionLock);
  unsigned char* slot;
  {
    CriticalSectionLock lock(&vstack);
    const int index = VBUFFER_INDEX.load();
    if (index > MAX_VBUFFERS - 1) {
      if (ABN_STATUS.load() == 0) {
        PrintLogEcho("Video CALL BACK Frame dropped: AV buffer overflow!(%d,%d)", index, MAX_VBUFFERS);
      }
      EncoderVideoSamples.fetch_add(1.0);
      codecStatDropped.fetch_add(1);
      VideCaptureDropped.fetch_add(1);
      SetEvent(FrameReadyEvent.load());
      return 0;
    }
    VTimeStamp[index] = time;
    slot = VBUFFER[index];
  }
  const int slices = Enable2Slice > 0 ? Enable2Slice : 1;
  if (CnvSliceThread[0].load() == nullptr) {
    PrintLogEcho(" VideoCallback error. Called before encoding is initialized. Ignored!\n");
    return 0;
  }
  PrepareFrameSlot(slot);
  CnvSrcBuffer = data;
  CnvSrcBufferSize = bytes;
  CnvDstBuffer = slot;
  for (int i = 0; i < slices; ++i) {
    ResetEvent(CnvSliceDoneEvent[i].load());
    g_slicePending[i].store(1);
    SetEvent(CnvSliceReadyEvent[i].load());
  }
  // The picture must stay valid and the slot unpublished until every
  // slice has finished.
  for (int i = 0; i < slices; ++i) WaitForSingleObject(CnvSliceDoneEvent[i].load(), INFINITE);
  if (isOpenCL && !video_3D && video_fisheye == 1) FisheyeDeviceFlush();
  {
    CriticalSectionLock lock(&vstack);
    VBUFFER_INDEX.fetch_add(1);
  }
  SetEvent(FrameReadyEvent.load());
  return 0;
}

DWORD ColorCnvSliceThread(void* parameter) {
  const int i = static_cast<int>(reinterpret_cast<intptr_t>(parameter));
  char name[16];
  snprintf(name, sizeof name, "klv-convert%d", i);
  NameCurrentThread(name);
  HANDLE ready = CnvSliceReadyEvent[i].load();
  HANDLE done = CnvSliceDoneEvent[i].load();
  // "No work outstanding" is signalled by the opening before this thread
  // starts: signalled here, it could answer a frame handed over before the
  // thread first ran, and the callback would return while its picture is
  // still being converted.
  for (;;) {
    WaitForSingleObject(ready, INFINITE);
    // A pending request is served before the stop word is looked at.
    if (g_slicePending[i].exchange(0) != 0) {
      SliceConvertRoutine(i);
      SetEvent(done);
    }
    if (Terminate_CnvSlice_Thread[i].load()) break;
  }
  CnvSlice_ID[i].store(0);
  return 0;
}
