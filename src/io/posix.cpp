#include "io/write_all.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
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

Channel standardOutput() { return handleChannel(kStandardOutput); }

Channel standardError() { return handleChannel(kStandardError); }

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

void ignoreBrokenPipes() { (void)std::signal(SIGPIPE, SIG_IGN); }

std::string describeError(int error) { return std::strerror(error); }

} // namespace tp5::io
