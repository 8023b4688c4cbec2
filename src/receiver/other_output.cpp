#include "receiver/other_output.hpp"

#include "io/write_all.hpp"
#include "receiver/exchange.hpp"
#include "timepulse/clock.hpp"
#include "ubx/shared_definitions.hpp"
#include "ubx/ubx.hpp"

#include <ctime>
#include <string>

namespace tp5::receiver {
namespace {

// What answers the poll of the first output's pulse.
constexpr Wanted kFirstPulseAnswer{timepulse::kClassCfg, timepulse::kIdCfgValget, false, 4, -1};

// Polls the first output's pulse.
Reply pollFirstPulse(Receiver& s, std::int64_t deadline, bool forget) {
  const timepulse::UbxMessage poll = timepulse::buildFirstPulsePoll();
  return ask(s, poll.view(), kFirstPulseAnswer, deadline, forget);
}

const char* const kUnreadable = "tp5-send: the receiver's answer to the poll of output 1's pulse "
                                "does not read as its pulse keys";

} // namespace

bool plansSecondOutput(const Receiver& s, MessageKind kind, bool firstOutput) {
  return s.link.reads && kind == MessageKind::valset && !firstOutput;
}

Step planSecondOutput(Receiver& s, const MessageChoice& choice,
                      const timepulse::TimePulseOptions& pulse, const timepulse::PulseShape& shape,
                      OtherOutput& other, std::int64_t deadline) {
  timepulse::HeldPulse first;
  const Reply r = pollFirstPulse(s, deadline, true);
  switch (r.got) {
  case Got::answer:
    if (timepulse::decodeFirstPulse(r.payload, first))
      break;
    io::reportError(kUnreadable);
    return Step::failed;
  case Got::stopped:
    return Step::stopped;
  case Got::failed:
    io::reportError(r.failure);
    return Step::failed;
  case Got::none:
    // Silent to the poll as to anything else: no way to know output 1.
    io::reportError(silenceLine(s.link));
    return Step::failed;
  case Got::rejected:
  case Got::acked:
    io::reportError("tp5-send: the receiver rejected the poll of output 1's pulse (UBX-ACK-NAK)" +
                    valsetRejectionHint(s, choice, other.planned, 0) +
                    ": output 2's message must leave it as it is, so nothing was set");
    return Step::failed;
  }
  // The plan depends on the frequency and the shape only, which are the
  // same in every second of the run.
  const timepulse::TimePulseSettings settings = timepulse::computeSettings(
      pulse, timepulse::secondsOfDayAt(static_cast<std::time_t>(s.clock.now(s.clock.context) /
                                                                timepulse::kNanosecondsPerSecond)));
  std::string why;
  if (!timepulse::planSharedDefinitions(first, settings, shape, other.plan, why)) {
    io::reportError("tp5-send: " + why);
    return Step::failed;
  }
  other.firstHeld = first;
  other.planned = true;
  say(s, "tp5-send: output 1 holds " + timepulse::pulseText(first) +
             (other.plan.carryFrequency || other.plan.carryRatio
                  ? "; carried over to " +
                        timepulse::pulseText(timepulse::firstPulseAfter(first, other.plan))
                  : "; output 2 set in the same definitions"));
  return Step::done;
}

Held verifyFirstOutput(Receiver& s, const OtherOutput& other, std::int64_t deadline) {
  timepulse::HeldPulse held;
  const Reply r = pollFirstPulse(s, deadline, false);
  switch (r.got) {
  case Got::answer:
    if (timepulse::decodeFirstPulse(r.payload, held))
      break;
    io::reportError(kUnreadable);
    return Held::differs;
  case Got::stopped:
    return Held::stopped;
  case Got::none:
    return Held::unanswered;
  case Got::failed:
    io::reportError(r.failure);
    return Held::failed;
  case Got::rejected:
  case Got::acked:
    io::reportError("tp5-send: the receiver rejected the poll of output 1's pulse "
                    "(UBX-ACK-NAK), so it cannot be checked");
    return Held::differs;
  }
  const timepulse::HeldPulse expected = timepulse::firstPulseAfter(other.firstHeld, other.plan);
  if (timepulse::samePulse(held, expected))
    return Held::same;
  io::reportError("tp5-send: output 1 now runs " + timepulse::pulseText(held) + ", not " +
                  timepulse::pulseText(expected) + " as before");
  return Held::differs;
}

} // namespace tp5::receiver
