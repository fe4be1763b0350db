// COnlyOnce: a thread-safe limiter keyed by text that answers whether a
// keyed action may happen now.
//
// Mode 0: at most once per interval (the first Start of a key says yes).
// Mode 1: once after a quiet interval; keys exist after Update or
//         IgnoreWave.
// Mode 2: once within a window opened by Update.
#ifndef BASE_ONLY_ONCE_H
#define BASE_ONLY_ONCE_H

#include <cstdint>
#include <map>
#include <string>

#include "base/system_layer.h"
#include "base/time_stamp.h"

struct COnceItem {
  TheTime stamp;
  int32_t state = 0;  // 0 ready, 1 fired, 2 ignored (mode 1)
};

typedef int32_t COnlyMode;

class COnlyOnce {
 public:
  explicit COnlyOnce(COnlyMode mode);
  ~COnlyOnce();
  COnlyOnce(const COnlyOnce&) = delete;
  COnlyOnce& operator=(const COnlyOnce&) = delete;

  // True when the keyed action may happen now; interval in seconds.
  bool Start(const std::string& key, double interval);
  bool Start(const std::string& key, int interval) { return Start(key, static_cast<double>(interval)); }
  // Stamps key with the current time; its state stays (new keys: 0).
  void Update(const std::string& key);
  // Mode 1 only: stamps key now and marks it ignored (state 2).
  void IgnoreWave(const std::string& key);

 private:
  CRITICAL_SECTION CriticalSection = nullptr;
  std::map<std::string, COnceItem> items_;
  COnlyMode mode_;
};

#endif  // BASE_ONLY_ONCE_H
