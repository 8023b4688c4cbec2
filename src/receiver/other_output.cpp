#include "receiver/other_output.hpp"

#include "io/write_all.hpp"
#include "receiver/exchange.hpp"
#include "timepulse/clock.hpp"
#include "ubx/shared_definitions.hpp"
#include "ubx/ubx.hpp"

#include <ctime>
#include <string>

namespace tp5::send {
namespace {

// What answers the poll of the first output's pulse.
constexpr Wanted kFirstPulseAnswer{timepulse::kClassCfg, timepulse::kIdCfgValget, false, 4, -1};

// Polls the first output's pulse.
Reply pollFirstPulse(Session& s, std::int64_t deadline, bool forget) {
  const timepulse::UbxMessage poll = timepulse::buildFirstPulsePoll();
  return ask(s, poll.view(), kFirstPulseAnswer, deadline, forget);
}

const char* const kUnreadable = "tp5-send: the receiver's answer to the poll of output 1's pulse "
                                "does not read as its pulse keys";

} // namespace

std::string valsetRejectionHint(const Session& s, std::uint8_t output) {
  // The receiver has answered a CFG-VALGET, or named a protocol that has it.
  const bool speaksValset = s.planned || s.options.message != MessageKind::valset ||
                            (s.versionKnown && s.version.protocolMajor >= kValsetProtocol);
  if (!speaksValset)
    return "; it may not take CFG-VALSET, which --valset forces";
  if (output == 1)
    return "; it may have one time-pulse output only, which \"tp\" selects";
  return {};
}

bool plansSecondOutput(const Session& s) {
  return s.link.reads && s.kind == MessageKind::valset && !s.pulse.firstOutput && !s.options.show;
}

Step planSecondOutput(Session& s, std::int64_t deadline) {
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
    io::reportError(silenceLine(s));
    return Step::failed;
  case Got::rejected:
  case Got::acked:
    io::reportError("tp5-send: the receiver rejected the poll of output 1's pulse (UBX-ACK-NAK)" +
                    valsetRejectionHint(s, 0) +
                    ": output 2's message must leave it as it is, so nothing was set");
    return Step::failed;
  }
  // The plan depends on the frequency and the shape only, which are the
  // same in every second of the run.
  const timepulse::TimePulseSettings settings = timepulse::computeSettings(
      s.pulse, timepulse::secondsOfDayAt(static_cast<std::time_t>(
                   s.clock.now(s.clock.context) / timepulse::kNanosecondsPerSecond)));
  std::string why;
  if (!timepulse::planSharedDefinitions(first, settings, s.shape, s.plan, why)) {
    io::reportError("tp5-send: " + why);
    return Step::failed;
  }
  s.firstHeld = first;
  s.planned = true;
  verbose(s, "tp5-send: output 1 holds " + timepulse::pulseText(first) +
                 (s.plan.carryFrequency || s.plan.carryRatio
                      ? "; carried over to " +
                            timepulse::pulseText(timepulse::firstPulseAfter(first, s.plan))
                      : "; output 2 set in the same definitions"));
  return Step::done;
}

Held verifyFirstOutput(Session& s, std::int64_t deadline) {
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
  const timepulse::HeldPulse expected = timepulse::firstPulseAfter(s.firstHeld, s.plan);
  if (timepulse::samePulse(held, expected))
    return Held::same;
  io::reportError("tp5-send: output 1 now runs " + timepulse::pulseText(held) + ", not " +
                  timepulse::pulseText(expected) + " as before");
  return Held::differs;
}

} // namespace tp5::send
