/*
 * Decides from a time stamp and a state kept per key, under one lock, whether a keyed action may
 * go ahead. In mode 0 Start itself creates a missing key; in the other modes it answers no until
 * another call has created it.
 */
#include "base/only_once.h"

COnlyOnce::COnlyOnce(COnlyMode mode) : mode_(mode) { InitializeCriticalSection(&CriticalSection); }

COnlyOnce::~COnlyOnce() { DeleteCriticalSection(&CriticalSection); }

bool COnlyOnce::Start(const std::string& key, double interval) {
  CriticalSectionLock hold(&CriticalSection);
  TheTime now1;
  auto it = items_.find(key);
  if (it == items_.end()) {
    if (mode_ != 0) return false;
    COnceItem item;
    item.stamp = now1;
    items_.emplace(key, item);
    return true;
  }
  COnceItem& item = it->second;
  TheTime now2;
  double elapsed = now2.DifferenceFloat(item.stamp);
  int32_t old = item.state;
  if (elapsed > interval) {
    switch (mode_) {
      case 0:
        // A refusal leaves the stamp alone, so the interval runs from the last yes.
        item.stamp = now2;
        return true;
      case 1:
        // An ignored key (2) also becomes fired here, without a yes. Only a Start within the
        // interval after a new stamp re-arms it.
        item.state = 1;
        return old == 0;
      default:
        // A Start after the window closes re-arms the key; Update alone keeps the state.
        item.state = 0;
        return false;
    }
  }
  switch (mode_) {
    case 0:
      return false;
    case 1:
      if (old == 1) item.state = 0;
      return false;
    default:
      item.state = 1;
      return old == 0;
  }
}

void COnlyOnce::Update(const std::string& key) {
  CriticalSectionLock hold(&CriticalSection);
  auto it = items_.find(key);
  if (it != items_.end()) {
    it->second.stamp.Update();
    return;
  }
  items_.emplace(key, COnceItem());
}

void COnlyOnce::IgnoreWave(const std::string& key) {
  if (mode_ != 1) return;
  CriticalSectionLock hold(&CriticalSection);
  COnceItem& item = items_[key];
  item.stamp.Update();
  item.state = 2;
}
