// Asking a running tp5-send (POSIX): --status, and --show of a receiver it
// owns. A client connects to the owner's socket, says one line and reads
// the answer until the owner closes, every wait bounded and ended by a stop.
#include "cli/command_text.hpp"
#include "cli/options.hpp"
#include "io/elapsed.hpp"
#include "io/local_socket.hpp"
#include "io/stop.hpp"
#include "io/write_all.hpp"
#include "send/print_out.hpp"
#include "send/status.hpp"
#include "serial/port.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tp5::send {
namespace {

// All the asking of --status, connections and answers, takes no longer.
constexpr int kStatusMs = 1000;
// An answer longer than this is no owner's.
constexpr std::size_t kMostAnswer = 65536;

// One owner asked, and how it went.
struct Asked {
  OwnerRecord owner;
  int fd = -1;
  int error = 0; // of the connection
  bool answered = false;
  std::string answer;
  bool showing = false; // asked for --show, which waits for the next message
};

// The owners to ask: of the device named, or every one on this machine.
std::vector<OwnerRecord> ownersToAsk(const SendOptions& options) {
  std::vector<OwnerRecord> owners;
  if (!options.link.port.empty()) {
    std::string record;
    // Through gpsd a device may be owned by a name alone.
    if (serial::heldLockRecord(options.link.port, true, record))
      owners.push_back(parseRecord(record));
    return owners;
  }
  for (const std::string& record : serial::heldLockRecords())
    owners.push_back(parseRecord(record));
  return owners;
}

// Whether a record's socket is one an owner makes: beside the locks, by
// their name. Anyone may write a record, and no asker goes elsewhere.
bool ownersSocket(const std::string& socket) {
  const std::string folder = serial::lockFolder() + "/tp5-send-";
  return socket.compare(0, folder.size(), folder) == 0 &&
         socket.find('/', folder.size()) == std::string::npos;
}

// Connects to the owner and says request; the connection, or -1 with
// error.
int ask(const OwnerRecord& owner, const std::string& request, std::int64_t deadline, int& error) {
  if (!ownersSocket(owner.socket)) {
    error = EINVAL;
    return -1;
  }
  const std::int64_t left = deadline - io::elapsedMs();
  const int fd = io::connectLocal(owner.socket, static_cast<int>(left > 0 ? left : 0),
                                  io::stopRequested, error);
  if (fd < 0)
    return -1;
  // A line is small and the socket new: it goes whole at once.
  if (io::sendNow(fd, request + "\n") != static_cast<long>(request.size() + 1)) {
    error = EPIPE;
    io::closeLocal(fd);
    return -1;
  }
  return fd;
}

// Reads the answer until the owner closes, the deadline passes or a stop
// comes.
void readAnswer(Asked& a, std::int64_t deadline) {
  char buffer[4096];
  for (;;) {
    int error = 0;
    const long n = io::receiveNow(a.fd, buffer, sizeof buffer, error);
    if (n == 0) {
      a.answered = true;
      return;
    }
    if (n > 0 && a.answer.size() + static_cast<std::size_t>(n) <= kMostAnswer) {
      a.answer.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    const std::int64_t left = deadline - io::elapsedMs();
    if (n > 0 || error != 0 || left <= 0 ||
        !io::waitReadable(a.fd, static_cast<int>(left), io::stopRequested))
      return;
  }
}

// What to join to be let in, where the socket's group would let one in.
std::string cureForDenied(const std::string& socket) {
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0)
    return {};
  if (st.st_gid == 0)
    return "; only root may ask it";
  const std::string group = serial::groupName(static_cast<long>(st.st_gid));
  if (group.empty())
    return {};
  return "; to ask it, join the " + group + " group (sudo usermod -aG " + group +
         " $USER) and log in again";
}

// The line for an owner that did not answer; empty when it is gone (its
// socket no longer takes connections), which is no failure.
std::string unansweredLine(const Asked& a) {
  const std::string who = "the tp5-send that owns " + io::printable(a.owner.device) + " (pid " +
                          std::to_string(a.owner.pid) + ")";
  if (a.owner.socket.empty())
    return "tp5-send: " + who +
           " does not answer: it sends a single message or shows what "
           "the receiver holds, and ends";
  if (a.fd < 0 && (a.error == ECONNREFUSED || a.error == ENOENT))
    return {};
  if (a.fd < 0 && a.error == EINVAL)
    return "tp5-send: the lock of " + io::printable(a.owner.device) + " (pid " +
           std::to_string(a.owner.pid) +
           ") names a socket that is no tp5-send's: " + io::printable(a.owner.socket);
  if (a.fd < 0 && a.error == EACCES)
    return "tp5-send: cannot ask " + who + ": " + io::describeError(a.error) +
           cureForDenied(a.owner.socket);
  if (a.fd < 0 && a.error != ETIMEDOUT)
    return "tp5-send: cannot ask " + who + ": " + io::describeError(a.error);
  return "tp5-send: " + who + " did not answer within " +
         (a.owner.socket.empty() || !a.showing ? "1 s" : "3 s");
}

// --status where no tp5-send owns what was asked about.
int askStatusOfNone(const SendOptions& options) {
  io::reportError(options.link.port.empty()
                      ? "tp5-send: no tp5-send runs on this machine"
                      : "tp5-send: no tp5-send owns " + io::printable(options.link.port));
  return 1;
}

} // namespace

int askStatus(const SendOptions& options) {
  const std::vector<OwnerRecord> owners = ownersToAsk(options);
  if (owners.empty())
    return askStatusOfNone(options);
  const std::int64_t deadline = io::elapsedMs() + kStatusMs;
  const std::string request = options.json ? "status json" : "status";
  std::vector<Asked> asked;
  // Every owner is asked first and read after, so that they answer side by
  // side and the slowest sets the time.
  for (const OwnerRecord& owner : owners) {
    Asked a{owner, -1, 0, false, {}, false};
    if (!owner.socket.empty())
      a.fd = ask(owner, request, deadline, a.error);
    asked.push_back(a);
  }
  bool ok = true;
  bool first = true; // nothing printed yet
  for (Asked& a : asked) {
    if (a.fd >= 0)
      readAnswer(a, deadline);
    io::closeLocal(a.fd);
    if (io::stopRequested())
      return 0;
    const bool good = a.answered && !a.answer.empty() && a.answer.rfind("error: ", 0) != 0;
    if (good) {
      ok = printOut((first || options.json ? "" : "\n") + a.answer) && ok;
      first = false;
      continue;
    }
    std::string said = a.answer.substr(0, a.answer.find('\n'));
    const std::string line = a.answered && !a.answer.empty()
                                 ? "tp5-send: the tp5-send that owns " +
                                       io::printable(a.owner.device) + " says " +
                                       io::printable(said.substr(0, 200))
                                 : unansweredLine(a);
    if (!line.empty()) {
      io::reportError(line);
      ok = false;
    }
  }
  // Every owner found had ended by the time it was asked.
  if (ok && first)
    return askStatusOfNone(options);
  return ok ? 0 : 1;
}

int showThroughOwner(const SendOptions& options, const OwnerRecord& owner) {
  if (owner.socket.empty()) {
    io::reportError(ownedLine(options.link.port, owner, ::geteuid() == 0));
    return 1;
  }
  const int output = cli::readOptions(cli::trimSpaces(options.text)).firstOutput ? 0 : 1;
  // The owner answers behind its next message, within that message's second.
  const std::int64_t deadline = io::elapsedMs() + kShowMs + 500;
  Asked a{owner, -1, 0, false, {}, true};
  a.fd = ask(owner, "show " + std::to_string(output), deadline, a.error);
  if (a.fd >= 0)
    readAnswer(a, deadline);
  io::closeLocal(a.fd);
  if (io::stopRequested())
    return 0;
  const std::string shown = "shown\n";
  if (a.answered && a.answer.rfind(shown, 0) == 0)
    return printOut(a.answer.substr(shown.size())) ? 0 : 1;
  if (a.answered && a.answer.rfind("error: tp5-send: ", 0) == 0) {
    io::reportError(a.answer.substr(7, a.answer.find('\n') - 7));
    return 1;
  }
  const std::string line = unansweredLine(a);
  io::reportError(line.empty() ? "tp5-send: the tp5-send that owned " +
                                     io::printable(owner.device) + " ended before it answered"
                               : line);
  return 1;
}

} // namespace tp5::send
