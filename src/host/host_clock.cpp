/*
 * Reads the POSIX clocks: the monotonic one for elapsed time, which setting the date does not
 * move, and the real-time one for dates.
 */
#include "host/host_clock.h"

#include <ctime>

uint64_t HostMicroseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t HostMilliseconds() { return HostMicroseconds() / 1000u; }

HostCalendarTime HostCalendarNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec)};
}
