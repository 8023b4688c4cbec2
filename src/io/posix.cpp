#include "io/write_all.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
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

// Descriptors of standard output and error for writes that never block,
// -1 until made; see writeStandardWithin.
int unblocked[3] = {-1, -1, -1};

// A descriptor for writing to which (1 or 2) that never blocks in a write.
// A file never blocks: fd itself, its offset and O_APPEND shared. A pipe
// or terminal is opened anew through /proc, non-blocking; a socket is fd
// itself, sent to with MSG_DONTWAIT.
int unblockedStream(int which) {
  if (unblocked[which] >= 0)
    return unblocked[which];
  unblocked[which] = which;
  struct stat st {};
  if (fstat(which, &st) != 0 || S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode))
    return which;
  const std::string path = "/proc/self/fd/" + std::to_string(which);
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0)
    unblocked[which] = fd;
  return unblocked[which];
}

} // namespace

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
  const int fd = unblockedStream(which);
  pollfd p{fd, POLLOUT, 0};
  const int ready = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
  if (ready < 0)
    return {0, errno == EINTR ? 0 : errno, errno == EINTR};
  if (ready == 0)
    return {};
  struct stat st {};
  const bool socket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  const ssize_t n =
      socket ? ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, data, size);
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
