#include "ubx/ubx.hpp"

#include "timepulse/message.hpp"

#include <algorithm>

namespace tp5::ubx {

UbxMessage ubxMessage(std::uint8_t messageClass, std::uint8_t id,
                      std::span<const std::uint8_t> payload) {
  UbxMessage m;
  if (payload.size() > kMaxUbxMessage - kUbxOverhead)
    return m;
  std::copy(payload.begin(), payload.end(), m.bytes.begin() + 6);
  frameInPlace(m, messageClass, id, payload.size());
  return m;
}

void frameInPlace(UbxMessage& m, std::uint8_t messageClass, std::uint8_t id, std::size_t length) {
  m.bytes[0] = 0xB5;
  m.bytes[1] = 0x62;
  m.bytes[2] = messageClass;
  m.bytes[3] = id;
  m.bytes[4] = static_cast<std::uint8_t>(length);
  m.bytes[5] = static_cast<std::uint8_t>(length >> 8);
  const timepulse::UbxChecksum sum =
      timepulse::ubxChecksum(std::span(m.bytes).subspan(2, 4 + length));
  m.bytes[6 + length] = sum.ckA;
  m.bytes[7 + length] = sum.ckB;
  m.size = length + kUbxOverhead;
}

} // namespace tp5::ubx
