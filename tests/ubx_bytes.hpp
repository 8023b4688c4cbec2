// UBX bytes for the tests: a frame with its checksum, a message as hex,
// a little-endian word read back.
#pragma once

#include "timepulse/message.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace tp5::testing {

using Bytes = std::vector<std::uint8_t>;

// A whole frame of any length, its checksum worked out.
inline Bytes frame(std::uint8_t cls, std::uint8_t id, const Bytes& payload) {
  Bytes f(6 + payload.size() + 2);
  f[0] = 0xB5;
  f[1] = 0x62;
  f[2] = cls;
  f[3] = id;
  f[4] = static_cast<std::uint8_t>(payload.size());
  f[5] = static_cast<std::uint8_t>(payload.size() >> 8);
  std::copy(payload.begin(), payload.end(), f.begin() + 6);
  const auto sum = timepulse::ubxChecksum(std::span(f).subspan(2, 4 + payload.size()));
  f[f.size() - 2] = sum.ckA;
  f[f.size() - 1] = sum.ckB;
  return f;
}

// The bytes as upper-case hex pairs with between between them: "B5 62 06".
inline std::string hex(std::span<const std::uint8_t> bytes, const char* between = " ") {
  std::string text;
  for (const std::uint8_t b : bytes) {
    char pair[3];
    (void)std::snprintf(pair, sizeof pair, "%02X", b);
    if (!text.empty())
      text += between;
    text += pair;
  }
  return text;
}

// The little-endian word at bytes[at].
inline std::uint32_t u32At(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t word = 0;
  for (std::size_t b = 4; b > 0; --b)
    word = word << 8 | bytes[at + b - 1];
  return word;
}

} // namespace tp5::testing
