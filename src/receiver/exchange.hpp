// Asking the receiver: messages out through its link, and one reader for
// what comes back. Every request waits on its own, with its own deadline;
// each frame read is offered to every request still waiting and kept for
// the one it answers until that request's wait looks at it, so that no wait
// throws away another's answer.
#pragma once

#include "receiver/link.hpp"
#include "timepulse/clock.hpp"
#include "ubx/decode.hpp"
#include "ubx/frame_reader.hpp"
#include "ubx/ubx.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tp5::receiver {

// The frame that answers: class and id with a payload of at least `least`
// bytes (and, for a CFG-TP5 answer, the output asked for); or, with ack,
// the ACK-ACK or ACK-NAK that names class and id. A poll that the receiver
// rejects is answered by an ACK-NAK either way. A CFG-VALGET answer holds
// key where it is not 0: the answers to the polls of the settings and of
// the other output's pulse, which may both be waited for, are told apart.
struct Wanted {
  std::uint8_t messageClass = 0;
  std::uint8_t id = 0;
  bool ack = false;
  std::size_t least = 0;
  int output = -1;
  std::uint32_t key = 0;
};

enum class Got {
  answer,   // the frame asked for: payload holds its payload
  acked,    // ACK-ACK for class and id
  rejected, // ACK-NAK for class and id
  none,     // nothing by the deadline
  stopped,  // a stop request came first
  failed    // the way failed: failure is the line
};

// An answer's payload. Answers come several a second, and most are short:
// those of at most kPayloadInPlace bytes are held in place, so that taking
// one and handing it on costs no allocation; a longer one (MON-VER's, a
// VALGET of many keys) is held on the heap.
inline constexpr std::size_t kPayloadInPlace = 256;
struct Payload {
  // Only the first length bytes are ever read: a payload made or handed on
  // sets or copies those alone, not the whole place.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
  std::array<std::uint8_t, kPayloadInPlace> inPlace;
  std::vector<std::uint8_t> onHeap;
  std::size_t length = 0;

  Payload() = default; // NOLINT(cppcoreguidelines-pro-type-member-init)
  ~Payload() = default;
  Payload(const Payload& other) { assign(other.begin(), other.end()); }
  Payload(Payload&& other) noexcept { take(other); }
  Payload& operator=(const Payload& other) {
    if (this != &other)
      assign(other.begin(), other.end());
    return *this;
  }
  Payload& operator=(Payload&& other) noexcept {
    if (this != &other)
      take(other);
    return *this;
  }
  // A payload made of any bytes held in a row (a vector's, a span's), so
  // that a reply is made of them as of a vector.
  // NOLINTBEGIN(google-explicit-constructor)
  template <typename Bytes>
  requires(!std::same_as<Bytes, Payload> &&
           std::convertible_to<const Bytes&, std::span<const std::uint8_t>>)
      Payload(const Bytes& bytes) { // cppcheck-suppress noExplicitConstructor
    const std::span<const std::uint8_t> b = bytes;
    assign(b.begin(), b.end());
  }
  // NOLINTEND(google-explicit-constructor)

  const std::uint8_t* data() const {
    return length > kPayloadInPlace ? onHeap.data() : inPlace.data();
  }
  std::size_t size() const { return length; }
  bool empty() const { return length == 0; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + length; }
  std::uint8_t operator[](std::size_t i) const { return data()[i]; }

  template <typename It> void assign(It first, It last) {
    length = static_cast<std::size_t>(last - first);
    if (length > kPayloadInPlace)
      onHeap.assign(first, last);
    else
      std::copy(first, last, inPlace.begin());
  }
  void clear() { length = 0; }

  // Moves other's bytes here: its heap, or the bytes it holds in place.
  void take(Payload& other) noexcept {
    length = other.length;
    if (length > kPayloadInPlace)
      onHeap = std::move(other.onHeap);
    else
      std::copy(other.inPlace.begin(), other.inPlace.begin() + static_cast<std::ptrdiff_t>(length),
                inPlace.begin());
    other.length = 0;
  }
};

// Whether a payload holds these bytes.
inline bool operator==(const Payload& a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

struct Reply {
  Got got = Got::none;
  Payload payload;
  // When it was read, by the wall clock (Receiver::clock), not the
  // receiver's time.
  std::int64_t at = 0;
  std::string failure;
};

// Requests that may wait at once: a message's answer, the poll of its
// settings, the other output's, the time mark's, and a few more.
inline constexpr std::size_t kMostWaiting = 8;

// One request still waiting: what answers it, when its wait ends (elapsed
// time), and what came for it meanwhile.
struct Waiting {
  Wanted wanted;
  std::int64_t end = 0;
  std::uint32_t order = 0; // requests made earlier are offered a frame first
  bool open = false;
  bool answered = false;
  // For a message's answer: the ACK-ACKs of its class and id so far, and
  // the request (by its order; 0: none) of the poll of the same class and
  // id behind it (CFG-TP5's), whose own ACK-ACK names them too; for that
  // poll's request, the message's.
  std::uint8_t acks = 0;
  std::uint32_t sharedWith = 0;
  std::uint32_t sharesWith = 0;
  Reply reply;
};

// The one reader of what the receiver sends: the frames found, the last
// read, and what of it the frame reader has not taken yet.
struct Reading {
  ubx::FrameReader frames;
  std::array<std::uint8_t, 1024> chunk{};
  std::span<const std::uint8_t> unread;
  // When the last read that brought bytes returned, by the wall clock: the
  // time each frame of it was read.
  std::int64_t readAt = 0;
};

// The requests waiting for the receiver's answers, and what tells a
// message's ACK-ACK from that of a poll of its class and id behind it.
struct Requests {
  std::array<Waiting, kMostWaiting> waiting{};
  // The places of the open requests, earliest made first: a frame is
  // offered to those alone, in that order, and the first that takes it is
  // the one it is kept for.
  std::array<std::uint8_t, kMostWaiting> inOrder{};
  std::size_t openCount = 0;
  std::uint32_t made = 0; // so far
  // The place and order of the last request for a message's answer, which a
  // poll of its class and id behind it shares ACK-ACKs with.
  std::size_t lastMessage = 0;
  std::uint32_t lastMessageOrder = 0;
  // It was seen to answer a poll of a message's class and id in turn, its
  // data and then its own ACK-ACK: from then on an ACK-ACK before the poll's
  // data is the message's, and one after it the poll's.
  bool pollsInTurn = false;
};

// The receiver as tp5-send knows it: the way to it, the one reader of what
// it sends, what it said it is, whether its line echoes, and the requests
// waiting for its answers.
struct Receiver {
  timepulse::Clock clock;
  Link link;
  Reading reading;
  // What the receiver said it is, in its answer to MON-VER.
  ubx::ReceiverVersion version;
  bool versionKnown = false;
  unsigned speed = 0; // the baud --baud=auto found it at; 0: not searched
  bool heard = false; // it has answered a poll at the start (MON-VER, NAV-TIMEUTC)
  // What came back at all, the line's echo aside: bytes, and a valid frame
  // among them. A receiver that answers nothing is told by them from one at
  // another speed (bytes, no frame) and one with UBX input off (frames).
  std::uint64_t bytesHeard = 0;
  bool framed = false;
  bool echoSaid = false; // the line's echo of what was sent has been said
  Requests requests;
};

// A request made: its place among those waiting.
using Ticket = std::size_t;

// Whether frame is the line's echo of a message sent (ubx::ownFrame); with
// --verbose the first says so.
bool echoed(Receiver& receiver, const ubx::UbxFrame& frame);

// Notes that an answer to wanted is waited for until deadline (on the wall
// clock; a step of it meanwhile does not stretch the wait): from now on
// every frame read that answers it is kept for it. With every place taken,
// the oldest request gives its place up.
//
// The receiver answers what it is sent in turn: a message with ACK-ACK or
// ACK-NAK, then each poll behind it, a CFG poll with its data and then an
// ACK-ACK of its own. So an answer to a poll that comes before the message's
// ACK-ACK or ACK-NAK is of something before (and taken for none), unless
// the poll is of the message's class and id (CFG-TP5's poll behind
// CFG-TP5): then the ACK-ACKs of that class and id are the message's and
// the poll's, and the message counts as acknowledged only with one besides
// the poll's (a message without an ACK of its own is unanswered): counted,
// wherever the receiver puts the poll's, until it was seen to put it after
// the poll's data. A poll's answer taken before the line's echo of that
// poll is the echo of the message ahead of it, and is given back.
Ticket expect(Receiver& receiver, const Wanted& wanted, std::int64_t deadline);

// Both clocks, read at one moment.
struct ClockReading {
  std::int64_t wall = 0;
  std::int64_t elapsed = 0;
};

// The receiver's clocks now.
ClockReading readClocks(const Receiver& receiver);

// expect, for requests made at the moment of now (the polls behind a
// message, made together): the clocks are read once for all of them.
Ticket expectAt(Receiver& receiver, const Wanted& wanted, std::int64_t deadline,
                const ClockReading& now);

// Reads until the request of ticket is answered, its deadline passes or a
// stop is requested, and ends it; frames for other requests still waiting
// are kept for them. What had arrived by the deadline is read all the same:
// a slow way there (gpsd that says OK late) does not lose an answer that
// came in time.
Reply await(Receiver& receiver, Ticket ticket);

// Ends a request without waiting for it.
void drop(Receiver& receiver, Ticket ticket);

// What a request made on its own drops before its message goes out.
enum class Drop : std::uint8_t {
  // Nothing: the requests waiting wait on, and what came for them stays
  // theirs (right after an answer, or where nothing before can answer it).
  nothing,
  // What came back so far and every request still waiting (forgetReceived),
  // so that nothing before can be taken for its answer.
  everything,
};

// Sends message whole and waits for its answer until deadline, moved on by
// as long as the way took to take the message (gpsd that confirms a write
// late), after dropping what drop says.
Reply ask(Receiver& receiver, std::span<const std::uint8_t> message, const Wanted& wanted,
          std::int64_t deadline, Drop drop);

// As ask, but waiting waitNs for the answer from when the message is out: a
// way slow to pass it on (gpsd that confirms a write late) does not use the
// wait up before the receiver has it.
Reply askWithin(Receiver& receiver, std::span<const std::uint8_t> message, const Wanted& wanted,
                std::int64_t waitNs, Drop drop);

// Forgets what came back so far and every request still waiting: only
// answers to what is sent next count.
void forgetReceived(Receiver& receiver);

// A poll and what answers it: the same every time, so made once by whoever
// asks it.
struct Poll {
  ubx::UbxMessage message;
  Wanted answer;
};

// What answers a poll of class and id: its data, at least as long as the
// table of messages says.
Wanted answerTo(std::uint8_t messageClass, std::uint8_t id);

// What answers a message of class and id that tp5-send sends: ACK-ACK or
// ACK-NAK.
constexpr Wanted ackOf(std::uint8_t messageClass, std::uint8_t id) {
  return {.messageClass = messageClass, .id = id, .ack = true};
}

// The line for a message of settings that the way did not take whole, of
// size bytes; empty when it did, or when a stop came before anything went.
std::string sendFailureLine(const Link& link, const SendResult& result, std::size_t size);

// The line for a message to the receiver that the way did not take whole,
// naming it ("none of the MON-VER poll got out within a second"); a
// message of settings is said as sendFailureLine says it.
std::string askFailureLine(const Link& link, const SendResult& result,
                           std::span<const std::uint8_t> message);

// The line that ends a run whose receiver does not answer.
std::string silenceLine(const Link& link);

} // namespace tp5::receiver
