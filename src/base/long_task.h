// File-length helpers and a task object that runs its body on a detached
// thread of its own.
#ifndef BASE_LONG_TASK_H
#define BASE_LONG_TASK_H

#include <cstdint>

// The length of an open file; its position is restored.  -1 on error.
int64_t _filelengthi64(int descriptor);
int64_t _lseeki64(int descriptor, int64_t offset, int origin);

// Thread priorities are left to the system.
void IncreasePriority();
void DecreasePriority();

class CLongTask {
 public:
  virtual ~CLongTask() = default;
  // The task body, run on the task's own thread with the stored argument.
  virtual void Body(void* argument) = 0;

  void Init(void* argument) { argument_ = argument; }
  // Starts Body(argument) on a new detached thread; the task object must
  // outlive it.  False when the thread cannot be started.
  bool Execute();
  // The thread routine: runs the body of the start record and frees it.
  static void* proc(void* start);

 private:
  void* argument_ = nullptr;
};

#endif  // BASE_LONG_TASK_H
