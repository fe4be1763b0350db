/*
 * Merges timed audio and video packets into one stream that starts at time zero with a video
 * frame. addPacket shifts a packet's time and queues it by kind; getPacket compares the two queue
 * heads and takes the earlier one. The state goes from 0 through 1 to 2 as the first video packet
 * leaves, and audio taken before that is discarded.
 */
#include "pipeline/av_packet_queue.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/log.h"

CAVPacket::CAVPacket(int kindIn, double timeIn, const void* source, int bytes, int widthIn, int heightIn)
    : kind(kindIn), time(timeIn), size(bytes), width(widthIn), height(heightIn) {
  // size keeps the requested count even when the copy fails, so a reader must test data before
  // trusting size.
  if (source && bytes > 0) {
    data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(bytes)));
    if (data) {
      std::memcpy(data, source, static_cast<size_t>(bytes));
    } else {
      StdOutPrint("CAVPacket alloc error, skipping!\n");
    }
  }
}

CAVPacket::~CAVPacket() { std::free(data); }

CAVPacketMgr::CAVPacketMgr() {
  InitializeCriticalSection(&lock);
  Clear();
}

CAVPacketMgr::~CAVPacketMgr() {
  Clear();
  DeleteCriticalSection(&lock);
}

bool CAVPacketMgr::addPacket(CAVPacket* packet) {
  if (!packet) return false;
  bool accepted = false;
  const char* overflow = nullptr;
  {
    CriticalSectionLock hold(&lock);
    if (packet->kind == CAVPacket::kAudio) {
      packet->time -= audioShift;
      if (audioQueue.size() < kMaxAudioQueued) {
        audioQueue.push_back(packet);
        accepted = true;
      } else {
        overflow = "audio overflow\n";
      }
    } else if (packet->kind == CAVPacket::kVideo) {
      packet->time -= videoShift;
      if (videoQueue.size() < kMaxVideoQueued) {
        videoQueue.push_back(packet);
        accepted = true;
      } else {
        overflow = "video overflow\n";
      }
    }
  }
  // Printing waits until the lock is released, so console output does not hold up the other
  // threads.
  if (overflow) StdOutPrint("%s", overflow);
  if (!accepted) delete packet;
  return accepted;
}

CAVPacket* CAVPacketMgr::getPacket() {
  CAVPacket* chosen = nullptr;
  double base;
  {
    CriticalSectionLock hold(&lock);
    for (;;) {
      // With one queue empty the order is still unknown, because an earlier packet of that kind
      // may yet arrive.
      if (audioQueue.empty() || videoQueue.empty()) return nullptr;
      CAVPacket* a = audioQueue.front();
      CAVPacket* v = videoQueue.front();
      // Audio at 1.05 s against video at 1.00 s exceeds the 0.04 s limit and drops the frame;
      // audio at 1.03 s lets it out. Equal times let the audio go first.
      if (a->time > v->time + maxVideoLag) {
        videoQueue.pop_front();
        delete v;
        ++removedVideo;
        continue;
      }
      if (a->time > v->time) {
        videoQueue.pop_front();
        ++videoOut;
        chosen = v;
      } else {
        audioQueue.pop_front();
        ++audioOut;
        chosen = a;
      }
      // Until a video packet is chosen, each call takes the base anew from the front video packet,
      // so the first frame leaves at exactly 0.
      if (state_.load() == 0) {
        baseTime = v->time;
        if (chosen->kind == CAVPacket::kAudio) {
          delete chosen;
          return nullptr;
        }
        state_ = 1;
      }
      break;
    }
    base = baseTime;
  }
  // Audio while the first video packet is still leaving (another thread)
  // would come before the time base's frame.
  if (chosen->kind == CAVPacket::kAudio && state_.load() <= 1) {
    delete chosen;
    return nullptr;
  }
  chosen->time -= base;
  if (chosen->time < 0) {
    delete chosen;
    return nullptr;
  }
  if (chosen->kind == CAVPacket::kVideo) state_ = 2;
  return chosen;
}

void CAVPacketMgr::Clear() {
  CriticalSectionLock hold(&lock);
  for (CAVPacket* p : videoQueue) delete p;
  for (CAVPacket* p : audioQueue) delete p;
  videoQueue.clear();
  audioQueue.clear();
  removedVideo = removedAudio = videoOut = audioOut = 0;
  // State 0 makes getPacket take a new time base, so baseTime itself needs no reset.
  state_ = 0;
  audioShift = videoShift = 0.0;
}

void CAVPacketMgr::SetShifts(double avShift) {
  // Clear zeroes the shifts, so they must be set after it; packets already queued keep their
  // times.
  CriticalSectionLock hold(&lock);
  if (avShift > 0) {
    videoShift = avShift;
    audioShift = 0.0;
  } else {
    audioShift = -avShift;
    videoShift = 0.0;
  }
}

CAVPacketMgr::Counts CAVPacketMgr::counts() {
  CriticalSectionLock hold(&lock);
  return Counts{removedVideo, removedAudio, videoOut, audioOut, static_cast<int>(videoQueue.size()),
                static_cast<int>(audioQueue.size())};
}

CAVPacketMgr& AVPacketManager() {
  // Never destroyed: the delivery threads may hand over packets until the
  // process ends, also while an exit runs the static destructors.
  static CAVPacketMgr* avpmgr = new CAVPacketMgr;
  return *avpmgr;
}

CTimeProf::CTimeProf() {
  // The monotonic clock counts nanoseconds already: a time base of 1/1.
  numer_ = 1;
  denom_ = 1;
}

double CTimeProf::AbsTime() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const double ticks = static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
  return ticks * numer_ / denom_;
}
