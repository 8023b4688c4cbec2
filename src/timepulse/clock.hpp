// The local wall clock, and a clock that can be waited on.
#pragma once

#include <cstdint>
#include <ctime>

namespace tp5::timepulse {

inline constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
inline constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;

// Seconds since local midnight, read once from the C library's local time:
// 3600 * hour + 60 * minute + second. 0 when the local time cannot be had.
std::int32_t secondsOfDay();

// The same for the second that began at unixSeconds (seconds since
// 1970-01-01 00:00:00 UTC), in the local time zone.
std::int32_t secondsOfDayAt(std::time_t unixSeconds);

// When secondsOfDayAt last read the time zone anew, for a run that asks
// second after second.
struct LocalDay {
  std::time_t zoneRead = -1; // the second it was read at; -1: not yet
};

// secondsOfDayAt(unixSeconds), the C library's answer for that very second,
// so that every change of the zone's offset is taken at the second it falls,
// however soon it changes back; the zone itself (TZ, /etc/localtime, a
// getenv and a stat) is read anew once a minute, so a new zone is taken
// within a minute.
std::int32_t secondsOfDayAt(LocalDay& day, std::time_t unixSeconds);

// The wall clock as the scheduling code sees it, so that a test can hand it
// a clock of its own. Times are nanoseconds since 1970-01-01 00:00:00 UTC.
struct Clock {
  void* context = nullptr;
  // The time now.
  std::int64_t (*now)(void* context) = nullptr;
  // Sleeps until now() reads deadline or later, following steps of the clock
  // on the way, but no longer than deadline was away when it began (after a
  // step back, now() may then read earlier); false when the sleep was cut
  // short (a signal, a wake-up).
  bool (*sleepUntil)(void* context, std::int64_t deadline) = nullptr;
  // Nanoseconds from some fixed start, never stepped: the time that really
  // went by, whatever was done to the wall clock meanwhile.
  std::int64_t (*elapsed)(void* context) = nullptr;
};

// The system's wall clock (CLOCK_REALTIME, waited on with a timer that a
// step of the clock also fires; on Windows the system time with an absolute
// waitable timer), with elapsed the time that went by as the run reads it
// everywhere (io::elapsedNs: the monotonic clock is read in one place). A
// sleep ends early, returning false, once cutShort (when given) returns
// true: on POSIX a signal cuts it at once, also one that came just before
// the sleep began; on Windows wakeEvent, when given, is an event handle
// that ends it.
Clock systemClock(std::int64_t (*elapsed)(void* context), bool (*cutShort)() = nullptr,
                  void* wakeEvent = nullptr);

// From now on a sleep of the system clock also ends, returning false, once
// descriptor has something to read (-1: none again), so that a run that
// answers others wakes for them in the same wait as for its next instant
// (POSIX; nothing on Windows).
void wakeSleepsOn(int descriptor);

// True when the last sleep of the system clock ended because that
// descriptor had something to read, so that nothing else need look at it.
bool sleepWasWoken();

} // namespace tp5::timepulse
