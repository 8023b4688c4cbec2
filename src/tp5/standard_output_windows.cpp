#include "tp5/standard_output.hpp"

#include "console/console.hpp"
#include "console/windows_console.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tp5::tool {

io::WriteResult writeMessage(const timepulse::CfgTp5Message& message) {
  console::enableProcessedInput();
  const console::Console console = console::standardOutputConsole();
  if (!console::isConsoleOutput(console))
    return io::writeAll(io::standardOutput(), message);
  if (!console::renderToConsole(console, message))
    return {false, io::describeError(static_cast<int>(GetLastError()))};
  return {true, {}};
}

} // namespace tp5::tool
