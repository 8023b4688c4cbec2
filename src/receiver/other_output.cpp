#include "receiver/other_output.hpp"

#include "io/write_all.hpp"
#include "receiver/exchange.hpp"
#include "report/describe.hpp"
#include "timepulse/clock.hpp"
#include "ubx/config_keys.hpp"
#include "ubx/key_values.hpp"
#include "ubx/shared_definitions.hpp"
#include "ubx/ubx.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <span>
#include <string>

namespace tp5::receiver {

using io::Outcome;

namespace {

// The poll of output's pulse; what answers it has the output's period, so
// that it is not the answer to the poll of the settings, which may be
// waited for at the same time.
Poll makePulsePoll(std::uint8_t output) {
  Wanted answer = answerTo(ubx::kClassCfg, ubx::kIdCfgValget);
  answer.key = ubx::kOutputKeys[output].period;
  return {.message = ubx::buildPulsePoll(output), .answer = answer};
}

} // namespace

const Poll& pulsePoll(std::uint8_t output) {
  // The same every time: made once.
  static const Poll polls[2] = {makePulsePoll(0), makePulsePoll(1)};
  return polls[output == 0 ? 0 : 1];
}

namespace {

// "output 2".
std::string outputName(std::uint8_t output) { return "output " + std::to_string(output + 1); }

// Why an answer to the poll of output's pulse is not its keys, as far as
// it tells: " (it holds keys that were not asked for)"; empty where not.
std::string mismatchOf(std::uint8_t output, std::span<const std::uint8_t> payload) {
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

std::string unreadableLine(std::uint8_t output, std::span<const std::uint8_t> payload) {
  return "tp5-send: the receiver's answer to the poll of " + outputName(output) +
         "'s pulse does not read as its pulse keys" + mismatchOf(output, payload);
}

// A CFG-VALGET poll of the RAM layer for keys alone: version 0, layer 0,
// position 0, then the keys.
template <std::size_t N> ubx::UbxMessage keysPoll(const std::array<std::uint32_t, N>& keys) {
  std::array<std::uint8_t, 4 + 4 * N> payload{};
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t b = 0; b < 4; ++b)
      payload[4 + 4 * i + b] = static_cast<std::uint8_t>(keys[i] >> (8 * b));
  return ubx::ubxMessage(ubx::kClassCfg, ubx::kIdCfgValget, payload);
}

// Asks the poll of keys alone; its answer is one that holds key.
Reply pollKeys(Receiver& receiver, const ubx::UbxMessage& poll, std::uint32_t key,
               std::int64_t wait) {
  return askWithin(receiver, poll.view(), {ubx::kClassCfg, ubx::kIdCfgValget, false, 4, -1, key},
                   wait, Drop::everything);
}

// Whether the receiver said it is older than those that read their
// settings by key (a protocol before 27, or none named): each of its
// outputs has pulse definitions of its own, which CFG-TP5 sets for it
// alone.
bool definitionsOfItsOwn(const Receiver& receiver) {
  return receiver.versionKnown && receiver.version.protocolMajor < kValsetProtocol;
}

// Asks MON-VER where nothing said yet what the receiver is.
Outcome learnVersion(Receiver& receiver, std::int64_t wait) {
  return receiver.versionKnown ? Outcome::done : pollVersion(receiver, wait);
}

// What one more poll that did not get an answer ends in: stopped, or
// failed with the line written (also for no answer at all, with line).
Outcome endedBy(const Reply& r, const std::string& line) {
  if (r.got == Got::stopped)
    return Outcome::stopped;
  io::reportError(r.got == Got::failed ? r.failure : line);
  return Outcome::failed;
}

// The line for a receiver that answered at the start but not the poll of
// what (its output's "pulse" or "enable key") in time; the cure names
// CFG-TP5 only where it needs no such poll. garbled: a frame came meanwhile
// with a wrong checksum, so the answer came and did not read, which the
// line says with its own cure: waiting longer or a higher speed would not
// mend it.
std::string unansweredLine(const Receiver& receiver, std::uint8_t output, const std::string& what,
                           bool garbled = false) {
  if (garbled)
    return "tp5-send: the receiver's answer on " + receiver.link.name + " to the poll of " +
           outputName(output) + "'s " + what +
           " (CFG-VALGET) came with a broken checksum, though its other answers read: " +
           outputName(output) +
           " cannot be kept as it is, so nothing was set (the line loses or changes bytes: check "
           "the cable and its connections, and that no other program reads the port)";
  return "tp5-send: no answer from the receiver on " + receiver.link.name + " to the poll of " +
         outputName(output) + "'s " + what +
         " (CFG-VALGET) in time, though it answered a moment before: " + outputName(output) +
         " cannot be kept as it is, so nothing was set" +
         (definitionsOfItsOwn(receiver) ? " (--cfg-tp5 sends CFG-TP5, which needs no answer to it)"
                                        : " (its answers may come late: a higher speed, or fewer "
                                          "messages on that port, brings them in time)");
}

// The line for a receiver from which nothing readable came: the cure
// by what came instead.
std::string unreadLine(const Receiver& receiver) {
  if (receiver.framed) // frames, but none an answer
    return silenceLine(receiver.link);
  return "tp5-send: no answer from the receiver on " + receiver.link.name +
         (receiver.bytesHeard > 0
              ? " (bytes came, but not one UBX frame: check the speed, which "
                "--baud=auto finds, and that UBX input and output are on for that "
                "port)"
              : " (nothing came back: check the wiring, the speed, and that UBX "
                "input is on for that port)");
}

// Nothing said: "no definitions the outputs share", with --verbose.
void sayNoneShared(std::uint8_t output) {
  io::sayVerbose("tp5-send: no answer to the poll of " + outputName(output) +
                 "'s pulse (CFG-VALGET): no definitions the outputs share");
}

// No answer to the poll of output's pulse. CFG-TP5 goes as it is to a
// receiver that says it is older than those that share the definitions,
// and, without a read back, to one that sends nothing at all (nothing can
// tell there, as on standard output); else nothing is set, and the line
// says why (garbled: what came meanwhile had a broken checksum). A receiver
// not asked what it is yet is asked first.
Outcome unansweredPulse(Receiver& receiver, const MessageChoice& choice, std::uint8_t output,
                        std::int64_t wait, bool readsBack, bool garbled) {
  const bool tp5 = choice.kind == MessageKind::cfgTp5;
  if (!receiver.versionKnown && (receiver.heard || !readsBack)) {
    const Outcome asked = learnVersion(receiver, wait);
    if (asked != Outcome::done)
      return asked;
  }
  if (!receiver.versionKnown && !receiver.heard) {
    if (tp5 && !readsBack && receiver.bytesHeard == 0 && !receiver.framed) {
      sayNoneShared(output);
      return Outcome::done;
    }
    io::reportError(unreadLine(receiver));
    return Outcome::failed;
  }
  if (tp5 && definitionsOfItsOwn(receiver)) {
    sayNoneShared(output);
    return Outcome::done;
  }
  io::reportError(unansweredLine(receiver, output, "pulse", garbled));
  return Outcome::failed;
}

// "output 1 is set as it is", with --verbose: the receiver rejects the
// poll of output's pulse, and that is proof it shares nothing with it.
void sayRejected(std::uint8_t output) {
  io::sayVerbose("tp5-send: the receiver rejects the poll of " + outputName(output) +
                 "'s pulse (UBX-ACK-NAK): " + outputName(1 - output) + " is set as it is");
}

// Every CFG-VALGET rejected: a receiver that takes none and says it is
// older than those that share the definitions is set as it is.
Outcome rejectsEveryPoll(Receiver& receiver, std::uint8_t output, std::int64_t wait) {
  const Outcome asked = learnVersion(receiver, wait);
  if (asked != Outcome::done)
    return asked;
  if (definitionsOfItsOwn(receiver)) {
    sayRejected(output);
    return Outcome::done;
  }
  io::reportError(
      "tp5-send: the receiver rejects every CFG-VALGET poll (UBX-ACK-NAK) and " +
      (receiver.versionKnown ? "names protocol " + report::protocolText(receiver.version)
                             : std::string("does not answer MON-VER")) +
      ": whether " + outputName(output) +
      " shares the pulse definitions cannot be told, so nothing was set (a firmware that "
      "answers CFG-VALGET tells)");
  return Outcome::failed;
}

// The receiver rejects the poll of output's pulse, which proves nothing by
// itself (its firmware may lack one key). Output is there where the
// receiver answers the poll of its enable key alone; it is not where it
// rejects that and answers the poll of the definitions both outputs share
// (output 1, which every receiver has, rejected so means no CFG-VALGET).
Outcome rejectedPulse(Receiver& receiver, std::uint8_t output, std::int64_t wait) {
  static const ubx::UbxMessage enablePolls[2] = {
      keysPoll(std::array<std::uint32_t, 1>{ubx::kOutputKeys[0].enable}),
      keysPoll(std::array<std::uint32_t, 1>{ubx::kOutputKeys[1].enable})};
  const std::uint32_t enable = ubx::kOutputKeys[output == 0 ? 0 : 1].enable;
  const Reply r = pollKeys(receiver, enablePolls[output == 0 ? 0 : 1], enable, wait);
  if (r.got == Got::answer) {
    io::reportError(
        "tp5-send: the receiver rejects the poll of " + outputName(output) +
        "'s pulse (UBX-ACK-NAK) but answers that of its enable key: " + outputName(output) +
        " is there and cannot be kept as it is, so nothing was set (its firmware "
        "may lack one of the pulse keys: update it)");
    return Outcome::failed;
  }
  if (r.got != Got::rejected)
    return endedBy(r, unansweredLine(receiver, output, "enable key"));
  if (output == 1) {
    static const ubx::UbxMessage sharedPoll =
        keysPoll(std::array<std::uint32_t, 2>{ubx::kKeyPulseDef, ubx::kKeyPulseLengthDef});
    const Reply shared = pollKeys(receiver, sharedPoll, ubx::kKeyPulseDef, wait);
    if (shared.got == Got::stopped || shared.got == Got::failed)
      return endedBy(shared, {});
    if (shared.got == Got::answer) { // it reads keys, and has no output 2
      sayRejected(output);
      return Outcome::done;
    }
  }
  return rejectsEveryPoll(receiver, output, wait);
}

// Reads output's pulse into held, read true when it did. A receiver that
// has no such output, or whose outputs have definitions of their own, has
// none to share: done with read false. readsBack: the run reads back, so
// the receiver was asked what it is at the start.
Outcome readPulse(Receiver& receiver, const MessageChoice& choice, std::uint8_t output,
                  std::int64_t deadline, bool readsBack, ubx::HeldPulse& held, bool& read) {
  read = false;
  // Each poll waits as long once it is out, and so do those that tell what
  // a poll that told nothing means. Asked on its own, every VALGET answer
  // is this poll's: one without the keys asked is said as such, not left
  // as if none came.
  const std::int64_t wait = deadline - receiver.clock.now(receiver.clock.context);
  const Poll& p = pulsePoll(output);
  Wanted wanted = p.answer;
  wanted.key = 0;
  const std::uint32_t brokenBefore = receiver.reading.frames.broken;
  const Reply r = askWithin(receiver, p.message.view(), wanted, wait, Drop::everything);
  switch (r.got) {
  case Got::answer:
    if (!ubx::decodePulse(r.payload, output, held)) {
      io::reportError(unreadableLine(output, r.payload) + ": " + outputName(output) +
                      " cannot be kept as it is, so nothing was set");
      return Outcome::failed;
    }
    read = true;
    return Outcome::done;
  case Got::stopped:
  case Got::failed:
    return endedBy(r, {});
  case Got::none:
    return unansweredPulse(receiver, choice, output, wait, readsBack,
                           receiver.reading.frames.broken != brokenBefore);
  case Got::rejected:
  case Got::acked:
    if (choice.kind == MessageKind::cfgTp5 || output == 1)
      return rejectedPulse(receiver, output, wait);
    io::reportError("tp5-send: the receiver rejected the poll of output 1's pulse (UBX-ACK-NAK)" +
                    valsetRejectionHint(receiver, choice, false, 0) +
                    ": output 2's message must leave it as it is, so nothing was set");
    return Outcome::failed;
  }
  return Outcome::failed;
}

// The definitions in words: "period and length".
std::string definitionsText(bool byFrequency, bool byLength) {
  return std::string(byFrequency ? "frequency" : "period") + " and " +
         (byLength ? "length" : "ratio");
}

// CFG-TP5 sets the shared definitions to frequency and ratio: it stays
// where output runs the same so, else CFG-VALSET takes over (to be
// planned); forced, nothing can keep output.
Outcome keepByCfgTp5(MessageChoice& choice, std::uint8_t output, const ubx::HeldPulse& held) {
  if (ubx::sameByFrequencyAndRatio(held))
    return Outcome::done;
  if (choice.forced) {
    io::reportError(
        "tp5-send: the receiver sets both outputs' pulses by " +
        definitionsText(held.byFrequency, held.byLength) +
        ", and CFG-TP5 sets them by frequency and ratio for both: " + outputName(output) +
        " would run another pulse, so nothing was set (CFG-VALSET keeps it)");
    return Outcome::failed;
  }
  choice.kind = MessageKind::valset;
  choice.mayTryValset = false;
  io::sayVerbose(
      "tp5-send: the receiver answers CFG-VALGET and shares its pulse definitions, which "
      "CFG-TP5 would change: CFG-VALSET from now on");
  return Outcome::done;
}

} // namespace

bool plansOtherOutput(const Receiver& receiver, const MessageChoice& choice) {
  if (!receiver.link.reads)
    return false;
  if (choice.kind == MessageKind::valset)
    return true;
  // A receiver that answered nothing at the start is asked all the same:
  // CFG-TP5 must not switch the definitions under the other output of one
  // whose first answers did not read.
  return !(receiver.versionKnown && receiver.version.protocolMajor >= 0 &&
           receiver.version.protocolMajor < kValsetProtocol);
}

Outcome planOtherOutput(Receiver& receiver, MessageChoice& choice,
                        const timepulse::TimePulseOptions& pulse,
                        const timepulse::PulseShape& shape, OtherOutput& other,
                        std::int64_t deadline, bool readsBack) {
  const std::uint8_t output = pulse.firstOutput ? 1 : 0;
  ubx::HeldPulse held;
  bool read = false;
  Outcome outcome = readPulse(receiver, choice, output, deadline, readsBack, held, read);
  if (outcome != Outcome::done || !read)
    return outcome;
  if (choice.kind == MessageKind::cfgTp5 &&
      (outcome = keepByCfgTp5(choice, output, held)) != Outcome::done)
    return outcome;
  // The plan depends on the frequency and the shape only, which are the
  // same in every second of the run; CFG-TP5 keeps the default plan.
  const timepulse::TimePulseSettings settings = timepulse::computeSettings(
      pulse, timepulse::secondsOfDayAt(static_cast<std::time_t>(
                 receiver.clock.now(receiver.clock.context) / timepulse::kNanosecondsPerSecond)));
  std::string why;
  other.plan = {};
  if (choice.kind == MessageKind::valset &&
      !ubx::planSharedDefinitions(held, settings, shape, other.plan, why)) {
    io::reportError("tp5-send: " + why);
    return Outcome::failed;
  }
  other.output = output;
  other.held = held;
  other.planned = true;
  other.keptAnswer.clear();
  io::sayVerbose("tp5-send: " + outputName(output) + " holds " + ubx::pulseText(held) +
                 (other.plan.carryFrequency || other.plan.carryRatio
                      ? "; carried over to " + ubx::pulseText(ubx::pulseAfter(held, other.plan))
                      : "; " + outputName(1 - output) + " set in the same definitions"));
  return Outcome::done;
}

Outcome findSecondOutput(Receiver& receiver, std::int64_t deadline) {
  const Reply r = pollSettings(receiver, MessageKind::valset, 1, deadline, Drop::everything);
  switch (r.got) {
  case Got::answer:
    return Outcome::done;
  case Got::stopped:
    return Outcome::stopped;
  case Got::failed:
    io::reportError(r.failure);
    return Outcome::failed;
  case Got::none:
    io::reportError(silenceLine(receiver.link));
    return Outcome::failed;
  case Got::rejected:
  case Got::acked:
    break;
  }
  io::reportError("tp5-send: the receiver rejected the poll of output 2 (UBX-ACK-NAK); it may "
                  "have one time-pulse output only, which \"tp\" selects: nothing was set");
  return Outcome::failed;
}

Reply pollOtherOutput(Receiver& receiver, const OtherOutput& other, std::int64_t deadline) {
  const Poll& p = pulsePoll(other.output);
  return ask(receiver, p.message.view(), p.answer, deadline, Drop::nothing);
}

ReadBack verifyOtherOutput(OtherOutput& other, const Reply& r) {
  ubx::HeldPulse held;
  switch (r.got) {
  case Got::answer:
    // Its pulse stays as it was the whole run: so does the answer.
    if (!other.keptAnswer.empty() && r.payload == other.keptAnswer)
      return ReadBack::same;
    if (ubx::decodePulse(r.payload, other.output, held))
      break;
    io::reportError(unreadableLine(other.output, r.payload));
    return ReadBack::differs;
  case Got::stopped:
    return ReadBack::stopped;
  case Got::none:
    return ReadBack::unanswered;
  case Got::failed:
    io::reportError(r.failure);
    return ReadBack::failed;
  case Got::rejected:
  case Got::acked:
    io::reportError("tp5-send: the receiver rejected the poll of " + outputName(other.output) +
                    "'s pulse (UBX-ACK-NAK), so it cannot be checked");
    return ReadBack::differs;
  }
  const ubx::HeldPulse expected = ubx::pulseAfter(other.held, other.plan);
  if (ubx::samePulse(held, expected)) {
    other.keptAnswer.assign(r.payload.begin(), r.payload.end());
    return ReadBack::same;
  }
  io::reportError("tp5-send: " + outputName(other.output) + " now runs " + ubx::pulseText(held) +
                  ", not " + ubx::pulseText(expected) + " as before");
  return ReadBack::differs;
}

} // namespace tp5::receiver
