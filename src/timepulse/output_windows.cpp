#include "timepulse/output.hpp"

#include "console/console.hpp"
#include "console/windows_console.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tp5::timepulse {
namespace {

// One WriteFile on the standard output handle.
detail::WriteStep writeStandardOutput(const std::uint8_t* data, std::size_t size) {
  DWORD written = 0;
  if (WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data, static_cast<DWORD>(size), &written,
                nullptr) != 0)
    return {written, 0, false};
  return {0, static_cast<int>(GetLastError()), false};
}

} // namespace

WriteResult writeMessage(const CfgTp5Message& message) {
  console::enableProcessedInput();
  const console::Console console = console::standardOutputConsole();
  if (console::isConsoleOutput(console)) {
    console::renderToConsole(console, message);
    return {true, {}};
  }
  return detail::writeAll(message, writeStandardOutput);
}

void reportError(std::string_view line) {
  std::string text(line);
  text += '\n';
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

std::string detail::describeError(int error) {
  char text[256] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  std::string reason(text, length);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  if (reason.empty())
    reason = "error " + std::to_string(error);
  return reason;
}

} // namespace tp5::timepulse
