// The console interface on the Windows console functions.
#pragma once

#include "console/console.hpp"

namespace tp5::console {

// The console behind standard output.
Console standardOutputConsole();

// Switches on processed input for standard input when it is a console, so
// that Ctrl+C keeps its usual meaning there.
void enableProcessedInput();

} // namespace tp5::console
