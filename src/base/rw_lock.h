// A write lock that a thread may nest, and may take while it is the only
// reader.
#ifndef BASE_RW_LOCK_H
#define BASE_RW_LOCK_H

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

class CRWLock {
 public:
  // Waits until no other thread reads and no other thread writes.
  void WriteLock();
  // Releases one nested write lock; the last wakes every waiting thread.
  void WriteUnlock();

 private:
  bool MayWrite(std::thread::id self) const;

  std::mutex mutex_;
  std::condition_variable changed_;
  int writeLocks_ = 0;       // guarded by mutex_
  std::thread::id writer_;   // guarded by mutex_; default id when none
  std::map<std::thread::id, int> readers_;  // read count by thread, guarded by mutex_
};

#endif  // BASE_RW_LOCK_H
