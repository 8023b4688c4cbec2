#include "io/write_all.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tp5::io {
namespace {

// One WriteFile on the handle the context points at.
WriteStep writeHandle(void* context, const std::uint8_t* data, std::size_t size) {
  DWORD written = 0;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a HANDLE kept as an integer
  const auto handle = reinterpret_cast<HANDLE>(*static_cast<const std::intptr_t*>(context));
  if (WriteFile(handle, data, static_cast<DWORD>(size), &written, nullptr) != 0)
    return {written, 0, false};
  return {0, static_cast<int>(GetLastError()), false};
}

// The standard handles, as the channels point at them; read afresh for each
// channel, since a program may have changed them.
std::intptr_t standardOutputHandle = 0;
std::intptr_t standardErrorHandle = 0;

} // namespace

Channel handleChannel(const std::intptr_t& handle) {
  // The context is only ever read through.
  return {const_cast<std::intptr_t*>(&handle), writeHandle};
}

Channel standardOutput() {
  standardOutputHandle = reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE));
  return handleChannel(standardOutputHandle);
}

Channel standardError() {
  standardErrorHandle = reinterpret_cast<std::intptr_t>(GetStdHandle(STD_ERROR_HANDLE));
  return handleChannel(standardErrorHandle);
}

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
