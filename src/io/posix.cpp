#include "io/write_all.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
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

} // namespace

Channel handleChannel(const std::intptr_t& handle) {
  // The context is only ever read through.
  return {const_cast<std::intptr_t*>(&handle), writeDescriptor};
}

WriteStep writeWhenReady(const std::intptr_t& handle, const std::uint8_t* data, std::size_t size,
                         int timeoutMs) {
  pollfd p{static_cast<int>(handle), POLLOUT, 0};
  const int ready = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
  if (ready < 0)
    return {0, errno == EINTR ? 0 : errno, errno == EINTR};
  if (ready == 0)
    return {};
  // Bytes the other end can no longer take show up as the write's error.
  const WriteStep step = writeDescriptor(const_cast<std::intptr_t*>(&handle), data, size);
  if (step.error == EAGAIN || step.error == EWOULDBLOCK)
    return {};
  return step;
}

std::intptr_t standardOutputHandle() { return kStandardOutput; }

Channel standardOutput() { return handleChannel(kStandardOutput); }

Channel standardError() { return handleChannel(kStandardError); }

ReadStep readStandardInput(std::uint8_t* data, std::size_t size) {
  const ssize_t n = ::read(STDIN_FILENO, data, size);
  if (n > 0)
    return {static_cast<std::size_t>(n), false, 0};
  if (n == 0)
    return {0, true, 0};
  return {0, false, errno == EINTR || errno == EAGAIN ? 0 : errno};
}

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

void openMissingStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // open() takes the lowest free descriptor, which is this one.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd && opened >= 0)
      (void)::close(opened);
  }
}

void ignoreBrokenPipes() { (void)std::signal(SIGPIPE, SIG_IGN); }

std::string describeError(int error) { return std::strerror(error); }

} // namespace tp5::io
