#include "timepulse/valset.hpp"

#include "timepulse/message.hpp"

#include <bit>
#include <span>

namespace tp5::timepulse {
namespace {

constexpr std::uint8_t kLayerRam = 0x01;
constexpr std::uint16_t kPayloadSize = kCfgValsetSize - 8;

// The keys that differ between the outputs, first output first.
struct OutputKeys {
  std::uint32_t freq, freqLock, duty, dutyLock, userDelay;
  std::uint32_t enable, syncGnss, useLocked, alignToTow, polarity, timeGrid;
};

constexpr OutputKeys kKeys[2] = {
    {0x40050024, 0x40050025, 0x5005002A, 0x5005002B, 0x40050006, 0x10050007, 0x10050008, 0x10050009,
     0x1005000A, 0x1005000B, 0x2005000C},
    {0x40050026, 0x40050027, 0x5005002C, 0x5005002D, 0x40050011, 0x10050012, 0x10050013, 0x10050014,
     0x10050015, 0x10050016, 0x20050017},
};
constexpr std::uint32_t kPulseDef = 0x20050023;       // 1: frequency, not period
constexpr std::uint32_t kPulseLengthDef = 0x20050030; // 0: ratio, not length
constexpr std::uint32_t kAntCableDelay = 0x30050001;  // ns

// Appends little-endian values to the message as it is laid out.
struct Writer {
  CfgValsetMessage& message;
  std::size_t at = 0;

  void put(std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i)
      message[at++] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  void pair(std::uint32_t key, std::uint64_t value, std::size_t bytes) {
    put(key, 4);
    put(value, bytes);
  }
};

std::uint32_t bit(std::uint32_t flags, int n) { return flags >> n & 1U; }

} // namespace

CfgValsetMessage buildCfgValset(const TimePulseSettings& settings) {
  CfgValsetMessage message{};
  Writer w{message};
  w.put(0xB5, 1);
  w.put(0x62, 1);
  w.put(0x06, 1);
  w.put(0x8A, 1);
  w.put(kPayloadSize, 2);
  w.put(0, 1); // version
  w.put(kLayerRam, 1);
  w.put(0, 2); // reserved

  const OutputKeys& k = kKeys[settings.outputIndex == 0 ? 0 : 1];
  const std::uint32_t flags = settings.flagsWord;
  w.pair(kPulseDef, 1, 1);
  w.pair(kPulseLengthDef, 0, 1);
  w.pair(kAntCableDelay, 50, 2);
  w.pair(k.freq, static_cast<std::uint32_t>(settings.wholeHz), 4);
  w.pair(k.freqLock, 1, 4);
  w.pair(k.duty, std::bit_cast<std::uint64_t>(50.0), 8);
  w.pair(k.dutyLock, std::bit_cast<std::uint64_t>(0.0), 8);
  w.pair(k.userDelay, static_cast<std::uint32_t>(settings.delayNs), 4);
  w.pair(k.enable, bit(flags, 0), 1);
  w.pair(k.syncGnss, bit(flags, 1), 1);
  w.pair(k.useLocked, bit(flags, 2), 1);
  w.pair(k.alignToTow, bit(flags, 5), 1);
  w.pair(k.polarity, bit(flags, 6), 1);
  w.pair(k.timeGrid, flags >> 7 & 0xFU, 1);

  const UbxChecksum sum = ubxChecksum(std::span(message).subspan(2, kCfgValsetSize - 4));
  message[kCfgValsetSize - 2] = sum.ckA;
  message[kCfgValsetSize - 1] = sum.ckB;
  return message;
}

} // namespace tp5::timepulse
