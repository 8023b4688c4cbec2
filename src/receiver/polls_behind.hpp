// The polls that go out behind a message, in one write with it: one list a
// message, filled where the message is made (the settings with --verify, the
// other output's pulse, the time mark with --measure, a caller's poll),
// walked where the write is made, where the answers are awaited, and where
// each is taken by whoever asked for it.
#pragma once

#include "receiver/exchange.hpp"
#include "ubx/ubx.hpp"

#include <algorithm>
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

// One poll: its bytes and what answers it (made once and kept by whoever
// asks it), and when its wait ends; once it went out, the request that
// waits for its answer.
struct PollBehind {
  const Poll* poll = nullptr;
  std::int64_t deadline = 0;
  Ticket ticket = 0;
  std::uint32_t order = 0; // of the request: a place given up since is another's
  Taker taker = Taker::caller;
  bool waiting = false; // its answer is waited for and not taken yet
};

// At most this many behind one message: the settings, the other output's
// pulse, the time mark and a caller's.
inline constexpr std::size_t kMostPollsBehind = 4;

// The polls behind one message, in the order they go out; the receiver
// answers them in that order, after the message.
struct PollsBehind {
  std::array<PollBehind, kMostPollsBehind> polls{}; // the first count hold polls
  std::size_t count = 0;
};

// The poll for taker in the list; nullptr when there is none.
inline PollBehind* pollFor(PollsBehind& polls, Taker taker) {
  for (std::size_t i = 0; i < polls.count; ++i)
    if (polls.polls[i].taker == taker)
      return &polls.polls[i];
  return nullptr;
}

// Adds the poll for taker behind those added before, and the end of its
// wait; false, and nothing added, when the list is full or holds a poll for
// taker already. (Inline, as the rest of what each message walks: a
// message's polls cost a few stores, no call.)
inline bool addPoll(PollsBehind& polls, Taker taker, const Poll& poll, std::int64_t deadline) {
  if (polls.count == polls.polls.size() || pollFor(polls, taker) != nullptr)
    return false;
  polls.polls[polls.count++] = {.poll = &poll, .deadline = deadline, .taker = taker};
  return true;
}

// Whether a poll for taker is in the list.
inline bool polled(PollsBehind& polls, Taker taker) { return pollFor(polls, taker) != nullptr; }

// The bytes of every poll in the list, in order, written from out on (room
// for kMostPollsBehind whole frames); returns where they end.
inline std::uint8_t* appendPolls(const PollsBehind& polls, std::uint8_t* out) {
  for (std::size_t i = 0; i < polls.count; ++i)
    out = std::copy_n(polls.polls[i].poll->message.bytes.data(), polls.polls[i].poll->message.size,
                      out);
  return out;
}

// Moves the end of every poll's wait ns later: the waits count from when the
// message and its polls were out, however long the way held them.
inline void delayPolls(PollsBehind& polls, std::int64_t ns) {
  for (std::size_t i = 0; i < polls.count; ++i)
    polls.polls[i].deadline += ns;
}

// After the message and its polls went out at now, behind the request for
// the message's answer: notes each poll's answer as waited for until its
// deadline, in the order the receiver gives them.
void expectPolls(Receiver& receiver, PollsBehind& polls, const ClockReading& now);

// Whether p's request still waits: one that dropped everything since
// (Drop::everything) ended it, and its place may be another's now.
inline bool stillWaiting(const Receiver& receiver, const PollBehind& p) {
  const Waiting& w = receiver.requests.waiting[p.ticket];
  return p.waiting && w.open && w.order == p.order;
}

// Takes the answer to taker's poll, waiting for it until its deadline at
// most; none for a poll that is not in the list or not waited for.
inline Reply awaitPoll(Receiver& receiver, PollsBehind& polls, Taker taker) {
  PollBehind* p = pollFor(polls, taker);
  if (p == nullptr || !stillWaiting(receiver, *p))
    return {};
  p->waiting = false;
  return await(receiver, p->ticket);
}

// Ends the waits of the polls whose answers nobody took (their step did
// not come), so that their places are free; the other requests wait on.
inline void dropPolls(Receiver& receiver, PollsBehind& polls) {
  for (std::size_t i = 0; i < polls.count; ++i) {
    PollBehind& p = polls.polls[i];
    if (stillWaiting(receiver, p))
      drop(receiver, p.ticket);
    p.waiting = false;
  }
}

} // namespace tp5::receiver
