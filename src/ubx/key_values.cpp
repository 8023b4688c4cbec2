#include "ubx/key_values.hpp"

#include <array>
#include <utility>

namespace tp5::ubx {

bool decodeConfigValues(std::span<const std::uint8_t> payload, std::vector<ConfigValue>& out) {
  if (payload.size() < 4)
    return false;
  std::vector<ConfigValue> pairs;
  for (std::size_t at = 4; at < payload.size();) {
    ConfigValue v;
    if (!pairAt(payload, at, v.key, v.size))
      return false;
    v.raw = loadLittle(payload.data() + at + 4, v.size);
    at += 4 + v.size;
    pairs.push_back(v);
  }
  out = std::move(pairs);
  return true;
}

namespace {

// The keys of a poll, each found by the low byte of its item: 1 + its place
// in the poll, 0 for none. Up to 64 keys, no two with the same low byte.
struct AskedKeys {
  std::array<std::uint8_t, 256> placeByLowByte{};
  std::size_t count = 0;
};

// False for a poll that does not fit: more than 64 keys, or two with the
// same low byte (the time pulse's keys have none).
bool indexAsked(std::span<const std::uint8_t> asked, AskedKeys& keys) {
  if (asked.size() < 4 || asked.size() % 4 != 0 || asked.size() > 4 + 4 * 64)
    return false;
  keys.count = (asked.size() - 4) / 4;
  for (std::size_t k = 0; k < keys.count; ++k) {
    std::uint8_t& place = keys.placeByLowByte[asked[4 + 4 * k]];
    if (place != 0)
      return false;
    place = static_cast<std::uint8_t>(k + 1);
  }
  return true;
}

// Where each value of answer begins, by the place of its key in the poll;
// false unless answer gives every key asked, in order, with its value.
bool valuesInOrder(std::span<const std::uint8_t> asked, std::size_t count,
                   std::span<const std::uint8_t> answer,
                   std::array<std::uint16_t, 64>& valueStart) {
  std::size_t at = 4;
  for (std::size_t k = 0; k < count; ++k) {
    std::uint32_t key = 0;
    std::size_t size = 0;
    if (!pairAt(answer, at, key, size) || key != loadLittle32(asked.data() + 4 + 4 * k))
      return false;
    valueStart[k] = static_cast<std::uint16_t>(at + 4);
    at += 4 + size;
  }
  return at == answer.size();
}

} // namespace

bool answersAsSent(std::span<const std::uint8_t> asked, std::span<const std::uint8_t> sent,
                   std::span<const std::uint8_t> answer) {
  AskedKeys keys;
  std::array<std::uint16_t, 64> valueStart{};
  if (sent.size() < 4 || answer.size() < 4 || answer.size() > 0xFFFF || answer[0] != 1 ||
      answer[1] != asked[1] || !indexAsked(asked, keys) ||
      !valuesInOrder(asked, keys.count, answer, valueStart))
    return false;
  for (std::size_t at = 4; at < sent.size();) {
    std::uint32_t key = 0;
    std::size_t size = 0;
    if (!pairAt(sent, at, key, size))
      return false;
    const std::size_t place = keys.placeByLowByte[key & 0xFFU];
    const bool wasAsked = place != 0 && loadLittle32(asked.data() + 4 + 4 * (place - 1)) == key;
    if (wasAsked && loadLittle(sent.data() + at + 4, size) !=
                        loadLittle(answer.data() + valueStart[place - 1], size))
      return false;
    at += 4 + size;
  }
  return true;
}

} // namespace tp5::ubx
