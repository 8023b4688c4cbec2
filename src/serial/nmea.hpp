// Telling NMEA sentences in what a port sends: a valid one (a "$", at most
// 82 characters, "*" and the two hex digits of its XOR checksum, CR LF)
// shows that the port runs at the receiver's speed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tp5::serial {

// A sentence still arriving.
struct NmeaScanner {
  std::array<std::uint8_t, 82> line{};
  std::size_t size = 0;
  bool inSentence = false;
};

// Takes bytes in any chunks; true when a whole sentence with a correct
// checksum ended within these bytes.
bool scanNmea(NmeaScanner& scanner, std::span<const std::uint8_t> bytes);

} // namespace tp5::serial
