#include "io/elapsed.hpp"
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
std::intptr_t outputHandle = 0;
std::intptr_t errorHandle = 0;

} // namespace

std::int64_t detail::monotonicNs() {
  // QueryPerformanceCounter, which no clock adjustment moves.
  constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
  LARGE_INTEGER count;
  LARGE_INTEGER frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  const std::int64_t f = frequency.QuadPart;
  return count.QuadPart / f * kNanosecondsPerSecond +
         count.QuadPart % f * kNanosecondsPerSecond / f;
}

Channel handleChannel(const std::intptr_t& handle) {
  // The context is only ever read through.
  return {const_cast<std::intptr_t*>(&handle), writeHandle};
}

Channel standardOutput() {
  outputHandle = reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE));
  return handleChannel(outputHandle);
}

Channel standardError() {
  errorHandle = reinterpret_cast<std::intptr_t>(GetStdHandle(STD_ERROR_HANDLE));
  return handleChannel(errorHandle);
}

ReadStep readStandardInput(std::uint8_t* data, std::size_t size, int timeoutMs) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // A pipe is read only as far as it holds bytes, so that the wait for
  // them stays the caller's (a read of an idle pipe would wait for ever).
  if (GetFileType(input) == FILE_TYPE_PIPE) {
    DWORD ready = 0;
    if (PeekNamedPipe(input, nullptr, 0, nullptr, &ready, nullptr) == 0) {
      if (GetLastError() == ERROR_BROKEN_PIPE)
        return {0, true, 0};
      // A pipe that cannot be looked into (wine's view of a host pipe) is
      // read as it comes.
      ready = static_cast<DWORD>(size);
    }
    if (ready == 0) {
      Sleep(static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs < 20 ? timeoutMs : 20));
      return {};
    }
    if (size > ready)
      size = ready;
  }
  DWORD got = 0;
  if (ReadFile(input, data, static_cast<DWORD>(size), &got, nullptr) == 0) {
    const DWORD error = GetLastError();
    // The writing end of a pipe closed: that is the end of the input.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
      return {0, true, 0};
    return {0, false, static_cast<int>(error)};
  }
  return {got, got == 0, 0};
}

bool standardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void openMissingStandardStreams() {} // a COM port never takes a standard handle's place

bool closedAtStart(int) { return false; }

WriteStep writeStandardWithin(int which, const std::uint8_t* data, std::size_t size, int) {
  // A pipe or console handle has no time limit of its own.
  const std::intptr_t handle = reinterpret_cast<std::intptr_t>(
      GetStdHandle(which == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE));
  return writeHandle(const_cast<std::intptr_t*>(&handle), data, size);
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
