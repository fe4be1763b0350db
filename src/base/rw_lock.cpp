/*
 * Grants the write lock once MayWrite holds under mutex_, counting nested locks so that ownership
 * ends with the last unlock.
 */
#include "base/rw_lock.h"

bool CRWLock::MayWrite(std::thread::id self) const {
  const bool noOtherReader = readers_.empty() || (readers_.size() == 1 && readers_.begin()->first == self);
  const bool noOtherWriter = writer_ == std::thread::id() || writer_ == self;
  return noOtherReader && noOtherWriter;
}

void CRWLock::WriteLock() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return MayWrite(self); });
  ++writeLocks_;
  writer_ = self;
}

void CRWLock::WriteUnlock() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A surplus unlock changes nothing.
    if (writeLocks_ > 0 && --writeLocks_ == 0) writer_ = std::thread::id();
  }
  // Nested unlocks notify too; woken threads test MayWrite again before going on.
  changed_.notify_all();
}
