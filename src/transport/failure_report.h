// A log line about an event that may repeat for every packet (a send that
// fails, a packet the link refuses) comes at most once a second, with the
// count of events since the last line: a link that keeps failing is in the
// log without flooding it. Each report belongs to one thread (the send
// thread's, here).
#ifndef TRANSPORT_FAILURE_REPORT_H
#define TRANSPORT_FAILURE_REPORT_H

#include <cstdint>

#include "base/system_layer.h"

struct FailureReport {
  uint32_t reportedAt = 0;  // timeGetTime() of the last line, 0 before the first
  int pending = 0;          // events since the last line
  // Counts one event; true when a line is due now, with the events since
  // the last line (this one included) in *count.
  bool Due(int* count) {
    pending++;
    const uint32_t now = timeGetTime();
    if (reportedAt != 0 && now - reportedAt < 1000) return false;
    *count = pending;
    reportedAt = now;
    pending = 0;
    return true;
  }
};

#endif  // TRANSPORT_FAILURE_REPORT_H
