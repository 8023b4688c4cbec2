#include "io/held_file.hpp"

#include "io/elapsed.hpp"
#include "io/write_all.hpp"

#include <chrono>
#include <thread>

namespace tp5::io {
namespace {

constexpr std::size_t kHeldMost = 65536;
constexpr int kSliceMs = 100;
constexpr int kReaderLookMs = 20;

// How much of held goes in one write: all of it, but to a pipe whole lines
// of at most PIPE_BUF bytes together (a single longer line whole), so that
// a write is all or nothing and a reader never gets part of a line.
std::size_t chunkOf(const HeldFile& f) {
  if (!f.pipe || f.held.size() <= detail::atomicPipeBytes())
    return f.held.size();
  const std::size_t end = f.held.rfind('\n', detail::atomicPipeBytes() - 1);
  if (end != std::string::npos)
    return end + 1;
  const std::size_t first = f.held.find('\n');
  return first == std::string::npos ? f.held.size() : first + 1;
}

// A write failed: a regular file is cut back to its last whole line, and
// nothing more goes to it.
void failed(HeldFile& f, int error) {
  if (f.regular)
    detail::cutFile(f, f.whole);
  f.error = error;
  f.held.clear();
}

// Writes what the file takes of held, waiting at most waitMs for it to take
// anything; false once it failed.
bool writeHeld(HeldFile& f, int waitMs) {
  while (f.error == 0 && !f.held.empty()) {
    const std::size_t size = chunkOf(f);
    const detail::Written w = detail::writeSome(f, f.held.data(), size, waitMs);
    if (w.error != 0) {
      failed(f, w.error);
      return false;
    }
    if (w.taken == 0)
      return true;
    // What a short write left of a line is not whole: a failure after it
    // cuts it off.
    const std::size_t lastEnd = f.held.rfind('\n', w.taken - 1);
    f.written += static_cast<std::int64_t>(w.taken);
    if (lastEnd != std::string::npos)
      f.whole = f.written - static_cast<std::int64_t>(w.taken - (lastEnd + 1));
    f.held.erase(0, w.taken);
    waitMs = 0;
  }
  return f.error == 0;
}

} // namespace

Outcome openHeldFile(HeldFile& file, const std::string& path, int waitMs, bool (*stop)(),
                     std::string& reason) {
  file = HeldFile{};
  const std::int64_t deadline = elapsedMs() + waitMs;
  for (;;) {
    const int error = detail::openFile(path, file);
    if (error == 0)
      return Outcome::done;
    if (error != detail::kNoReader) {
      reason = describeError(error);
      return Outcome::failed;
    }
    if (stop != nullptr && stop())
      return Outcome::stopped;
    if (elapsedMs() >= deadline) {
      reason = "it is a FIFO that nothing reads";
      return Outcome::failed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kReaderLookMs));
  }
}

bool putLine(HeldFile& file, std::string_view line) {
  if (file.error != 0)
    return false;
  if (file.held.size() + line.size() > kHeldMost) {
    ++file.lost;
    return writeHeld(file, 0);
  }
  file.held.append(line);
  return writeHeld(file, 0);
}

bool flushHeldFile(HeldFile& file, int timeoutMs, bool (*stop)()) {
  const std::int64_t deadline = elapsedMs() + timeoutMs;
  bool tried = false;
  while (file.error == 0 && !file.held.empty()) {
    const std::int64_t left = deadline - elapsedMs();
    const bool stopped = stop != nullptr && stop();
    if (tried && (left <= 0 || stopped))
      break;
    const std::int64_t waitMs = stopped || left <= 0 ? 0 : (left < kSliceMs ? left : kSliceMs);
    if (!writeHeld(file, static_cast<int>(waitMs)))
      return false;
    tried = true;
  }
  for (const char c : file.held)
    file.lost += c == '\n' ? 1 : 0;
  file.held.clear();
  return file.error == 0;
}

bool closeHeldFile(HeldFile& file) {
  if (file.handle == -1)
    return file.error == 0;
  const int error = detail::closeFile(file);
  file.handle = -1;
  if (error != 0 && file.error == 0)
    file.error = error;
  return file.error == 0;
}

} // namespace tp5::io
