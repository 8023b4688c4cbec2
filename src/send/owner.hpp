// One owner per receiver: a run that talks to a receiver, by its port or
// through gpsd, owns it for as long as it runs. It takes the device's lock
// before it opens the way, and a second run on the same receiver, by any
// of its names and either way, is turned away with the owner named; a run
// of every second answers those who ask it (--status, --show) on a local
// socket beside the lock, in the waits between its messages only.
#pragma once

#include "send/options.hpp"
#include "send/session.hpp"
#include "serial/device_lock.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tp5::send {

// Who owns a receiver, as the record in its lock says.
struct OwnerRecord {
  long pid = 0;
  std::int64_t since = 0; // the run's start, Unix seconds
  std::string unit;       // the service it runs as ("tp5-send@ttyACM0.service"); empty: none
  bool throughGpsd = false;
  std::string device; // as the owner was given it
  std::string text;
  std::string socket; // where it answers; empty: it does not (a single message, --show)
};

// The record's lines as the lock holds them, behind the pid the lock writes.
std::string recordText(const OwnerRecord& record);

// A record read back from a lock's text; pid 0 when it names nobody.
OwnerRecord parseRecord(const std::string& text);

// The line that turns a second run on device away, naming the owner and
// how to stop or ask it: "tp5-send: /dev/ttyACM0 is owned by tp5-send (pid
// 812, tp5-send@ttyACM0.service, since 2027-01-04 12:00:01, sending
// "10.25 ph=90 tp"): stop it first (sudo systemctl stop tp5-send@ttyACM0),
// or ask it (tp5-send --status --port=/dev/ttyACM0)". asRoot leaves sudo out.
std::string ownedLine(const std::string& device, const OwnerRecord& owner, bool asRoot);

// The owner in a few words, for --list: "tp5-send (pid 812,
// tp5-send@ttyACM0.service, since 2027-01-04 12:00:01, sending "10 tp")".
std::string ownerWords(const OwnerRecord& owner);

// The service a process runs as, from the text of /proc/self/cgroup: the
// last step of its systemd cgroup where that is a .service; empty else.
std::string unitOfCgroup(std::string_view cgroup);

// One who asks: its connection, when it is dropped, and its request so far.
struct Asker {
  int fd = -1;
  std::int64_t deadline = 0; // elapsed ms
  std::size_t got = 0;
  std::array<char, 256> line{}; // a request is one line shorter than this
  int showing = -1;             // the output whose settings it waits for (--show)
};

// How many may ask at once, and how many connections a second are taken.
inline constexpr std::size_t kMostAskers = 4;
// How long one who asks for --show is kept: till the next message's answers.
inline constexpr std::int64_t kShowMs = 2500;
inline constexpr int kMostAcceptsPerSecond = 16;

// A run's hold on its receiver, and those who ask it.
struct Owner {
  serial::DeviceLock lock;
  OwnerRecord record;
  int listener = -1;        // the socket askers connect to
  int wakeSet = -1;         // the listener, the askers and the timer, which the sleep wakes for
  bool listening = false;   // the listener is in wakeSet (not while askers are too many)
  int timer = -1;           // goes off at the next asker's deadline, or the next second's count
  std::int64_t timerAt = 0; // elapsed ms it is armed for; 0: not armed
  std::array<Asker, kMostAskers> askers{};
  std::int64_t windowEnd = 0; // elapsed ms: when the count of connections starts again
  int accepted = 0;
  bool quiet = false; // near a message: the sleep does not wake for askers till after it
};

enum class Owning {
  owner,    // the receiver is this run's now (or there was nothing to lock)
  askOwner, // --show on a receiver another tp5-send owns: owner.record is who
  refused,  // another tp5-send owns it: the line is written
  failed    // the lock could not be taken: the line is written
};

// Takes the receiver that options name for this run, before anything opens
// it: the device's lock, with this run's record (started at since, Unix
// seconds). Standard output, and a name that leads to no device on a port
// (the open says why), need none.
Owning takeOwnership(const SendOptions& options, std::int64_t since, Owner& owner);

// For a run of every second: listens for those who ask, on a socket beside
// the lock that only those who may open the port may use, and has the
// clock's sleep wake for them. A socket that cannot be made is said in a
// line, and the run goes on without answering.
void listenForAskers(Owner& owner);

namespace detail {
// answerAskers where there is something to do.
void serveAskers(Owner& owner, Session& session, std::int64_t leftNs);
} // namespace detail

// In a wait between messages, with leftNs of it to go, after a sleep that
// ended for them (woken; else there is nothing to do, and nothing is
// asked of the system): takes those who connected, reads their requests
// and answers them from session, each step without waiting, a few at most;
// one that said nothing by its deadline is dropped. A --show is asked of
// session, to go behind the next message, and handed back once its answer
// is there. When the wait is nearly over, the sleep no longer wakes for
// them till after the message. Inline, so that a run nobody asks spends a
// test or two a second on them, not a call.
inline void answerAskers(Owner& owner, Session& session, std::int64_t leftNs, bool woken) {
  if (woken || owner.quiet || session.asked.answered)
    detail::serveAskers(owner, session, leftNs);
}

// Gives the receiver up: the socket and the lock, and their files.
void releaseOwnership(Owner& owner);

} // namespace tp5::send
