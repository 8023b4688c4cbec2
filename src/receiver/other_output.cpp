#include "receiver/other_output.hpp"

#include "io/write_all.hpp"
#include "receiver/exchange.hpp"
#include "timepulse/clock.hpp"
#include "ubx/config_keys.hpp"
#include "ubx/key_values.hpp"
#include "ubx/shared_definitions.hpp"
#include "ubx/ubx.hpp"

#include <algorithm>
#include <ctime>
#include <string>

namespace tp5::receiver {

// The polls are the same every time: built once.
const ubx::UbxMessage& pulsePollFor(std::uint8_t output) {
  static const ubx::UbxMessage polls[2] = {ubx::buildPulsePoll(0), ubx::buildPulsePoll(1)};
  return polls[output == 0 ? 0 : 1];
}

Wanted pulseAnswer(std::uint8_t output) {
  // An answer with the output's period: not the answer to the poll of the
  // settings, which may be waited for at the same time.
  const std::uint32_t period = ubx::kOutputKeys[output == 0 ? 0 : 1].period;
  return {ubx::kClassCfg, ubx::kIdCfgValget, false, 4, -1, period};
}

namespace {

// "output 2".
std::string outputName(std::uint8_t output) { return "output " + std::to_string(output + 1); }

Reply pollPulse(Receiver& s, std::uint8_t output, std::int64_t deadline, bool forget) {
  Wanted wanted = pulseAnswer(output);
  // Asked on its own, every VALGET answer is this poll's: one without the
  // keys asked is said as such, not left as if none came.
  if (forget)
    wanted.key = 0;
  return ask(s, pulsePollFor(output).view(), wanted, deadline, forget);
}

// Why an answer to the poll of output's pulse is not its keys, as far as
// it tells: " (it holds keys that were not asked for)"; empty where not.
std::string mismatchOf(std::uint8_t output, const std::vector<std::uint8_t>& payload) {
  if (payload.size() >= 2 && payload[1] != 0)
    return " (it describes layer " + std::to_string(payload[1]) + ", not the RAM asked for)";
  std::vector<ubx::ConfigValue> pairs;
  if (!ubx::decodeConfigValues(payload, pairs))
    return {};
  const std::span<const std::uint32_t> keys = ubx::pulseKeys(output);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (std::find(keys.begin(), keys.end(), pairs[i].key) == keys.end())
      return " (it holds keys that were not asked for)";
    for (std::size_t j = 0; j < i; ++j)
      if (pairs[j].key == pairs[i].key)
        return " (it gives a key twice)";
  }
  return {};
}

std::string unreadableLine(std::uint8_t output, const std::vector<std::uint8_t>& payload) {
  return "tp5-send: the receiver's answer to the poll of " + outputName(output) +
         "'s pulse does not read as its pulse keys" + mismatchOf(output, payload);
}

// Reads output's pulse into held, read true when it did. For CFG-TP5, or
// for output 2 with a VALSET of output 1, a receiver that rejects the poll
// (or, for CFG-TP5, does not answer it) has no definitions to share, and
// done comes with read false.
Step readPulse(Receiver& s, const MessageChoice& choice, std::uint8_t output, std::int64_t deadline,
               ubx::HeldPulse& held, bool& read) {
  const bool tp5 = choice.kind == MessageKind::cfgTp5;
  read = false;
  const Reply r = pollPulse(s, output, deadline, true);
  switch (r.got) {
  case Got::answer:
    if (!ubx::decodePulse(r.payload, output, held)) {
      io::reportError(unreadableLine(output, r.payload) + ": " + outputName(output) +
                      " cannot be kept as it is, so nothing was set");
      return Step::failed;
    }
    read = true;
    return Step::done;
  case Got::stopped:
    return Step::stopped;
  case Got::failed:
    io::reportError(r.failure);
    return Step::failed;
  case Got::none:
    if (tp5) {
      say(s, "tp5-send: no answer to the poll of " + outputName(output) +
                 "'s pulse (CFG-VALGET): no definitions the outputs share");
      return Step::done;
    }
    // Silent to the poll as to anything else: no way to know the output.
    if (!s.versionKnown && !s.heard) {
      io::reportError(silenceLine(s.link));
      return Step::failed;
    }
    // It answered at this speed a moment ago: CFG-VALGET alone goes unanswered.
    io::reportError(
        "tp5-send: no answer from the receiver on " + s.link.name + " to the poll of " +
        outputName(output) +
        "'s pulse (CFG-VALGET) in time, though it answered a moment before: " + outputName(output) +
        " cannot be kept as it is, so nothing was set (--cfg-tp5 sends CFG-TP5, which needs no "
        "answer to it)");
    return Step::failed;
  case Got::rejected:
  case Got::acked:
    if (tp5 || output == 1) {
      // No keys of a second output: a receiver with one time-pulse output,
      // or one that takes no CFG-VALGET (which, for VALSET, its answer to
      // the message will say).
      say(s, "tp5-send: the receiver rejects the poll of " + outputName(output) +
                 "'s pulse (UBX-ACK-NAK): " + outputName(1 - output) + " is set as it is");
      return Step::done;
    }
    io::reportError("tp5-send: the receiver rejected the poll of output 1's pulse (UBX-ACK-NAK)" +
                    valsetRejectionHint(s, choice, false, 0) +
                    ": output 2's message must leave it as it is, so nothing was set");
    return Step::failed;
  }
  return Step::failed;
}

// The definitions in words: "period and length".
std::string definitionsText(bool byFrequency, bool byLength) {
  return std::string(byFrequency ? "frequency" : "period") + " and " +
         (byLength ? "length" : "ratio");
}

// CFG-TP5 sets the shared definitions to frequency and ratio: it stays
// where output runs the same so, else CFG-VALSET takes over (to be
// planned); forced, nothing can keep output.
Step keepByCfgTp5(const Receiver& s, MessageChoice& choice, std::uint8_t output,
                  const ubx::HeldPulse& held) {
  if (ubx::sameByFrequencyAndRatio(held))
    return Step::done;
  if (choice.forced) {
    io::reportError(
        "tp5-send: the receiver sets both outputs' pulses by " +
        definitionsText(held.byFrequency, held.byLength) +
        ", and CFG-TP5 sets them by frequency and ratio for both: " + outputName(output) +
        " would run another pulse, so nothing was set (CFG-VALSET keeps it)");
    return Step::failed;
  }
  choice.kind = MessageKind::valset;
  choice.mayTryValset = false;
  say(s, "tp5-send: the receiver answers CFG-VALGET and shares its pulse definitions, which "
         "CFG-TP5 would change: CFG-VALSET from now on");
  return Step::done;
}

} // namespace

bool plansOtherOutput(const Receiver& s, const MessageChoice& choice, bool readsBack) {
  if (!s.link.reads)
    return false;
  if (choice.kind == MessageKind::valset)
    return true;
  const bool older =
      s.versionKnown && s.version.protocolMajor >= 0 && s.version.protocolMajor < kValsetProtocol;
  // Without a read back nothing was asked yet: CFG-TP5 still must not
  // switch the definitions under the other output.
  return !older && (!readsBack || s.versionKnown || s.heard);
}

Step planOtherOutput(Receiver& s, MessageChoice& choice, const timepulse::TimePulseOptions& pulse,
                     const timepulse::PulseShape& shape, OtherOutput& other,
                     std::int64_t deadline) {
  const std::uint8_t output = pulse.firstOutput ? 1 : 0;
  ubx::HeldPulse held;
  bool read = false;
  Step step = readPulse(s, choice, output, deadline, held, read);
  if (step != Step::done || !read)
    return step;
  if (choice.kind == MessageKind::cfgTp5 &&
      (step = keepByCfgTp5(s, choice, output, held)) != Step::done)
    return step;
  // The plan depends on the frequency and the shape only, which are the
  // same in every second of the run; CFG-TP5 keeps the default plan.
  const timepulse::TimePulseSettings settings = timepulse::computeSettings(
      pulse, timepulse::secondsOfDayAt(static_cast<std::time_t>(s.clock.now(s.clock.context) /
                                                                timepulse::kNanosecondsPerSecond)));
  std::string why;
  other.plan = {};
  if (choice.kind == MessageKind::valset &&
      !ubx::planSharedDefinitions(held, settings, shape, other.plan, why)) {
    io::reportError("tp5-send: " + why);
    return Step::failed;
  }
  other.output = output;
  other.held = held;
  other.planned = true;
  other.keptAnswer.clear();
  say(s, "tp5-send: " + outputName(output) + " holds " + ubx::pulseText(held) +
             (other.plan.carryFrequency || other.plan.carryRatio
                  ? "; carried over to " + ubx::pulseText(ubx::pulseAfter(held, other.plan))
                  : "; " + outputName(1 - output) + " set in the same definitions"));
  return Step::done;
}

Step findSecondOutput(Receiver& s, std::int64_t deadline) {
  const Reply r = pollSettings(s, MessageKind::valset, 1, deadline, true);
  switch (r.got) {
  case Got::answer:
    return Step::done;
  case Got::stopped:
    return Step::stopped;
  case Got::failed:
    io::reportError(r.failure);
    return Step::failed;
  case Got::none:
    io::reportError(silenceLine(s.link));
    return Step::failed;
  case Got::rejected:
  case Got::acked:
    break;
  }
  io::reportError("tp5-send: the receiver rejected the poll of output 2 (UBX-ACK-NAK); it may "
                  "have one time-pulse output only, which \"tp\" selects: nothing was set");
  return Step::failed;
}

Reply pollOtherOutput(Receiver& s, const OtherOutput& other, std::int64_t deadline) {
  return pollPulse(s, other.output, deadline, false);
}

Held verifyOtherOutput(OtherOutput& other, const Reply& r) {
  ubx::HeldPulse held;
  switch (r.got) {
  case Got::answer:
    // Its pulse stays as it was the whole run: so does the answer.
    if (!other.keptAnswer.empty() && r.payload == other.keptAnswer)
      return Held::same;
    if (ubx::decodePulse(r.payload, other.output, held))
      break;
    io::reportError(unreadableLine(other.output, r.payload));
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
    io::reportError("tp5-send: the receiver rejected the poll of " + outputName(other.output) +
                    "'s pulse (UBX-ACK-NAK), so it cannot be checked");
    return Held::differs;
  }
  const ubx::HeldPulse expected = ubx::pulseAfter(other.held, other.plan);
  if (ubx::samePulse(held, expected)) {
    other.keptAnswer = r.payload;
    return Held::same;
  }
  io::reportError("tp5-send: " + outputName(other.output) + " now runs " + ubx::pulseText(held) +
                  ", not " + ubx::pulseText(expected) + " as before");
  return Held::differs;
}

} // namespace tp5::receiver
