#include "io/write_all.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace tp5::io {
namespace {

// The descriptors of the standard streams, for the channels to point at.
int standardOutputDescriptor = STDOUT_FILENO;
int standardErrorDescriptor = STDERR_FILENO;

// One write on the descriptor the context points at.
WriteStep writeDescriptor(void* context, const std::uint8_t* data, std::size_t size) {
  const ssize_t n = ::write(*static_cast<const int*>(context), data, size);
  if (n >= 0)
    return {static_cast<std::size_t>(n), 0, false};
  return {0, errno, errno == EINTR};
}

} // namespace

Channel standardOutput() { return {&standardOutputDescriptor, writeDescriptor}; }

Channel standardError() { return {&standardErrorDescriptor, writeDescriptor}; }

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

void ignoreBrokenPipes() { (void)std::signal(SIGPIPE, SIG_IGN); }

std::string describeError(int error) { return std::strerror(error); }

} // namespace tp5::io
