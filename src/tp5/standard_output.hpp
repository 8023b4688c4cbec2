// Where tp5 puts its message: standard output, or on an interactive Windows
// console a drawing of it.
#pragma once

#include "io/write_all.hpp"
#include "timepulse/message.hpp"

namespace tp5::tool {

// Writes the message unchanged to standard output; a closed pipe is a failed
// write, not the end of the process. On Windows, when standard output is an
// interactive console, draws the message there as text instead.
io::WriteResult writeMessage(const timepulse::CfgTp5Message& message);

} // namespace tp5::tool
