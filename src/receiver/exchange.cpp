#include "receiver/exchange.hpp"

#include "io/stop.hpp"
#include "io/write_all.hpp"
#include "ubx/key_values.hpp"
#include "ubx/ubx.hpp"

#include <algorithm>

namespace tp5::receiver {
namespace {

using timepulse::kNanosecondsPerMillisecond;

// A wait for bytes is cut into slices this long, so that a stop request is
// seen soon on every platform.
constexpr int kReadSliceMs = 100;
// What is still read after a wait's end, of what had arrived by then.
constexpr std::size_t kMostReadLate = 65536;

// Whether a CFG-VALGET answer's payload holds key among its pairs; one that
// does not read as pairs holds every key, so that it is taken and said.
bool holdsKey(std::span<const std::uint8_t> payload, std::uint32_t key) {
  for (std::size_t at = 4; at < payload.size();) {
    std::uint32_t k = 0;
    std::size_t size = 0;
    if (!ubx::pairAt(payload, at, k, size) || k == key)
      return true;
    at += 4 + size;
  }
  return false;
}

// What frame is to what was wanted.
Got judge(const ubx::UbxFrame& frame, const Wanted& w) {
  // A VALGET answer is version 1; its poll, which an echo brings back, 0.
  if (frame.messageClass == ubx::kClassCfg && frame.messageId == ubx::kIdCfgValget &&
      (frame.payload.empty() || frame.payload[0] != 1))
    return Got::none;
  const bool ackFrame = frame.messageClass == ubx::kClassAck &&
                        (frame.messageId == ubx::kIdAckAck || frame.messageId == ubx::kIdAckNak) &&
                        frame.payload.size() == 2 && frame.payload[0] == w.messageClass &&
                        frame.payload[1] == w.id;
  if (ackFrame)
    return frame.messageId == ubx::kIdAckAck ? (w.ack ? Got::acked : Got::none) : Got::rejected;
  if (w.ack || frame.messageClass != w.messageClass || frame.messageId != w.id ||
      frame.payload.size() < w.least)
    return Got::none;
  if (w.output >= 0 && frame.payload[0] != w.output)
    return Got::none;
  if (w.key != 0 && frame.messageId == ubx::kIdCfgValget && !holdsKey(frame.payload, w.key))
    return Got::none;
  return Got::answer;
}

} // namespace

bool ownMessage(const ubx::UbxFrame& f) {
  using namespace ubx;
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

bool echoed(Receiver& r, const ubx::UbxFrame& frame) {
  if (!ownMessage(frame))
    return false;
  if (!r.echoSaid) {
    r.echoSaid = true;
    say(r, "tp5-send: " + r.link.name +
               " echoes what is sent to the receiver (a half-duplex line or a loopback): "
               "the echo is not taken for an answer");
  }
  return true;
}

namespace {

// Ends a request: its place is free, and what came for it is gone. (Field
// by field: a whole new Waiting costs a reply made and moved in.)
void close(Waiting& w) {
  w.wanted = {};
  w.end = 0; // a wait on it ends at once
  w.open = false;
  w.answered = false;
  w.reply.got = Got::none;
  w.reply.payload.clear();
  w.reply.at = 0;
  w.reply.failure.clear();
}

} // namespace

void forgetReceived(Receiver& r) {
  r.link.forget(r.link.context);
  ubx::resetFrameReader(r.frames);
  r.unread = {};
  // A request that is not open holds nothing already (its wait or drop
  // emptied it): only the open ones are emptied, not every place anew.
  for (Waiting& w : r.waiting)
    if (w.open)
      close(w);
}

Ticket expect(Receiver& r, const Wanted& wanted, std::int64_t deadline) {
  Ticket ticket = 0;
  for (Ticket t = 1; t < r.waiting.size(); ++t) {
    const Waiting& w = r.waiting[t];
    if (r.waiting[ticket].open && (!w.open || w.order < r.waiting[ticket].order))
      ticket = t;
  }
  // The elapsed time at which the wait ends.
  const std::int64_t wall = r.clock.now(r.clock.context);
  const std::int64_t end =
      r.clock.elapsed(r.clock.context) + (deadline > wall ? deadline - wall : 0);
  Waiting& w = r.waiting[ticket];
  close(w);
  w.wanted = wanted;
  w.end = end;
  w.order = ++r.requests;
  w.open = true;
  return ticket;
}

void drop(Receiver& r, Ticket ticket) { close(r.waiting[ticket]); }

namespace {

// Whether w waits for the answer to a poll sent behind a message whose
// answer has not come yet. The receiver takes what it is sent in turn and
// answers the message first: what answers the poll before that is of
// something before it, an answer of the second before that came late (the
// same keys, but not yet of this message), or the line's echo of the
// message (a CFG-TP5 of settings, as the poll's answer is).
bool behindUnanswered(const Receiver& r, const Waiting& w) {
  if (w.wanted.ack)
    return false;
  for (const Waiting& e : r.waiting)
    if (e.open && !e.answered && e.wanted.ack && e.order < w.order)
      return true;
  return false;
}

// Offers frame to the requests waiting: it is kept for the earliest made
// that it answers and that has no answer yet.
void offer(Receiver& r, const ubx::UbxFrame& frame) {
  Waiting* taker = nullptr;
  Got taken = Got::none;
  for (Waiting& w : r.waiting) {
    if (!w.open || w.answered || (taker != nullptr && w.order > taker->order))
      continue;
    // What the frame answers is looked at before the requests ahead.
    const Got judged = judge(frame, w.wanted);
    if (judged != Got::none && !behindUnanswered(r, w)) {
      taker = &w;
      taken = judged;
    }
  }
  if (taker == nullptr)
    return;
  taker->answered = true;
  taker->reply.got = taken;
  taker->reply.payload.assign(frame.payload.begin(), frame.payload.end());
  taker->reply.at = r.clock.now(r.clock.context);
}

// Reads once, for at most the time left until end (elapsed time); false,
// with the reply, when the wait is over: the way failed, or nothing more
// came after end (readLate counts what was read after it).
bool readMore(Receiver& r, std::int64_t end, std::size_t& readLate, Reply& over) {
  const std::int64_t now = r.clock.elapsed(r.clock.context);
  const std::int64_t leftMs =
      now >= end ? 0 : (end - now + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond;
  const ReceiveResult got =
      r.link.receive(r.link.context, r.chunk.data(), r.chunk.size(),
                     leftMs < kReadSliceMs ? static_cast<int>(leftMs) : kReadSliceMs);
  if (!got.failure.empty()) {
    over = {Got::failed, {}, 0, got.failure};
    return false;
  }
  r.unread = std::span<const std::uint8_t>(r.chunk.data(), got.count);
  r.bytesHeard += got.count;
  if (leftMs == 0) {
    readLate += got.count;
    if (got.count == 0 || readLate > kMostReadLate)
      return false; // over is Got::none
  }
  return true;
}

} // namespace

Reply await(Receiver& r, Ticket ticket) {
  Waiting& w = r.waiting[ticket];
  std::size_t readLate = 0;
  Reply over;
  for (;;) {
    if (w.answered)
      break;
    if (io::stopRequested()) {
      over.got = Got::stopped;
      close(w);
      return over;
    }
    // What came after the last frame taken in its read goes first.
    if (r.unread.empty() && !readMore(r, w.end, readLate, over)) {
      close(w);
      return over;
    }
    ubx::UbxFrame frame;
    while (!w.answered && ubx::readFrame(r.frames, r.unread, frame)) {
      if (echoed(r, frame)) { // the echo is not the receiver's
        r.bytesHeard -= std::min<std::uint64_t>(r.bytesHeard, frame.bytes.size());
        continue;
      }
      r.framed = true;
      offer(r, frame);
    }
  }
  Reply answer = std::move(w.reply);
  close(w);
  return answer;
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
  using namespace ubx;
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

std::string sendFailureLine(const Link& link, const SendResult& r, std::size_t size) {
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
      return "tp5-send: " + link.name +
             " stopped taking bytes: the message got out, the poll behind it did not";
    return "tp5-send: " + link.name + " stopped taking bytes: " +
           (r.taken == 0 ? std::string("none of the message got out within a second") : part);
  case SendEnd::cut:
    return "tp5-send: stopped while " + link.name + " was taking the message: " + part;
  case SendEnd::failed:
    break;
  }
  return r.reason;
}

std::string askFailureLine(const Link& link, const SendResult& r,
                           std::span<const std::uint8_t> message) {
  const std::string what = nameOf(message);
  if (what.empty())
    return sendFailureLine(link, r, message.size());
  const std::string part = std::to_string(r.taken) + " of " + std::to_string(message.size()) +
                           " bytes of " + what + " got out";
  switch (r.end) {
  case SendEnd::sent:
  case SendEnd::stopped:
    return {};
  case SendEnd::stalled:
    return "tp5-send: " + link.name + " stopped taking bytes: " +
           (r.taken == 0 ? "none of " + what + " got out within a second" : part);
  case SendEnd::cut:
    return "tp5-send: stopped while " + link.name + " was taking " + what + ": " + part;
  case SendEnd::failed:
    break;
  }
  return r.reason;
}

std::string silenceLine(const Link& link) {
  return "tp5-send: no answer from the receiver on " + link.name +
         " (check the speed, and that UBX input is on for that port)";
}

void say(const Receiver& r, const std::string& line) {
  if (r.verbose)
    io::reportError(line);
}

namespace {

// Sends message whole for a poll; false with the reply when it did not
// get out.
bool sendPoll(Receiver& r, std::span<const std::uint8_t> message, Reply& notSent) {
  const SendResult sent = r.link.send(r.link.context, message);
  if (sent.end == SendEnd::sent)
    return true;
  notSent = sent.end == SendEnd::stopped
                ? Reply{Got::stopped, {}, 0, {}}
                : Reply{Got::failed, {}, 0, askFailureLine(r.link, sent, message)};
  return false;
}

} // namespace

Reply ask(Receiver& r, std::span<const std::uint8_t> message, const Wanted& wanted,
          std::int64_t deadline, bool forget) {
  if (forget)
    forgetReceived(r);
  Reply notSent;
  if (!sendPoll(r, message, notSent))
    return notSent;
  return await(r, expect(r, wanted, deadline));
}

Reply askWithin(Receiver& r, std::span<const std::uint8_t> message, const Wanted& wanted,
                std::int64_t waitNs) {
  forgetReceived(r);
  Reply notSent;
  if (!sendPoll(r, message, notSent))
    return notSent;
  return await(r, expect(r, wanted, r.clock.now(r.clock.context) + waitNs));
}

} // namespace tp5::receiver
