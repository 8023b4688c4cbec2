// Asking the receiver: a message out through the session's way, and the
// frame that answers it back, waited for with a deadline.
#pragma once

#include "send/session.hpp"
#include "serial/frame_reader.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tp5::send {

// The frame that answers: class and id with a payload of at least `least`
// bytes (and, for a CFG-TP5 answer, the output asked for); or, with ack,
// the ACK-ACK or ACK-NAK that names class and id. A poll that the receiver
// rejects is answered by an ACK-NAK either way.
struct Wanted {
  std::uint8_t messageClass = 0;
  std::uint8_t id = 0;
  bool ack = false;
  std::size_t least = 0;
  int output = -1;
};

enum class Got {
  answer,   // the frame asked for: payload holds its payload
  acked,    // ACK-ACK for class and id
  rejected, // ACK-NAK for class and id
  none,     // nothing by the deadline
  stopped,  // a stop request came first
  failed    // the way failed: failure is the line
};

struct Reply {
  Got got = Got::none;
  std::vector<std::uint8_t> payload;
  std::int64_t at = 0; // when it arrived, on the session's clock
  std::string failure;
};

// Whether frame is one that tp5-send sends and a receiver never does: a
// poll, a VALSET, a CFG-CFG. What comes back of those is the line's echo
// (a CFG-TP5 of settings is left out: receivers answer with one).
bool ownMessage(const serial::UbxFrame& frame);

// Whether frame is the line's echo of a message sent; with --verbose the
// first says so.
bool echoed(Session& session, const serial::UbxFrame& frame);

// Reads until the frame wanted arrives, the clock passes deadline or a stop
// is requested. What had arrived by the deadline is read all the same: a
// slow way there (gpsd that says OK late) does not lose an answer that came
// in time.
Reply awaitReply(Session& session, const Wanted& wanted, std::int64_t deadline);

// awaitReply for the answers to two messages sent together, in one wait:
// each frame is taken for the first of wanted that it answers; what did not
// come by the deadline is Got::none, a stop or a failure is in both.
std::array<Reply, 2> awaitBoth(Session& session, const std::array<Wanted, 2>& wanted,
                               std::int64_t deadline);

// Forgets what came before (unless forget is false: right after an answer
// nothing before can be taken for this one's), sends message whole and
// waits for its answer.
Reply ask(Session& session, std::span<const std::uint8_t> message, const Wanted& wanted,
          std::int64_t deadline, bool forget = true);

// The line for a message to the receiver that the way did not take whole,
// naming it ("none of the MON-VER poll got out within a second"); a
// message of settings is said as sendFailureLine says it.
std::string askFailureLine(const Session& session, const SendResult& result,
                           std::span<const std::uint8_t> message);

// Forgets what came back before a message, so that only an answer to it
// counts.
void forgetReceived(Session& session);

} // namespace tp5::send
