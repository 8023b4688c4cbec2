#include "ubx/frame_reader.hpp"

#include "timepulse/message.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

// Every start of a frame is listed under the byte where its frame would end,
// and the checksum of any frame comes from running sums: each byte checks
// only the starts that end at it, so the work per byte stays the same
// however many frames are cut short around it.

namespace tp5::ubx {
namespace {

constexpr std::uint8_t kSync1 = 0xB5;
constexpr std::uint8_t kSync2 = 0x62;
constexpr std::uint32_t kHeader = 6; // sync, sync, class, id, length
constexpr std::uint32_t kMask = kFrameRing - 1;

static_assert((kFrameRing & kMask) == 0 && kFrameRing >= kMaxUbxFrame,
              "a power of two, for the wrap, that holds the longest frame");
static_assert(kFrameRing < 0xFFFF, "slot + 1 fits in a link");

// Where a position lies in the ring.
std::uint32_t slot(std::uint32_t position) { return position & kMask; }

// The bytes kept from position on, contiguous up to a frame's length.
const std::uint8_t* at(const FrameReader& r, std::uint32_t position) {
  return r.bytes.data() + slot(position);
}

std::uint32_t payloadLength(const std::uint8_t* b) {
  return b[4] | static_cast<std::uint32_t>(b[5]) << 8;
}

// Whether the seen first bytes of a frame starting at b (seen >= 1) may
// still become a valid frame with more bytes.
bool stillPossible(const std::uint8_t* b, std::uint32_t seen) {
  if (b[0] != kSync1)
    return false;
  if (seen >= 2 && b[1] != kSync2)
    return false;
  if (seen < kHeader)
    return true;
  const std::uint32_t length = payloadLength(b);
  return length <= kMaxUbxPayload && seen < kHeader + length + 2;
}

// Whether the frame from first to last (both kept) has the right checksum:
// the sums of class to payload come from the running sums before its class
// byte and before its first checksum byte, without a pass over the frame.
bool checksumMatches(const FrameReader& r, std::uint32_t first, std::uint32_t last) {
  const std::uint32_t from = slot(first + 2);
  const std::uint32_t to = slot(last - 1);
  const std::uint32_t count = last - 1 - (first + 2);
  const std::uint32_t a = std::uint32_t{r.sumA[to]} - r.sumA[from];
  const std::uint32_t b = std::uint32_t{r.sumB[to]} - r.sumB[from] - count * r.sumA[from];
  const std::uint8_t* checksum = at(r, last - 1);
  return static_cast<std::uint8_t>(a) == checksum[0] && static_cast<std::uint8_t>(b) == checksum[1];
}

// Keeps one byte at the next position, with the sums before it.
void keep(FrameReader& r, std::uint8_t byte) {
  const std::uint32_t s = slot(r.start + r.size);
  r.bytes[s] = byte;
  r.bytes[s + kFrameRing] = byte;
  r.sumA[s] = r.a;
  r.sumB[s] = r.b;
  r.a = static_cast<std::uint8_t>(r.a + byte);
  r.b = static_cast<std::uint8_t>(r.b + r.a);
  ++r.size;
}

// Offset from r.start of the earliest start whose frame ends at the newest
// byte with a right checksum; r.size when there is none. Empties the list of
// starts ending there. Starts before r.start, left over from frames given up
// or handed out, come out past r.size and are passed over.
std::uint32_t earliestEndingHere(FrameReader& r) {
  const std::uint32_t last = r.start + r.size - 1;
  std::uint32_t earliest = r.size;
  r.ending[slot(last) / 64] &= ~(std::uint64_t{1} << slot(last) % 64);
  for (std::uint32_t link = std::exchange(r.endingAt[slot(last)], 0); link != 0;) {
    const std::uint32_t startSlot = link - 1;
    link = r.nextStart[startSlot];
    const std::uint32_t first = last - slot(last - startSlot);
    const std::uint32_t offset = first - r.start;
    if (offset < earliest && checksumMatches(r, first, last))
      earliest = offset;
  }
  return earliest;
}

// Once the newest byte completes a header that may start a frame, lists the
// start under the byte where that frame would end.
void listStartWithHeaderDone(FrameReader& r) {
  if (r.size < kHeader)
    return;
  const std::uint32_t first = r.start + r.size - kHeader;
  const std::uint8_t* b = at(r, first);
  if (b[0] != kSync1 || b[1] != kSync2 || payloadLength(b) > kMaxUbxPayload)
    return;
  const std::uint32_t end = slot(first + kHeader + payloadLength(b) + 1);
  r.nextStart[slot(first)] = r.endingAt[end];
  r.endingAt[end] = static_cast<std::uint16_t>(slot(first) + 1);
  r.ending[end / 64] |= std::uint64_t{1} << end % 64;
}

// Moves the first byte kept on to the next start that may still become a
// frame, dropping all when there is none.
void dropFirstStart(FrameReader& r) {
  do {
    ++r.start;
    --r.size;
  } while (r.size > 0 && !stillPossible(at(r, r.start), r.size));
}

// Keeps one byte and true when it completes a valid frame, then in frame.
bool take(FrameReader& r, std::uint8_t byte, UbxFrame& frame) {
  keep(r, byte);
  const std::uint32_t offset = earliestEndingHere(r);
  if (offset < r.size) {
    const std::span<const std::uint8_t> bytes(at(r, r.start + offset), r.size - offset);
    frame = {bytes[2], bytes[3], bytes.subspan(kHeader, bytes.size() - kHeader - 2), bytes};
    // Its bytes stay where they are until the next byte comes.
    r.start += r.size;
    r.size = 0;
    return true;
  }
  listStartWithHeaderDone(r);
  if (!stillPossible(at(r, r.start), r.size)) {
    // The first start's frame ends here, whole and not valid (a valid one
    // would have been found): its checksum is wrong.
    if (r.size >= kHeader && r.size == kHeader + payloadLength(at(r, r.start)) + 2)
      ++r.broken;
    dropFirstStart(r);
  }
  return false;
}

// How many of the bytes of input, which come at position on, come before
// one that completes a header: a first sync byte five bytes back, kept or
// in input.
std::size_t beforeHeaderDone(const FrameReader& r, std::uint32_t position,
                             std::span<const std::uint8_t> input) {
  const std::uint32_t kept =
      std::min<std::uint32_t>(static_cast<std::uint32_t>(input.size()), kHeader - 1);
  for (std::uint32_t n = 0; n < kept; ++n)
    if (*at(r, position + n - (kHeader - 1)) == kSync1)
      return n;
  if (input.size() <= kHeader - 1)
    return input.size();
  const void* sync = std::memchr(input.data(), kSync1, input.size() - (kHeader - 1));
  return sync == nullptr
             ? input.size()
             : static_cast<std::size_t>(static_cast<const std::uint8_t*>(sync) - input.data()) +
                   (kHeader - 1);
}

// How many of the most bytes from position on come before one that ends a
// listed start.
std::size_t beforeListedEnd(const FrameReader& r, std::uint32_t position, std::size_t most) {
  for (std::size_t n = 0; n < most;) {
    const std::uint32_t s = slot(position + static_cast<std::uint32_t>(n));
    const std::uint64_t word = r.ending[s / 64] >> s % 64;
    if (word != 0)
      return std::min<std::size_t>(most, n + static_cast<std::size_t>(std::countr_zero(word)));
    n += 64 - s % 64;
  }
  return most;
}

// Keeps bytes at position on and the sums before each, as keep does, in
// stretches that do not cross the end of the ring. The sums are kept in
// locals: every byte stored could alias them.
void keepAll(FrameReader& r, std::uint32_t position, std::span<const std::uint8_t> input) {
  std::uint8_t a = r.a;
  std::uint8_t b = r.b;
  while (!input.empty()) {
    const std::uint32_t s = slot(position);
    const std::size_t n = std::min<std::size_t>(input.size(), kFrameRing - s);
    std::memcpy(r.bytes.data() + s, input.data(), n);
    std::memcpy(r.bytes.data() + s + kFrameRing, input.data(), n);
    std::uint8_t* sumA = r.sumA.data() + s;
    std::uint8_t* sumB = r.sumB.data() + s;
    const std::uint8_t* in = input.data();
    const auto step = [&](std::size_t i) {
      sumA[i] = a;
      sumB[i] = b;
      a = static_cast<std::uint8_t>(a + in[i]);
      b = static_cast<std::uint8_t>(b + a);
    };
    // Four bytes a turn: the loop's own count costs as much as a byte's sums.
    std::size_t i = 0;
    for (; n - i >= 4; i += 4) {
      step(i);
      step(i + 1);
      step(i + 2);
      step(i + 3);
    }
    for (; i < n; ++i)
      step(i);
    position += static_cast<std::uint32_t>(n);
    input = input.subspan(n);
  }
  r.a = a;
  r.b = b;
}

// Keeps the bytes at the front of input that lie inside the frame of the
// first start (input begins with its first sync byte when none is kept),
// short of the last byte of its header and then of its frame, and that
// neither end a listed start nor complete a header: through them the first
// start stays possible and nothing else happens, so they need only be
// kept. Inside the header that takes its sync bytes. Returns how many it
// took.
std::size_t keepInside(FrameReader& r, std::span<const std::uint8_t> input) {
  const std::uint32_t position = r.start + r.size;
  std::size_t n = 0;
  if (r.size < kHeader) {
    // The header's bytes complete no other: each is 5 bytes or less from
    // the first start.
    const std::uint32_t second = 1 - std::min<std::uint32_t>(r.size, 1);
    if (r.size < 2 && (input.size() <= second || input[second] != kSync2))
      return 0;
    n = beforeListedEnd(r, position, std::min<std::size_t>(input.size(), kHeader - 1 - r.size));
  } else {
    const std::uint32_t frameSize = kHeader + payloadLength(at(r, r.start)) + 2;
    n = std::min<std::size_t>(input.size(), frameSize - 1 - r.size);
    n = beforeListedEnd(r, position, beforeHeaderDone(r, position, input.first(n)));
  }
  keepAll(r, position, input.first(n));
  r.size += static_cast<std::uint32_t>(n);
  return n;
}

// Below this many bytes a search for a sync byte goes byte by byte.
constexpr std::size_t kShortSearch = 8;

// Whether a start inside the whole frame of bytes could end before its last
// byte: the reader would give that frame first, were its checksum right. One
// that ends with it or later cannot win (the earlier start does, and the
// later starts go with the frame handed out).
bool startInside(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* b = bytes.data();
  const std::size_t last = bytes.size() - 1;
  // A frame is 8 bytes at least: only one from p + 8 <= last on can end
  // before last, and its header is then inside.
  for (std::size_t p = 1; p + 8 <= last;) {
    // A few bytes (an ACK's) are looked at one by one: the library's
    // search costs more to start than that.
    const std::size_t n = last - 7 - p;
    if (n < kShortSearch) {
      while (p + 8 <= last && b[p] != kSync1)
        ++p;
      if (p + 8 > last)
        return false;
    } else {
      const void* sync = std::memchr(b + p, kSync1, n);
      if (sync == nullptr)
        return false;
      p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(sync) - b);
    }
    if (b[p + 1] == kSync2 && p + kHeader + payloadLength(b + p) + 2 <= last)
      return true;
    ++p;
  }
  return false;
}

// Takes a whole frame from the front of input (its first sync byte there)
// when nothing is kept: a frame that comes in one read, as most answers
// do, needs its bytes neither kept nor summed byte by byte, only its
// checksum in one pass. What the reader would find otherwise (a frame cut
// short, a wrong checksum, a start inside that could end first) is left to
// the bytes kept, which settle it as ever.
bool takeWhole(std::span<const std::uint8_t>& input, UbxFrame& frame) {
  if (input.size() < kHeader + 2 || input[1] != kSync2)
    return false;
  const std::uint32_t length = payloadLength(input.data());
  if (length > kMaxUbxPayload || input.size() < kHeader + length + 2)
    return false;
  const std::span<const std::uint8_t> bytes = input.first(kHeader + length + 2);
  if (startInside(bytes))
    return false;
  const timepulse::UbxChecksum sum = timepulse::ubxChecksum(bytes.subspan(2, length + 4));
  if (sum.ckA != bytes[kHeader + length] || sum.ckB != bytes[kHeader + length + 1])
    return false;
  frame = {bytes[2], bytes[3], bytes.subspan(kHeader, length), bytes};
  input = input.subspan(bytes.size());
  return true;
}

} // namespace

bool readFrame(FrameReader& r, std::span<const std::uint8_t>& input, UbxFrame& frame) {
  while (!input.empty()) {
    // Outside a frame only a first sync byte is worth keeping.
    if (r.size == 0) {
      // Frames mostly come one after another: the next begins where the
      // last ended, and needs no search.
      if (input.front() != kSync1) {
        const void* sync = std::memchr(input.data(), kSync1, input.size());
        if (sync == nullptr) {
          input = input.last(0);
          return false;
        }
        input = input.subspan(
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(sync) - input.data()));
      }
      if (takeWhole(input, frame))
        return true;
    }
    input = input.subspan(keepInside(r, input));
    if (input.empty())
      return false;
    const std::uint8_t byte = input.front();
    input = input.subspan(1);
    if (take(r, byte, frame))
      return true;
  }
  return false;
}

void resetFrameReader(FrameReader& reader) {
  reader.start += reader.size;
  reader.size = 0;
}

} // namespace tp5::ubx
