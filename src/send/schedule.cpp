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

// Whether the wall clock was stepped since the last second dealt with: it
// moved against the elapsed time by kStepNs or more.
bool stepped(const Schedule& schedule, std::int64_t now, std::int64_t elapsed) {
  if (schedule.lastSecond == std::numeric_limits<std::int64_t>::min())
    return false;
  const std::int64_t step = now - elapsed - schedule.lastOffset;
  return step <= -kStepNs || step >= kStepNs;
}

// Seconds of elapsed time that went by without a message since the last one
// dealt with, by the wall clock as it read then: after a step the new
// readings say nothing about how long the wait really was.
std::int64_t skippedSince(const Schedule& schedule, std::int64_t second, std::int64_t now,
                          std::int64_t elapsed) {
  if (schedule.lastSecond == std::numeric_limits<std::int64_t>::min())
    return 0;
  const std::int64_t onOldClock =
      !stepped(schedule, now, elapsed) ? second : secondOf(elapsed + schedule.lastOffset);
  const std::int64_t skipped = onOldClock - schedule.lastSecond - 1;
  return skipped > 0 ? skipped : 0;
}

} // namespace

std::int64_t nextDeadline(const Schedule& schedule, std::int64_t now) {
  std::int64_t second = secondOf(now);
  if (second == schedule.lastSecond || now > second * kNanosecondsPerSecond + schedule.atNs)
    ++second;
  return second * kNanosecondsPerSecond + schedule.atNs;
}

std::int64_t singleInstant(std::int64_t now, std::int64_t atNs) {
  const std::int64_t second = secondOf(now);
  if (now - second * kNanosecondsPerSecond <= kLatestSendNs)
    return now;
  return (second + 1) * kNanosecondsPerSecond + atNs;
}

WakeDecision decideOnWake(Schedule& schedule, std::int64_t now, std::int64_t elapsed) {
  const std::int64_t second = secondOf(now);
  const std::int64_t into = now - second * kNanosecondsPerSecond;
  // Never two messages for one second, whatever the clock did.
  if (second == schedule.lastSecond || into < schedule.atNs)
    return {WakeAction::keepWaiting, second, into, 0};
  // The clock stepped since the last message and reads past this second's
  // instant: not a late wake-up, so nothing is missed and nothing goes out
  // off its instant; the next instant on the clock as it now reads is.
  if (stepped(schedule, now, elapsed) && !schedule.waitedAfterStep &&
      into > schedule.atNs + kGraceNs) {
    schedule.waitedAfterStep = true;
    return {WakeAction::keepWaiting, second, into, 0};
  }
  schedule.waitedAfterStep = false;
  const std::int64_t skipped = skippedSince(schedule, second, now, elapsed);
  schedule.lastSecond = second;
  schedule.lastOffset = now - elapsed;
  const bool late = into > kLatestSendNs && into > schedule.atNs + kGraceNs;
  return {late ? WakeAction::missed : WakeAction::send, second, into, skipped};
}

io::Outcome runEverySecond(const timepulse::Clock& clock, std::int64_t atNs, std::int64_t count,
                           const RunHooks& hooks) {
  Schedule schedule{atNs};
  std::int64_t sent = 0;
  while (count == 0 || sent < count) {
    // A request that came during a send would not cut the sleep short.
    if (hooks.stopRequested(hooks.context))
      return io::Outcome::stopped;
    const std::int64_t before = clock.now(clock.context);
    const std::int64_t deadline = nextDeadline(schedule, before);
    if (hooks.idle != nullptr)
      hooks.idle(hooks.context, deadline - before);
    (void)clock.sleepUntil(clock.context, deadline);
    if (hooks.stopRequested(hooks.context))
      return io::Outcome::stopped;
    const WakeDecision wake =
        decideOnWake(schedule, clock.now(clock.context), clock.elapsed(clock.context));
    if (wake.action == WakeAction::keepWaiting)
      continue;
    // One line for the whole pause, this second included when it is lost too.
    const std::int64_t lost = wake.skipped + (wake.action == WakeAction::missed ? 1 : 0);
    if (lost > 0)
      hooks.missed(hooks.context, wake.second - wake.skipped, lost);
    if (wake.action == WakeAction::missed)
      continue;
    if (!hooks.send(hooks.context, wake.second * kNanosecondsPerSecond + wake.intoNs))
      return io::Outcome::failed;
    ++sent;
  }
  // A stop during the last message's wait for its answer ends the run as
  // any stop does, not as a count that was asked to be proved.
  if (hooks.stopRequested(hooks.context))
    return io::Outcome::stopped;
  return io::Outcome::done;
}

} // namespace tp5::send
