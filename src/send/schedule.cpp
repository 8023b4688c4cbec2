#include "send/schedule.hpp"

namespace tp5::send {
namespace {

using timepulse::kNanosecondsPerSecond;

// The second a reading falls in, rounding down also before 1970.
std::int64_t secondOf(std::int64_t ns) {
  std::int64_t second = ns / kNanosecondsPerSecond;
  if (ns % kNanosecondsPerSecond < 0)
    --second;
  return second;
}

} // namespace

std::int64_t nextDeadline(const Schedule& schedule, std::int64_t now) {
  std::int64_t second = secondOf(now);
  if (second == schedule.lastSecond || now > second * kNanosecondsPerSecond + schedule.atNs)
    ++second;
  return second * kNanosecondsPerSecond + schedule.atNs;
}

WakeDecision decideOnWake(Schedule& schedule, std::int64_t now) {
  const std::int64_t second = secondOf(now);
  const std::int64_t into = now - second * kNanosecondsPerSecond;
  // Never two messages for one second, whatever the clock did.
  if (second == schedule.lastSecond || into < schedule.atNs)
    return {WakeAction::keepWaiting, second, into};
  schedule.lastSecond = second;
  const bool late = into > kLatestSendNs && into > schedule.atNs + kGraceNs;
  return {late ? WakeAction::missed : WakeAction::send, second, into};
}

RunEnd runEverySecond(const timepulse::Clock& clock, std::int64_t atNs, std::int64_t count,
                      const Steps& steps) {
  Schedule schedule{atNs};
  std::int64_t sent = 0;
  while (count == 0 || sent < count) {
    // A request that came during a send would not cut the sleep short.
    if (steps.stopRequested(steps.context))
      return RunEnd::stopped;
    (void)clock.sleepUntil(clock.context, nextDeadline(schedule, clock.now(clock.context)));
    if (steps.stopRequested(steps.context))
      return RunEnd::stopped;
    const WakeDecision wake = decideOnWake(schedule, clock.now(clock.context));
    if (wake.action == WakeAction::missed) {
      steps.missed(steps.context, wake.second, wake.intoNs);
      continue;
    }
    if (wake.action == WakeAction::keepWaiting)
      continue;
    if (!steps.send(steps.context, wake.second * kNanosecondsPerSecond + wake.intoNs))
      return RunEnd::failed;
    ++sent;
  }
  return RunEnd::counted;
}

} // namespace tp5::send
