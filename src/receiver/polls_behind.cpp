/*
 * Starts the waits for a message's polls in list order, keeping each request's order so
 * stillWaiting can recognise it later.
 */
#include "receiver/polls_behind.hpp"

namespace tp5::receiver {

void expectPolls(Receiver& r, PollsBehind& polls, const ClockReading& now) {
  for (std::size_t i = 0; i < polls.count; ++i) {
    PollBehind& p = polls.polls[i];
    p.ticket = expectAt(r, p.poll->answer, p.deadline, now);
    p.order = r.requests.waiting[p.ticket].order;
    p.waiting = true;
  }
}

} // namespace tp5::receiver
