// The owner's answers on POSIX: a local socket beside the lock, served in
// the waits between messages without ever waiting on an asker.
#include "io/local_socket.hpp"
#include "io/write_all.hpp"
#include "send/owner.hpp"
#include "send/session.hpp"
#include "send/status.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tp5::send {
namespace {

// How long an asker has to say what it wants, and how little of the wait
// for the next message is left alone: the wake-up's margin.
constexpr std::int64_t kAskerMs = 1000;
constexpr std::int64_t kQuietNs = 5 * timepulse::kNanosecondsPerMillisecond;

std::int64_t elapsedMs(const Session& s) {
  return s.clock.elapsed(s.clock.context) / timepulse::kNanosecondsPerMillisecond;
}

void drop(const Owner& o, Asker& a) {
  io::removeFromWakeSet(o.wakeSet, a.fd);
  io::closeLocal(a.fd);
  a = {};
}

// What a request is answered with.
std::string answerTo(std::string_view request, const Owner& o, const Session& s) {
  if (request == "status")
    return statusText(o.record, figuresOf(s));
  if (request == "status json")
    return statusJson(o.record, figuresOf(s)) + "\n";
  return "error: unknown request\n";
}

// "show 0" or "show 1": the output asked of; -1 for another request.
int showOf(std::string_view request) {
  return request == "show 0" ? 0 : request == "show 1" ? 1 : -1;
}

// Reads what the asker sent now; once it is a whole line, answers it and
// drops it, or for --show keeps it till the answer is there. One that sends
// more than a line, or goes away, is dropped.
void readAsker(Owner& o, Asker& a, Session& s, std::int64_t nowMs) {
  int error = 0;
  const long n = io::receiveNow(a.fd, a.line.data() + a.got, a.line.size() - a.got, error);
  if (n < 0 && error == 0)
    return;
  if (n <= 0) {
    drop(o, a);
    return;
  }
  a.got += static_cast<std::size_t>(n);
  const std::string_view got(a.line.data(), a.got);
  const std::size_t end = got.find('\n');
  if (end == std::string_view::npos && a.got < a.line.size())
    return;
  a.showing = end == std::string_view::npos ? -1 : showOf(got.substr(0, end));
  if (a.showing >= 0) {
    // Asked behind the next message; one asked already is asked first.
    if (s.asked.output < 0)
      s.asked.output = a.showing;
    a.deadline = nowMs + kShowMs;
    return;
  }
  const std::string answer = end == std::string_view::npos
                                 ? std::string("error: a request is one line\n")
                                 : answerTo(got.substr(0, end), o, s);
  // An answer is small, and the socket's buffer empty: it goes whole or
  // the asker is gone.
  (void)io::sendNow(a.fd, answer);
  drop(o, a);
}

bool placeFree(const Owner& o) {
  for (const Asker& a : o.askers)
    if (a.fd < 0)
      return true;
  return false;
}

// Takes the connections waiting, while there is a place for them and this
// second's count allows; otherwise stops listening until it does.
void acceptAskers(Owner& o, std::int64_t nowMs) {
  while (placeFree(o) && o.accepted < kMostAcceptsPerSecond) {
    const int fd = io::acceptLocal(o.listener);
    // Nothing waiting; any other failure (no descriptor left) would wake
    // every sleep for nothing, so it waits for the next second's count.
    if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
      return;
    if (fd < 0) {
      o.accepted = kMostAcceptsPerSecond;
      break;
    }
    ++o.accepted;
    if (!io::addToWakeSet(o.wakeSet, fd)) {
      io::closeLocal(fd);
      continue;
    }
    for (Asker& a : o.askers)
      if (a.fd < 0) {
        a = {fd, nowMs + kAskerMs, 0, {}};
        break;
      }
  }
  io::removeFromWakeSet(o.wakeSet, o.listener);
  o.listening = false;
}

// Listens again where the count allows and a place is free.
void listenAgain(Owner& o) {
  if (!o.listening && o.accepted < kMostAcceptsPerSecond && placeFree(o))
    o.listening = io::addToWakeSet(o.wakeSet, o.listener);
}

// Drops those past their deadline, and starts this second's count.
void tidyAskers(Owner& o, std::int64_t nowMs) {
  for (Asker& a : o.askers)
    if (a.fd >= 0 && nowMs >= a.deadline)
      drop(o, a);
  if (nowMs >= o.windowEnd) {
    o.windowEnd = nowMs + 1000;
    o.accepted = 0;
  }
  listenAgain(o);
}

// The timer set for what comes next without a byte to wake for: the first
// asker's deadline, and while not listening for the count, its next second.
void setTimer(Owner& o, std::int64_t nowMs) {
  std::int64_t at = 0;
  for (const Asker& a : o.askers)
    if (a.fd >= 0 && (at == 0 || a.deadline < at))
      at = a.deadline;
  if (!o.listening && o.accepted >= kMostAcceptsPerSecond && (at == 0 || o.windowEnd < at))
    at = o.windowEnd;
  if (at == o.timerAt)
    return;
  o.timerAt = at;
  io::armWakeTimer(o.timer, at == 0 ? 0 : std::max<std::int64_t>(1, at - nowMs));
}

// The answer to the question asked behind the message, to every asker that
// waits for it; then the next one waiting is asked.
void handBack(Owner& o, Session& s) {
  if (!s.asked.answered)
    return;
  const std::string answer = shownAnswer(s);
  for (Asker& a : o.askers)
    if (a.fd >= 0 && a.showing == s.asked.output) {
      (void)io::sendNow(a.fd, answer);
      drop(o, a);
    }
  s.asked = {};
  for (const Asker& a : o.askers)
    if (a.fd >= 0 && a.showing >= 0 && s.asked.output < 0)
      s.asked.output = a.showing;
}

} // namespace

void listenForAskers(Owner& o) {
  if (o.lock.handle < 0)
    return;
  const std::string path = serial::lockFolder() + "/tp5-send-" + o.lock.key + "." +
                           std::to_string(o.record.pid) + ".sock";
  int error = 0;
  o.listener = io::listenLocal(path, o.lock.group, error);
  o.wakeSet = o.listener >= 0 ? io::newWakeSet() : -1;
  o.timer = o.wakeSet >= 0 ? io::newWakeTimer() : -1;
  if (o.timer < 0 || !io::addToWakeSet(o.wakeSet, o.listener) ||
      !io::addToWakeSet(o.wakeSet, o.timer)) {
    if (o.listener >= 0)
      error = errno;
    io::closeLocal(o.listener);
    io::closeLocal(o.wakeSet);
    io::closeLocal(o.timer);
    o.listener = o.wakeSet = o.timer = -1;
    if (!path.empty())
      (void)::unlink(path.c_str());
    io::reportError("tp5-send: cannot listen on " + path + " for tp5-send --status: " +
                    io::describeError(error) + "; the run goes on without answering");
    return;
  }
  o.listening = true;
  o.record.socket = path;
  (void)serial::rewriteLockRecord(o.lock, recordText(o.record));
  timepulse::wakeSleepsOn(o.wakeSet);
}

void detail::serveAskers(Owner& o, Session& s, std::int64_t leftNs) {
  if (o.listener < 0)
    return;
  // So near the next message that the sleep is left to it alone; those who
  // came are seen after it.
  if (leftNs < kQuietNs) {
    if (!o.quiet)
      timepulse::wakeSleepsOn(-1);
    o.quiet = true;
    return;
  }
  if (o.quiet)
    timepulse::wakeSleepsOn(o.wakeSet);
  o.quiet = false;
  const std::int64_t now = elapsedMs(s);
  tidyAskers(o, now);
  int ready[kMostAskers + 2];
  const int n = io::readyInWakeSet(o.wakeSet, ready, static_cast<int>(kMostAskers + 2));
  for (int i = 0; i < n; ++i) {
    if (ready[i] == o.listener)
      acceptAskers(o, now);
    else if (ready[i] == o.timer)
      o.timerAt = -1; // gone off: set again below
    for (Asker& a : o.askers)
      if (a.fd >= 0 && a.fd == ready[i])
        readAsker(o, a, s, now);
  }
  handBack(o, s);
  // Those answered made room: the next who connects wakes the sleep.
  listenAgain(o);
  setTimer(o, now);
}

void releaseOwnership(Owner& o) {
  if (o.listener >= 0) {
    timepulse::wakeSleepsOn(-1);
    for (Asker& a : o.askers)
      if (a.fd >= 0)
        drop(o, a);
    io::closeLocal(o.listener);
    io::closeLocal(o.wakeSet);
    io::closeLocal(o.timer);
    (void)::unlink(o.record.socket.c_str());
    o.listener = o.wakeSet = o.timer = -1;
  }
  serial::unlockDevice(o.lock);
}

} // namespace tp5::send
