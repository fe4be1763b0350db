// A log line about an event that may repeat for every packet (a send that
// fails, a packet the link refuses) comes at most once a second, with the
// count of events since the last line: a link that keeps failing is in the
// log without flooding it. An event that repeats more slowly (a decoder
// that refuses every reconnection) takes a longer period and its own
// clock. Each report belongs to one thread (the send thread's, here).
#ifndef TRANSPORT_FAILURE_REPORT_H
#define TRANSPORT_FAILURE_REPORT_H

#include <cstdint>

#include "base/system_layer.h"

struct FailureReport {
  uint32_t reportedAt = 0;  // the time of the last line, 0 before the first
  int pending = 0;          // events since the last line
  // Counts one event; true when a line is due now, with the events since
  // the last line (this one included) in *count.
  bool Due(int* count) { return Due(count, timeGetTime(), 1000); }
  // The same with the time now and the least time between two lines, in
  // milliseconds.
  bool Due(int* count, uint32_t now, uint32_t periodMs) {
    pending++;
    if (reportedAt != 0 && now - reportedAt < periodMs) return false;
    *count = pending;
    reportedAt = now;
    pending = 0;
    return true;
  }
};

#endif  // TRANSPORT_FAILURE_REPORT_H
