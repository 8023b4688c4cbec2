// Little-endian values of 1, 2, 4 or 8 bytes, as UBX lays them out: one
// load or store where the host is little-endian too, byte by byte where not.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tp5::ubx {

// The value of the size bytes at b (size 1 to 8).
inline std::uint64_t loadLittle(const std::uint8_t* b, std::size_t size) {
  std::uint64_t value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // A size of its own each, for a load the compiler makes inline.
    switch (size) {
    case 1:
      return b[0];
    case 2:
      std::memcpy(&value, b, 2);
      return value;
    case 4:
      std::memcpy(&value, b, 4);
      return value;
    case 8:
      std::memcpy(&value, b, 8);
      return value;
    default:
      break;
    }
  }
  for (std::size_t i = size; i > 0; --i)
    value = value << 8 | b[i - 1];
  return value;
}

// The 4 bytes at b: a key, a word.
inline std::uint32_t loadLittle32(const std::uint8_t* b) {
  return static_cast<std::uint32_t>(loadLittle(b, 4));
}

// Writes the low size bytes of value at to (size 1 to 8).
inline void storeLittle(std::uint8_t* to, std::uint64_t value, std::size_t size) {
  if constexpr (std::endian::native == std::endian::little) {
    switch (size) {
    case 1:
      to[0] = static_cast<std::uint8_t>(value);
      return;
    case 2: {
      const auto v = static_cast<std::uint16_t>(value);
      std::memcpy(to, &v, 2);
      return;
    }
    case 4: {
      const auto v = static_cast<std::uint32_t>(value);
      std::memcpy(to, &v, 4);
      return;
    }
    case 8:
      std::memcpy(to, &value, 8);
      return;
    default:
      break;
    }
  }
  for (std::size_t i = 0; i < size; ++i)
    to[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace tp5::ubx
