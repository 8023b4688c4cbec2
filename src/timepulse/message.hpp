// The UBX CFG-TP5 message (class 0x06, id 0x31): time-pulse parameters.
#pragma once

#include "timepulse/settings.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace tp5::timepulse {

inline constexpr std::size_t kCfgTp5Size = 40;

// Two sync characters, class, id, length, the 32-byte payload, checksum.
using CfgTp5Message = std::array<std::uint8_t, kCfgTp5Size>;

// The UBX checksum pair.
struct UbxChecksum {
  std::uint8_t ckA = 0;
  std::uint8_t ckB = 0;
};

// The 8-bit Fletcher pair over bytes, which run from the class byte to the
// last payload byte.
UbxChecksum ubxChecksum(std::span<const std::uint8_t> bytes);

// The duty cycle as CFG-TP5's ratio field, in 2^-32 parts, rounded to
// nearest (halves up); 100 % and more give 0xFFFFFFFF, the largest the field
// holds, and 0 or less (or NaN) gives 0: dutyRatio(50) is 0x80000000.
std::uint32_t dutyRatio(double percent);

// The whole message for settings, checksum included. For 10 Hz on the
// second output with no delay it ends in EB 00 00 00 01 B2.
CfgTp5Message buildCfgTp5(const TimePulseSettings& settings);

// The same with the pulse's shape: buildCfgTp5(settings, {}) is
// buildCfgTp5(settings); a duty of 25 % puts 00 00 00 40 at offset 22.
CfgTp5Message buildCfgTp5(const TimePulseSettings& settings, const PulseShape& shape);

} // namespace tp5::timepulse
