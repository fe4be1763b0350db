// A capture ring laid out by hand for the audio entry's tests: audio slots,
// their lengths and time stamps, a stand-in video thread handle, encoding
// on. Restores a closed ring at the end.
#ifndef TESTS_PIPELINE_TEST_RING_H
#define TESTS_PIPELINE_TEST_RING_H

#include <vector>

#include "pipeline/capture_ring.h"

class TestRing {
 public:
  explicit TestRing(int slots = 20) {
    InitPipelineLocks();
    audio_.resize(static_cast<size_t>(slots));
    CriticalSectionLock hold(&vstack);
    for (int i = 0; i < slots; ++i) {
      audio_[static_cast<size_t>(i)].assign(kAudioSlotBytes, 0);
      SBUFFER[i] = audio_[static_cast<size_t>(i)].data();
      ATimeStamp[i] = 0.0;
    }
    lengths_.assign(kMaxRingSlots, 0);
    SBUFFER_LEN = lengths_.data();
    MAX_VBUFFERS = slots;
    VBUFFER_INDEX = 0;
    hVideoEncodeThread = reinterpret_cast<HANDLE>(&lengths_);  // only tested for null
    EnableEncoding = 1;
  }
  ~TestRing() { Close(); }
  TestRing(const TestRing&) = delete;
  TestRing& operator=(const TestRing&) = delete;

  // The ring's closing, as far as the audio entry sees it.
  void Close() {
    CriticalSectionLock hold(&vstack);
    EnableEncoding = 0;
    hVideoEncodeThread = nullptr;
    SBUFFER_LEN = nullptr;
    for (int i = 0; i < kMaxRingSlots; ++i) SBUFFER[i] = nullptr;
  }

  const short* Slot(int i) const { return reinterpret_cast<const short*>(audio_[static_cast<size_t>(i)].data()); }
  int Length(int i) const { return lengths_[static_cast<size_t>(i)]; }
  void SetLength(int i, int bytes) { lengths_[static_cast<size_t>(i)] = bytes; }

 private:
  std::vector<std::vector<unsigned char>> audio_;
  std::vector<int> lengths_;
};

#endif  // TESTS_PIPELINE_TEST_RING_H
