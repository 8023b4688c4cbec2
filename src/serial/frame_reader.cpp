#include "serial/frame_reader.hpp"

#include <algorithm>

namespace tp5::serial {
namespace {

constexpr std::uint8_t kSync1 = 0xB5;
constexpr std::uint8_t kSync2 = 0x62;
constexpr std::size_t kHeader = 6; // sync, sync, class, id, length

enum class Prefix { incomplete, frame, invalid };

// What the first n buffered bytes are: the start of a frame, a whole valid
// frame of frameSize bytes, or no frame at all.
Prefix examine(const std::uint8_t* b, std::size_t n, std::size_t& frameSize) {
  if (n >= 1 && b[0] != kSync1)
    return Prefix::invalid;
  if (n >= 2 && b[1] != kSync2)
    return Prefix::invalid;
  if (n < kHeader)
    return Prefix::incomplete;
  const std::size_t length = b[4] | static_cast<std::size_t>(b[5]) << 8;
  if (length > kMaxUbxPayload)
    return Prefix::invalid;
  frameSize = kHeader + length + 2;
  if (n < frameSize)
    return Prefix::incomplete;
  std::uint8_t a = 0;
  std::uint8_t c = 0;
  for (std::size_t i = 2; i < kHeader + length; ++i) {
    a = static_cast<std::uint8_t>(a + b[i]);
    c = static_cast<std::uint8_t>(c + a);
  }
  return a == b[kHeader + length] && c == b[kHeader + length + 1] ? Prefix::frame : Prefix::invalid;
}

// Drops the first count buffered bytes, and the watched starts among them.
void drop(FrameReader& r, std::size_t count) {
  std::copy(r.buffer.begin() + static_cast<std::ptrdiff_t>(count),
            r.buffer.begin() + static_cast<std::ptrdiff_t>(r.size), r.buffer.begin());
  r.size -= count;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < r.startCount; ++i)
    if (r.starts[i] > count)
      r.starts[kept++] = r.starts[i] - count;
  r.startCount = kept;
}

// Buffers one byte; a sync pair that it completes past the first byte is
// watched as a possible start.
void append(FrameReader& r, std::uint8_t byte) {
  r.buffer[r.size++] = byte;
  if (r.size >= 3 && r.buffer[r.size - 2] == kSync1 && byte == kSync2 &&
      r.startCount < kWatchedStarts)
    r.starts[r.startCount++] = r.size - 2;
}

// Where a watched start has just become a whole valid frame, 0 for none.
// Starts that cannot become one any more are forgotten.
std::size_t completedStart(FrameReader& r) {
  std::size_t kept = 0;
  std::size_t found = 0;
  for (std::size_t i = 0; i < r.startCount; ++i) {
    const std::size_t start = r.starts[i];
    std::size_t frameSize = 0;
    const Prefix p = examine(r.buffer.data() + start, r.size - start, frameSize);
    if (p == Prefix::frame && found == 0)
      found = start;
    if (p == Prefix::incomplete)
      r.starts[kept++] = start;
  }
  r.startCount = kept;
  return found;
}

// Drops bytes up to the next possible first sync byte after the first.
void skipToNextSync(FrameReader& r) {
  const auto begin = r.buffer.begin();
  const auto next = std::find(begin + 1, begin + static_cast<std::ptrdiff_t>(r.size), kSync1);
  drop(r, static_cast<std::size_t>(next - begin));
}

} // namespace

bool readFrame(FrameReader& r, std::span<const std::uint8_t>& input, UbxFrame& frame) {
  drop(r, r.consumed);
  r.consumed = 0;
  for (;;) {
    std::size_t frameSize = 0;
    const Prefix prefix = examine(r.buffer.data(), r.size, frameSize);
    if (prefix == Prefix::invalid) {
      skipToNextSync(r);
      continue;
    }
    if (prefix == Prefix::frame) {
      const std::span<const std::uint8_t> bytes(r.buffer.data(), frameSize);
      frame = {r.buffer[2], r.buffer[3], bytes.subspan(kHeader, frameSize - kHeader - 2), bytes};
      r.consumed = frameSize;
      return true;
    }
    const std::size_t inner = completedStart(r);
    if (inner != 0) {
      drop(r, inner);
      continue;
    }
    if (input.empty())
      return false;
    // Outside a frame only a first sync byte is worth keeping.
    if (r.size == 0 && input.front() != kSync1) {
      const auto sync = std::find(input.begin(), input.end(), kSync1);
      input = input.subspan(static_cast<std::size_t>(sync - input.begin()));
      continue;
    }
    append(r, input.front());
    input = input.subspan(1);
  }
}

void resetFrameReader(FrameReader& reader) {
  reader.size = 0;
  reader.consumed = 0;
  reader.startCount = 0;
}

} // namespace tp5::serial
