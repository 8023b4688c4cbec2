// The time that really went by, which every wait with a limit counts: the
// one reading of the monotonic clock, which the wall clock's steps do not
// move. The run's timepulse::Clock reads it too (systemClock is given
// elapsedNs), and a test can put a time of its own behind it, so that it
// drives the waits below the Clock as well (writing, gpsd, the link).
#pragma once

#include <cstdint>

namespace tp5::io {

namespace detail {
// The platform's monotonic clock in nanoseconds.
std::int64_t monotonicNs();
// What useElapsed gave; null for the platform's clock.
extern std::int64_t (*elapsedSource)(void* context);
extern void* elapsedContext;
} // namespace detail

// Nanoseconds from some fixed start: CLOCK_MONOTONIC on POSIX,
// QueryPerformanceCounter on Windows, or the time given to useElapsed.
// Inline: every wait reads it, each second. The context is not looked at:
// it is there so that the run's timepulse::Clock takes elapsedNs as its own.
inline std::int64_t elapsedNs(void* = nullptr) {
  return detail::elapsedSource != nullptr ? detail::elapsedSource(detail::elapsedContext)
                                          : detail::monotonicNs();
}

// elapsedNs in whole milliseconds, for the waits that count in them.
inline std::int64_t elapsedMs() { return elapsedNs() / 1000000; }

// From now on elapsedNs reads source(context) (a test's own time);
// useElapsed(nullptr, nullptr) goes back to the system's.
void useElapsed(std::int64_t (*source)(void* context), void* context);

} // namespace tp5::io
