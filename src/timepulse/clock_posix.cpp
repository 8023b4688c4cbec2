#include "timepulse/clock.hpp"

#include <cerrno>
#include <time.h>

namespace tp5::timepulse {
namespace {

std::int64_t now(void*) {
  timespec t{};
  (void)clock_gettime(CLOCK_REALTIME, &t);
  return std::int64_t{t.tv_sec} * kNanosecondsPerSecond + t.tv_nsec;
}

// An absolute sleep on the wall clock: a step of the clock moves the wake-up
// with it, and no error of one sleep carries into the next.
bool sleepUntil(void*, std::int64_t deadline) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(deadline / kNanosecondsPerSecond);
  t.tv_nsec = static_cast<long>(deadline % kNanosecondsPerSecond);
  if (t.tv_nsec < 0) {
    t.tv_nsec += kNanosecondsPerSecond;
    --t.tv_sec;
  }
  return clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &t, nullptr) != EINTR;
}

} // namespace

Clock systemClock(void*) { return {nullptr, now, sleepUntil}; }

} // namespace tp5::timepulse
