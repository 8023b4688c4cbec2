// Finding UBX frames in what a receiver sends: NMEA sentences, other
// messages, noise after a speed mismatch and frames cut at any byte all come
// down the same line, in chunks of any size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tp5::serial {

// Longer payloads than this are taken for noise; the longest a receiver
// sends (a satellite table) stays well below it.
inline constexpr std::size_t kMaxUbxPayload = 4096;
inline constexpr std::size_t kMaxUbxFrame = kMaxUbxPayload + 8;

// A valid frame: its checksum matched. The payload lives in the reader's
// buffer until the next call.
struct UbxFrame {
  std::uint8_t messageClass = 0;
  std::uint8_t messageId = 0;
  std::span<const std::uint8_t> payload;
  std::span<const std::uint8_t> bytes; // the whole frame, sync to checksum
};

// Later starts of a frame that the reader watches inside a frame still
// arriving.
inline constexpr std::size_t kWatchedStarts = 16;

// What is buffered between calls: the start of a frame still arriving, and
// where inside it other frames may start.
struct FrameReader {
  std::array<std::uint8_t, kMaxUbxFrame> buffer{};
  std::size_t size = 0;
  std::size_t consumed = 0; // bytes of the frame last handed out
  std::array<std::size_t, kWatchedStarts> starts{};
  std::size_t startCount = 0;
};

// Takes bytes from the front of input until a valid frame is complete, and
// returns true with it in frame; false when input ran out first (the bytes
// taken are kept for the next call). Whatever is not a valid frame (no sync
// bytes, a length past kMaxUbxPayload, a wrong checksum) is skipped, and the
// search goes on at the next sync bytes, inside the skipped bytes too. A
// frame cut short does not swallow a valid one that follows it: a valid
// frame complete inside the bytes of one still arriving wins.
//   while (readFrame(reader, chunk, frame)) handle(frame);
bool readFrame(FrameReader& reader, std::span<const std::uint8_t>& input, UbxFrame& frame);

// Forgets whatever is buffered.
void resetFrameReader(FrameReader& reader);

} // namespace tp5::serial
