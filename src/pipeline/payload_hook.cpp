/*
 * Forwards each payload through an atomic pointer, loaded once per call so that the null test and
 * the call see the same function.
 */
#include "pipeline/payload_hook.h"

#include <mutex>

#include "base/log.h"

std::atomic<ProcessFunction> PayloadProcessHook{nullptr};

int ProcessPayload(void* data, int bytes, int payloadType, unsigned int time) {
  ProcessFunction process = PayloadProcessHook.load();
  if (process) return process(data, bytes, payloadType, time);
  static std::once_flag reported;
  std::call_once(reported, [] { PrintLogEcho("Process is not installed: payloads are dropped\n"); });
  return 0;
}
