#include "receiver/readback.hpp"

#include "io/figures.hpp"
#include "io/stop.hpp"
#include "io/write_all.hpp"
#include "receiver/exchange.hpp"
#include "report/describe.hpp"
#include "serial/nmea.hpp"
#include "ubx/config_keys.hpp"
#include "ubx/decode.hpp"
#include "ubx/key_values.hpp"
#include "ubx/polls.hpp"
#include "ubx/ubx.hpp"

#include <algorithm>
#include <array>

namespace tp5::receiver {

using io::Outcome;

namespace {

using timepulse::kNanosecondsPerMillisecond;
using timepulse::kNanosecondsPerSecond;

// How often the receiver's time is looked at.
constexpr std::int64_t kTimeCheckNs = 60 * kNanosecondsPerSecond;

std::int64_t now(const Receiver& r) { return r.clock.now(r.clock.context); }

Outcome outcomeOf(const Reply& r) {
  if (r.got == Got::failed) {
    io::reportError(r.failure);
    return Outcome::failed;
  }
  return r.got == Got::stopped ? Outcome::stopped : Outcome::done;
}

// What one speed's listening heard.
enum class Heard { answer, talk, nothing, stopped, failed };

// Listens at one speed for waitNs for the answer to MON-VER, which it keeps
// as what the receiver is; anything else that reads (a valid NMEA sentence,
// a UBX frame that is not the poll's echo, which comes back at any speed)
// says the speed is right, and the wait for the answer goes on to its end.
Heard listenAtSpeed(Receiver& receiver, std::int64_t waitNs, std::string& failure) {
  serial::NmeaScanner nmea;
  std::uint8_t chunk[1024];
  bool talks = false;
  const std::int64_t end = receiver.clock.elapsed(receiver.clock.context) + waitNs;
  for (;;) {
    if (io::stopRequested())
      return Heard::stopped;
    const std::int64_t left = end - receiver.clock.elapsed(receiver.clock.context);
    if (left <= 0)
      return talks ? Heard::talk : Heard::nothing;
    const std::int64_t leftMs = left / kNanosecondsPerMillisecond + 1;
    const ReceiveResult got = receiver.link.receive(receiver.link.context, chunk, sizeof chunk,
                                                    static_cast<int>(leftMs < 100 ? leftMs : 100));
    if (!got.failure.empty()) {
      failure = got.failure;
      return Heard::failed;
    }
    std::span<const std::uint8_t> input(chunk, got.count);
    talks = serial::scanNmea(nmea, input) || talks;
    ubx::UbxFrame frame;
    while (ubx::readFrame(receiver.reading.frames, input, frame)) {
      if (echoed(receiver, frame))
        continue;
      if (frame.messageClass == ubx::kClassMon && frame.messageId == ubx::kIdMonVer &&
          ubx::decodeMonVer(frame.payload, receiver.version)) {
        receiver.versionKnown = true;
        return Heard::answer;
      }
      talks = true;
    }
  }
}

// Takes a MON-VER answer as what the receiver is.
void noteVersion(Receiver& receiver, std::span<const std::uint8_t> payload) {
  receiver.versionKnown = ubx::decodeMonVer(payload, receiver.version);
}

// The poll that reads output's settings in the message kind, and what
// answers it (a VALGET answer with the cable delay: not the other output's
// pulse).
Poll buildSettingsPoll(MessageKind kind, std::uint8_t output) {
  if (kind == MessageKind::valset) {
    Wanted answer = answerTo(ubx::kClassCfg, ubx::kIdCfgValget);
    answer.key = ubx::kKeyAntCableDelay;
    return {.message = ubx::buildCfgValgetPoll(output), .answer = answer};
  }
  Wanted answer = answerTo(ubx::kClassCfg, ubx::kIdCfgTp5);
  answer.output = output;
  return {.message = ubx::buildCfgTp5Poll(output), .answer = answer};
}

} // namespace

// The polls are the same every time: built once, not for every message and
// every answer checked.
const Poll& settingsPoll(MessageKind kind, std::uint8_t output) {
  static const Poll polls[2][2] = {
      {buildSettingsPoll(MessageKind::cfgTp5, 0), buildSettingsPoll(MessageKind::cfgTp5, 1)},
      {buildSettingsPoll(MessageKind::valset, 0), buildSettingsPoll(MessageKind::valset, 1)}};
  return polls[kind == MessageKind::valset ? 1 : 0][output == 0 ? 0 : 1];
}

namespace {

// Why an answer to the poll of output's settings is not one: of another
// layer, or with keys not asked for (another output's); empty when it is.
std::string mismatchOf(MessageKind kind, std::uint8_t output,
                       std::span<const std::uint8_t> payload) {
  if (kind != MessageKind::valset)
    return {};
  const ubx::UbxMessage& poll = settingsPoll(kind, output).message;
  if (ubx::answersCfgValget(poll.view().subspan(6, poll.size - ubx::kUbxOverhead), payload))
    return {};
  if (payload.size() >= 2 && payload[1] != 0)
    return " (it describes layer " + std::to_string(payload[1]) + ", not the RAM asked for)";
  std::vector<ubx::ConfigValue> pairs;
  if (ubx::decodeConfigValues(payload, pairs))
    for (std::size_t i = 0; i < pairs.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (pairs[j].key == pairs[i].key)
          return " (it gives a key twice)";
  return " (it holds keys that were not asked for)";
}

// The settings in the answer to the poll of output's settings; false when
// they do not read, or are not those asked for.
bool readHeld(MessageKind kind, std::uint8_t output, std::span<const std::uint8_t> payload,
              ubx::PulseConfig& held) {
  std::uint8_t layer = 0;
  if (!mismatchOf(kind, output, payload).empty())
    return false;
  // The keys are those asked: only shared ones are of output too.
  if (kind == MessageKind::valset && ubx::decodeCfgValues(payload, held, layer)) {
    held.outputIndex = output;
    return true;
  }
  return kind != MessageKind::valset && ubx::decodeCfgTp5(payload, held) &&
         held.outputIndex == output;
}

// The days of month (1..12) in year.
unsigned daysInMonth(unsigned year, unsigned month) {
  static const unsigned char kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Whether each field of the receiver's time is one a date and time can have
// (second 60: a leap second; no February 30; a fraction of the second
// within one second either way), in the years of GNSS time.
bool inRange(const ubx::TimeUtc& t) {
  constexpr std::int32_t kMostFraction = 1000000000;
  return t.nanoseconds >= -kMostFraction && t.nanoseconds <= kMostFraction && t.year >= 1980 &&
         t.year <= 2200 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= daysInMonth(t.year, t.month) && t.hour <= 23 && t.minute <= 59 && t.second <= 60;
}

// Says line if it is not what was said of the receiver's time last.
void sayOnce(TimeCheck& check, const std::string& key, const std::string& line) {
  if (key == check.said)
    return;
  const bool first = check.said.empty();
  check.said = key;
  if (!line.empty() && !(first && key == "in step"))
    io::reportError(line);
}

} // namespace

SpeedFound searchSpeed(Receiver& receiver) {
  const ubx::UbxMessage poll = ubx::buildMonVerPoll();
  for (const unsigned baud : kSpeedsTried) {
    const std::string error = receiver.link.setSpeed(receiver.link.context, baud);
    if (!error.empty())
      return {.outcome = Outcome::failed, .baud = 0, .failure = "tp5-send: " + error};
    forgetReceived(receiver);
    const SendResult sent = receiver.link.send(receiver.link.context, poll.view());
    if (sent.end == SendEnd::stopped)
      return {.outcome = Outcome::stopped, .baud = 0, .failure = {}};
    if (sent.end != SendEnd::sent)
      return {.outcome = Outcome::failed,
              .baud = 0,
              .failure = askFailureLine(receiver.link, sent, poll.view())};
    std::string failure;
    switch (listenAtSpeed(receiver, answerTimeNs(baud), failure)) {
    case Heard::nothing:
      continue;
    case Heard::stopped:
      return {.outcome = Outcome::stopped, .baud = 0, .failure = {}};
    case Heard::failed:
      return {.outcome = Outcome::failed, .baud = 0, .failure = failure};
    case Heard::answer:
    case Heard::talk:
      break;
    }
    return {.outcome = Outcome::done, .baud = baud, .failure = {}};
  }
  return {.outcome = Outcome::done, .baud = 0, .failure = {}};
}

Outcome findSpeed(Receiver& receiver) {
  const SpeedFound found = searchSpeed(receiver);
  if (found.outcome == Outcome::failed)
    io::reportError(found.failure);
  if (found.outcome != Outcome::done)
    return found.outcome;
  if (found.baud == 0) {
    io::reportError("tp5-send: no answer from the receiver on " + receiver.link.name +
                    " at any speed from 4800 to 921600 baud (check the cable, the port, and that "
                    "the receiver is on)");
    return Outcome::failed;
  }
  receiver.speed = found.baud;
  io::sayVerbose("tp5-send: the receiver on " + receiver.link.name + " talks at " +
                 std::to_string(found.baud) + " baud");
  return Outcome::done;
}

namespace {

constexpr Wanted kMonVerAnswer{ubx::kClassMon, ubx::kIdMonVer, false, 40, -1};
constexpr Wanted kTimeAnswer{ubx::kClassNav, ubx::kIdNavTimeUtc, false, 20, -1};

// Chooses the message by the answer to MON-VER, if one was asked for.
Outcome chooseBy(Receiver& receiver, MessageChoice& choice, const Reply& r);

// What the answer to NAV-TIMEUTC, asked for at asked, says of the
// receiver's time.
Outcome judgeTime(Receiver& receiver, TimeCheck& check, const Reply& r, std::int64_t asked);

} // namespace

Outcome chooseMessage(Receiver& receiver, MessageChoice& choice) {
  if (receiver.versionKnown)
    return chooseBy(receiver, choice, {Got::none, {}, 0, {}});
  const ubx::UbxMessage poll = ubx::buildMonVerPoll();
  return chooseBy(receiver, choice,
                  ask(receiver, poll.view(), kMonVerAnswer, now(receiver) + kNanosecondsPerSecond,
                      Drop::everything));
}

Outcome pollVersion(Receiver& receiver, std::int64_t waitNs) {
  const ubx::UbxMessage poll = ubx::buildMonVerPoll();
  const Reply r = askWithin(receiver, poll.view(), kMonVerAnswer, waitNs, Drop::everything);
  receiver.heard = receiver.heard || r.got == Got::answer || r.got == Got::rejected;
  if (r.got == Got::answer)
    noteVersion(receiver, r.payload);
  return outcomeOf(r);
}

Outcome askReceiver(Receiver& receiver, MessageChoice& choice, TimeCheck& check) {
  check.next = receiver.clock.elapsed(receiver.clock.context) + kTimeCheckNs;
  const ubx::UbxMessage version = ubx::buildMonVerPoll();
  const ubx::UbxMessage time = ubx::buildNavTimeUtcPoll();
  std::array<std::uint8_t, 2 * ubx::kMaxUbxMessage> out{};
  auto end = std::copy_n(version.bytes.begin(), version.size, out.begin());
  end = std::copy_n(time.bytes.begin(), time.size, end);
  forgetReceived(receiver);
  const std::int64_t asked = now(receiver);
  const SendResult sent = receiver.link.send(
      receiver.link.context,
      std::span<const std::uint8_t>(out.data(), static_cast<std::size_t>(end - out.begin())));
  if (sent.end == SendEnd::stopped)
    return Outcome::stopped;
  if (sent.end != SendEnd::sent) {
    // Named by the poll the way stopped in.
    io::reportError(sent.taken < version.size
                        ? askFailureLine(receiver.link, sent, version.view())
                        : askFailureLine(receiver.link,
                                         {sent.end, sent.taken - version.size, sent.reason},
                                         time.view()));
    return Outcome::failed;
  }
  // A second for the answers from when the polls were out, however long the
  // way held them; the receiver's time lies after asked all the same.
  const ClockReading outAt = readClocks(receiver);
  const std::int64_t deadline = outAt.wall + kNanosecondsPerSecond;
  const Ticket versionAsked = expectAt(receiver, kMonVerAnswer, deadline, outAt);
  const Ticket timeAsked = expectAt(receiver, kTimeAnswer, deadline, outAt);
  const Outcome chosen = chooseBy(receiver, choice, await(receiver, versionAsked));
  if (chosen != Outcome::done)
    return chosen;
  return judgeTime(receiver, check, await(receiver, timeAsked), asked);
}

namespace {

Outcome chooseBy(Receiver& receiver, MessageChoice& choice, const Reply& r) {
  if (!receiver.versionKnown) {
    if (r.got == Got::answer)
      noteVersion(receiver, r.payload);
    else if (r.got != Got::none && r.got != Got::rejected)
      return outcomeOf(r);
  }
  if (!receiver.versionKnown || receiver.version.protocolMajor < 0) {
    // Nothing that tells: try the older message, and the newer if it is
    // rejected.
    choice.kind = MessageKind::cfgTp5;
    choice.mayTryValset = true;
    io::sayVerbose(std::string(receiver.versionKnown
                                   ? "tp5-send: the receiver names no protocol version"
                                   : "tp5-send: no answer to MON-VER") +
                   ": CFG-TP5, and CFG-VALSET if the receiver rejects that");
    return Outcome::done;
  }
  const bool valset = receiver.version.protocolMajor >= kValsetProtocol;
  choice.kind = valset ? MessageKind::valset : MessageKind::cfgTp5;
  const std::string what = io::printable(receiver.version.software);
  io::sayVerbose("tp5-send: the receiver (" + what + ") speaks protocol " +
                 report::protocolText(receiver.version) +
                 (valset ? ", 27 or later: CFG-VALSET" : ", before 27: CFG-TP5"));
  return Outcome::done;
}

} // namespace

bool receiverTimeDue(const Receiver& receiver, const TimeCheck& check) {
  return receiver.clock.elapsed(receiver.clock.context) >= check.next;
}

Outcome checkReceiverTime(Receiver& receiver, TimeCheck& check, std::int64_t deadline) {
  check.next = receiver.clock.elapsed(receiver.clock.context) + kTimeCheckNs;
  const ubx::UbxMessage poll = ubx::buildNavTimeUtcPoll();
  const std::int64_t asked = now(receiver);
  return judgeTime(receiver, check,
                   ask(receiver, poll.view(), kTimeAnswer, deadline, Drop::everything), asked);
}

namespace {

Outcome judgeTime(Receiver& receiver, TimeCheck& check, const Reply& r, std::int64_t asked) {
  receiver.heard = receiver.heard || r.got == Got::answer || r.got == Got::rejected;
  if (r.got == Got::none || r.got == Got::rejected) {
    io::sayVerbose("tp5-send: no answer to NAV-TIMEUTC: the receiver's time is not known");
    return Outcome::done;
  }
  if (r.got != Got::answer)
    return outcomeOf(r);
  ubx::TimeUtc time;
  if (!ubx::decodeNavTimeUtc(r.payload, time))
    return Outcome::done;
  const ClockJudged j = judgeClock(time, asked, r.at);
  switch (j.verdict) {
  case ClockJudged::Verdict::notValid:
    io::sayVerbose("tp5-send: the receiver's time: " + report::describeTime(time));
    sayOnce(check, "not valid",
            "tp5-send: the receiver's time is not valid yet (no UTC from the satellites), so "
            "its pulse is not aligned to the second yet");
    return Outcome::done;
  case ClockJudged::Verdict::outOfReach:
    io::sayVerbose("tp5-send: the receiver's time is out of reach: " + report::describeTime(time));
    return Outcome::done;
  case ClockJudged::Verdict::inStep:
  case ClockJudged::Verdict::off:
    break;
  }
  io::sayVerbose("tp5-send: the system clock against the receiver's UTC: " +
                 std::string(j.middle >= 0 ? "+" : "") + io::secondsText(j.middle) + " s (" +
                 io::secondsText(j.earliest) + " to " + io::secondsText(j.latest) + ")");
  if (j.verdict == ClockJudged::Verdict::inStep) {
    sayOnce(check, "in step",
            "tp5-send: the system clock is in step with the receiver's UTC again");
    return Outcome::done;
  }
  const std::int64_t size = j.whole >= 0 ? j.whole : -j.whole;
  const std::string by = std::to_string(size) + (size == 1 ? " second " : " seconds ");
  sayOnce(check, "off " + std::to_string(j.whole),
          "tp5-send: the system clock is " + by + (j.whole > 0 ? "ahead of" : "behind") +
              " the receiver's UTC: each delay is worked out for another second than the "
              "receiver's, so the pulse is off; synchronise the system clock");
  return Outcome::done;
}

} // namespace

ClockJudged judgeClock(const ubx::TimeUtc& time, std::int64_t askedNs, std::int64_t arrivedNs) {
  ClockJudged j;
  if (!time.utcValid())
    return j;
  // No time to compare with.
  if (!inRange(time)) {
    j.verdict = ClockJudged::Verdict::outOfReach;
    return j;
  }
  // The system clock is ahead by at most latest, and at least a second and
  // the round trip less.
  j.latest = arrivedNs - ubx::unixNanoseconds(time);
  j.earliest = j.latest - kNanosecondsPerSecond - (arrivedNs - askedNs);
  j.middle = j.earliest + (j.latest - j.earliest) / 2;
  if (j.earliest < kNanosecondsPerSecond && j.latest > -kNanosecondsPerSecond) {
    j.verdict = ClockJudged::Verdict::inStep;
    return j;
  }
  j.verdict = ClockJudged::Verdict::off;
  j.whole = (j.middle >= 0 ? j.middle + kNanosecondsPerSecond / 2
                           : j.middle - kNanosecondsPerSecond / 2) /
            kNanosecondsPerSecond;
  return j;
}

bool heldAsSent(MessageKind kind, std::uint8_t output, std::span<const std::uint8_t> message,
                const Reply& r) {
  if (r.got != Got::answer || message.size() < ubx::kUbxOverhead)
    return false;
  const std::span<const std::uint8_t> sent = message.subspan(6, message.size() - ubx::kUbxOverhead);
  if (kind != MessageKind::valset) // a CFG-TP5 answer the same as the message
    return sent.size() == 32 && sent[0] == output &&
           std::equal(sent.begin(), sent.end(), r.payload.begin(), r.payload.end());
  // The poll's layout, as the poll itself, is made once.
  static const std::array<ubx::AskedLayout, 2> layouts = [] {
    std::array<ubx::AskedLayout, 2> made;
    for (std::uint8_t o = 0; o < 2; ++o) {
      const ubx::UbxMessage& poll = settingsPoll(MessageKind::valset, o).message;
      made[o] = ubx::layoutOf(poll.view().subspan(6, poll.size - ubx::kUbxOverhead));
    }
    return made;
  }();
  // The message's keys are the same every second: laid out once, and
  // again only when they change (another output, another plan).
  static std::array<ubx::SentLayout, 2> sentLayouts;
  return ubx::answersAsSent(layouts[output == 0 ? 0 : 1], sentLayouts[output == 0 ? 0 : 1], sent,
                            r.payload);
}

Reply pollSettings(Receiver& receiver, MessageKind kind, std::uint8_t output, std::int64_t deadline,
                   Drop drop) {
  const Poll& p = settingsPoll(kind, output);
  return ask(receiver, p.message.view(), p.answer, deadline, drop);
}

ReadBack compareSettings(MessageKind kind, std::span<const std::uint8_t> message, const Reply& r) {
  ubx::PulseConfig sent;
  std::uint8_t layers = 0;
  const std::span<const std::uint8_t> payload =
      message.subspan(6, message.size() - ubx::kUbxOverhead);
  const bool read = kind == MessageKind::valset ? ubx::decodeCfgValues(payload, sent, layers)
                                                : ubx::decodeCfgTp5(payload, sent);
  if (!read)
    return ReadBack::same;
  if (r.got == Got::stopped)
    return ReadBack::stopped;
  if (r.got == Got::failed) {
    io::reportError(r.failure);
    return ReadBack::failed;
  }
  if (r.got == Got::none)
    return ReadBack::unanswered;
  // A receiver that answers, but not with settings that read, cannot be
  // checked: that ends the run as surely as other settings would.
  if (r.got == Got::rejected) {
    io::reportError("tp5-send: the receiver rejected the poll of its settings (UBX-ACK-NAK), so "
                    "they cannot be checked");
    return ReadBack::differs;
  }
  ubx::PulseConfig held;
  if (r.got != Got::answer || !readHeld(kind, sent.outputIndex, r.payload, held)) {
    io::reportError(
        "tp5-send: the receiver's answer to the poll of its settings does not read "
        "as settings" +
        (r.got == Got::answer ? mismatchOf(kind, sent.outputIndex, r.payload) : std::string{}) +
        ", so they cannot be checked");
    return ReadBack::differs;
  }
  for (std::size_t i = 0; i < ubx::kPulseFieldCount; ++i) {
    const auto field = static_cast<ubx::PulseField>(i);
    if (!sent.has(field))
      continue;
    if (!held.has(field)) {
      io::reportError("tp5-send: the receiver's answer leaves out " + report::fieldName(field) +
                      " (sent: " + report::fieldValue(sent, field) + ")");
      return ReadBack::differs;
    }
    if (held.get(field) != sent.get(field)) {
      // Values that differ below what is shown are shown in full.
      const bool exact = report::fieldValue(held, field) == report::fieldValue(sent, field);
      io::reportError("tp5-send: the receiver holds " + report::fieldName(field) + " " +
                      report::fieldValue(held, field, exact) + ", not " +
                      report::fieldValue(sent, field, exact) + " as sent");
      return ReadBack::differs;
    }
  }
  return ReadBack::same;
}

std::string valsetRejectionHint(const Receiver& r, const MessageChoice& choice, bool known,
                                std::uint8_t output) {
  // The receiver has answered a CFG-VALGET, or named a protocol that has it.
  const bool forcedValset = choice.forced && choice.kind == MessageKind::valset;
  const bool speaksValset =
      known || !forcedValset || (r.versionKnown && r.version.protocolMajor >= kValsetProtocol);
  if (!speaksValset)
    return "; it may not take CFG-VALSET, which --valset forces";
  if (output == 1)
    return "; it may have one time-pulse output only, which \"tp\" selects";
  return {};
}

std::string heldIn(const Receiver& receiver, const MessageChoice& choice, std::uint8_t output,
                   const Reply& r, ubx::PulseConfig& held) {
  if (r.got == Got::failed)
    return r.failure;
  if (r.got == Got::rejected) {
    const std::string hint =
        choice.kind == MessageKind::valset
            ? valsetRejectionHint(receiver, choice, false, output)
            : (output == 1 ? "; it may have one time-pulse output only, which \"tp\" selects" : "");
    return "tp5-send: the receiver rejected the poll of output " + std::to_string(output + 1) +
           " (UBX-ACK-NAK)" + hint;
  }
  if (r.got != Got::answer)
    return silenceLine(receiver.link);
  if (!readHeld(choice.kind, output, r.payload, held))
    return "tp5-send: the receiver's answer to the poll of output " + std::to_string(output + 1) +
           " does not read as its settings" + mismatchOf(choice.kind, output, r.payload);
  held.outputIndex = output;
  return {};
}

Outcome readHeldSettings(Receiver& receiver, MessageChoice& choice, std::uint8_t output,
                         ubx::PulseConfig& held) {
  Reply r = pollSettings(receiver, choice.kind, output, now(receiver) + kNanosecondsPerSecond,
                         Drop::everything);
  // A receiver that knows no CFG-TP5 rejects its poll, or ignores it.
  if (choice.mayTryValset && (r.got == Got::rejected || r.got == Got::none)) {
    choice.kind = MessageKind::valset;
    r = pollSettings(receiver, choice.kind, output, now(receiver) + kNanosecondsPerSecond,
                     Drop::everything);
  }
  if (r.got == Got::stopped)
    return Outcome::stopped;
  const std::string failure = heldIn(receiver, choice, output, r, held);
  if (failure.empty())
    return Outcome::done;
  io::reportError(failure);
  return Outcome::failed;
}

std::int64_t answerTimeNs(unsigned baud) {
  return 150 * kNanosecondsPerMillisecond + std::int64_t{2500} * kNanosecondsPerSecond / baud;
}

} // namespace tp5::receiver
