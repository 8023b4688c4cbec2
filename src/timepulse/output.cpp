#include "timepulse/output.hpp"

namespace tp5::timepulse::detail {

WriteResult writeAll(std::span<const std::uint8_t> bytes, WriteCall call) {
  while (!bytes.empty()) {
    const WriteStep step = call(bytes.data(), bytes.size());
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

} // namespace tp5::timepulse::detail
