#include "ubx/key_values.hpp"

#include "ubx/config_keys.hpp"

#include <utility>

namespace tp5::ubx {

bool decodeConfigValues(std::span<const std::uint8_t> payload, std::vector<ConfigValue>& out) {
  if (payload.size() < 4)
    return false;
  std::vector<ConfigValue> pairs;
  for (std::size_t at = 4; at < payload.size();) {
    if (payload.size() - at < 4)
      return false;
    ConfigValue v;
    for (std::size_t i = 4; i > 0; --i)
      v.key = v.key << 8 | payload[at + i - 1];
    v.size = valueSize(v.key);
    if (v.size == 0 || payload.size() - at - 4 < v.size)
      return false;
    for (std::size_t i = v.size; i > 0; --i)
      v.raw = v.raw << 8 | payload[at + 4 + i - 1];
    at += 4 + v.size;
    pairs.push_back(v);
  }
  out = std::move(pairs);
  return true;
}

} // namespace tp5::ubx
