#include "ubx/polls.hpp"

#include "ubx/config_keys.hpp"
#include "ubx/key_values.hpp"
#include "ubx/little_endian.hpp"
#include "ubx/valset.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <span>
#include <vector>

namespace tp5::ubx {
namespace {

// Every section CFG-CFG defines, so that the time pulse is saved whichever
// section a firmware keeps it in: bits 0..4 (ports, messages, INF messages,
// navigation, receiver manager) and 8..12 (sensors, remote inventory,
// antenna, logging, FTS). The reserved bits between stay clear; receivers
// that take CFG-VALSET save everything for any bit.
constexpr std::uint32_t kEverySection = 0x00001F1F;
constexpr std::uint8_t kDeviceBbr = 0x01, kDeviceFlash = 0x02;

// Writes value little-endian at bytes[at].
template <std::size_t N>
void putU32(std::array<std::uint8_t, N>& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::array<std::uint32_t, kValgetKeyCount> valgetKeysOf(std::uint8_t outputIndex) {
  std::array<std::uint32_t, kValgetKeyCount> keys{};
  const std::span<const std::uint32_t> set = valsetKeys(outputIndex);
  std::copy(set.begin(), set.end(), keys.begin());
  const OutputKeys& k = kOutputKeys[outputIndex == 0 ? 0 : 1];
  const std::uint32_t alternatives[] = {k.period, k.periodLock, k.length, k.lengthLock};
  std::copy(std::begin(alternatives), std::end(alternatives), keys.begin() + set.size());
  return keys;
}

const std::array<std::uint32_t, kValgetKeyCount> kValgetKeys[2] = {valgetKeysOf(0),
                                                                   valgetKeysOf(1)};

} // namespace

UbxMessage buildCfgTp5Poll(std::uint8_t outputIndex) {
  const std::uint8_t payload[] = {outputIndex};
  return ubxMessage(kClassCfg, kIdCfgTp5, payload);
}

std::span<const std::uint32_t> valgetKeys(std::uint8_t outputIndex) {
  return kValgetKeys[outputIndex == 0 ? 0 : 1];
}

UbxMessage buildCfgValgetPoll(std::uint8_t outputIndex) {
  // Version 0, layer 0 (RAM), position 0 (2 bytes): all zero; then the keys.
  std::array<std::uint8_t, 4 + 4 * kValgetKeyCount> payload{};
  const std::span<const std::uint32_t> keys = valgetKeys(outputIndex);
  for (std::size_t i = 0; i < keys.size(); ++i)
    putU32(payload, 4 + 4 * i, keys[i]);
  return ubxMessage(kClassCfg, kIdCfgValget, payload);
}

namespace {

// The keys of a poll given so far: a bit each in a word for up to 64 keys
// (as many as one poll may ask), so that an answer is checked without an
// allocation; a list for a longer poll.
struct KeysGiven {
  std::uint64_t word = 0;
  std::vector<bool> more; // sized for a poll of more than 64 keys
};

// Notes key k given; false when it was given before.
bool giveOnce(KeysGiven& given, std::size_t k) {
  if (!given.more.empty()) {
    const bool first = !given.more[k];
    given.more[k] = true;
    return first;
  }
  const std::uint64_t bit = std::uint64_t{1} << k;
  const bool first = (given.word & bit) == 0;
  given.word |= bit;
  return first;
}

} // namespace

bool answersCfgValget(std::span<const std::uint8_t> poll, std::span<const std::uint8_t> answer) {
  if (poll.size() < 4 || answer.size() < 4 || answer[0] != 1 || answer[1] != poll[1])
    return false;
  // Each key asked once: a key given twice, perhaps with two values, does not
  // say what the receiver holds.
  const std::size_t keys = (poll.size() - 4) / 4;
  KeysGiven given;
  given.more.resize(keys > 64 ? keys : 0);
  std::size_t next = 0; // the key asked after the last one given
  const auto askedKey = [&poll](std::size_t k) { return loadLittle32(poll.data() + 4 + 4 * k); };
  for (std::size_t at = 4; at < answer.size();) {
    std::uint32_t key = 0;
    std::size_t size = 0;
    if (!pairAt(answer, at, key, size))
      return false;
    // A receiver answers in the order asked, so the key after the last one
    // given is looked at before all of them. (A poll asks each key once.)
    std::size_t k = next;
    if (k >= keys || askedKey(k) != key) {
      k = 0;
      while (k < keys && askedKey(k) != key)
        ++k;
    }
    if (k == keys || !giveOnce(given, k))
      return false;
    next = k + 1;
    at += 4 + size;
  }
  return true;
}

UbxMessage buildNavTimeUtcPoll() { return ubxMessage(kClassNav, kIdNavTimeUtc, {}); }

const UbxMessage& buildTimTm2Poll() {
  static const UbxMessage poll = ubxMessage(kClassTim, kIdTimTm2, {});
  return poll;
}

UbxMessage buildNavTimeGpsPoll() { return ubxMessage(kClassNav, kIdNavTimeGps, {}); }

UbxMessage buildMonVerPoll() { return ubxMessage(kClassMon, kIdMonVer, {}); }

UbxMessage buildCfgCfgSave() {
  // clearMask, saveMask, loadMask, deviceMask.
  std::array<std::uint8_t, 13> payload{};
  putU32(payload, 4, kEverySection);
  payload[12] = kDeviceBbr | kDeviceFlash;
  return ubxMessage(kClassCfg, kIdCfgCfg, payload);
}

} // namespace tp5::ubx
