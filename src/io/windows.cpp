#include "io/write_all.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tp5::io {
namespace {

// One WriteFile on the handle that is the context.
WriteStep writeHandle(void* context, const std::uint8_t* data, std::size_t size) {
  DWORD written = 0;
  if (WriteFile(static_cast<HANDLE>(context), data, static_cast<DWORD>(size), &written, nullptr) !=
      0)
    return {written, 0, false};
  return {0, static_cast<int>(GetLastError()), false};
}

} // namespace

Channel standardOutput() { return {GetStdHandle(STD_OUTPUT_HANDLE), writeHandle}; }

Channel standardError() { return {GetStdHandle(STD_ERROR_HANDLE), writeHandle}; }

bool standardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void ignoreBrokenPipes() {} // a closed pipe already fails the WriteFile

std::string describeError(int error) {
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

} // namespace tp5::io
