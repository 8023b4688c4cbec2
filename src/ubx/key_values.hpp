// The pairs of a key-value message (CFG-VALSET, a CFG-VALGET answer) one by
// one, as they stand, for showing each key whatever the others are.
#pragma once

#include "ubx/config_keys.hpp"
#include "ubx/little_endian.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tp5::ubx {

// One pair: the key, its value's bytes little-endian and how many there are
// (1 for a bit, then 1, 2, 4 or 8, as the key's bits 28..30 say).
struct ConfigValue {
  std::uint32_t key = 0;
  std::uint64_t raw = 0;
  std::size_t size = 0;
};

// The pair of a key-value payload that begins at at (at most its size):
// its key, and the size of the value that follows the key; false when the
// pair is cut short or its key's size code names no size. Every reader of
// pairs walks them so: for (at = 4; at < size; at += 4 + valueSize).
inline bool pairAt(std::span<const std::uint8_t> payload, std::size_t at, std::uint32_t& key,
                   std::size_t& size) {
  if (payload.size() - at < 4)
    return false;
  key = loadLittle32(payload.data() + at);
  size = valueSize(key);
  return size != 0 && payload.size() - at - 4 >= size;
}

// The pairs after the payload's 4-byte head (version, layers or layer, two
// bytes more), in order: 0x20050023 with value 1 is {0x20050023, 1, 1}.
// False, out left as it was, on a head cut short, a pair cut short or a key
// whose size code names no size.
bool decodeConfigValues(std::span<const std::uint8_t> payload, std::vector<ConfigValue>& out);

// The keys of a CFG-VALGET poll laid out for answersAsSent: each found by
// the low byte of its item (1 + its place in the poll, 0 for none), and
// where its value lies in an answer that gives every key in the order
// asked. A poll asked every second is laid out once. fits is false for a
// poll of more than 64 keys, two with the same low byte (the time pulse's
// keys have none), or a key whose size code names no size.
struct AskedLayout {
  bool fits = false;
  std::uint8_t layer = 0;
  std::size_t count = 0;
  std::size_t answerSize = 0; // of such an answer's payload
  std::array<std::uint8_t, 256> placeByLowByte{};
  std::array<std::uint32_t, 64> keys{};
  std::array<std::uint16_t, 64> valueAt{};
};

// The layout of asked, a poll's payload.
AskedLayout layoutOf(std::span<const std::uint8_t> asked);

// Where the values of a CFG-VALSET's pairs lie, and those of its asked keys
// in an answer laid out as asked: the message sent every second has the
// same keys every second, only its values change, so its pairs are walked
// once and after that only its keys checked where they were. Made by
// answersAsSent whenever a payload's keys are not those it holds (count 0:
// none yet).
struct SentLayout {
  std::size_t size = 0; // of the payload
  std::size_t count = 0;
  std::array<std::uint32_t, 64> keys{};
  std::array<std::uint16_t, 64> keyAt{};
  // The pairs whose keys were asked: where the value lies in the payload
  // and in an answer, its size, and a mask of its bytes in a word of eight
  // loaded there (0 where such a load would pass the end of either).
  std::size_t asked = 0;
  std::array<std::uint16_t, 64> sentAt{};
  std::array<std::uint16_t, 64> answerAt{};
  std::array<std::uint8_t, 64> sizes{};
  std::array<std::uint64_t, 64> masks{};
};

// A quick look at a CFG-VALGET answer: whether answer, its payload, gives
// the keys of asked, the poll's layout, each once in the order asked and
// of the layer asked, and holds byte for byte the value of every pair of
// sent, a CFG-VALSET's payload, whose key was asked (the pairs of other
// keys are passed over). False also where the full reading of the answer
// would still tell: keys in another order, or pairs of sent that do not
// read. layout is sent's, made anew where it is not (see SentLayout).
bool answersAsSent(const AskedLayout& asked, SentLayout& layout, std::span<const std::uint8_t> sent,
                   std::span<const std::uint8_t> answer);

// Whether key is of the time pulse's group (CFG-TP, group 0x05).
constexpr bool isTimePulseKey(std::uint32_t key) { return (key >> 16 & 0xFFU) == 0x05; }

} // namespace tp5::ubx
