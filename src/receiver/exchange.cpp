#include "receiver/exchange.hpp"

#include "io/stop.hpp"
#include "ubx/ubx.hpp"

namespace tp5::send {
namespace {

using timepulse::kNanosecondsPerMillisecond;

// A wait for bytes is cut into slices this long, so that a stop request is
// seen soon on every platform.
constexpr int kReadSliceMs = 100;
// What is still read after a wait's end, of what had arrived by then.
constexpr std::size_t kMostReadLate = 65536;

// What frame is to what was wanted.
Got judge(const serial::UbxFrame& frame, const Wanted& w) {
  // A VALGET answer is version 1; its poll, which an echo brings back, 0.
  if (frame.messageClass == timepulse::kClassCfg && frame.messageId == timepulse::kIdCfgValget &&
      (frame.payload.empty() || frame.payload[0] != 1))
    return Got::none;
  const bool ackFrame =
      frame.messageClass == timepulse::kClassAck &&
      (frame.messageId == timepulse::kIdAckAck || frame.messageId == timepulse::kIdAckNak) &&
      frame.payload.size() == 2 && frame.payload[0] == w.messageClass && frame.payload[1] == w.id;
  if (ackFrame)
    return frame.messageId == timepulse::kIdAckAck ? (w.ack ? Got::acked : Got::none)
                                                   : Got::rejected;
  if (w.ack || frame.messageClass != w.messageClass || frame.messageId != w.id ||
      frame.payload.size() < w.least)
    return Got::none;
  if (w.output >= 0 && frame.payload[0] != w.output)
    return Got::none;
  return Got::answer;
}

} // namespace

bool ownMessage(const serial::UbxFrame& f) {
  using namespace timepulse;
  const std::size_t size = f.payload.size();
  switch (f.messageClass << 8 | f.messageId) {
  case kClassMon << 8 | kIdMonVer:
  case kClassNav << 8 | kIdNavTimeUtc:
  case kClassNav << 8 | kIdNavTimeGps:
  case kClassTim << 8 | kIdTimTm2:
    return size == 0;
  case kClassCfg << 8 | kIdCfgTp5:
    return size <= 1;
  case kClassCfg << 8 | kIdCfgValget:
    return size == 0 || f.payload[0] == 0;
  case kClassCfg << 8 | kIdCfgValset:
  case kClassCfg << 8 | kIdCfgCfg:
    return true;
  default:
    return false;
  }
}

bool echoed(Session& s, const serial::UbxFrame& frame) {
  if (!ownMessage(frame))
    return false;
  if (!s.echoSaid) {
    s.echoSaid = true;
    verbose(s, "tp5-send: " + s.link.name +
                   " echoes what is sent to the receiver (a half-duplex line or a loopback): "
                   "the echo is not taken for an answer");
  }
  return true;
}

void forgetReceived(Session& s) {
  s.link.forget(s.link.context);
  serial::resetFrameReader(s.frames);
  s.unread = {};
}

namespace {

// The elapsed time at which a wait until deadline on the wall clock ends: a
// step of the wall clock meanwhile does not stretch it.
std::int64_t waitEnd(const Session& s, std::int64_t deadline) {
  const std::int64_t wall = s.clock.now(s.clock.context);
  return s.clock.elapsed(s.clock.context) + (deadline > wall ? deadline - wall : 0);
}

// Reads until a frame answers one of the count wanted (which, then), the
// elapsed time passes end or a stop is requested; readLate counts what was
// read after end.
Reply awaitAny(Session& s, const Wanted* wanted, std::size_t count, std::int64_t end,
               std::size_t& readLate, std::size_t& which) {
  for (;;) {
    if (stopRequested())
      return {Got::stopped, {}, 0, {}};
    // What came after the last answer in its read goes first.
    if (s.unread.empty()) {
      const std::int64_t now = s.clock.elapsed(s.clock.context);
      const std::int64_t leftMs =
          now >= end ? 0
                     : (end - now + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond;
      const ReceiveResult got =
          s.link.receive(s.link.context, s.chunk.data(), s.chunk.size(),
                         leftMs < kReadSliceMs ? static_cast<int>(leftMs) : kReadSliceMs);
      if (!got.failure.empty())
        return {Got::failed, {}, 0, got.failure};
      s.unread = std::span<const std::uint8_t>(s.chunk.data(), got.count);
      if (leftMs == 0) {
        readLate += got.count;
        if (got.count == 0 || readLate > kMostReadLate)
          return {Got::none, {}, 0, {}};
      }
    }
    serial::UbxFrame frame;
    while (serial::readFrame(s.frames, s.unread, frame)) {
      if (echoed(s, frame))
        continue;
      for (which = 0; which < count; ++which) {
        const Got judged = judge(frame, wanted[which]);
        if (judged != Got::none)
          return {judged,
                  {frame.payload.begin(), frame.payload.end()},
                  s.clock.now(s.clock.context),
                  {}};
      }
    }
  }
}

} // namespace

Reply awaitReply(Session& s, const Wanted& wanted, std::int64_t deadline) {
  std::size_t readLate = 0;
  std::size_t which = 0;
  return awaitAny(s, &wanted, 1, waitEnd(s, deadline), readLate, which);
}

std::array<Reply, 2> awaitBoth(Session& s, const std::array<Wanted, 2>& wanted,
                               std::int64_t deadline) {
  const std::int64_t end = waitEnd(s, deadline);
  std::size_t readLate = 0;
  std::size_t which = 0;
  std::array<Reply, 2> replies;
  const Reply first = awaitAny(s, wanted.data(), 2, end, readLate, which);
  if (first.got == Got::none || first.got == Got::stopped || first.got == Got::failed)
    return {first, first};
  replies[which] = first;
  const std::size_t other = 1 - which;
  replies[other] = awaitAny(s, &wanted[other], 1, end, readLate, which);
  return replies;
}

namespace {

// What a message that is not one of settings is, for a line: "the MON-VER
// poll"; empty for settings (CFG-TP5 of a pulse, CFG-VALSET) and for what
// has no name here.
std::string nameOf(std::span<const std::uint8_t> m) {
  struct Name {
    std::uint8_t messageClass, id;
    const char* name;
  };
  using namespace timepulse;
  static constexpr Name kNames[] = {
      {kClassMon, kIdMonVer, "MON-VER"},         {kClassNav, kIdNavTimeUtc, "NAV-TIMEUTC"},
      {kClassNav, kIdNavTimeGps, "NAV-TIMEGPS"}, {kClassTim, kIdTimTm2, "TIM-TM2"},
      {kClassCfg, kIdCfgTp5, "CFG-TP5"},         {kClassCfg, kIdCfgValget, "CFG-VALGET"},
      {kClassCfg, kIdCfgCfg, "CFG-CFG"}};
  if (m.size() < 8)
    return {};
  const std::size_t payload = m[4] | static_cast<std::size_t>(m[5]) << 8;
  for (const Name& n : kNames) {
    if (m[2] != n.messageClass || m[3] != n.id)
      continue;
    if (n.id == kIdCfgCfg)
      return "the CFG-CFG message";
    // A CFG-TP5 poll names its output in one byte, if at all.
    if (n.id == kIdCfgValget || payload == 0 || (n.id == kIdCfgTp5 && payload == 1))
      return std::string("the ") + n.name + " poll";
    return {};
  }
  return {};
}

} // namespace

std::string askFailureLine(const Session& s, const SendResult& r,
                           std::span<const std::uint8_t> message) {
  const std::string what = nameOf(message);
  if (what.empty())
    return sendFailureLine(s, r, message.size());
  const std::string part = std::to_string(r.taken) + " of " + std::to_string(message.size()) +
                           " bytes of " + what + " got out";
  switch (r.end) {
  case SendEnd::sent:
  case SendEnd::stopped:
    return {};
  case SendEnd::stalled:
    return "tp5-send: " + s.link.name + " stopped taking bytes: " +
           (r.taken == 0 ? "none of " + what + " got out within a second" : part);
  case SendEnd::cut:
    return "tp5-send: stopped while " + s.link.name + " was taking " + what + ": " + part;
  case SendEnd::failed:
    break;
  }
  return r.reason;
}

Reply ask(Session& s, std::span<const std::uint8_t> message, const Wanted& wanted,
          std::int64_t deadline, bool forget) {
  if (forget)
    forgetReceived(s);
  const SendResult sent = s.link.send(s.link.context, message);
  if (sent.end == SendEnd::stopped)
    return {Got::stopped, {}, 0, {}};
  if (sent.end != SendEnd::sent)
    return {Got::failed, {}, 0, askFailureLine(s, sent, message)};
  return awaitReply(s, wanted, deadline);
}

} // namespace tp5::send
