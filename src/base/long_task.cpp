/*
 * Measures and moves file positions with lseek, and runs a task's Body on a detached thread, with
 * a heap record carrying the task and its argument from Execute to proc.
 */
#include "base/long_task.h"

#include <unistd.h>

#include <memory>

#include "base/log.h"
#include "base/system_layer.h"

namespace {

struct StartRecord {
  CLongTask* task;
  void* argument;
};

}  // namespace

int64_t _filelengthi64(int descriptor) {
  const off_t position = lseek(descriptor, 0, SEEK_CUR);
  // A descriptor that cannot seek, such as a pipe, ends here before anything has moved.
  if (position < 0) return -1;
  const off_t length = lseek(descriptor, 0, SEEK_END);
  lseek(descriptor, position, SEEK_SET);
  return length;
}

int64_t _lseeki64(int descriptor, int64_t offset, int origin) { return lseek(descriptor, offset, origin); }

void IncreasePriority() {}

void DecreasePriority() {}

bool CLongTask::Execute() {
  // The argument is copied now, so a later Init does not change a started task; if the start
  // fails, the unique_ptr frees the record.
  auto start = std::make_unique<StartRecord>(StartRecord{this, argument_});
  pthread_t thread;
  const int result = pthread_create_detached(&thread, &CLongTask::proc, start.get());
  if (result != 0) {
    PrintLogEcho("CLongTask: thread start failed (%d)", result);
    return false;
  }
  start.release();  // proc owns it now
  return true;
}

void* CLongTask::proc(void* start) {
  std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(start));
  record->task->Body(record->argument);
  return nullptr;
}
