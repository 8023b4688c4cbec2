// The receiver's configuration keys for the time pulse (its CFG-TP group), as
// CFG-VALSET sets them and CFG-VALGET reads them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tp5::ubx {

// Keys both outputs share.
inline constexpr std::uint32_t kKeyPulseDef = 0x20050023;       // 0: period, 1: frequency
inline constexpr std::uint32_t kKeyPulseLengthDef = 0x20050030; // 0: ratio, 1: length
inline constexpr std::uint32_t kKeyAntCableDelay = 0x30050001;  // ns, signed

// The keys of one output. Periods and lengths are in us, frequencies in Hz,
// duty cycles in percent (a double), the user delay in ns (signed).
struct OutputKeys {
  std::uint32_t period, periodLock, freq, freqLock, length, lengthLock, duty, dutyLock;
  std::uint32_t userDelay, enable, syncGnss, useLocked, alignToTow, polarity, timeGrid;
};

// The first output's keys, then the second's.
inline constexpr OutputKeys kOutputKeys[2] = {
    {0x40050002, 0x40050003, 0x40050024, 0x40050025, 0x40050004, 0x40050005, 0x5005002A, 0x5005002B,
     0x40050006, 0x10050007, 0x10050008, 0x10050009, 0x1005000A, 0x1005000B, 0x2005000C},
    {0x4005000D, 0x4005000E, 0x40050026, 0x40050027, 0x4005000F, 0x40050010, 0x5005002C, 0x5005002D,
     0x40050011, 0x10050012, 0x10050013, 0x10050014, 0x10050015, 0x10050016, 0x20050017},
};

// The size of a key's value in bytes, which the key's bits 28..30 give: 1 for
// a bit, then 1, 2, 4 or 8 bytes; 0 for a code that names no size.
constexpr std::size_t valueSize(std::uint32_t key) {
  // By table: each key of every answer is sized, and a switch costs a
  // jump that a load does not.
  constexpr std::uint8_t kSizes[8] = {0, 1, 1, 2, 4, 8, 0, 0};
  return kSizes[key >> 28 & 7U];
}

} // namespace tp5::ubx
