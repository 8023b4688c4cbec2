#include "send/session.hpp"

#include "cli/command_text.hpp"
#include "cli/options.hpp"
#include "io/write_all.hpp"
#include "receiver/exchange.hpp"
#include "receiver/other_output.hpp"
#include "receiver/readback.hpp"
#include "send/schedule.hpp"
#include "timepulse/message.hpp"
#include "ubx/polls.hpp"
#include "ubx/ubx.hpp"
#include "ubx/valset.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <span>

namespace tp5::send {
namespace {

using timepulse::kNanosecondsPerMillisecond;
using timepulse::kNanosecondsPerSecond;

// When the wait for the answer to a message sent at now ends: shortly before
// the next message is due, or a second after a single message.
std::int64_t answerDeadline(const Session& s, std::int64_t now) {
  if (!s.options.everySecond)
    return now + kNanosecondsPerSecond;
  Schedule schedule{std::int64_t{s.options.atMs} * kNanosecondsPerMillisecond,
                    now / kNanosecondsPerSecond};
  return nextDeadline(schedule, now) - kAnswerMarginNs;
}

// The line for a rejected message; VALSET on the second output is what a
// receiver with one time-pulse output rejects, VALSET at all what one that
// takes only CFG-TP5 does.
std::string rejectionLine(const Session& s, const timepulse::TimePulseSettings& settings) {
  std::string line = "tp5-send: the receiver rejected the message (UBX-ACK-NAK)";
  if (s.kind == MessageKind::valset)
    line += valsetRejectionHint(s, settings.outputIndex);
  return line;
}

std::string milliseconds(std::int64_t ns) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ns) / 1e6);
  return text;
}

std::string secondText(std::int64_t second) {
  return localTimeText(second * kNanosecondsPerSecond).substr(0, 8);
}

// The message for settings in the kind the session sends; with --save a
// VALSET goes to every layer that outlives a power cycle too. A planned
// VALSET of the second output carries the first output's keys it changes,
// unless withCarried is false (what the second output's check reads).
timepulse::UbxMessage messageFor(const Session& s, const timepulse::TimePulseSettings& settings,
                                 bool withCarried = true) {
  timepulse::UbxMessage m;
  if (s.kind == MessageKind::valset) {
    const std::uint8_t layers =
        s.options.save ? timepulse::kLayerRam | timepulse::kLayerBbr | timepulse::kLayerFlash
                       : timepulse::kLayerRam;
    if (s.planned && settings.outputIndex == 1)
      return timepulse::buildCfgValsetWithPlan(settings, s.shape, layers, s.plan, withCarried);
    const timepulse::CfgValsetMessage v = timepulse::buildCfgValset(settings, s.shape, layers);
    std::copy(v.begin(), v.end(), m.bytes.begin());
    m.size = v.size();
    return m;
  }
  const timepulse::CfgTp5Message t = timepulse::buildCfgTp5(settings, s.shape);
  std::copy(t.begin(), t.end(), m.bytes.begin());
  m.size = t.size();
  return m;
}

std::uint8_t idOf(MessageKind kind) {
  return kind == MessageKind::valset ? timepulse::kIdCfgValset : timepulse::kIdCfgTp5;
}

// Sends bytes whole, the message in their first messageSize; false with
// the line written when the message did not get out. stopped tells a stop
// that came before anything went, or with the message whole and only the
// poll behind it cut.
bool deliver(Session& s, std::span<const std::uint8_t> bytes, std::size_t messageSize,
             bool& stopped) {
  SendResult result = s.link.send(s.link.context, bytes);
  if (result.end == SendEnd::cut && result.taken >= messageSize)
    result.end = SendEnd::stopped;
  const std::string failure = sendFailureLine(s, result, messageSize);
  if (!failure.empty()) {
    io::reportError(failure);
    return false;
  }
  stopped = result.end == SendEnd::stopped;
  return true;
}

// How an answer went, for the --verbose line.
std::string answerText(const Reply& r, std::int64_t sentAt) {
  switch (r.got) {
  case Got::acked:
    return ", ACK-ACK after " + milliseconds(r.at - sentAt) + " ms";
  case Got::rejected:
    return ", ACK-NAK after " + milliseconds(r.at - sentAt) + " ms";
  case Got::none:
    return ", no answer";
  case Got::stopped:
    return ", stopped before an answer";
  case Got::answer:
  case Got::failed:
    break;
  }
  return {};
}

// No answer, to the message or to the poll after it: a single message ends
// at once, --every-second after three in a row.
bool unanswered(Session& s) {
  ++s.unanswered;
  if (s.options.everySecond && s.unanswered < kMostUnanswered) {
    ++s.unconfirmed; // the run goes on, but its end will say so
    return true;
  }
  io::reportError(silenceLine(s));
  return false;
}

} // namespace

Opened openSession(Session& s) {
  s.pulse = cli::readOptions(cli::trimSpaces(s.options.text));
  s.shape = {s.options.dutyPercent, static_cast<std::int16_t>(s.options.cableDelayNs)};
  s.kind = s.options.message == MessageKind::valset ? MessageKind::valset : MessageKind::cfgTp5;
  if (s.options.measure && !openMeasurement(s))
    return Opened::failed;
  const LinkOpened opened = openLink(s.options, s.link);
  if (opened.stopped)
    return Opened::stopped;
  if (!opened.open) {
    io::reportError(opened.error);
    return Opened::failed;
  }
  if (!opened.note.empty())
    verbose(s, opened.note);
  if (!s.link.reads)
    return Opened::ready;
  Step step = Step::done;
  if (!readsBack(s.options)) {
    if (plansSecondOutput(s))
      step = planSecondOutput(s, s.clock.now(s.clock.context) + kNanosecondsPerSecond);
    return step == Step::done ? Opened::ready
                              : (step == Step::stopped ? Opened::stopped : Opened::failed);
  }
  if (s.options.autoBaud && s.link.setSpeed != nullptr)
    step = findSpeed(s);
  const bool choose = s.options.message == MessageKind::chosen;
  const bool timeToo = s.options.ack || s.options.show;
  if (step == Step::done && choose && timeToo && !s.versionKnown) {
    step = askReceiver(s); // both polls, one wait
  } else {
    if (step == Step::done && choose)
      step = chooseMessage(s);
    if (step == Step::done && timeToo)
      step = checkReceiverTime(s, s.clock.now(s.clock.context) + kNanosecondsPerSecond);
  }
  if (step == Step::done && plansSecondOutput(s))
    step = planSecondOutput(s, s.clock.now(s.clock.context) + kNanosecondsPerSecond);
  if (step == Step::stopped)
    return Opened::stopped;
  return step == Step::done ? Opened::ready : Opened::failed;
}

bool sendMessage(Session& s, std::int64_t now) {
  const std::int64_t second = now / kNanosecondsPerSecond;
  const timepulse::TimePulseSettings settings = timepulse::computeSettings(
      s.pulse, timepulse::secondsOfDayAt(s.localDay, static_cast<std::time_t>(second)));
  timepulse::UbxMessage message = messageFor(s, settings);

  std::string mended;
  const Mended m = s.link.mend(s.link.context, mended);
  if (m == Mended::failed) {
    io::reportError(mended);
    return false;
  }
  if (m == Mended::mended)
    verbose(s, mended);
  if (s.options.ack)
    forgetReceived(s);
  // With --verify the poll goes out right behind the message: the receiver
  // takes them in turn, and one wait sees both answers. Not while the
  // message may still give way to VALSET, whose poll would be another.
  const bool pollNow = s.options.verify && !s.mayTryValset;
  // So does the poll of the time mark with --measure, last.
  const bool markNow = s.options.measure && !s.mayTryValset && measurePollsBehind(s);
  std::array<std::uint8_t, 2 * timepulse::kMaxUbxMessage> out{};
  auto end = std::copy_n(message.bytes.begin(), message.size, out.begin());
  if (pollNow) {
    const timepulse::UbxMessage poll = settingsPollFor(s, settings.outputIndex);
    end = std::copy_n(poll.bytes.begin(), poll.size, end);
  }
  if (markNow) {
    const timepulse::UbxMessage poll = timepulse::buildTimTm2Poll();
    end = std::copy_n(poll.bytes.begin(), poll.size, end);
  }
  const std::span<const std::uint8_t> outgoing(out.data(),
                                               static_cast<std::size_t>(end - out.begin()));
  bool stopped = false;
  if (!deliver(s, outgoing, message.size, stopped))
    return false;
  if (stopped)
    return true;
  ++s.sent;
  const std::int64_t sentAt = s.clock.now(s.clock.context);
  // The delay is for the second that follows; a message that got out only
  // after it began lands in a later one.
  const std::int64_t meantFor = second + 1;
  if (s.link.toReceiver && sentAt >= meantFor * kNanosecondsPerSecond)
    io::reportError("tp5-send: the message for " + secondText(meantFor) + " reached " +
                    s.link.name + " " + milliseconds(sentAt - meantFor * kNanosecondsPerSecond) +
                    " ms after that second began");
  // The --verbose line; the local time is read for it only when it is said.
  std::string said = s.options.verbose ? "tp5-send: " + localTimeText(sentAt) + " sent " +
                                             std::to_string(settings.wholeHz) + " Hz, delay " +
                                             std::to_string(settings.delayNs) + " ns, output " +
                                             std::to_string(settings.outputIndex + 1)
                                       : std::string{};
  if (!s.options.ack) {
    verbose(s, said);
    return true;
  }

  const std::int64_t deadline = answerDeadline(s, now);
  const MessageKind kindSent = s.kind;
  Reply answer = awaitReply(s, {timepulse::kClassCfg, idOf(s.kind), true, 0, -1}, deadline);
  if (s.options.verbose) // its figures are formatted only when they are said
    said += answerText(answer, sentAt);
  if (answer.got == Got::rejected && s.mayTryValset) {
    // CFG-TP5 went out for want of an answer to MON-VER: a receiver that
    // rejects it may take the same settings as CFG-VALSET.
    s.mayTryValset = false;
    s.kind = MessageKind::valset;
    if (plansSecondOutput(s)) {
      const Step planned = planSecondOutput(s, deadline);
      if (planned != Step::done)
        return planned == Step::stopped;
    }
    message = messageFor(s, settings);
    forgetReceived(s);
    if (!deliver(s, message.view(), message.size, stopped))
      return false;
    if (stopped)
      return true;
    answer = awaitReply(s, {timepulse::kClassCfg, timepulse::kIdCfgValset, true, 0, -1}, deadline);
    if (s.options.verbose)
      said += "; CFG-VALSET" + answerText(answer, sentAt);
    if (answer.got == Got::acked)
      verbose(s, "tp5-send: the receiver rejects CFG-TP5 and takes CFG-VALSET: CFG-VALSET from "
                 "now on");
  }
  if (answer.got == Got::failed) {
    io::reportError(answer.failure);
    return false;
  }
  if (answer.got == Got::acked)
    s.mayTryValset = false; // the message that worked stays; no other is tried
  verbose(s, said);
  if (answer.got == Got::rejected) {
    io::reportError(rejectionLine(s, settings));
    return false;
  }
  if (answer.got == Got::none)
    return unanswered(s);
  if (answer.got == Got::stopped)
    return true;

  if (s.options.verify) {
    // The poll went with the message, unless VALSET took over since.
    // The second output's keys are compared; the first output's, which a
    // planned message may carry, by what its pulse is after.
    const bool carries = s.planned && (s.plan.carryFrequency || s.plan.carryRatio);
    const timepulse::UbxMessage own = carries ? messageFor(s, settings, false) : message;
    Held held = verifySettings(s, own.view(), deadline, pollNow && s.kind == kindSent);
    if (held == Held::same && s.planned && settings.outputIndex == 1)
      held = verifyFirstOutput(s, deadline);
    switch (held) {
    case Held::same:
      break;
    case Held::unanswered:
      return unanswered(s);
    case Held::stopped:
      return true;
    case Held::differs:
    case Held::failed:
      return false;
    }
  }
  // Answered in full: the message, and the poll after it.
  s.unanswered = 0;
  if (s.options.save && s.kind == MessageKind::cfgTp5) {
    // CFG-TP5 sets the RAM only; CFG-CFG has it kept.
    const timepulse::UbxMessage save = timepulse::buildCfgCfgSave();
    const Reply saved =
        ask(s, save.view(), {timepulse::kClassCfg, timepulse::kIdCfgCfg, true, 0, -1}, deadline);
    if (saved.got == Got::failed) {
      io::reportError(saved.failure);
      return false;
    }
    if (saved.got == Got::rejected) {
      io::reportError("tp5-send: the receiver rejected saving its settings (UBX-ACK-NAK to "
                      "CFG-CFG): they hold until it loses power");
      return false;
    }
    if (saved.got == Got::none) {
      io::reportError("tp5-send: no answer from the receiver to saving its settings (CFG-CFG): "
                      "they may hold only until it loses power");
      return false;
    }
  }
  if (s.options.measure &&
      !measurePulse(s, meantFor, settings.delayNs, deadline, markNow && s.kind == kindSent))
    return false;
  if (receiverTimeDue(s) && checkReceiverTime(s, deadline) == Step::failed)
    return false;
  return true;
}

bool confirmedAll(const Session& s) {
  if (!s.options.ack || s.unconfirmed == 0)
    return true;
  const std::int64_t n = s.unconfirmed;
  io::reportError("tp5-send: " + std::to_string(n) + " of " + std::to_string(s.sent) +
                  (s.sent == 1 ? " message" : " messages") + (n == 1 ? " was" : " were") +
                  (s.options.verify ? " not acknowledged and read back" : " not acknowledged"));
  return false;
}

void closeSession(Session& session) { closeLink(session.link); }

std::string localTimeText(std::int64_t ns) {
  const auto second = static_cast<std::time_t>(ns / kNanosecondsPerSecond);
  const std::tm* local = std::localtime(&second);
  if (local == nullptr)
    return "??:??:??";
  char text[32];
  (void)std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local->tm_hour, local->tm_min,
                      local->tm_sec,
                      static_cast<int>(ns % kNanosecondsPerSecond / kNanosecondsPerMillisecond));
  return text;
}

void verbose(const Session& s, const std::string& line) {
  if (s.options.verbose)
    io::reportError(line);
}

std::string silenceLine(const Session& s) {
  return "tp5-send: no answer from the receiver on " + s.link.name +
         " (check the speed, and that UBX input is on for that port)";
}

std::string sendFailureLine(const Session& s, const SendResult& r, std::size_t size) {
  if (r.end == SendEnd::sent || r.end == SendEnd::stopped)
    return {}; // nothing to say, and nothing formatted for it
  const std::string part = std::to_string(r.taken) + " of " + std::to_string(size) +
                           " bytes of the message got out, so the receiver may have taken "
                           "part of it";
  switch (r.end) {
  case SendEnd::sent:
  case SendEnd::stopped:
    return {};
  case SendEnd::stalled:
    if (r.taken >= size) // what came behind the message: a poll
      return "tp5-send: " + s.link.name +
             " stopped taking bytes: the message got out, the poll behind it did not";
    return "tp5-send: " + s.link.name + " stopped taking bytes: " +
           (r.taken == 0 ? std::string("none of the message got out within a second") : part);
  case SendEnd::cut:
    return "tp5-send: stopped while " + s.link.name + " was taking the message: " + part;
  case SendEnd::failed:
    break;
  }
  return r.reason;
}

} // namespace tp5::send
