#include "ubx/valset.hpp"

#include "timepulse/message.hpp"
#include "ubx/config_keys.hpp"

#include <bit>

namespace tp5::ubx {
namespace {

constexpr std::uint16_t kPayloadSize = kCfgValsetSize - 8;

using KeyList = std::array<std::uint32_t, kValsetKeyCount>;

// The keys of an output's message, in the order of the values buildCfgValset
// gives them.
constexpr KeyList valsetKeysOf(const OutputKeys& k) {
  return {kKeyPulseDef, kKeyPulseLengthDef, kKeyAntCableDelay, k.freq,    k.freqLock,
          k.duty,       k.dutyLock,         k.userDelay,       k.enable,  k.syncGnss,
          k.useLocked,  k.alignToTow,       k.polarity,        k.timeGrid};
}

constexpr KeyList kValsetKeys[2] = {valsetKeysOf(kOutputKeys[0]), valsetKeysOf(kOutputKeys[1])};

// The payload the pairs take, after the four bytes of version, layers and
// reserved.
constexpr std::size_t payloadSizeOf(const KeyList& keys) {
  std::size_t size = 4;
  for (const std::uint32_t key : keys)
    size += 4 + valueSize(key);
  return size;
}

static_assert(payloadSizeOf(kValsetKeys[0]) == kPayloadSize);
static_assert(payloadSizeOf(kValsetKeys[1]) == kPayloadSize);

// Appends little-endian values to the message as it is laid out.
struct Writer {
  CfgValsetMessage& message;
  std::size_t at = 0;

  void put(std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i)
      message[at++] = static_cast<std::uint8_t>(value >> (8 * i));
  }
};

std::uint32_t bit(std::uint32_t flags, int n) { return flags >> n & 1U; }

} // namespace

double valsetDutyPercent(double percent) {
  if (!(percent > 0))
    return 0;
  return percent < 100 ? percent : 100;
}

CfgValsetMessage buildCfgValset(const timepulse::TimePulseSettings& settings,
                                const timepulse::PulseShape& shape, std::uint8_t layers) {
  CfgValsetMessage message{};
  Writer w{message};
  w.put(0xB5, 1);
  w.put(0x62, 1);
  w.put(0x06, 1);
  w.put(0x8A, 1);
  w.put(kPayloadSize, 2);
  w.put(0, 1); // version
  w.put(layers, 1);
  w.put(0, 2); // reserved

  const std::uint32_t flags = settings.flagsWord;
  const std::uint64_t values[kValsetKeyCount] = {
      1, // frequency, not period
      0, // ratio, not length
      static_cast<std::uint16_t>(shape.cableDelayNs),
      static_cast<std::uint32_t>(settings.wholeHz),
      1,
      std::bit_cast<std::uint64_t>(valsetDutyPercent(shape.dutyPercent)),
      std::bit_cast<std::uint64_t>(0.0),
      static_cast<std::uint32_t>(settings.delayNs),
      bit(flags, 0),
      bit(flags, 1),
      bit(flags, 2),
      bit(flags, 5),
      bit(flags, 6),
      flags >> 7 & 0xFU,
  };
  const std::span<const std::uint32_t> keys = valsetKeys(settings.outputIndex);
  for (std::size_t i = 0; i < kValsetKeyCount; ++i) {
    w.put(keys[i], 4);
    w.put(values[i], valueSize(keys[i]));
  }

  const timepulse::UbxChecksum sum =
      timepulse::ubxChecksum(std::span(message).subspan(2, kCfgValsetSize - 4));
  message[kCfgValsetSize - 2] = sum.ckA;
  message[kCfgValsetSize - 1] = sum.ckB;
  return message;
}

std::span<const std::uint32_t> valsetKeys(std::uint8_t outputIndex) {
  return kValsetKeys[outputIndex == 0 ? 0 : 1];
}

} // namespace tp5::ubx
