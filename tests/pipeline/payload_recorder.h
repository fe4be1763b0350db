// Records what the pipeline hands to Process: installed as PayloadProcessHook for
// the life of the recorder.
#ifndef TESTS_PIPELINE_PAYLOAD_RECORDER_H
#define TESTS_PIPELINE_PAYLOAD_RECORDER_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "pipeline/payload_hook.h"

// Keeps a private copy of each payload so a test can wait for it and inspect it later. The hook is
// a static function with no recorder to refer to, so the list, mutex and condition variable are
// function-local statics shared by all recorders; use one recorder at a time. Record appends and
// notifies under the mutex, WaitFor sleeps on the same mutex, and Take empties the list.
struct RecordedPayload {
  std::vector<unsigned char> data;
  int type = 0;
  unsigned int time = 0;
};

class PayloadRecorder {
 public:
  PayloadRecorder() {
    // Emptied before the hook goes in, so payloads left by an earlier recorder don't count.
    Payloads().clear();
    PayloadProcessHook = &Record;
  }
  ~PayloadRecorder() { PayloadProcessHook = nullptr; }
  PayloadRecorder(const PayloadRecorder&) = delete;
  PayloadRecorder& operator=(const PayloadRecorder&) = delete;

  // Waits until at least count payloads were recorded (false after the
  // bound).
  bool WaitFor(size_t count, std::chrono::seconds bound) {
    std::unique_lock<std::mutex> hold(Lock());
    // Counts what is stored now: after Take, WaitFor(2) needs two new payloads.
    return Arrived().wait_for(hold, bound, [&] { return Payloads().size() >= count; });
  }

  std::vector<RecordedPayload> Take() {
    std::lock_guard<std::mutex> hold(Lock());
    std::vector<RecordedPayload> out;
    out.swap(Payloads());
    return out;
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::condition_variable& Arrived() {
    static std::condition_variable arrived;
    return arrived;
  }
  static std::vector<RecordedPayload>& Payloads() {
    static std::vector<RecordedPayload> payloads;
    return payloads;
  }
  static int Record(void* data, int bytes, int type, unsigned int time) {
    std::lock_guard<std::mutex> hold(Lock());
    const unsigned char* p = static_cast<const unsigned char*>(data);
    Payloads().push_back({std::vector<unsigned char>(p, p + bytes), type, time});
    Arrived().notify_all();
    return 1;
  }
};

#endif  // TESTS_PIPELINE_PAYLOAD_RECORDER_H
