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

enum class Answer { ack, nak, none, stopped, portFailed };

// What reading for the answer got: count bytes, or the reason the way back
// failed.
struct Received {
  std::size_t count = 0;
  std::string failure;
};

// Reads what came back, waiting at most timeoutMs: from the port, or from
// gpsd's watch.
Received receive(Session& s, std::uint8_t* data, std::size_t size, int timeoutMs) {
#ifndef _WIN32
  if (s.options.gpsd) {
    const gpsd::WatchRead r = gpsd::readWatch(s.watch, data, size, timeoutMs);
    if (r.closed)
      return {0, "gpsd at " + s.watch.server + " closed the connection"};
    if (r.error != 0)
      return {0, "cannot read from gpsd at " + s.watch.server + ": " + io::describeError(r.error)};
    return {r.count, {}};
  }
#endif
  const serial::ReadStep r = serial::readPort(s.port, data, size, timeoutMs);
  if (r.error != 0)
    return {0, "cannot read from " + s.outName + ": " + io::describeError(r.error)};
  return {r.count, {}};
}

// Forgets what came back before a message, so that only an answer to it counts.
void forgetReceived(Session& s) {
#ifndef _WIN32
  if (s.options.gpsd)
    gpsd::drainWatch(s.watch);
  else
    serial::discardInput(s.port);
#else
  serial::discardInput(s.port);
#endif
  serial::resetFrameReader(s.frames);
}

// Sends the message whole; empty, or the error line.
std::string deliver(const Session& s, std::span<const std::uint8_t> message) {
#ifndef _WIN32
  if (s.options.gpsd) {
    const std::string reason = gpsd::writeToDevice(s.gpsdSocket, s.options.port, message);
    return reason.empty() ? reason : "tp5-send: " + reason;
  }
#endif
  const io::WriteResult result = io::writeAll(s.out, message);
  if (result.complete)
    return {};
  return "tp5-send: cannot write to " + s.outName + ": " + result.reason;
}

struct AnswerResult {
  Answer answer = Answer::none;
  std::int64_t roundTripNs = 0;
  std::string reason; // when the port failed
};

// The receiver's answer to the message of id, if frame is one.
bool answers(const serial::UbxFrame& frame, std::uint8_t id) {
  return frame.messageClass == kClassAck &&
         (frame.messageId == kIdAck || frame.messageId == kIdNak) && frame.payload.size() == 2 &&
         frame.payload[0] == kClassCfg && frame.payload[1] == id;
}

// Reads the port until the answer to the message of id arrives, the clock
// passes deadline or a stop is requested; sentAt is when the message got out.
AnswerResult awaitAnswer(Session& s, std::uint8_t id, std::int64_t sentAt, std::int64_t deadline) {
  std::uint8_t chunk[256];
  for (;;) {
    if (stopRequested())
      return {Answer::stopped, 0, {}};
    const std::int64_t now = s.clock.now(s.clock.context);
    if (now >= deadline)
      return {Answer::none, 0, {}};
    const std::int64_t leftMs = (deadline - now + kNsPerMs - 1) / kNsPerMs;
    const Received got = receive(s, chunk, sizeof chunk,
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
  return "tp5-send: no answer from the receiver on " + s.outName +
         " (check the speed, and that UBX input is on for that port)";
}

// The line for a rejected message; VALSET on the second output is what a
// receiver with one time-pulse output rejects.
std::string rejectionLine(const Session& s, const timepulse::TimePulseSettings& settings) {
  std::string line = "tp5-send: the receiver rejected the message (UBX-ACK-NAK)";
  if (s.options.valset && settings.outputIndex == 1)
    line += "; it may have one time-pulse output only, which \"tp\" selects";
  return line;
}

std::string milliseconds(std::int64_t ns) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ns) / 1e6);
  return text;
}

} // namespace

std::string openSession(Session& session) {
  session.pulse = cli::readOptions(cli::trimSpaces(session.options.text));
#ifndef _WIN32
  if (session.options.gpsd) {
    session.gpsdSocket = session.options.gpsdSocket.empty() ? gpsd::defaultControlSocket()
                                                            : session.options.gpsdSocket;
    session.outName = session.options.port + " through gpsd";
    if (!session.options.ack)
      return {};
    const std::string reason =
        gpsd::openWatch(session.options.gpsdServer, session.options.port, session.watch);
    return reason.empty() ? reason : "tp5-send: " + reason;
  }
#endif
  if (session.options.port.empty()) {
    session.out = io::standardOutput();
    session.outName = "standard output";
    return {};
  }
  const serial::OpenResult opened =
      serial::openPort(session.options.port, session.options.baud, session.port);
  if (!opened.open)
    return "tp5-send: " + opened.reason;
  session.out = serial::portChannel(session.port);
  session.outName = session.options.port;
  return {};
}

bool sendMessage(Session& s, std::int64_t now) {
  const auto second = static_cast<std::time_t>(now / kNanosecondsPerSecond);
  const timepulse::TimePulseSettings settings =
      timepulse::computeSettings(s.pulse, timepulse::secondsOfDayAt(second));
  timepulse::CfgTp5Message tp5{};
  timepulse::CfgValsetMessage valset{};
  std::span<const std::uint8_t> message;
  if (s.options.valset) {
    valset = timepulse::buildCfgValset(settings);
    message = valset;
  } else {
    tp5 = timepulse::buildCfgTp5(settings);
    message = tp5;
  }

  if (s.options.ack)
    forgetReceived(s);
  const std::string failure = deliver(s, message);
  if (!failure.empty()) {
    io::reportError(failure);
    return false;
  }
  std::string said = "tp5-send: " + localTimeText(now) + " sent " +
                     std::to_string(settings.wholeHz) + " Hz, delay " +
                     std::to_string(settings.delayNs) + " ns, output " +
                     std::to_string(settings.outputIndex + 1);
  if (!s.options.ack) {
    if (s.options.verbose)
      io::reportError(said);
    return true;
  }

  const std::int64_t sentAt = s.clock.now(s.clock.context);
  const AnswerResult answer =
      awaitAnswer(s, s.options.valset ? kIdValset : kIdTp5, sentAt, answerDeadline(s, now));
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
    io::reportError("tp5-send: " + answer.reason);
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

void closeSession(Session& session) {
  serial::closePort(session.port);
#ifndef _WIN32
  gpsd::closeWatch(session.watch);
#endif
}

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
