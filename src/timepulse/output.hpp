// Delivery of the message on standard output, and the one line that says
// when it did not get out.
#pragma once

#include "timepulse/message.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tp5::timepulse {

// How the writing went.
struct WriteResult {
  bool complete = false; // every byte was accepted
  std::string reason;    // why not, when not complete
};

// Writes the message unchanged to standard output, repeating partial and
// interrupted writes until every byte is taken or a write fails. A closed
// pipe is a failed write, not the end of the process.
WriteResult writeMessage(const CfgTp5Message& message);

// Writes line and a line feed to standard error, e.g.
// reportError("tp5: cannot write the message: Broken pipe").
void reportError(std::string_view line);

namespace detail {

// What one write call on the channel did.
struct WriteStep {
  std::size_t accepted = 0; // bytes taken
  int error = 0;            // the platform's error code when the call failed
  bool interrupted = false; // a signal came before anything was taken
};

// One call on the channel: hands over up to size bytes.
using WriteCall = WriteStep (*)(const std::uint8_t* data, std::size_t size);

// Calls call until every byte is taken. A call that fails, or that reports
// success without taking anything, ends the writing.
WriteResult writeAll(std::span<const std::uint8_t> bytes, WriteCall call);

// The platform's text for an error code of its write calls.
std::string describeError(int error);

} // namespace detail
} // namespace tp5::timepulse
