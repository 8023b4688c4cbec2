// The polls that go out behind a message, in one write with it: one list a
// message, filled where the message is made (the settings with --verify, the
// other output's pulse, the time mark with --measure, a caller's poll),
// walked where the write is made, where the answers are awaited, and where
// each is taken by whoever asked for it.
#pragma once

#include "receiver/exchange.hpp"
#include "ubx/ubx.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tp5::receiver {

// Who takes the answer to a poll behind a message.
enum class Taker : std::uint8_t {
  settings,   // --verify: the settings the message set, read back
  otherPulse, // the other output's pulse, which the message must leave as it was
  mark,       // --measure: the receiver's time mark of the pulse
  caller,     // someone else's question, answered behind the next message
};

// One poll: its bytes (made once and kept by whoever made them), what
// answers it and when its wait ends; once it went out, the request that
// waits for its answer.
struct PollBehind {
  Taker taker = Taker::caller;
  const ubx::UbxMessage* poll = nullptr;
  Wanted wanted;
  std::int64_t deadline = 0;
  Ticket ticket = 0;
  std::uint32_t order = 0; // of the request: a place given up since is another's
  bool waiting = false;    // its answer is waited for and not taken yet
};

// At most this many behind one message: the settings, the other output's
// pulse, the time mark and a caller's.
inline constexpr std::size_t kMostPollsBehind = 4;

// The polls behind one message, in the order they go out; the receiver
// answers them in that order, after the message.
struct PollsBehind {
  std::array<PollBehind, kMostPollsBehind> polls{};
  std::size_t count = 0;
};

// Adds poll behind those added before; false, and nothing added, when the
// list is full or a poll for the same taker is in it already.
bool addPoll(PollsBehind& polls, const PollBehind& poll);

// Whether a poll for taker is in the list.
bool polled(const PollsBehind& polls, Taker taker);

// The bytes of every poll in the list, in order, written from out on (room
// for kMostPollsBehind whole frames); returns where they end.
std::uint8_t* appendPolls(const PollsBehind& polls, std::uint8_t* out);

// After the message and its polls went out, behind the request for the
// message's answer: notes each poll's answer as waited for until its
// deadline, in the order the receiver gives them.
void expectPolls(Receiver& receiver, PollsBehind& polls);

// Takes the answer to taker's poll, waiting for it until its deadline at
// most; none for a poll that is not in the list or not waited for.
Reply awaitPoll(Receiver& receiver, PollsBehind& polls, Taker taker);

// Ends the waits of the polls whose answers nobody took (their step did
// not come), so that their places are free; the other requests wait on.
void dropPolls(Receiver& receiver, PollsBehind& polls);

} // namespace tp5::receiver
