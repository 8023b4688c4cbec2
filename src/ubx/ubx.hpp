// UBX frames of any class: the numbers of the messages tp5-send sends or
// reads, and a frame built around a payload without allocating.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tp5::ubx {

// Class and id numbers of the messages tp5-send sends or reads.
inline constexpr std::uint8_t kClassNav = 0x01, kClassAck = 0x05, kClassCfg = 0x06,
                              kClassMon = 0x0A, kClassTim = 0x0D;
inline constexpr std::uint8_t kIdNavTimeUtc = 0x21, kIdNavTimeGps = 0x20, kIdNavTimeLs = 0x26;
inline constexpr std::uint8_t kIdTimTm2 = 0x03;
inline constexpr std::uint8_t kIdAckNak = 0x00, kIdAckAck = 0x01;
inline constexpr std::uint8_t kIdCfgCfg = 0x09, kIdCfgTp5 = 0x31, kIdCfgValset = 0x8A,
                              kIdCfgValget = 0x8B;
inline constexpr std::uint8_t kIdMonVer = 0x04;

// Sync characters, class, id and length before the payload; the checksum
// after it.
inline constexpr std::size_t kUbxOverhead = 8;

// A whole UBX frame of at most kMaxUbxMessage bytes, built without allocation.
inline constexpr std::size_t kMaxUbxMessage = 160;
struct UbxMessage {
  std::array<std::uint8_t, kMaxUbxMessage> bytes{};
  std::size_t size = 0;
  // The frame's bytes.
  std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
};

// The frame for class, id and payload: sync bytes, class, id, length,
// payload, checksum; ubxMessage(0x0A, 0x04, {}) is B5 62 0A 04 00 00 0E 34.
// A payload of more than kMaxUbxMessage - kUbxOverhead bytes gives an empty
// frame (size 0).
UbxMessage ubxMessage(std::uint8_t messageClass, std::uint8_t id,
                      std::span<const std::uint8_t> payload);

// Frames the payload of length bytes already written in place, after the
// six bytes of m's head: a message built pair by pair is written there,
// not built apart and copied in. length is at most kMaxUbxMessage -
// kUbxOverhead.
void frameInPlace(UbxMessage& m, std::uint8_t messageClass, std::uint8_t id, std::size_t length);

} // namespace tp5::ubx
