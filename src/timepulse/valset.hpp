// The UBX CFG-VALSET message (class 0x06, id 0x8A) that carries the same
// time-pulse settings as CFG-TP5, as key-value pairs, for the receivers that
// no longer take CFG-TP5.
#pragma once

#include "timepulse/settings.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tp5::timepulse {

// Sync, class, id, length, a 98-byte payload (version, layers, two reserved
// bytes, fourteen pairs), checksum.
inline constexpr std::size_t kCfgValsetSize = 106;
using CfgValsetMessage = std::array<std::uint8_t, kCfgValsetSize>;

// The whole message for settings, for the RAM layer only: sent every
// second, it must not wear the battery-backed memory or the flash. The
// pairs name the first or the second output's keys by settings.outputIndex.
CfgValsetMessage buildCfgValset(const TimePulseSettings& settings);

} // namespace tp5::timepulse
