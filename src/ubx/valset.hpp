// The UBX CFG-VALSET message (class 0x06, id 0x8A) that carries the same
// time-pulse settings as CFG-TP5, as key-value pairs, for the receivers that
// no longer take CFG-TP5.
#pragma once

#include "timepulse/settings.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tp5::ubx {

// Sync, class, id, length, a 98-byte payload (version, layers, two reserved
// bytes, fourteen pairs), checksum.
inline constexpr std::size_t kCfgValsetSize = 106;
using CfgValsetMessage = std::array<std::uint8_t, kCfgValsetSize>;

// The layers a CFG-VALSET writes, as bits of its layers byte.
inline constexpr std::uint8_t kLayerRam = 0x01, kLayerBbr = 0x02, kLayerFlash = 0x04;

// How many keys buildCfgValset sets.
inline constexpr std::size_t kValsetKeyCount = 14;

// The whole message for settings and shape, written to layers. The default,
// the RAM layer alone, is for the message sent every second: it must not
// wear the battery-backed memory or the flash. The pairs name the first or
// the second output's keys by settings.outputIndex; the duty cycle goes as
// CFG-TP-DUTY_TPn in percent, clamped to 0..100 (NaN as 0) as in CFG-TP5, and
// the cable delay as CFG-TP-ANT_CABLEDELAY.
CfgValsetMessage buildCfgValset(const timepulse::TimePulseSettings& settings,
                                const timepulse::PulseShape& shape = {},
                                std::uint8_t layers = kLayerRam);

// The duty cycle a VALSET carries for percent: clamped to 0..100, NaN as 0,
// as timepulse::dutyRatio clamps it for CFG-TP5.
double valsetDutyPercent(double percent);

// The keys buildCfgValset sets for an output (0 or 1; any other as 1), in
// the order it sets them; they start with CFG-TP-PULSE_DEF (0x20050023).
std::span<const std::uint32_t> valsetKeys(std::uint8_t outputIndex);

} // namespace tp5::ubx
