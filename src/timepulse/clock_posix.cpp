#include "timepulse/clock.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace tp5::timepulse {
namespace {

// Without a timer descriptor (none to be had), the longest stretch a sleep
// goes without looking at its cutShort.
constexpr std::int64_t kSliceNs = 100000000;

bool (*cutShortBy)() = nullptr;
std::int64_t (*elapsedBy)(void*) = nullptr;
// A timer on the wall clock that the kernel also fires when the clock is
// set, so that a sleep hears of every step at once.
int wallTimer = -1;
// What else ends a sleep once it has something to read; -1: nothing.
int alsoWakeOn = -1;
// The last sleep ended for it.
bool woken = false;

std::int64_t read(clockid_t id) {
  timespec t{};
  (void)clock_gettime(id, &t);
  return std::int64_t{t.tv_sec} * kNanosecondsPerSecond + t.tv_nsec;
}

std::int64_t now(void*) { return read(CLOCK_REALTIME); }

std::int64_t elapsed() { return elapsedBy(nullptr); }

timespec timespecOf(std::int64_t ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns / kNanosecondsPerSecond);
  t.tv_nsec = static_cast<long>(ns % kNanosecondsPerSecond);
  if (t.tv_nsec < 0) {
    t.tv_nsec += kNanosecondsPerSecond;
    --t.tv_sec;
  }
  return t;
}

bool cutShort() { return cutShortBy != nullptr && cutShortBy(); }

// Waits for the wall clock to reach deadline, a step of it, the end of the
// elapsed time left (which bounds the wait after a step back; more than 0),
// a signal with a handler, or alsoWakeOn to have something to read (then
// false). Every signal is held back from the look at cutShort to the wait,
// which lets them in as it starts: a stop request that comes in between
// ends the wait at once instead of being slept through.
bool waitForTimer(std::int64_t deadline, std::int64_t left) {
  sigset_t all;
  sigset_t before;
  (void)sigfillset(&all);
  (void)sigprocmask(SIG_BLOCK, &all, &before);
  if (cutShort()) {
    (void)sigprocmask(SIG_SETMASK, &before, nullptr);
    return false;
  }
  itimerspec at{};
  at.it_value = timespecOf(deadline);
  if (timerfd_settime(wallTimer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &at, nullptr) == 0) {
    pollfd p[2] = {{wallTimer, POLLIN, 0}, {alsoWakeOn, POLLIN, 0}};
    const timespec limit = timespecOf(left);
    if (ppoll(p, alsoWakeOn >= 0 ? 2 : 1, &limit, &before) > 0 && (p[0].revents & POLLIN) != 0) {
      std::uint64_t expirations = 0; // or ECANCELED, after a step
      (void)::read(wallTimer, &expirations, sizeof expirations);
    }
    woken = (p[1].revents & POLLIN) != 0;
  }
  (void)sigprocmask(SIG_SETMASK, &before, nullptr);
  return !woken;
}

// An absolute sleep on the wall clock: a step of the clock moves the
// wake-up with it, and no error of one sleep carries into the next. It
// lasts no longer than the deadline was away when it began, so a step back
// does not hold it up: the caller reads the clock again.
bool sleepUntil(void*, std::int64_t deadline) {
  const std::int64_t budgetEnd = elapsed() + (deadline - now(nullptr));
  woken = false;
  for (;;) {
    if (cutShort())
      return false;
    const std::int64_t start = now(nullptr);
    if (start >= deadline)
      return true;
    const std::int64_t left = budgetEnd - elapsed();
    if (left <= 0)
      return true;
    if (wallTimer >= 0) {
      if (!waitForTimer(deadline, left))
        return false;
      continue; // woken: read the clocks again
    }
    // Without a timer, what else wakes a sleep is looked at between slices.
    pollfd p{alsoWakeOn, POLLIN, 0};
    woken = alsoWakeOn >= 0 && poll(&p, 1, 0) > 0;
    if (woken)
      return false;
    const std::int64_t until = deadline - start > kSliceNs ? start + kSliceNs : deadline;
    const timespec t = timespecOf(until);
    if (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &t, nullptr) == EINTR)
      return false;
  }
}

} // namespace

Clock systemClock(std::int64_t (*elapsedFrom)(void*), bool (*cutShort)(), void*) {
  elapsedBy = elapsedFrom;
  cutShortBy = cutShort;
  if (wallTimer < 0)
    wallTimer = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  return {nullptr, now, sleepUntil, elapsedBy};
}

void wakeSleepsOn(int descriptor) { alsoWakeOn = descriptor; }

bool sleepWasWoken() { return woken; }

} // namespace tp5::timepulse
