#include "timepulse/message.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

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

// The eight bytes from b, the first in the low bits.
std::uint64_t littleWord(const std::uint8_t* b) {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, b, sizeof word);
    return word;
  }
  for (std::size_t j = 0; j < 8; ++j)
    word |= std::uint64_t{b[j]} << (8 * j);
  return word;
}

// The checksum's sums over words of eight bytes, each word's bytes x0..x7
// in four 16-bit lanes of a 64-bit sum: x0, x2, x4, x6 and x1, x3, x5, x7.
// Lanes add without carrying into the next while a stretch is at most
// kStretchWords long (the largest, before's, holds 510 * 16 * 15 / 2).
constexpr std::size_t kStretchWords = 16;
constexpr std::uint64_t kLanes = 0x00FF00FF00FF00FFU;

// What a stretch of words adds, modulo 256: the sum of its bytes; the sum,
// over its words, of the bytes of the words before each; and the sum of
// (8 - j) xj over its words.
struct Stretch {
  std::uint32_t sum = 0;
  std::uint32_t before = 0;
  std::uint32_t weighted = 0;
};

// The sum of the four lanes of x, modulo 256: each cut to 8 bits first, so
// that none carries into the top lane of the product, which gathers them
// (times 1, or the weights of the top lane first in weights).
std::uint32_t laneSum(std::uint64_t x, std::uint64_t weights = 0x0001000100010001U) {
  return static_cast<std::uint32_t>(((x & kLanes) * weights) >> 48);
}

Stretch sumStretch(const std::uint8_t* b, std::size_t words) {
  std::uint64_t pairs = 0;  // x(2l) + x(2l+1) in lane l
  std::uint64_t odd = 0;    // x(2l+1)
  std::uint64_t before = 0; // pairs of the words before, word by word
  for (std::size_t k = 0; k < words; ++k) {
    const std::uint64_t word = littleWord(b + 8 * k);
    before += pairs;
    pairs += (word & kLanes) + (word >> 8 & kLanes);
    odd += word >> 8 & kLanes;
  }
  // (8 - j) xj: 8 - 2l for both bytes of lane l, less 1 for the odd one.
  return {.sum = laneSum(pairs),
          .before = laneSum(before),
          .weighted = laneSum(pairs, 0x0008000600040002U) - laneSum(odd)};
}

} // namespace

UbxChecksum ubxChecksum(std::span<const std::uint8_t> bytes) {
  // The sums run in 32 bits and are cut to 8 at the end: modulo 256 they
  // are the same.
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::size_t i = 0;
  while (bytes.size() - i >= 8) {
    const std::size_t words = std::min<std::size_t>((bytes.size() - i) / 8, kStretchWords);
    const Stretch s = sumStretch(bytes.data() + i, words);
    // Word k of the stretch adds 8 times the a it finds to b: the a before
    // the stretch, and the bytes of the words before k in it.
    b += static_cast<std::uint32_t>(8 * words) * a + 8 * s.before + s.weighted;
    a += s.sum;
    i += 8 * words;
  }
  for (; i < bytes.size(); ++i) {
    a += bytes[i];
    b += a;
  }
  return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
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
