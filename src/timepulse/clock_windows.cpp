#include "timepulse/clock.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tp5::timepulse {
namespace {

// 100-nanosecond ticks from 1601-01-01 (FILETIME) to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;
constexpr std::int64_t kNanosecondsPerTick = 100;

struct WaitState {
  HANDLE timer = nullptr;
  bool highResolution = false;
  HANDLE wakeEvent = nullptr;
};

WaitState state;

std::int64_t now(void*) {
  FILETIME t{};
  GetSystemTimePreciseAsFileTime(&t);
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return (ticks - kUnixEpochTicks) * kNanosecondsPerTick;
}

// Arms the timer for an absolute system time. A high-resolution timer that
// refuses absolute times gives way to a plain one, for good.
bool arm(WaitState& s, std::int64_t deadline) {
  LARGE_INTEGER due;
  due.QuadPart = deadline / kNanosecondsPerTick + kUnixEpochTicks;
  if (s.timer != nullptr && SetWaitableTimer(s.timer, &due, 0, nullptr, nullptr, FALSE) != 0)
    return true;
  if (s.timer != nullptr && !s.highResolution)
    return false;
  if (s.timer != nullptr)
    CloseHandle(s.timer);
  s.highResolution = false;
  s.timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  return s.timer != nullptr && SetWaitableTimer(s.timer, &due, 0, nullptr, nullptr, FALSE) != 0;
}

bool sleepUntil(void* context, std::int64_t deadline) {
  auto& s = *static_cast<WaitState*>(context);
  if (!arm(s, deadline)) {
    // No timer to be had: a relative sleep still keeps the schedule roughly.
    const std::int64_t left = deadline - now(nullptr);
    if (left <= 0)
      return true;
    const auto ms = static_cast<DWORD>(left / kNanosecondsPerMillisecond);
    if (s.wakeEvent == nullptr) {
      Sleep(ms);
      return true;
    }
    return WaitForSingleObject(s.wakeEvent, ms) == WAIT_TIMEOUT;
  }
  // No longer than the deadline is away now: a step back of the clock
  // would hold an absolute timer up by as much.
  const std::int64_t left = deadline - now(nullptr);
  const auto limitMs = static_cast<DWORD>(left <= 0 ? 0 : left / kNanosecondsPerMillisecond + 1);
  HANDLE handles[2] = {s.timer, s.wakeEvent};
  const DWORD count = s.wakeEvent != nullptr ? 2 : 1;
  const DWORD woken = WaitForMultipleObjects(count, handles, FALSE, limitMs);
  return woken == WAIT_OBJECT_0 || woken == WAIT_TIMEOUT;
}

} // namespace

Clock systemClock(std::int64_t (*elapsed)(void*), bool (*)(), void* wakeEvent) {
  if (state.timer == nullptr) {
    state.timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                         TIMER_ALL_ACCESS);
    state.highResolution = state.timer != nullptr;
  }
  state.wakeEvent = static_cast<HANDLE>(wakeEvent);
  return {&state, now, sleepUntil, elapsed};
}

// Nothing on Windows answers others, so nothing else wakes a sleep.
void wakeSleepsOn(int) {}

bool sleepWasWoken() { return false; }

} // namespace tp5::timepulse
