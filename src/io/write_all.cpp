#include "io/write_all.hpp"

namespace tp5::io {

WriteResult writeAll(const Channel& channel, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const WriteStep step = channel.write(channel.context, bytes.data(), bytes.size());
    if (step.interrupted)
      continue;
    if (step.error != 0)
      return {false, describeError(step.error)};
    // A channel that takes nothing and says nothing would be retried forever.
    if (step.accepted == 0)
      return {false, "the output accepted no bytes"};
    bytes = bytes.subspan(step.accepted < bytes.size() ? step.accepted : bytes.size());
  }
  return {true, {}};
}

void reportError(std::string_view line) {
  std::string text(line);
  text += '\n';
  // Nowhere is left to complain to when this fails.
  (void)writeAll(standardError(),
                 {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

} // namespace tp5::io
