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
    if (wasAsked) {
      const std::size_t j = made.asked++;
      made.sentAt[j] = static_cast<std::uint16_t>(at + 4);
      made.answerAt[j] = asked.valueAt[place - 1];
      made.sizes[j] = static_cast<std::uint8_t>(size);
      const bool wide =
          at + 4 + 8 <= sent.size() && asked.valueAt[place - 1] + 8U <= asked.answerSize;
      made.masks[j] = !wide       ? 0
                      : size == 8 ? ~std::uint64_t{0}
                                  : (std::uint64_t{1} << (8 * size)) - 1;
    }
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
  // A value is compared in a word of eight, masked to its bytes, where
  // both payloads have those eight bytes; byte for byte alike either way.
  for (std::size_t j = 0; j < layout.asked; ++j) {
    const std::uint8_t* s = sent.data() + layout.sentAt[j];
    const std::uint8_t* a = answer.data() + layout.answerAt[j];
    const bool same = layout.masks[j] != 0
                          ? ((loadLittle(s, 8) ^ loadLittle(a, 8)) & layout.masks[j]) == 0
                          : loadLittle(s, layout.sizes[j]) == loadLittle(a, layout.sizes[j]);
    if (!same)
      return false;
  }
  return true;
}

} // namespace tp5::ubx
