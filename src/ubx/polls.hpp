// The polls tp5-send asks the receiver with, and the command that makes the
// receiver keep its settings: whole UBX frames, built without allocation.
#pragma once

#include "ubx/ubx.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tp5::ubx {

// CFG-TP5 poll for an output (06 31, payload tpIdx): the receiver answers
// with that output's CFG-TP5.
UbxMessage buildCfgTp5Poll(std::uint8_t outputIndex);

// How many keys the CFG-VALGET poll of an output asks for.
inline constexpr std::size_t kValgetKeyCount = 18;

// The keys it asks for: those of valsetKeys(outputIndex), then the
// output's PERIOD, PERIOD_LOCK, LEN and LEN_LOCK, which hold the pulse
// where the definitions are period and length.
std::span<const std::uint32_t> valgetKeys(std::uint8_t outputIndex);

// CFG-VALGET poll (06 8B) of the RAM layer for the keys of
// valgetKeys(outputIndex): version 0, layer 0, position 0, the 18 keys.
UbxMessage buildCfgValgetPoll(std::uint8_t outputIndex);

// Whether a CFG-VALGET answer's payload answers the poll whose payload is
// poll: version 1, of the layer asked, every pair whole and each key one the
// poll asked for, once (an answer may leave some out, or change their order). A receiver's answer
// with keys of another output or of another layer is not the one asked for.
bool answersCfgValget(std::span<const std::uint8_t> poll, std::span<const std::uint8_t> answer);

// NAV-TIMEUTC poll (01 21, empty payload): B5 62 01 21 00 00 22 67.
UbxMessage buildNavTimeUtcPoll();

// TIM-TM2 poll (0D 03, empty payload): B5 62 0D 03 00 00 10 3D; the
// receiver answers with its last time mark on EXTINT. Made once: it goes
// behind every message with --measure.
const UbxMessage& buildTimTm2Poll();

// NAV-TIMEGPS poll (01 20, empty payload): B5 62 01 20 00 00 21 64; the
// answer carries the leap seconds.
UbxMessage buildNavTimeGpsPoll();

// MON-VER poll (0A 04, empty payload): B5 62 0A 04 00 00 0E 34.
UbxMessage buildMonVerPoll();

// CFG-CFG (06 09) that saves the settings in use, every section of them, to
// the battery-backed memory and the flash; it clears and loads nothing.
UbxMessage buildCfgCfgSave();

} // namespace tp5::ubx
