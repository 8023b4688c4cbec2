#include "io/line_file.hpp"

#include <windows.h>

namespace tp5::io::detail {

namespace {
HANDLE handleOf(const LineFile& file) { return reinterpret_cast<HANDLE>(file.handle); }
} // namespace

int openFile(const std::string& path, LineFile& file) {
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return static_cast<int>(GetLastError());
  file.handle = reinterpret_cast<std::intptr_t>(h);
  file.regular = GetFileType(h) == FILE_TYPE_DISK;
  file.pipe = GetFileType(h) == FILE_TYPE_PIPE;
  return 0;
}

// A named pipe's write may wait here: Windows has no write that does not.
Written writeSome(const LineFile& file, const char* data, std::size_t size, int) {
  DWORD taken = 0;
  const DWORD want = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(size);
  if (!WriteFile(handleOf(file), data, want, &taken, nullptr))
    return {0, static_cast<int>(GetLastError())};
  return {taken, 0};
}

void cutFile(const LineFile& file, std::int64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = size;
  if (SetFilePointerEx(handleOf(file), at, nullptr, FILE_BEGIN))
    (void)SetEndOfFile(handleOf(file));
}

int closeFile(const LineFile& file) {
  return CloseHandle(handleOf(file)) ? 0 : static_cast<int>(GetLastError());
}

std::size_t atomicPipeBytes() { return 4096; }

} // namespace tp5::io::detail

namespace tp5::io {

// The port is opened without sharing: a figures file that is the port fails
// to open, and says so, without this.
bool sameFile(const std::string&, const std::string&) { return false; }

} // namespace tp5::io
