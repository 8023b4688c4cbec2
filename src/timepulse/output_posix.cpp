#include "timepulse/output.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace tp5::timepulse {
namespace {

// One write on descriptor 1.
detail::WriteStep writeStandardOutput(const std::uint8_t* data, std::size_t size) {
  const ssize_t n = ::write(STDOUT_FILENO, data, size);
  if (n >= 0)
    return {static_cast<std::size_t>(n), 0, false};
  return {0, errno, errno == EINTR};
}

} // namespace

WriteResult writeMessage(const CfgTp5Message& message) {
  // A reader that went away must show up as a failed write, not as a death
  // by signal that the caller cannot tell from success in a pipeline.
  (void)std::signal(SIGPIPE, SIG_IGN);
  return detail::writeAll(message, writeStandardOutput);
}

void reportError(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::span<const char> rest(text);
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return; // nowhere left to complain to
    rest = rest.subspan(static_cast<std::size_t>(n));
  }
}

std::string detail::describeError(int error) { return std::strerror(error); }

} // namespace tp5::timepulse
