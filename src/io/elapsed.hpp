// The time that really went by, which every wait with a limit counts: the
// one reading of the monotonic clock, which the wall clock's steps do not
// move. The run's timepulse::Clock reads it too (systemClock is given
// elapsedNs), and a test can put a time of its own behind it, so that it
// drives the waits below the Clock as well (writing, gpsd, the link).
#pragma once

#include <cstdint>

namespace tp5::io {

// Nanoseconds from some fixed start: CLOCK_MONOTONIC on POSIX,
// QueryPerformanceCounter on Windows, or the time given to useElapsed.
std::int64_t elapsedNs();

// elapsedNs in whole milliseconds, for the waits that count in them.
std::int64_t elapsedMs();

// From now on elapsedNs reads source(context) (a test's own time);
// useElapsed(nullptr, nullptr) goes back to the system's.
void useElapsed(std::int64_t (*source)(void* context), void* context);

namespace detail {
// The platform's monotonic clock in nanoseconds.
std::int64_t monotonicNs();
} // namespace detail

} // namespace tp5::io
