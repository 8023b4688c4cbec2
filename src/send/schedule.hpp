// The instants of --every-second: one message in each second of the wall
// clock, at a fixed time into it, driven by absolute deadlines.
#pragma once

#include "io/stop.hpp"
#include "timepulse/clock.hpp"

#include <cstdint>
#include <limits>

namespace tp5::send {

// A wake-up later than this into its second sends nothing for it: the
// message could reach a slow port after the second it is meant for.
inline constexpr std::int64_t kLatestSendNs = 800000000;
// ...unless it is no later than this after its instant, so that --at=800
// is not missed by every wake-up that is a microsecond late.
inline constexpr std::int64_t kGraceNs = 50000000;
// A change of the wall clock against the elapsed time of more than this
// between two wake-ups is a step of the clock, not a pause.
inline constexpr std::int64_t kStepNs = 500000000;

// Where the schedule stands: the instant into each second, the last second
// that was dealt with (sent, or given up as missed), and the wall clock
// less the elapsed time at that wake-up.
struct Schedule {
  std::int64_t atNs = 0;
  std::int64_t lastSecond = std::numeric_limits<std::int64_t>::min();
  std::int64_t lastOffset = 0;
  // A wake-up after a step of the clock that found the instant of the
  // second it reads gone waited for the next one; the wake-up after that
  // decides as any other.
  bool waitedAfterStep = false;
};

// The next instant to wake at from a clock reading now: atNs into the
// current second if that is still to come and the second not dealt with,
// otherwise atNs into the next second.
std::int64_t nextDeadline(const Schedule& schedule, std::int64_t now);

enum class WakeAction {
  send,       // a message for second
  missed,     // second is too far gone to send for
  keepWaiting // too early, or second already dealt with
};

struct WakeDecision {
  WakeAction action = WakeAction::keepWaiting;
  std::int64_t second = 0; // since the epoch, of the reading
  std::int64_t intoNs = 0; // how far into that second the reading is
  // Seconds of elapsed time before this one that went by without a message
  // (a pause: a stopped process, a suspend, an overloaded machine), the
  // last of them the second before this one by the clock as it reads now.
  std::int64_t skipped = 0;
};

// What to do on waking with the wall clock reading now and elapsed time
// elapsed; marks the second dealt with when the answer is send or missed.
// The reading decides, not the deadline that was slept for: the clock may
// have been stepped meanwhile, and a step is told from a pause by the
// elapsed time.
WakeDecision decideOnWake(Schedule& schedule, std::int64_t now, std::int64_t elapsed);

// When a single message for a receiver goes out, with the clock reading
// now: at once, unless the second is too far gone for it to land in the
// second it is for (later than kLatestSendNs into it); then atNs into the
// next second.
std::int64_t singleInstant(std::int64_t now, std::int64_t atNs);

// The steps of a run, which main supplies and the tests fake.
struct Steps {
  void* context = nullptr;
  // Sends the message for the clock reading now; false ends the run as failed.
  bool (*send)(void* context, std::int64_t now) = nullptr;
  // Says that count seconds went by without a message, from second on.
  void (*missed)(void* context, std::int64_t second, std::int64_t count) = nullptr;
  // True once a signal asked the run to end.
  bool (*stopRequested)(void* context) = nullptr;
  // May spend up to ns of the wait for the next message on what the run
  // held back (the lines standard error did not take); may be null.
  void (*idle)(void* context, std::int64_t ns) = nullptr;
};

// Sends count messages (0: until stopped), one a second on clock, each at
// atNs into its second; every pause is said once, in one call of missed.
// Done once count messages went, stopped by a request (also one during the
// last message), failed when a message's step said so.
io::Outcome runEverySecond(const timepulse::Clock& clock, std::int64_t atNs, std::int64_t count,
                           const Steps& steps);

} // namespace tp5::send
