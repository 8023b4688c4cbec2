#include "send/session.hpp"

#include "cli/command_text.hpp"
#include "cli/options.hpp"
#include "io/write_all.hpp"
#include "send/schedule.hpp"
#include "send/stop.hpp"
#include "timepulse/message.hpp"
#include "timepulse/valset.hpp"

#include <cstdio>
#include <ctime>
#include <span>

namespace tp5::send {
namespace {

using timepulse::kNanosecondsPerSecond;

constexpr std::uint8_t kClassCfg = 0x06;
constexpr std::uint8_t kIdTp5 = 0x31;
constexpr std::uint8_t kIdValset = 0x8A;
constexpr std::uint8_t kClassAck = 0x05;
constexpr std::uint8_t kIdAck = 0x01;
constexpr std::uint8_t kIdNak = 0x00;
constexpr std::int64_t kNsPerMs = 1000000;
// A wait for bytes is cut into slices this long, so that a stop request is
// seen soon on every platform.
constexpr int kReadSliceMs = 100;
// What is still read after a wait's end, of what had arrived by then.
constexpr std::size_t kMostReadLate = 65536;

enum class Answer { ack, nak, none, stopped, portFailed };

struct AnswerResult {
  Answer answer = Answer::none;
  std::int64_t roundTripNs = 0;
  std::string failure; // the error line when the way back failed
};

// The receiver's answer to the message of id, if frame is one: an ACK-ACK
// or ACK-NAK that names this class and id.
bool answers(const serial::UbxFrame& frame, std::uint8_t id) {
  return frame.messageClass == kClassAck &&
         (frame.messageId == kIdAck || frame.messageId == kIdNak) && frame.payload.size() == 2 &&
         frame.payload[0] == kClassCfg && frame.payload[1] == id;
}

// Forgets what came back before a message, so that only an answer to it counts.
void forgetReceived(Session& s) {
  s.link.forget(s.link.context);
  serial::resetFrameReader(s.frames);
}

// Reads until the answer to the message of id arrives, the clock passes
// deadline or a stop is requested; sentAt is when the message got out.
// What had arrived by the deadline is read all the same: a slow way there
// (gpsd that says OK late) does not lose an answer that came in time.
AnswerResult awaitAnswer(Session& s, std::uint8_t id, std::int64_t sentAt, std::int64_t deadline) {
  std::uint8_t chunk[256];
  std::size_t readLate = 0;
  for (;;) {
    if (stopRequested())
      return {Answer::stopped, 0, {}};
    const std::int64_t now = s.clock.now(s.clock.context);
    const std::int64_t leftMs = now >= deadline ? 0 : (deadline - now + kNsPerMs - 1) / kNsPerMs;
    const ReceiveResult got =
        s.link.receive(s.link.context, chunk, sizeof chunk,
                       leftMs < kReadSliceMs ? static_cast<int>(leftMs) : kReadSliceMs);
    if (!got.failure.empty())
      return {Answer::portFailed, 0, got.failure};
    std::span<const std::uint8_t> input(chunk, got.count);
    serial::UbxFrame frame;
    while (serial::readFrame(s.frames, input, frame)) {
      if (answers(frame, id))
        return {frame.messageId == kIdAck ? Answer::ack : Answer::nak,
                s.clock.now(s.clock.context) - sentAt,
                {}};
    }
    if (leftMs == 0) {
      readLate += got.count;
      if (got.count == 0 || readLate > kMostReadLate)
        return {Answer::none, 0, {}};
    }
  }
}

// When the wait for the answer to a message sent at now ends: shortly before
// the next message is due, or a second after a single message.
std::int64_t answerDeadline(const Session& s, std::int64_t now) {
  if (!s.options.everySecond)
    return now + kNanosecondsPerSecond;
  Schedule schedule{std::int64_t{s.options.atMs} * kNsPerMs, now / kNanosecondsPerSecond};
  return nextDeadline(schedule, now) - kAnswerMarginNs;
}

// The line that ends a run whose receiver does not answer.
std::string silenceLine(const Session& s) {
  return "tp5-send: no answer from the receiver on " + s.link.name +
         " (check the speed, and that UBX input is on for that port)";
}

// The line for a rejected message; VALSET on the second output is what a
// receiver with one time-pulse output rejects.
std::string rejectionLine(const Session& s, const timepulse::TimePulseSettings& settings) {
  std::string line = "tp5-send: the receiver rejected the message (UBX-ACK-NAK)";
  if (s.options.message == MessageKind::valset && settings.outputIndex == 1)
    line += "; it may have one time-pulse output only, which \"tp\" selects";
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

// The line for a message the way did not take whole; empty when it did,
// or when a stop came before anything went.
std::string sendFailureLine(const Session& s, const SendResult& r, std::size_t size) {
  const std::string part = std::to_string(r.taken) + " of " + std::to_string(size) +
                           " bytes of the message got out, so the receiver may have taken "
                           "part of it";
  switch (r.end) {
  case SendEnd::sent:
  case SendEnd::stopped:
    return {};
  case SendEnd::stalled:
    return "tp5-send: " + s.link.name + " stopped taking bytes: " +
           (r.taken == 0 ? std::string("none of the message got out within a second") : part);
  case SendEnd::cut:
    return "tp5-send: stopped while " + s.link.name + " was taking the message: " + part;
  case SendEnd::failed:
    break;
  }
  return r.reason;
}

} // namespace

Opened openSession(Session& session) {
  session.pulse = cli::readOptions(cli::trimSpaces(session.options.text));
  const LinkOpened opened = openLink(session.options, session.link);
  if (opened.stopped)
    return Opened::stopped;
  if (!opened.open) {
    io::reportError(opened.error);
    return Opened::failed;
  }
  if (session.options.verbose && !opened.note.empty())
    io::reportError(opened.note);
  return Opened::ready;
}

bool sendMessage(Session& s, std::int64_t now) {
  const std::int64_t second = now / kNanosecondsPerSecond;
  const timepulse::TimePulseSettings settings = timepulse::computeSettings(
      s.pulse, timepulse::secondsOfDayAt(static_cast<std::time_t>(second)));
  timepulse::CfgTp5Message tp5{};
  timepulse::CfgValsetMessage valset{};
  std::span<const std::uint8_t> message;
  const bool asValset = s.options.message == MessageKind::valset;
  if (asValset) {
    valset = timepulse::buildCfgValset(settings);
    message = valset;
  } else {
    tp5 = timepulse::buildCfgTp5(settings);
    message = tp5;
  }

  std::string mended;
  const Mended m = s.link.mend(s.link.context, mended);
  if (m == Mended::failed) {
    io::reportError(mended);
    return false;
  }
  if (m == Mended::mended && s.options.verbose)
    io::reportError(mended);
  if (s.options.ack)
    forgetReceived(s);
  const SendResult result = s.link.send(s.link.context, message);
  const std::string failure = sendFailureLine(s, result, message.size());
  if (!failure.empty()) {
    io::reportError(failure);
    return false;
  }
  if (result.end == SendEnd::stopped)
    return true;
  const std::int64_t sentAt = s.clock.now(s.clock.context);
  // The delay is for the second that follows; a message that got out only
  // after it began lands in a later one.
  const std::int64_t meantFor = second + 1;
  if (sentAt >= meantFor * kNanosecondsPerSecond)
    io::reportError("tp5-send: the message for " + secondText(meantFor) + " reached " +
                    s.link.name + " " + milliseconds(sentAt - meantFor * kNanosecondsPerSecond) +
                    " ms after that second began");
  std::string said = "tp5-send: " + localTimeText(sentAt) + " sent " +
                     std::to_string(settings.wholeHz) + " Hz, delay " +
                     std::to_string(settings.delayNs) + " ns, output " +
                     std::to_string(settings.outputIndex + 1);
  if (!s.options.ack) {
    if (s.options.verbose)
      io::reportError(said);
    return true;
  }

  const AnswerResult answer =
      awaitAnswer(s, asValset ? kIdValset : kIdTp5, sentAt, answerDeadline(s, now));
  switch (answer.answer) {
  case Answer::ack:
    s.unanswered = 0;
    said += ", ACK-ACK after " + milliseconds(answer.roundTripNs) + " ms";
    break;
  case Answer::nak:
    said += ", ACK-NAK after " + milliseconds(answer.roundTripNs) + " ms";
    break;
  case Answer::none:
    ++s.unanswered;
    said += ", no answer";
    break;
  case Answer::stopped:
    said += ", stopped before an answer";
    break;
  case Answer::portFailed:
    io::reportError(answer.failure);
    return false;
  }
  if (s.options.verbose)
    io::reportError(said);
  if (answer.answer == Answer::nak) {
    io::reportError(rejectionLine(s, settings));
    return false;
  }
  if (answer.answer == Answer::none &&
      (!s.options.everySecond || s.unanswered >= kMostUnanswered)) {
    io::reportError(silenceLine(s));
    return false;
  }
  return true;
}

void closeSession(Session& session) { closeLink(session.link); }

std::string localTimeText(std::int64_t ns) {
  const auto second = static_cast<std::time_t>(ns / kNanosecondsPerSecond);
  const std::tm* local = std::localtime(&second);
  if (local == nullptr)
    return "??:??:??";
  char text[32];
  (void)std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local->tm_hour, local->tm_min,
                      local->tm_sec, static_cast<int>(ns % kNanosecondsPerSecond / 1000000));
  return text;
}

} // namespace tp5::send
