#include "send/session.hpp"

#include "cli/command_text.hpp"
#include "cli/options.hpp"
#include "io/figures.hpp"
#include "io/line_file.hpp"
#include "io/stop.hpp"
#include "io/write_all.hpp"
#include "receiver/polls_behind.hpp"
#include "report/describe.hpp"
#include "send/print_out.hpp"
#include "send/schedule.hpp"
#include "timepulse/message.hpp"
#include "ubx/polls.hpp"
#include "ubx/ubx.hpp"
#include "ubx/valset.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <span>

namespace tp5::send {
namespace {

using io::Outcome;
using receiver::Got;
using receiver::MessageKind;
using receiver::ReadBack;
using receiver::Reply;
using receiver::SendEnd;
using receiver::SendResult;
using receiver::Taker;
using timepulse::kNanosecondsPerMillisecond;
using timepulse::kNanosecondsPerSecond;

// The measurement's view of the run.
measure::Measuring measuring(Session& s) {
  return {s.receiver, s.pulse, s.measurement, s.options.checks.measureFile};
}

// When the wait for the answer to a message sent at now ends: shortly before
// the next message is due, or a second after a single message.
std::int64_t answerDeadline(const Session& s, std::int64_t now) {
  if (s.options.mode != Mode::everySecond)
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
  if (s.message.kind == MessageKind::valset)
    line +=
        receiver::valsetRejectionHint(s.receiver, s.message, s.other.planned, settings.outputIndex);
  return line;
}

// The layers a VALSET goes to: with --save every layer that outlives a
// power cycle too.
std::uint8_t layersOf(const Session& s) {
  return s.options.checks.save ? ubx::kLayerRam | ubx::kLayerBbr | ubx::kLayerFlash
                               : ubx::kLayerRam;
}

// The message for settings in the kind the session sends; with --save a
// VALSET goes to every layer that outlives a power cycle too. A planned
// VALSET carries the other output's keys it changes, unless withCarried is
// false (what the check of its own output reads).
ubx::UbxMessage messageFor(const Session& s, const timepulse::TimePulseSettings& settings,
                           bool withCarried = true) {
  ubx::UbxMessage m;
  if (s.message.kind == MessageKind::valset) {
    const std::uint8_t layers = layersOf(s);
    if (s.other.planned)
      return ubx::buildCfgValsetWithPlan(settings, s.shape, layers, s.other.plan, withCarried);
    const ubx::CfgValsetMessage v = ubx::buildCfgValset(settings, s.shape, layers);
    std::copy(v.begin(), v.end(), m.bytes.begin());
    m.size = v.size();
    return m;
  }
  const timepulse::CfgTp5Message t = timepulse::buildCfgTp5(settings, s.shape);
  std::copy(t.begin(), t.end(), m.bytes.begin());
  m.size = t.size();
  return m;
}

// The message of a second: a planned VALSET is remade from the last
// second's, which differs in its delay alone.
ubx::UbxMessage messageOfSecond(Session& s, const timepulse::TimePulseSettings& settings) {
  if (s.message.kind == MessageKind::valset && s.other.planned)
    return ubx::remadeCfgValsetWithPlan(s.other.made, settings, s.shape, layersOf(s), s.other.plan);
  return messageFor(s, settings);
}

std::uint8_t idOf(MessageKind kind) {
  return kind == MessageKind::valset ? ubx::kIdCfgValset : ubx::kIdCfgTp5;
}

// How an answer went, for the --verbose line.
std::string answerText(const Reply& r, std::int64_t sentAt) {
  switch (r.got) {
  case Got::acked:
    return ", ACK-ACK after " + io::millisecondsText(r.at - sentAt) + " ms";
  case Got::rejected:
    return ", ACK-NAK after " + io::millisecondsText(r.at - sentAt) + " ms";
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

// What comes of a step of a second's work: the next step, the end of the
// second's work (the run goes on, or a stop came), or the end of the run.
enum class Next { go, secondOver, failed };

// What a step's outcome leaves of the second's work: done goes on, a stop
// ends the second's work, a failure the run.
Next nextAfter(Outcome outcome) {
  switch (outcome) {
  case Outcome::done:
    return Next::go;
  case Outcome::stopped:
    return Next::secondOver;
  case Outcome::failed:
    break;
  }
  return Next::failed;
}

// No answer, to the message or to a poll after it: a single message ends
// at once, --every-second after three in a row.
// A poll after a message that was acknowledged names the poll (what) in
// its line: the receiver does answer.
Next unanswered(Session& s, const std::string& what = {}) {
  ++s.tally.unanswered;
  if (s.options.mode == Mode::everySecond && s.tally.unanswered < kMostUnanswered) {
    ++s.tally.unconfirmed; // the run goes on, but its end will say so
    return Next::secondOver;
  }
  io::reportError(what.empty()
                      ? receiver::silenceLine(s.receiver.link)
                      : "tp5-send: no answer from the receiver on " + s.receiver.link.name +
                            " to " + what + " in time, though it acknowledged the message");
  return Next::failed;
}

// One second's message: what it is, the polls that go out behind it, and
// the request waiting for its answer.
struct Outgoing {
  std::int64_t second = 0; // of the clock reading it was made at
  timepulse::TimePulseSettings settings;
  ubx::UbxMessage message;
  MessageKind kind = MessageKind::cfgTp5; // as sent
  std::int64_t madeElapsed = 0;           // elapsed time when its waits were set
  std::int64_t sentAt = 0;
  std::int64_t deadline = 0; // of the waits for its answers
  std::string said;          // the --verbose line
  receiver::Ticket answer = 0;
  receiver::PollsBehind polls;
  bool asked = false; // another's question is among them (Taker::caller)
};

// The polls behind the message, each step's where it asks for one: with
// --verify the settings, then the other output's pulse where a plan keeps
// it, and with --measure the time mark, last. The receiver takes them in
// turn, and their answers are waited for together. None while the message
// may still give way to VALSET, whose polls would be others.
void addPolls(const Session& s, Outgoing& out, std::int64_t now) {
  if (s.message.mayTryValset)
    return;
  const std::uint8_t output = out.settings.outputIndex;
  if (s.options.checks.verify)
    (void)receiver::addPoll(out.polls, Taker::settings, receiver::settingsPoll(out.kind, output),
                            out.deadline);
  if (s.options.checks.verify && s.other.planned)
    (void)receiver::addPoll(out.polls, Taker::otherPulse, receiver::pulsePoll(s.other.output),
                            out.deadline);
  if (s.options.checks.measure && measure::measurePollsBehind(s.measurement))
    measure::addMarkPoll(out.polls, now, out.deadline);
  // Another's question, last: the run's own answers come first. A second
  // CFG-TP5 poll behind CFG-TP5 would bring one more ACK-ACK of its class
  // and id, which is told from the message's only once the receiver was
  // seen to answer its polls in turn: till then the question waits.
  if (s.asked.output < 0 || s.asked.answered)
    return;
  if (out.kind == MessageKind::cfgTp5 && receiver::polled(out.polls, Taker::settings) &&
      !s.receiver.requests.pollsInTurn)
    return;
  out.asked = receiver::addPoll(
      out.polls, Taker::caller,
      receiver::settingsPoll(out.kind, static_cast<std::uint8_t>(s.asked.output)), out.deadline);
}

// The settings and the message for the second of the clock reading now,
// and the polls behind it.
Outgoing makeMessage(Session& s, std::int64_t now) {
  Outgoing out;
  out.second = now / kNanosecondsPerSecond;
  out.settings = timepulse::settingsAt(
      s.basis, timepulse::secondsOfDayAt(s.localDay, static_cast<std::time_t>(out.second)));
  out.message = messageOfSecond(s, out.settings);
  out.kind = s.message.kind;
  out.madeElapsed = s.clock.elapsed(s.clock.context);
  out.deadline = answerDeadline(s, now);
  addPolls(s, out, now);
  return out;
}

// Sets the line back if another program changed it; false with the line
// written when that failed.
bool mendLine(Session& s) {
  std::string mended;
  if (s.receiver.link.mend(s.receiver.link.context, mended) == Outcome::failed) {
    io::reportError(mended);
    return false;
  }
  if (!mended.empty())
    io::sayVerbose(mended);
  return true;
}

// Sends bytes whole, the message in their first messageSize; false with
// the line written when the message did not get out. stopped tells a stop
// that came before anything went, or with the message whole and only the
// poll behind it cut.
bool deliver(Session& s, std::span<const std::uint8_t> bytes, std::size_t messageSize,
             bool& stopped) {
  SendResult result = s.receiver.link.send(s.receiver.link.context, bytes);
  if (result.end == SendEnd::cut && result.taken >= messageSize)
    result.end = SendEnd::stopped;
  const std::string failure = receiver::sendFailureLine(s.receiver.link, result, messageSize);
  if (!failure.empty()) {
    io::reportError(failure);
    return false;
  }
  stopped = result.end == SendEnd::stopped;
  return true;
}

// The message, and the polls that go behind it, in one write.
bool deliverWithPolls(Session& s, const Outgoing& out, bool& stopped) {
  // Only the bytes written are sent: the rest need no zeros.
  std::array<std::uint8_t, (1 + receiver::kMostPollsBehind) * ubx::kMaxUbxMessage>
      bytes; // NOLINT(*-member-init)
  std::uint8_t* end = std::copy_n(out.message.bytes.data(), out.message.size, bytes.data());
  end = receiver::appendPolls(out.polls, end);
  const auto size = static_cast<std::size_t>(end - bytes.data());
  return deliver(s, std::span<const std::uint8_t>(bytes.data(), size), out.message.size, stopped);
}

// Notes the answers waited for: the message's, and those of the polls
// behind it, in the order the receiver gives them.
void expectAnswers(Session& s, Outgoing& out) {
  const receiver::ClockReading now = receiver::readClocks(s.receiver);
  out.answer = receiver::expectAt(s.receiver, receiver::ackOf(ubx::kClassCfg, idOf(out.kind)),
                                  out.deadline, now);
  receiver::expectPolls(s.receiver, out.polls, now);
}

// Sends the message and what goes behind it; says when it reached the
// receiver after the second it is for. Without --ack the second's work ends
// here.
Next sendOut(Session& s, Outgoing& out) {
  // Another's question is read back as an answer is, with --ack or not.
  if (s.options.checks.ack || out.asked)
    receiver::forgetReceived(s.receiver);
  bool stopped = false;
  if (!deliverWithPolls(s, out, stopped))
    return Next::failed;
  if (stopped)
    return Next::secondOver;
  ++s.tally.sent;
  out.sentAt = s.clock.now(s.clock.context);
  s.tally.lastSentAt = out.sentAt;
  // The waits for its answers count from when it was out: a way slow to pass
  // it on (gpsd that confirms a write late) holds them back as long, so that
  // an answer the receiver gave at once is not missed for that, nor said as
  // a silence.
  // (Elapsed time: a step of the system clock meanwhile is no hold.)
  const std::int64_t held = s.clock.elapsed(s.clock.context) - out.madeElapsed;
  out.deadline += held;
  receiver::delayPolls(out.polls, held);
  // The delay is for the second that follows; a message that got out only
  // after it began lands in a later one.
  const std::int64_t meantFor = out.second + 1;
  if (s.receiver.link.toReceiver && out.sentAt >= meantFor * kNanosecondsPerSecond)
    io::reportError("tp5-send: the message for " + io::localSecondText(meantFor) + " reached " +
                    s.receiver.link.name + " " +
                    io::millisecondsText(out.sentAt - meantFor * kNanosecondsPerSecond) +
                    " ms after that second began");
  // The --verbose line; the local time is read for it only when it is said.
  if (io::verbose())
    out.said = "tp5-send: " + io::localTimeText(out.sentAt) + " sent " +
               std::to_string(out.settings.wholeHz) + " Hz, delay " +
               std::to_string(out.settings.delayNs) + " ns, output " +
               std::to_string(out.settings.outputIndex + 1);
  if (!s.options.checks.ack) {
    io::sayVerbose(out.said);
    if (out.asked)
      expectAnswers(s, out);
    return Next::secondOver;
  }
  expectAnswers(s, out);
  return Next::go;
}

// CFG-TP5 went out for want of an answer to MON-VER, and the receiver
// rejected it: the same settings as CFG-VALSET, and its answer.
Next tryValset(Session& s, Outgoing& out, Reply& answer) {
  s.message.mayTryValset = false;
  s.message.kind = MessageKind::valset;
  if (receiver::plansOtherOutput(s.receiver, s.message)) {
    const Outcome planned = receiver::planOtherOutput(s.receiver, s.message, s.pulse, s.shape,
                                                      s.other, out.deadline, true);
    if (planned != Outcome::done)
      return nextAfter(planned);
  }
  out.message = messageFor(s, out.settings);
  // What answered CFG-TP5 is over; nothing went behind it (addPolls).
  receiver::forgetReceived(s.receiver);
  bool stopped = false;
  if (!deliver(s, out.message.view(), out.message.size, stopped))
    return Next::failed;
  if (stopped)
    return Next::secondOver;
  answer = receiver::await(
      s.receiver, receiver::expect(s.receiver, receiver::ackOf(ubx::kClassCfg, ubx::kIdCfgValset),
                                   out.deadline));
  if (io::verbose())
    out.said += "; CFG-VALSET" + answerText(answer, out.sentAt);
  if (answer.got == Got::acked)
    io::sayVerbose("tp5-send: the receiver rejects CFG-TP5 and takes CFG-VALSET: CFG-VALSET from "
                   "now on");
  return Next::go;
}

// Waits for the message's answer: ACK-ACK goes on, ACK-NAK ends the run
// (after CFG-VALSET was tried where it may be), no answer counts.
Next takeAnswer(Session& s, Outgoing& out) {
  Reply answer = receiver::await(s.receiver, out.answer);
  if (io::verbose()) // its figures are formatted only when they are said
    out.said += answerText(answer, out.sentAt);
  if (answer.got == Got::rejected && s.message.mayTryValset) {
    const Next tried = tryValset(s, out, answer);
    if (tried != Next::go)
      return tried;
  }
  if (answer.got == Got::failed) {
    io::reportError(answer.failure);
    return Next::failed;
  }
  if (answer.got == Got::acked) {
    s.message.mayTryValset = false; // the message that worked stays; no other is tried
    ++s.tally.acknowledged;
    s.tally.lastAnswerAt = answer.at;
  }
  io::sayVerbose(out.said);
  switch (answer.got) {
  case Got::rejected:
    io::reportError(rejectionLine(s, out.settings));
    return Next::failed;
  case Got::none:
    return unanswered(s);
  case Got::stopped:
    return Next::secondOver;
  case Got::acked:
  case Got::answer:
  case Got::failed:
    break;
  }
  return Next::go;
}

// --verify, the own output: the settings read back against the message
// (its own output's keys only).
ReadBack verifyOwn(Session& s, Outgoing& out) {
  // The poll went with the message, unless VALSET took over since; on its
  // own, right after the answer, nothing before is to be forgotten.
  const Reply read =
      receiver::polled(out.polls, Taker::settings)
          ? receiver::awaitPoll(s.receiver, out.polls, Taker::settings)
          : receiver::pollSettings(s.receiver, s.message.kind, out.settings.outputIndex,
                                   out.deadline, receiver::Drop::nothing);
  if (receiver::heldAsSent(s.message.kind, out.settings.outputIndex, out.message.view(), read))
    return ReadBack::same;
  // What the message before set: the answer to its poll, come a second
  // late and taken for this one's (it set something else, or this answer
  // would have been found as sent).
  if (s.lastSent && receiver::heldAsSent(s.message.kind, out.settings.outputIndex,
                                         messageFor(s, *s.lastSent).view(), read)) {
    io::reportError(
        "tp5-send: the receiver's answers come more than a second late: the settings it gave are "
        "those of the message before, not of the one just sent (its port has more to send than its "
        "speed carries: a higher speed, or fewer messages on that port, brings them in time)");
    return ReadBack::differs;
  }
  const bool carries = s.other.planned && (s.other.plan.carryFrequency || s.other.plan.carryRatio);
  const ubx::UbxMessage own = carries ? messageFor(s, out.settings, false) : out.message;
  return receiver::compareSettings(s.message.kind, own.view(), read);
}

// The other output's pulse, planned around, read back behind its own.
ReadBack verifyOther(Session& s, Outgoing& out) {
  const Reply pulse = receiver::polled(out.polls, Taker::otherPulse)
                          ? receiver::awaitPoll(s.receiver, out.polls, Taker::otherPulse)
                          : receiver::pollOtherOutput(s.receiver, s.other, out.deadline);
  return receiver::verifyOtherOutput(s.other, pulse);
}

// --verify: the settings read back against the message (its own output's
// keys; the other output's, which a planned message may carry, by what its
// pulse is after).
Next verify(Session& s, Outgoing& out) {
  ReadBack found = verifyOwn(s, out);
  const bool other = found == ReadBack::same && s.other.planned;
  if (other)
    found = verifyOther(s, out);
  switch (found) {
  case ReadBack::same:
    ++s.tally.readBack;
    return Next::go;
  case ReadBack::unanswered: // the poll is named only then
    if (other)
      return unanswered(s, "the poll of output " + std::to_string(s.other.output + 1) +
                               "'s pulse (CFG-VALGET)");
    return unanswered(s, s.message.kind == MessageKind::valset
                             ? "the poll of the settings (CFG-VALGET)"
                             : "the poll of the settings (CFG-TP5)");
  case ReadBack::stopped:
    return Next::secondOver;
  case ReadBack::differs:
  case ReadBack::failed:
    break;
  }
  return Next::failed;
}

// --save with CFG-TP5, which sets the RAM only: CFG-CFG has it kept.
Next keepSettings(Session& s) {
  // Nothing before answers a CFG-CFG: what waits for its answer waits on.
  // Its wait is a second of its own, as a single message's is, not what the
  // message left of its second: a receiver that answers each message late,
  // or writes its flash slowly, still confirms the save (--save is never
  // with --every-second, so no message is due).
  const ubx::UbxMessage save = ubx::buildCfgCfgSave();
  const Reply saved =
      receiver::ask(s.receiver, save.view(), receiver::ackOf(ubx::kClassCfg, ubx::kIdCfgCfg),
                    s.clock.now(s.clock.context) + kNanosecondsPerSecond, receiver::Drop::nothing);
  switch (saved.got) {
  case Got::failed:
    io::reportError(saved.failure);
    return Next::failed;
  case Got::rejected:
    io::reportError("tp5-send: the receiver rejected saving its settings (UBX-ACK-NAK to "
                    "CFG-CFG): they hold until it loses power");
    return Next::failed;
  case Got::none:
    io::reportError("tp5-send: no answer from the receiver to saving its settings (CFG-CFG): "
                    "they may hold only until it loses power");
    return Next::failed;
  case Got::answer:
  case Got::acked:
  case Got::stopped:
    break;
  }
  return Next::go;
}

// --measure: the time mark of the pulse, from the poll behind the message
// if it went with this one.
Next measurePulse(Session& s, Outgoing& out) {
  measure::Measuring m = measuring(s);
  return measure::measurePulse(m, out.second + 1, out.settings.delayNs, out.deadline, out.polls)
             ? Next::go
             : Next::failed;
}

// Answered in full: the message, and the polls after it; then what is left
// of the second's work.
Next afterAnswers(Session& s, Outgoing& out) {
  s.tally.unanswered = 0;
  Next next = Next::go;
  if (s.options.checks.save && s.message.kind == MessageKind::cfgTp5)
    next = keepSettings(s);
  if (next == Next::go && s.options.checks.measure)
    next = measurePulse(s, out);
  if (next == Next::go && receiver::receiverTimeDue(s.receiver, s.timeCheck) &&
      receiver::checkReceiverTime(s.receiver, s.timeCheck, out.deadline) == Outcome::failed)
    next = Next::failed;
  return next;
}

// Another's question behind the message: its answer, kept for whoever asks
// it to hand back. Without --ack nothing else waits for the message's own.
void takeQuestion(Session& s, Outgoing& out) {
  if (!out.asked)
    return;
  const Reply reply = receiver::awaitPoll(s.receiver, out.polls, Taker::caller);
  if (!s.options.checks.ack)
    receiver::drop(s.receiver, out.answer);
  if (reply.got == Got::stopped)
    return;
  s.asked.reply = reply;
  s.asked.kind = out.kind;
  s.asked.answered = true;
}

// The receiver's speed, its message and its time, as far as the options
// ask for them.
Outcome readReceiver(Session& s) {
  Outcome outcome = Outcome::done;
  if (s.options.autoBaud && s.receiver.link.setSpeed != nullptr)
    outcome = receiver::findSpeed(s.receiver);
  const bool choose = s.options.message == MessageKind::chosen;
  const bool timeToo = s.options.checks.ack || s.options.mode == Mode::show;
  if (outcome == Outcome::done && choose && timeToo && !s.receiver.versionKnown)
    return receiver::askReceiver(s.receiver, s.message, s.timeCheck); // both polls at once
  if (outcome == Outcome::done && choose)
    outcome = receiver::chooseMessage(s.receiver, s.message);
  if (outcome == Outcome::done && timeToo)
    outcome = receiver::checkReceiverTime(s.receiver, s.timeCheck,
                                          s.clock.now(s.clock.context) + kNanosecondsPerSecond);
  return outcome;
}

// True, with the line written, when --measure=FILE names the receiver's
// port, by its name or another: the rows would go to the receiver. The
// figures file is opened (and emptied) before the port, so this comes first.
bool figuresOnPort(const SendOptions& options) {
  const std::string& figures = options.checks.measureFile;
  if (figures.empty() || options.link.port.empty() || !io::sameFile(figures, options.link.port))
    return false;
  io::reportError("tp5-send: --measure=" + figures +
                  " names the receiver's port: the figures would go to the receiver, so "
                  "nothing was sent (give another file)");
  return true;
}

} // namespace

Outcome openSession(Session& s) {
  s.pulse = cli::readOptions(cli::trimSpaces(s.options.text));
  s.basis = timepulse::settingsBasis(s.pulse);
  s.shape = {s.options.dutyPercent, static_cast<std::int16_t>(s.options.cableDelayNs)};
  s.message.forced = s.options.message != MessageKind::chosen;
  s.message.kind =
      s.options.message == MessageKind::valset ? MessageKind::valset : MessageKind::cfgTp5;
  s.receiver.clock = s.clock;
  if (figuresOnPort(s.options))
    return Outcome::failed;
  measure::Measuring m = measuring(s);
  if (s.options.checks.measure && !measure::openMeasurement(m))
    return Outcome::failed;
  const receiver::LinkOpened opened = receiver::openLink(s.options.link, s.receiver.link);
  if (opened.outcome == Outcome::failed)
    io::reportError(opened.error);
  if (opened.outcome != Outcome::done)
    return opened.outcome;
  if (!opened.note.empty())
    io::sayVerbose(opened.note);
  if (!s.receiver.link.reads)
    return Outcome::done;
  Outcome outcome = readsBack(s.options) ? readReceiver(s) : Outcome::done;
  // Without a read back, a receiver that answers nothing costs half a
  // second for the poll and as long for MON-VER (which tells one that
  // ignores CFG-VALGET from it) before CFG-TP5 goes out as it would have.
  const std::int64_t otherWait = !readsBack(s.options) && s.message.kind == MessageKind::cfgTp5
                                     ? kNanosecondsPerSecond / 2
                                     : kNanosecondsPerSecond;
  if (outcome == Outcome::done && s.options.mode != Mode::show &&
      receiver::plansOtherOutput(s.receiver, s.message))
    outcome =
        receiver::planOtherOutput(s.receiver, s.message, s.pulse, s.shape, s.other,
                                  s.clock.now(s.clock.context) + otherWait, readsBack(s.options));
  // Without --ack nothing would say that a receiver with one output
  // rejects every message.
  if (outcome == Outcome::done && !readsBack(s.options) && s.options.mode != Mode::show &&
      !s.pulse.firstOutput && s.message.kind == MessageKind::valset)
    outcome = receiver::findSecondOutput(s.receiver,
                                         s.clock.now(s.clock.context) + kNanosecondsPerSecond);
  return outcome;
}

bool sendMessage(Session& s, std::int64_t now) {
  Outgoing out = makeMessage(s, now);
  if (!mendLine(s))
    return false;
  Next next = sendOut(s, out);
  if (next == Next::go)
    next = takeAnswer(s, out);
  if (next == Next::go && s.options.checks.verify)
    next = verify(s, out);
  if (next == Next::go)
    next = afterAnswers(s, out);
  if (next != Next::failed)
    takeQuestion(s, out);
  // The polls whose step did not come (the run ends, or a poll before
  // went unanswered) wait no more.
  receiver::dropPolls(s.receiver, out.polls);
  if (out.sentAt != 0)
    s.lastSent = out.settings;
  return next != Next::failed;
}

bool confirmedAll(const Session& s) {
  if (!s.options.checks.ack || s.tally.unconfirmed == 0)
    return true;
  const std::int64_t n = s.tally.unconfirmed;
  const std::int64_t sent = s.tally.sent;
  io::reportError(
      "tp5-send: " + std::to_string(n) + " of " + std::to_string(sent) +
      (sent == 1 ? " message" : " messages") + (n == 1 ? " was" : " were") +
      (s.options.checks.verify ? " not acknowledged and read back" : " not acknowledged"));
  return false;
}

int showSettings(Session& s) {
  ubx::PulseConfig held;
  const Outcome read =
      receiver::readHeldSettings(s.receiver, s.message, s.pulse.firstOutput ? 0 : 1, held);
  if (read != Outcome::done)
    return read == Outcome::stopped ? 0 : 1;
  return printOut(report::describeOutput(held, "") + report::describePulse(held, "")) ? 0 : 1;
}

bool finishMeasurement(Session& s) {
  measure::Measuring m = measuring(s);
  return measure::finishMeasurement(m);
}

void closeSession(Session& session) { receiver::closeLink(session.receiver.link); }

} // namespace tp5::send
