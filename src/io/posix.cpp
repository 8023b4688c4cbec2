#include "io/elapsed.hpp"
#include "io/write_all.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace tp5::io {
namespace {

// The descriptors of the standard streams, for the channels to point at.
const std::intptr_t kStandardOutput = STDOUT_FILENO;
const std::intptr_t kStandardError = STDERR_FILENO;

// One write on the descriptor the context points at.
WriteStep writeDescriptor(void* context, const std::uint8_t* data, std::size_t size) {
  const ssize_t n =
      ::write(static_cast<int>(*static_cast<const std::intptr_t*>(context)), data, size);
  if (n >= 0)
    return {static_cast<std::size_t>(n), 0, false};
  return {0, errno, errno == EINTR};
}

bool closed[3] = {false, false, false};

// Where standard output or error is written without blocking; see
// writeStandardWithin.
struct Stream {
  int fd = -1;           // -1 until looked at
  bool socket = false;   // sent to with MSG_DONTWAIT
  bool blocking = false; // a pipe or terminal that could not be opened anew
};
Stream unblocked[3];

// How to write to which (1 or 2) without blocking in the write. A file
// never blocks: fd itself, its offset and O_APPEND shared. A pipe or
// terminal is opened anew through /proc, non-blocking; a socket is fd
// itself, sent to with MSG_DONTWAIT.
const Stream& unblockedStream(int which) {
  Stream& s = unblocked[which];
  if (s.fd >= 0)
    return s;
  s.fd = which;
  struct stat st {};
  if (fstat(which, &st) != 0 || S_ISREG(st.st_mode))
    return s;
  s.socket = S_ISSOCK(st.st_mode);
  if (s.socket)
    return s;
  const std::string path = "/proc/self/fd/" + std::to_string(which);
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0)
    s.fd = fd;
  else
    s.blocking = (fcntl(which, F_GETFL) & O_NONBLOCK) == 0;
  return s;
}

} // namespace

std::int64_t detail::monotonicNs() {
  timespec t{};
  (void)clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

Channel handleChannel(const std::intptr_t& handle) {
  // The context is only ever read through.
  return {const_cast<std::intptr_t*>(&handle), writeDescriptor};
}

Channel standardOutput() { return handleChannel(kStandardOutput); }

Channel standardError() { return handleChannel(kStandardError); }

ReadStep readStandardInput(std::uint8_t* data, std::size_t size, int timeoutMs) {
  // Also a descriptor left non-blocking by the caller waits here, in poll.
  pollfd p{STDIN_FILENO, POLLIN, 0};
  const int ready = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
  if (ready <= 0)
    return {0, false, ready < 0 && errno != EINTR ? errno : 0};
  const ssize_t n = ::read(STDIN_FILENO, data, size);
  if (n > 0)
    return {static_cast<std::size_t>(n), false, 0};
  if (n == 0)
    return {0, true, 0};
  return {0, false, errno == EINTR || errno == EAGAIN ? 0 : errno};
}

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

bool closedAtStart(int which) { return which >= 0 && which <= 2 && closed[which]; }

WriteStep writeStandardWithin(int which, const std::uint8_t* data, std::size_t size,
                              int timeoutMs) {
  const Stream& stream = unblockedStream(which);
  const int fd = stream.fd;
  pollfd p{fd, POLLOUT, 0};
  const int ready = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
  if (ready < 0)
    return {0, errno == EINTR ? 0 : errno, errno == EINTR};
  if (ready == 0)
    return {};
  // A blocking pipe that polls writable has room for PIPE_BUF bytes.
  if (stream.blocking && size > PIPE_BUF)
    size = PIPE_BUF;
  const ssize_t n =
      stream.socket ? ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, data, size);
  if (n >= 0)
    return {static_cast<std::size_t>(n), 0, false};
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
    return {};
  return {0, errno, false};
}

void openMissingStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    closed[fd] = true;
    // open() takes the lowest free descriptor, which is this one.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd && opened >= 0)
      (void)::close(opened);
  }
}

void ignoreBrokenPipes() { (void)std::signal(SIGPIPE, SIG_IGN); }

std::string describeError(int error) { return std::strerror(error); }

} // namespace tp5::io
