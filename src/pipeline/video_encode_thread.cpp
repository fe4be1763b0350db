#include "pipeline/video_encode_thread.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "base/system_tick.h"
#include "pipeline/av_packet_queue.h"
#include "pipeline/capture_ring.h"
#include "pipeline/capture_session.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_process.h"
#include "transport/net_layer.h"

std::atomic<int> Bytes_of_Delay{0};
int (*ProcessHook)(unsigned char* data, int bytes, int payloadType, uint32_t timeMs) = nullptr;
void (*FlushCaptionsHook)(uint32_t timeMs) = nullptr;
void (*FindVANCHook)(unsigned char* picture, int lines, int pitch) = nullptr;
void (*EncodeVANCHook)(uint32_t timeMs) = nullptr;

FrameQueueDecision DecideFrameQueue(int queued, int slots, float fps, double audioLead, float bufferSeconds,
                                    int bitrateTarget, int networkBytes, int pictureHeight) {
  FrameQueueDecision d{};
  d.ready = static_cast<int>(std::ceil(static_cast<double>(fps) * audioLead + 0.49));
  const float latencyProduct = bufferSeconds * fps;  // single precision, as the settings hold it
  d.latency = static_cast<int>(std::floor(latencyProduct + 0.5f));
  d.maxDelay = std::max({4, d.latency, d.ready + 2});
  d.queueBound = std::max(d.maxDelay, std::min(slots - 1, std::max(d.latency, d.ready + 4)));
  const double bytesPerSecond = bitrateTarget * 1024 * 0.125;
  int transportFrames = 0;
  if (bytesPerSecond > 0 && fps > 0) {
    const float networkProduct = static_cast<float>(networkBytes) * fps;
    const double q = std::floor(networkProduct / bytesPerSecond + 0.5);
    // A backlog beyond any latency is as good as the largest one.
    transportFrames = q <= 0 ? 0 : (q > 1e8 ? 100000000 : static_cast<int>(q));
    d.bytesOfDelay = static_cast<int>((queued - d.ready) * bytesPerSecond / fps);
  }
  d.framesDelay = std::max(0, transportFrames + queued - d.ready);
  d.encode = queued < d.queueBound - 1 && d.framesDelay < d.maxDelay;
  if (d.encode) {
    int level = pictureHeight == 2160 ? 0 : 1;
    const int span = d.queueBound - d.ready;
    if (queued > d.ready + std::max(0, span / 2 - 2) || d.framesDelay >= std::max(1, d.maxDelay - 4)) level = 0;
    if (queued > d.ready + 1 + span * 3 / 4 || d.framesDelay >= std::max(1, d.maxDelay - 2)) level = -1;
    d.searchLevel = level;
  }
  return d;
}

uint32_t NextFrameTime(double captureSeconds, uint32_t* lastTime) {
  auto t = static_cast<uint32_t>(static_cast<int64_t>(std::ceil(captureSeconds * 1000.0 + 0.5)));
  // A repeated stamp (frames inserted for audio/video sync carry their
  // neighbour's) moves on past the last time handed on, so a run of them
  // never steps back; a stamp far below it is a new capture clock (a
  // restart) and is taken as it is.
  if (t <= *lastTime && *lastTime - t < 1000) t = *lastTime + 1;
  *lastTime = t;
  return t;
}

std::atomic<int> VideoThreadDroppedFrames{0};

namespace {

int RingReady() { return GetMIN_VID_READY(); }

// What became of the captured frames, every ten seconds while frames come:
// the counts since the ring opened (captured, ring full, encoded), since
// the capture session started (late at the source, behind the audio) and
// since the process started (dropped here, skipped by Process).
constexpr uint32_t kStatusPeriodMs = 10000;

void LogPipelineStatus(uint32_t* lastLog) {
  const uint32_t now = timeGetTime();
  if (*lastLog == 0) *lastLog = now;
  if (now - *lastLog < kStatusPeriodMs) return;
  *lastLog = now;
  const CAVPacketMgr::Counts queue = AVPacketManager().counts();
  PrintLogEcho("Video pipeline status: captured=%lld late=%lld behind_audio=%lld ring_full=%d "
               "thread_dropped=%d encoded=%lld skipped=%d queued=%d",
               static_cast<long long>(CaptureVideoSamples.load()), static_cast<long long>(CaptureLateFrames.load()),
               static_cast<long long>(queue.removedVideo), VideCaptureDropped.load(), VideoThreadDroppedFrames.load(),
               static_cast<long long>(EncoderVideoSamples.load()), ProcessSkippedFrames.load(), VBUFFER_INDEX.load());
}

void EncodeSlotZero(uint32_t t, int payloadType) {
  // The slot's audio goes to the audio thread, which works in parallel.
  HANDLE completed = AudioEncodeCompleted.load();
  int audioBytes;
  {
    CriticalSectionLock lock(&vstack);
    audioBytes = SBUFFER_LEN ? SBUFFER_LEN[0] : 0;
  }
  if (audioBytes == 0) {
    SetEvent(completed);
  } else if (hAudioEncodeThread.load() != nullptr) {
    ResetEvent(completed);
    SetEvent(AudioReadyEvent.load());
  } else {
    {
      CriticalSectionLock lock(&vstack);
      SBUFFER_LEN[0] = 0;
      ATimeStamp[0] = 0.0;
    }
    SetEvent(completed);
  }
  if (FlushCaptionsHook) FlushCaptionsHook(t);
  if (CaptureVANC && FindVANCHook) {
    CriticalSectionLock lock(&vstack);
    ABUFFER_LEN[0] = 0;
    FindVANCHook(VBUFFER[0], VANC_lines, ((2 * VideoResW + 2) / 3) * 4);
    if (ABUFFER_LEN[0] > 0 && EncodeVANCHook) EncodeVANCHook(t);
  }
  const FrameQueueDecision d =
      DecideFrameQueue(VBUFFER_INDEX.load(), MAX_VBUFFERS, VideoFPS, AAC_delay.load(), codecBufferSizeSeconds,
                       codecBitrate_Target.load(), NetworkBytesInBuffer.load(), VideoResH);
  Bytes_of_Delay.store(d.bytesOfDelay);
  if (d.encode) {
    codecEnableInterlacedSearch.store(d.searchLevel);
    codecMIN_QUANT.store(0);
    if (ProcessHook) ProcessHook(VBUFFER[0], fsize, payloadType, t);
  } else {
    VideoThreadDroppedFrames.fetch_add(1);
    if (ProcessHook) ProcessHook(nullptr, 0, payloadType, t);
    if (ABN_STATUS.load() == 0) {
      PrintLogEcho("DROP FRAME/ENCODER VBUFFER_INDEX=%d VS=%d frames_delay=%d max_delay=%d", VBUFFER_INDEX.load(),
                   d.queueBound, d.framesDelay, d.maxDelay);
    }
  }
  EncoderVideoSamples.fetch_add(1.0);
  WaitForSingleObject(completed, INFINITE);
}

}  // namespace

DWORD VideoEncodeThread(void*) {
  NameCurrentThread("klv-video");
  PrintLogEcho("Video encoding thread started.");
  HANDLE frameReady = FrameReadyEvent.load();
  // The last frame time handed on. Each run of the thread starts afresh: a
  // restarted encoder's first frames take their own stamps, not ones moved
  // on past where the previous run stopped.
  uint32_t lastFrameTime = 0;
  uint32_t lastStatus = 0;
  while (!Terminate_VE_Thread.load()) {
    const int payloadType = CodecColourFormat() == 1 ? 51 : 50;
    SetEvent(StartSystemTimer());
    if (VBUFFER_INDEX.load() < RingReady()) WaitForSingleObject(frameReady, INFINITE);
    if (Terminate_VE_Thread.load()) break;
    const int queued = VBUFFER_INDEX.load();
    if (queued < 1 || queued < RingReady()) {
      ResetEvent(frameReady);
      continue;
    }
    double stamp;
    {
      CriticalSectionLock lock(&vstack);
      stamp = VTimeStamp[0];
    }
    if (Terminate_VE_Thread.load()) break;
    const uint32_t t = NextFrameTime(stamp, &lastFrameTime);
    if (EnableEncoding.load() == 1) {
      ApplyPendingCodecReset();
      EncodeSlotZero(t, payloadType);
      LogPipelineStatus(&lastStatus);
    }
    {
      CriticalSectionLock lock(&vstack);
      ShiftVideoSlots();
    }
    if (VBUFFER_INDEX.load() <= RingReady()) ResetEvent(frameReady);
  }
  Terminate_VE_Thread.store(0);
  PrintLogEcho("Video encoding thread exit.");
  vencodeThreadID.store(0);
  return 0;
}
