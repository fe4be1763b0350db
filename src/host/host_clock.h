// Host clocks: the microsecond counter since system start-up and the
// calendar clock.  Monotonic and real-time POSIX clocks stand in for the
// host's own counters.
#ifndef HOST_HOST_CLOCK_H
#define HOST_HOST_CLOCK_H

#include <cstdint>

// Microseconds since system start-up; never goes backwards.
uint64_t HostMicroseconds();

// Milliseconds since system start-up (HostMicroseconds() / 1000).
uint64_t HostMilliseconds();

// Calendar time: seconds since 1970-01-01 UTC and nanoseconds
// 0..999,999,999.
struct HostCalendarTime {
  int64_t seconds;
  int32_t nanoseconds;
};
HostCalendarTime HostCalendarNow();

#endif  // HOST_HOST_CLOCK_H
