#include "receiver/polls_behind.hpp"

#include <algorithm>

namespace tp5::receiver {
namespace {

PollBehind* find(PollsBehind& polls, Taker taker) {
  for (std::size_t i = 0; i < polls.count; ++i)
    if (polls.polls[i].taker == taker)
      return &polls.polls[i];
  return nullptr;
}

// Whether p's request still waits: a request that dropped everything since
// (Drop::everything) ended it, and its place may be another's now.
bool stillWaiting(const Receiver& r, const PollBehind& p) {
  const Waiting& w = r.waiting[p.ticket];
  return p.waiting && w.open && w.order == p.order;
}

} // namespace

bool addPoll(PollsBehind& polls, const PollBehind& poll) {
  if (polls.count == polls.polls.size() || poll.poll == nullptr || polled(polls, poll.taker))
    return false;
  polls.polls[polls.count++] = poll;
  return true;
}

bool polled(const PollsBehind& polls, Taker taker) {
  for (std::size_t i = 0; i < polls.count; ++i)
    if (polls.polls[i].taker == taker)
      return true;
  return false;
}

std::uint8_t* appendPolls(const PollsBehind& polls, std::uint8_t* out) {
  for (std::size_t i = 0; i < polls.count; ++i)
    out = std::copy_n(polls.polls[i].poll->bytes.begin(), polls.polls[i].poll->size, out);
  return out;
}

void expectPolls(Receiver& r, PollsBehind& polls) {
  for (std::size_t i = 0; i < polls.count; ++i) {
    PollBehind& p = polls.polls[i];
    p.ticket = expect(r, p.wanted, p.deadline);
    p.order = r.waiting[p.ticket].order;
    p.waiting = true;
  }
}

Reply awaitPoll(Receiver& r, PollsBehind& polls, Taker taker) {
  PollBehind* p = find(polls, taker);
  if (p == nullptr || !stillWaiting(r, *p))
    return {};
  p->waiting = false;
  return await(r, p->ticket);
}

void dropPolls(Receiver& r, PollsBehind& polls) {
  for (std::size_t i = 0; i < polls.count; ++i) {
    PollBehind& p = polls.polls[i];
    if (stillWaiting(r, p))
      drop(r, p.ticket);
    p.waiting = false;
  }
}

} // namespace tp5::receiver
