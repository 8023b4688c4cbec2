#include "timepulse/message.hpp"

#include <cmath>

namespace tp5::timepulse {
namespace {

// Offsets of the fields, from the first sync character.
enum Offset : std::size_t {
  kSync1 = 0,
  kSync2 = 1,
  kClass = 2,
  kId = 3,
  kLength = 4,
  kTpIdx = 6,
  kVersion = 7,
  kAntCableDelay = 10,
  kFreqPeriod = 14,
  kFreqPeriodLock = 18,
  kPulseLenRatio = 22,
  kUserConfigDelay = 30,
  kFlags = 34,
  kCkA = 38,
  kCkB = 39,
};

constexpr std::uint16_t kPayloadSize = 32;
constexpr double kTwoTo32 = 4294967296.0;

void putU16(CfgTp5Message& message, std::size_t offset, std::uint16_t value) {
  message[offset] = static_cast<std::uint8_t>(value);
  message[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putU32(CfgTp5Message& message, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    message[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

UbxChecksum ubxChecksum(std::span<const std::uint8_t> bytes) {
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  const auto step = [&](std::uint8_t byte) {
    a = static_cast<std::uint8_t>(a + byte);
    b = static_cast<std::uint8_t>(b + a);
  };
  // Four bytes a turn: the loop's own count costs as much as a byte's sums.
  std::size_t i = 0;
  for (; bytes.size() - i >= 4; i += 4) {
    step(bytes[i]);
    step(bytes[i + 1]);
    step(bytes[i + 2]);
    step(bytes[i + 3]);
  }
  for (; i < bytes.size(); ++i)
    step(bytes[i]);
  return {a, b};
}

std::uint32_t dutyRatio(double percent) {
  if (!(percent > 0))
    return 0;
  if (percent >= 100)
    return 0xFFFFFFFFU;
  // Exact in binary64: the product is exact and the division rounds once.
  // percent is m * 2^-s with m an integer below 2^53; with u = 2^(s-32) the
  // exact quotient m / (100 u) is below 2^47 / u, so its double is within
  // 1 / (128 u) of it, while a half the quotient is not lies at least
  // 1 / (100 u) away; a half it is comes out exactly. So std::round (halves
  // up) rounds as if it had the exact quotient.
  const double ratio = std::round(percent * kTwoTo32 / 100);
  return ratio >= 4294967295.0 ? 0xFFFFFFFFU : static_cast<std::uint32_t>(ratio);
}

CfgTp5Message buildCfgTp5(const TimePulseSettings& settings) {
  return buildCfgTp5(settings, PulseShape{});
}

CfgTp5Message buildCfgTp5(const TimePulseSettings& settings, const PulseShape& shape) {
  CfgTp5Message message{};
  message[kSync1] = 0xB5;
  message[kSync2] = 0x62;
  message[kClass] = 0x06;
  message[kId] = 0x31;
  putU16(message, kLength, kPayloadSize);
  message[kTpIdx] = settings.outputIndex;
  message[kVersion] = 1;
  putU16(message, kAntCableDelay, static_cast<std::uint16_t>(shape.cableDelayNs));
  // rfGroupDelay and pulseLenRatioLock stay 0.
  putU32(message, kFreqPeriod, static_cast<std::uint32_t>(settings.wholeHz));
  putU32(message, kFreqPeriodLock, 1);
  putU32(message, kPulseLenRatio, dutyRatio(shape.dutyPercent));
  putU32(message, kUserConfigDelay, static_cast<std::uint32_t>(settings.delayNs));
  putU32(message, kFlags, settings.flagsWord);
  const UbxChecksum sum = ubxChecksum(std::span(message).subspan(kClass, kCkA - kClass));
  message[kCkA] = sum.ckA;
  message[kCkB] = sum.ckB;
  return message;
}

} // namespace tp5::timepulse
