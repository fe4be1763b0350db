// The audio/video packet queue of the device capture path: video frames
// and audio blocks arrive on two delivery threads, each with its own clock;
// the queue hands them out in time order, drops video that has fallen
// behind the audio, and re-bases every time on the first video frame.
//
// Threads: addPacket, getPacket and Clear may be called from any thread;
// one lock guards the queues, the counters and the time base. The state
// word is atomic because getPacket reads it again after leaving the lock.
#ifndef PIPELINE_AV_PACKET_QUEUE_H
#define PIPELINE_AV_PACKET_QUEUE_H

#include <atomic>
#include <cstdint>
#include <deque>

#include "base/system_layer.h"

// One captured item. Owns its data (freed with the packet).
struct CAVPacket {
  int kind = 0;        // 0 video, 1 audio
  double time = 0.0;   // seconds
  unsigned char* data = nullptr;  // private copy; null when the copy failed
  int size = 0;        // bytes
  int width = 0;       // video: pixels; audio: channels
  int height = 0;      // video: lines; audio: sample rate in Hz

  enum { kVideo = 0, kAudio = 1 };

  CAVPacket() = default;
  // Copies bytes of source (a null copy is kept as a packet without data).
  CAVPacket(int kind, double time, const void* source, int bytes, int width, int height);
  ~CAVPacket();
  CAVPacket(const CAVPacket&) = delete;
  CAVPacket& operator=(const CAVPacket&) = delete;
};

class CAVPacketMgr {
 public:
  // Packets accepted while fewer than this many of the kind are queued.
  static constexpr size_t kMaxAudioQueued = 601;
  static constexpr size_t kMaxVideoQueued = 81;

  CAVPacketMgr();
  ~CAVPacketMgr();
  CAVPacketMgr(const CAVPacketMgr&) = delete;
  CAVPacketMgr& operator=(const CAVPacketMgr&) = delete;

  // Takes ownership. Returns false when the packet was refused (its queue
  // full: "audio overflow"/"video overflow" on the console; or an unknown
  // kind) and released.
  bool addPacket(CAVPacket* packet);
  // The next packet in time order, or null; the caller owns it.
  CAVPacket* getPacket();
  // Empties both queues, resets counters, state and shifts.
  void Clear();
  // The capture start's shifts, from the device pair's audio delay (s):
  // a positive delay is subtracted from video times, a negative one
  // (negated) from audio times.
  void SetShifts(double avShift);

  // Counters and queue lengths for the capture log, read under the lock.
  // 64-bit: a sound input hands over a packet a millisecond, for weeks.
  struct Counts {
    int64_t removedVideo, removedAudio, videoOut, audioOut;
    int videoQueued, audioQueued;
  };
  Counts counts();
  int state() const { return state_.load(); }

  static constexpr double kMaxVideoLag = 0.04;

 private:
  std::deque<CAVPacket*> videoQueue;
  std::deque<CAVPacket*> audioQueue;
  CRITICAL_SECTION lock = nullptr;
  double maxVideoLag = kMaxVideoLag;
  int64_t removedVideo = 0;
  int64_t removedAudio = 0;
  int64_t videoOut = 0;
  int64_t audioOut = 0;
  std::atomic<int> state_{0};  // 0 no time base, 1 first video leaving, 2 streaming
  double audioShift = 0.0;
  double videoShift = 0.0;
  double baseTime = 0.0;
};

// The capture module's queue.
CAVPacketMgr& AVPacketManager();

// Host clock in nanoseconds (the time base is kept for the capture path).
class CTimeProf {
 public:
  CTimeProf();
  virtual ~CTimeProf() = default;
  virtual double AbsTime();

 private:
  unsigned numer_ = 1;
  unsigned denom_ = 1;
};

#endif  // PIPELINE_AV_PACKET_QUEUE_H
