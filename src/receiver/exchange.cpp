#include "receiver/exchange.hpp"

#include "io/stop.hpp"
#include "io/write_all.hpp"
#include "ubx/key_values.hpp"
#include "ubx/messages.hpp"
#include "ubx/ubx.hpp"

#include <algorithm>
#include <cstddef>
#include <span>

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

bool echoed(Receiver& r, const ubx::UbxFrame& frame) {
  if (!ubx::ownFrame(frame))
    return false;
  if (!r.echoSaid) {
    r.echoSaid = true;
    io::sayVerbose("tp5-send: " + r.link.name +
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
  w.acks = 0;
  w.sharedWith = 0;
  w.sharesWith = 0;
  w.reply.got = Got::none;
  w.reply.payload.clear();
  w.reply.at = 0;
  w.reply.failure.clear();
}

// Ends the request of ticket, and takes it out of the open ones.
void closeAt(Requests& q, Ticket ticket) {
  if (q.waiting[ticket].open) {
    // A handful of places at most: shifted by hand, without a call.
    std::size_t k = 0;
    while (k < q.openCount && q.inOrder[k] != ticket)
      ++k;
    if (k < q.openCount) {
      for (; k + 1 < q.openCount; ++k)
        q.inOrder[k] = q.inOrder[k + 1];
      --q.openCount;
    }
  }
  close(q.waiting[ticket]);
}

// The open requests, earliest made first.
std::span<const std::uint8_t> openInOrder(const Requests& q) {
  return std::span<const std::uint8_t>(q.inOrder.data(), q.openCount);
}

} // namespace

void forgetReceived(Receiver& r) {
  r.link.forget(r.link.context);
  ubx::resetFrameReader(r.reading.frames);
  r.reading.unread = {};
  // A request that is not open holds nothing already (its wait or drop
  // emptied it): only the open ones are emptied, not every place anew.
  for (const std::uint8_t t : openInOrder(r.requests))
    close(r.requests.waiting[t]);
  r.requests.openCount = 0;
}

ClockReading readClocks(const Receiver& r) {
  return {.wall = r.clock.now(r.clock.context), .elapsed = r.clock.elapsed(r.clock.context)};
}

Ticket expect(Receiver& r, const Wanted& wanted, std::int64_t deadline) {
  return expectAt(r, wanted, deadline, readClocks(r));
}

Ticket expectAt(Receiver& r, const Wanted& wanted, std::int64_t deadline, const ClockReading& now) {
  // The first place free; with every place taken, the oldest request's.
  Ticket ticket = r.requests.inOrder[0];
  if (r.requests.openCount < kMostWaiting)
    for (ticket = 0; r.requests.waiting[ticket].open;)
      ++ticket;
  // The elapsed time at which the wait ends.
  const std::int64_t end = now.elapsed + (deadline > now.wall ? deadline - now.wall : 0);
  Waiting& w = r.requests.waiting[ticket];
  // A place not open was emptied when its request ended (or never had one).
  if (w.open)
    closeAt(r.requests, ticket);
  r.requests.inOrder[r.requests.openCount++] = static_cast<std::uint8_t>(ticket);
  w.wanted = wanted;
  w.end = end;
  w.order = ++r.requests.made;
  w.open = true;
  if (wanted.ack) {
    r.requests.lastMessage = ticket;
    r.requests.lastMessageOrder = w.order;
    return ticket;
  }
  // A poll of the class and id of the message waiting for its answer shares
  // its ACK-ACKs.
  Waiting& e = r.requests.waiting[r.requests.lastMessage];
  if (e.wanted.id == wanted.id && e.wanted.messageClass == wanted.messageClass && e.open &&
      e.order == r.requests.lastMessageOrder && e.sharedWith == 0) {
    e.sharedWith = w.order;
    w.sharesWith = e.order;
  }
  return ticket;
}

void drop(Receiver& r, Ticket ticket) { closeAt(r.requests, ticket); }

namespace {

// Whether w waits for the answer to a poll sent behind a message whose
// answer has not come yet. The receiver takes what it is sent in turn and
// answers the message first: what answers the poll before that is of
// something before it, an answer of the second before that came late (the
// same keys, but not yet of this message). Not so for a poll that shares
// the message's ACK-ACKs, whose answer may come first where the message has
// none (its echo, which comes first too, is given back: takeBack).
bool behindUnanswered(const Receiver& r, const Waiting& w) {
  if (w.wanted.ack)
    return false;
  for (const std::uint8_t t : openInOrder(r.requests)) {
    const Waiting& e = r.requests.waiting[t];
    if (e.order >= w.order)
      break; // those ahead of w come first
    if (!e.answered && e.acks == 0 && e.wanted.ack && e.order != w.sharesWith)
      return true;
  }
  return false;
}

// The open request of order; nullptr when there is none (0) or it ended.
const Waiting* byOrder(const Receiver& r, std::uint32_t order) {
  if (order == 0)
    return nullptr;
  for (const std::uint8_t t : openInOrder(r.requests))
    if (r.requests.waiting[t].order == order)
      return &r.requests.waiting[t];
  return nullptr;
}

// Takes the ACK-ACKs that w, a message's answer, holds for its answer once
// they tell. Without a poll that shares them, or from a receiver that puts a
// poll's own after its data (those are not counted: countAck), one is the
// message's. Else they are counted: with the poll's data in, one of them is
// the poll's; until the poll has answered (or the wait is over) a single one
// may still be the poll's, coming before its data.
void settle(const Receiver& r, Waiting& w, bool waitOver) {
  if (w.answered || w.acks == 0)
    return;
  const Waiting* poll = byOrder(r, w.sharedWith);
  bool told = poll == nullptr || r.requests.pollsInTurn;
  if (!told && poll->answered && poll->reply.got == Got::answer)
    told = w.acks >= 2;
  else if (!told)
    told = poll->answered || w.acks >= 2 || waitOver;
  if (told) {
    w.answered = true;
    w.reply.got = Got::acked;
  }
}

// Counts an ACK-ACK for w, a message's answer. One after the data of the
// poll that shares them says that the receiver answers its polls in turn;
// from then on one after the poll's data is the poll's own, where the
// message has none.
void countAck(Receiver& r, Waiting& w, std::int64_t at) {
  const Waiting* poll = byOrder(r, w.sharedWith);
  const bool afterPollData = poll != nullptr && poll->answered && poll->reply.got == Got::answer;
  r.requests.pollsInTurn = r.requests.pollsInTurn || afterPollData;
  if (afterPollData && w.acks == 0)
    return;
  if (w.acks++ == 0)
    w.reply.at = at; // the message's answer came with the first
  settle(r, w, false);
}

// Offers frame to the requests waiting: it is kept for the earliest made
// that it answers and that has no answer yet. An ACK-ACK for a message's
// answer is counted (countAck); an ACK-NAK of that class and id once it
// holds one is the poll's behind it.
void offer(Receiver& r, const ubx::UbxFrame& frame) {
  Waiting* taker = nullptr;
  Got taken = Got::none;
  for (const std::uint8_t t : openInOrder(r.requests)) {
    Waiting& w = r.requests.waiting[t];
    if (w.answered)
      continue;
    // What the frame answers is looked at before the requests ahead.
    const Got judged = judge(frame, w.wanted);
    if (judged == Got::rejected && w.acks > 0)
      continue;
    if (judged != Got::none && !behindUnanswered(r, w)) {
      taker = &w;
      taken = judged;
      break; // the earliest made that it answers
    }
  }
  if (taker == nullptr)
    return;
  const std::int64_t at = r.reading.readAt;
  if (taken == Got::acked) {
    countAck(r, *taker, at);
    return;
  }
  taker->answered = true;
  taker->reply.got = taken;
  taker->reply.payload.assign(frame.payload.begin(), frame.payload.end());
  taker->reply.at = at;
  // The poll's answer tells which of the message's ACK-ACKs is its own.
  if (taker->sharesWith == 0)
    return;
  for (const std::uint8_t t : openInOrder(r.requests))
    if (r.requests.waiting[t].order == taker->sharesWith)
      settle(r, r.requests.waiting[t], false);
}

// On the line's echo of a poll: the receiver answers a poll only once it
// has it whole, and the echo comes back while it is being sent, so what a
// request for the poll's answer took before it is the echo of the message
// ahead of it (a CFG-TP5 of settings reads as the answer to its poll).
void takeBack(Receiver& r, const ubx::UbxFrame& echo) {
  for (const std::uint8_t t : openInOrder(r.requests)) {
    Waiting& w = r.requests.waiting[t];
    if (w.answered && !w.wanted.ack && w.reply.got == Got::answer &&
        w.wanted.messageClass == echo.messageClass && w.wanted.id == echo.messageId) {
      w.answered = false;
      w.reply.got = Got::none;
      w.reply.payload.clear();
    }
  }
}

// Reads once, for at most the time left until end (elapsed time); false,
// with the reply, when the wait is over: the way failed, or nothing more
// came after end (readLate counts what was read after it).
bool readMore(Receiver& r, std::int64_t end, std::size_t& readLate, Reply& over) {
  const std::int64_t now = r.clock.elapsed(r.clock.context);
  const std::int64_t leftMs =
      now >= end ? 0 : (end - now + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond;
  const ReceiveResult got =
      r.link.receive(r.link.context, r.reading.chunk.data(), r.reading.chunk.size(),
                     leftMs < kReadSliceMs ? static_cast<int>(leftMs) : kReadSliceMs);
  if (!got.failure.empty()) {
    over = {Got::failed, {}, 0, got.failure};
    return false;
  }
  r.reading.unread = std::span<const std::uint8_t>(r.reading.chunk.data(), got.count);
  r.bytesHeard += got.count;
  if (got.count > 0)
    r.reading.readAt = r.clock.now(r.clock.context);
  if (leftMs == 0) {
    readLate += got.count;
    if (got.count == 0 || readLate > kMostReadLate)
      return false; // over is Got::none
  }
  return true;
}

} // namespace

Reply await(Receiver& r, Ticket ticket) {
  Waiting& w = r.requests.waiting[ticket];
  std::size_t readLate = 0;
  // One reply for every way out, handed back in place: an answer's bytes
  // are copied once more, into it, and no further.
  Reply reply;
  for (;;) {
    if (w.answered)
      break;
    if (io::stopRequested()) {
      reply.got = Got::stopped;
      closeAt(r.requests, ticket);
      return reply;
    }
    // What came after the last frame taken in its read goes first.
    if (r.reading.unread.empty() && !readMore(r, w.end, readLate, reply)) {
      // ACK-ACKs counted, and no more to come that would tell them apart.
      if (reply.got == Got::none)
        settle(r, w, true);
      if (w.answered)
        break;
      closeAt(r.requests, ticket);
      return reply;
    }
    ubx::UbxFrame frame;
    while (!w.answered && ubx::readFrame(r.reading.frames, r.reading.unread, frame)) {
      if (echoed(r, frame)) { // the echo is not the receiver's
        r.bytesHeard -= std::min<std::uint64_t>(r.bytesHeard, frame.bytes.size());
        takeBack(r, frame);
        continue;
      }
      r.framed = true;
      offer(r, frame);
    }
  }
  reply = std::move(w.reply);
  closeAt(r.requests, ticket);
  return reply;
}

namespace {

// What a message that is not one of settings is, for a line: "the MON-VER
// poll", "the CFG-CFG message"; empty for settings (CFG-TP5 of a pulse,
// CFG-VALSET) and for what the table of messages does not hold.
std::string nameOf(std::span<const std::uint8_t> m) {
  if (m.size() < ubx::kUbxOverhead)
    return {};
  const ubx::KnownMessage* known = ubx::knownMessage(m[2], m[3]);
  if (known == nullptr)
    return {};
  const ubx::UbxFrame frame{m[2], m[3], m.subspan(6, m.size() - ubx::kUbxOverhead), m};
  if (!ubx::ownFrame(frame) || (known->setsPulse && known->own == ubx::Own::always))
    return {};
  return std::string("the ") + known->name +
         (known->own == ubx::Own::always ? " message" : " poll");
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
          std::int64_t deadline, Drop drop) {
  if (drop == Drop::everything)
    forgetReceived(r);
  const std::int64_t before = r.clock.elapsed(r.clock.context);
  Reply notSent;
  if (!sendPoll(r, message, notSent))
    return notSent;
  // The wait moves on by as long as the way held the message, as askWithin's
  // (by elapsed time: a step of the system clock meanwhile is no hold).
  const ClockReading out = readClocks(r);
  return await(r, expectAt(r, wanted, deadline + (out.elapsed - before), out));
}

Reply askWithin(Receiver& r, std::span<const std::uint8_t> message, const Wanted& wanted,
                std::int64_t waitNs, Drop drop) {
  if (drop == Drop::everything)
    forgetReceived(r);
  Reply notSent;
  if (!sendPoll(r, message, notSent))
    return notSent;
  return await(r, expect(r, wanted, r.clock.now(r.clock.context) + waitNs));
}

Wanted answerTo(std::uint8_t messageClass, std::uint8_t id) {
  Wanted answer{.messageClass = messageClass, .id = id};
  const ubx::KnownMessage* known = ubx::knownMessage(messageClass, id);
  if (known != nullptr)
    answer.least = known->least;
  return answer;
}

} // namespace tp5::receiver
