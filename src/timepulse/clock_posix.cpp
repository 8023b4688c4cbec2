#include "timepulse/clock.hpp"

#include <cerrno>
#include <time.h>

namespace tp5::timepulse {
namespace {

// The longest stretch a sleep goes without looking at its cutShort.
constexpr std::int64_t kSliceNs = 100000000;

bool (*cutShortBy)() = nullptr;

std::int64_t read(clockid_t id) {
  timespec t{};
  (void)clock_gettime(id, &t);
  return std::int64_t{t.tv_sec} * kNanosecondsPerSecond + t.tv_nsec;
}

std::int64_t now(void*) { return read(CLOCK_REALTIME); }

std::int64_t elapsed(void*) { return read(CLOCK_MONOTONIC); }

// An absolute sleep on the wall clock, in slices: a step of the clock moves
// the wake-up with it, and no error of one sleep carries into the next.
bool sleepUntil(void*, std::int64_t deadline) {
  for (;;) {
    if (cutShortBy != nullptr && cutShortBy())
      return false;
    const std::int64_t start = now(nullptr);
    if (start >= deadline)
      return true;
    const std::int64_t until = deadline - start > kSliceNs ? start + kSliceNs : deadline;
    timespec t{};
    t.tv_sec = static_cast<time_t>(until / kNanosecondsPerSecond);
    t.tv_nsec = static_cast<long>(until % kNanosecondsPerSecond);
    if (t.tv_nsec < 0) {
      t.tv_nsec += kNanosecondsPerSecond;
      --t.tv_sec;
    }
    if (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &t, nullptr) == EINTR)
      return false;
  }
}

} // namespace

Clock systemClock(bool (*cutShort)(), void*) {
  cutShortBy = cutShort;
  return {nullptr, now, sleepUntil, elapsed};
}

} // namespace tp5::timepulse
