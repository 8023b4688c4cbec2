#include "timepulse/clock.hpp"

#include <cerrno>
#include <csignal>
#include <signal.h>
#include <time.h>

namespace tp5::timepulse {
namespace {

// Without a timer (none to be had), the longest stretch a sleep goes
// without looking at its cutShort.
constexpr std::int64_t kSliceNs = 100000000;

bool (*cutShortBy)() = nullptr;
timer_t wakeTimer{};
bool haveTimer = false;
volatile std::sig_atomic_t timerFired = 0;

extern "C" void onWake(int) { timerFired = 1; }

std::int64_t read(clockid_t id) {
  timespec t{};
  (void)clock_gettime(id, &t);
  return std::int64_t{t.tv_sec} * kNanosecondsPerSecond + t.tv_nsec;
}

std::int64_t now(void*) { return read(CLOCK_REALTIME); }

std::int64_t elapsed(void*) { return read(CLOCK_MONOTONIC); }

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

// Waits for the timer set to deadline, or for any signal that has a
// handler. Every signal is held back from the look at cutShort to the
// wait, which lets them in as it starts: a stop request that comes in
// between ends the wait at once instead of being slept through.
bool waitForTimer(std::int64_t deadline) {
  sigset_t all;
  sigset_t before;
  (void)sigfillset(&all);
  (void)sigprocmask(SIG_BLOCK, &all, &before);
  bool woken = false;
  if (cutShortBy != nullptr && cutShortBy()) {
    (void)sigprocmask(SIG_SETMASK, &before, nullptr);
    return false;
  }
  itimerspec at{};
  at.it_value = timespecOf(deadline);
  timerFired = 0;
  if (now(nullptr) < deadline && timer_settime(wakeTimer, TIMER_ABSTIME, &at, nullptr) == 0) {
    sigset_t waiting = before;
    (void)sigdelset(&waiting, SIGALRM);
    (void)sigsuspend(&waiting);
    // Another signal came first: the timer must not go off later.
    if (timerFired == 0) {
      const itimerspec off{};
      (void)timer_settime(wakeTimer, 0, &off, nullptr);
    }
    woken = true;
  }
  (void)sigprocmask(SIG_SETMASK, &before, nullptr);
  return woken || now(nullptr) >= deadline;
}

// An absolute sleep on the wall clock: a step of the clock moves the
// wake-up with it, and no error of one sleep carries into the next.
bool sleepUntil(void*, std::int64_t deadline) {
  for (;;) {
    if (cutShortBy != nullptr && cutShortBy())
      return false;
    const std::int64_t start = now(nullptr);
    if (start >= deadline)
      return true;
    if (haveTimer) {
      if (!waitForTimer(deadline))
        return false;
      continue; // woken by the timer or a signal: read the clock again
    }
    const std::int64_t until = deadline - start > kSliceNs ? start + kSliceNs : deadline;
    const timespec t = timespecOf(until);
    if (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &t, nullptr) == EINTR)
      return false;
  }
}

// A timer on the wall clock that wakes a sleep with SIGALRM: one wake-up a
// sleep, however long, where slices would take ten a second.
void makeTimer() {
  struct sigaction action = {};
  action.sa_handler = onWake;
  (void)sigemptyset(&action.sa_mask);
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  haveTimer = sigaction(SIGALRM, &action, nullptr) == 0 &&
              timer_create(CLOCK_REALTIME, &event, &wakeTimer) == 0;
}

} // namespace

Clock systemClock(bool (*cutShort)(), void*) {
  cutShortBy = cutShort;
  if (!haveTimer)
    makeTimer();
  return {nullptr, now, sleepUntil, elapsed};
}

} // namespace tp5::timepulse
