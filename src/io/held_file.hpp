// A file that lines go to without ever waiting for it: the figures of
// --measure=FILE, which may be a FIFO or a pipe whose reader stops, a file
// under a size limit or on a full disk. What it does not take at once is
// held and goes with the next line; past a bound, lines are lost whole and
// counted; a file that fails holds only whole lines.
#pragma once

#include "io/stop.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tp5::io {

struct HeldFile {
  std::intptr_t handle = -1;
  bool regular = false;     // a short write means full: it is cut back to its last whole line
  bool pipe = false;        // written in whole lines of at most PIPE_BUF bytes, each all or nothing
  std::string held;         // whole lines it has not taken yet
  std::int64_t written = 0; // bytes in it
  std::int64_t whole = 0;   // ... up to the end of its last whole line
  std::int64_t lost = 0;    // lines lost while it did not take them
  int error = 0;            // the platform's code once a write failed; nothing is written after
};

// Opens path for writing, created or emptied, in a way no write waits on:
// openHeldFile(file, "run.csv", 1000, stopRequested, reason). A FIFO that
// nobody reads yet is waited for up to waitMs (less once stop says so);
// reason says why it failed.
Outcome openHeldFile(HeldFile& file, const std::string& path, int waitMs, bool (*stop)(),
                     std::string& reason);

// Puts line (whole, with its line feed) behind what is held and writes
// what the file takes now; past 64 KiB held the line is lost and counted.
// False once the file failed (error says why).
bool putLine(HeldFile& file, std::string_view line);

// Writes what is held, waiting at most timeoutMs in all (not at all once
// stop says so); what is left then is counted lost. False once the file
// failed.
bool flushHeldFile(HeldFile& file, int timeoutMs, bool (*stop)());

// Gives the file back; false (error set) when the system says it failed.
bool closeHeldFile(HeldFile& file);

namespace detail {

// What the platform does for a HeldFile: open it (0, or the error code;
// kNoReader for a FIFO nobody reads), write what it takes of size bytes
// within waitMs, cut it to size bytes, close it.
constexpr int kNoReader = -1;
int openFile(const std::string& path, HeldFile& file);
struct Written {
  std::size_t taken = 0;
  int error = 0;
};
Written writeSome(const HeldFile& file, const char* data, std::size_t size, int waitMs);
void cutFile(const HeldFile& file, std::int64_t size);
int closeFile(const HeldFile& file);
// The most bytes a pipe takes all or nothing.
std::size_t atomicPipeBytes();

} // namespace detail
} // namespace tp5::io
