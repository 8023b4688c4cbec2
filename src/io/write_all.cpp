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

std::string printable(std::string_view text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
      continue;
    }
    shown += "\\x";
    shown += kDigits[byte >> 4];
    shown += kDigits[byte & 0xF];
  }
  return shown;
}

void reportError(std::string_view line) {
  std::string text = printable(line);
  text += '\n';
  // Nowhere is left to complain to when this fails.
  (void)writeAll(standardError(),
                 {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

} // namespace tp5::io
