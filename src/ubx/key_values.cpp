#include "ubx/key_values.hpp"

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

AskedLayout layoutOf(std::span<const std::uint8_t> asked) {
  AskedLayout layout;
  if (asked.size() < 4 || asked.size() % 4 != 0 || asked.size() > 4 + 4 * layout.keys.size())
    return layout;
  layout.layer = asked[1];
  layout.count = (asked.size() - 4) / 4;
  std::size_t at = 4;
  for (std::size_t k = 0; k < layout.count; ++k) {
    const std::uint32_t key = loadLittle32(asked.data() + 4 + 4 * k);
    std::uint8_t& place = layout.placeByLowByte[key & 0xFFU];
    // A key of no known size has no answer that reads.
    if (place != 0 || valueSize(key) == 0)
      return layout;
    place = static_cast<std::uint8_t>(k + 1);
    layout.keys[k] = key;
    layout.valueAt[k] = static_cast<std::uint16_t>(at + 4);
    at += 4 + valueSize(key);
  }
  layout.answerSize = at;
  layout.fits = true;
  return layout;
}

namespace {

// Whether the keys of layout stand where it has them in sent: then a walk
// of sent's pairs goes through the same places (each pair's size is its
// key's), and they read as pairs as they did.
bool keysStand(const SentLayout& layout, std::span<const std::uint8_t> sent) {
  if (layout.count == 0 || layout.size != sent.size())
    return false;
  for (std::size_t i = 0; i < layout.count; ++i)
    if (loadLittle32(sent.data() + layout.keyAt[i]) != layout.keys[i])
      return false;
  return true;
}

// Walks sent's pairs into layout against asked; false, layout left
// empty, where a pair does not read or there are more than it holds.
bool layOut(const AskedLayout& asked, std::span<const std::uint8_t> sent, SentLayout& layout) {
  layout.count = 0;
  SentLayout made;
  made.size = sent.size();
  for (std::size_t at = 4; at < sent.size(); ++made.count) {
    std::uint32_t key = 0;
    std::size_t size = 0;
    if (made.count == made.keys.size() || !pairAt(sent, at, key, size))
      return false;
    const std::size_t place = asked.placeByLowByte[key & 0xFFU];
    const bool wasAsked = place != 0 && asked.keys[place - 1] == key;
    made.keys[made.count] = key;
    made.keyAt[made.count] = static_cast<std::uint16_t>(at);
    made.answerAt[made.count] = wasAsked ? asked.valueAt[place - 1] : 0;
    at += 4 + size;
  }
  layout = made;
  return true;
}

} // namespace

bool answersAsSent(const AskedLayout& asked, SentLayout& layout, std::span<const std::uint8_t> sent,
                   std::span<const std::uint8_t> answer) {
  // An answer that gives every key asked, in order, has the length of the
  // layout and each key where the layout puts it.
  if (!asked.fits || sent.size() < 4 || answer.size() != asked.answerSize || answer[0] != 1 ||
      answer[1] != asked.layer)
    return false;
  for (std::size_t k = 0; k < asked.count; ++k)
    if (loadLittle32(answer.data() + asked.valueAt[k] - 4) != asked.keys[k])
      return false;
  if (!keysStand(layout, sent) && !layOut(asked, sent, layout))
    return false;
  for (std::size_t i = 0; i < layout.count; ++i) {
    const std::size_t size = valueSize(layout.keys[i]);
    if (layout.answerAt[i] != 0 && loadLittle(sent.data() + layout.keyAt[i] + 4, size) !=
                                       loadLittle(answer.data() + layout.answerAt[i], size))
      return false;
  }
  return true;
}

} // namespace tp5::ubx
