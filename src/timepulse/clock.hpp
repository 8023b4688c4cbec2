// The local wall clock, and a clock that can be waited on.
#pragma once

#include <cstdint>
#include <ctime>

namespace tp5::timepulse {

inline constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

// Seconds since local midnight, read once from the C library's local time:
// 3600 * hour + 60 * minute + second. 0 when the local time cannot be had.
std::int32_t secondsOfDay();

// The same for the second that began at unixSeconds (seconds since
// 1970-01-01 00:00:00 UTC), in the local time zone.
std::int32_t secondsOfDayAt(std::time_t unixSeconds);

// The wall clock as the scheduling code sees it, so that a test can hand it
// a clock of its own. Times are nanoseconds since 1970-01-01 00:00:00 UTC.
struct Clock {
  void* context = nullptr;
  // The time now.
  std::int64_t (*now)(void* context) = nullptr;
  // Sleeps until now() reads deadline or later, following steps of the clock
  // on the way; false when the sleep was cut short (a signal, a wake-up).
  bool (*sleepUntil)(void* context, std::int64_t deadline) = nullptr;
};

// The system's wall clock (CLOCK_REALTIME; on Windows the system time with
// an absolute waitable timer). A signal cuts a sleep short on POSIX; on
// Windows, wakeEvent, when given, is an event handle that does.
Clock systemClock(void* wakeEvent = nullptr);

} // namespace tp5::timepulse
