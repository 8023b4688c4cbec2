// Finding UBX frames in what a receiver sends: NMEA sentences, other
// messages, noise after a speed mismatch and frames cut at any byte all come
// down the same line, in chunks of any size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tp5::ubx {

// Longer payloads than this are taken for noise; the longest a receiver
// sends (a satellite table) stays well below it.
inline constexpr std::size_t kMaxUbxPayload = 4096;
inline constexpr std::size_t kMaxUbxFrame = kMaxUbxPayload + 8;

// A valid frame: its checksum matched. Its bytes live in the reader's
// buffer, or in the input where it came whole, until the next call.
struct UbxFrame {
  std::uint8_t messageClass = 0;
  std::uint8_t messageId = 0;
  std::span<const std::uint8_t> payload;
  std::span<const std::uint8_t> bytes; // the whole frame, sync to checksum
};

// The reader's ring: a power of two that holds the longest frame, so that
// positions wrap around 2^32 and the ring together.
inline constexpr std::size_t kFrameRing = 8192;

// What is kept between calls: the bytes from the earliest start of a frame
// still possible to the newest byte, and for every start whose length has
// come, where its frame ends: about 64 KiB, however many frames are cut
// short. Positions count the bytes kept (those skipped between frames get
// none) and wrap around; a new reader may begin at any start, which lets a
// test begin near the wrap.
struct FrameReader {
  // Each byte twice, at its slot and kFrameRing later, so that a frame
  // crossing the end of the ring is still contiguous.
  std::array<std::uint8_t, 2 * kFrameRing> bytes{};
  // The Fletcher sums of all bytes kept before a slot's byte: the checksum of
  // any frame from two of each.
  std::array<std::uint8_t, kFrameRing> sumA{};
  std::array<std::uint8_t, kFrameRing> sumB{};
  // Per end slot, 1 + the slot of the last start whose frame ends there (0:
  // none); per start slot, 1 + the slot of the next start ending at the same
  // byte.
  std::array<std::uint16_t, kFrameRing> endingAt{};
  std::array<std::uint16_t, kFrameRing> nextStart{};
  // A bit per end slot, set where endingAt is not 0: the bytes up to the
  // next one are found a word at a time.
  std::array<std::uint64_t, kFrameRing / 64> ending{};
  std::uint32_t start = 0; // position of the first byte kept
  std::uint32_t size = 0;  // bytes kept from there on
  std::uint8_t a = 0;      // the Fletcher sums so far
  std::uint8_t b = 0;
  // Frames that came whole, by the length their header gave, but with a
  // wrong checksum, over the reader's life (a reset keeps the count): an
  // answer that came and did not read is told from one that never came.
  std::uint32_t broken = 0;
};

// Takes bytes from the front of input until a valid frame is complete, and
// returns true with it in frame; false when input ran out first (the bytes
// taken are kept for the next call). Whatever is not a valid frame (no sync
// bytes, a length past kMaxUbxPayload, a wrong checksum) is skipped, and the
// search goes on at the next sync bytes, inside the skipped bytes too. A
// frame cut short does not swallow a valid one that follows it: a valid
// frame complete inside the bytes of one still arriving wins, however many
// such frames are cut short before it; of two ending at the same byte the
// one that started first wins. Input is taken only up to the end of the
// frame returned.
//   while (readFrame(reader, chunk, frame)) handle(frame);
bool readFrame(FrameReader& reader, std::span<const std::uint8_t>& input, UbxFrame& frame);

// Forgets whatever is buffered (positions go on from where they were).
void resetFrameReader(FrameReader& reader);

} // namespace tp5::ubx
