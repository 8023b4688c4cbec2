#include "timepulse/message.hpp"
#include "ubx/ubx.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using tp5::timepulse::ubxChecksum;
using tp5::ubx::kMaxUbxMessage;
using tp5::ubx::ubxMessage;
using tp5::ubx::UbxMessage;

std::vector<std::uint8_t> bytesOf(const UbxMessage& m) {
  return {m.view().begin(), m.view().end()};
}

TEST(UbxMessage, FramesAPayloadAsCfgTp5IsFramed) {
  // Two builders, one frame: the payload of a CFG-TP5 message framed anew.
  const tp5::timepulse::CfgTp5Message tp5 = tp5::timepulse::buildCfgTp5({1, 10, -24390244, 0xEB});
  const std::span<const std::uint8_t> payload = std::span(tp5).subspan(6, 32);
  EXPECT_EQ(bytesOf(ubxMessage(0x06, 0x31, payload)),
            std::vector<std::uint8_t>(tp5.begin(), tp5.end()));
}

TEST(UbxMessage, EmptyPayload) {
  EXPECT_EQ(bytesOf(ubxMessage(0x0A, 0x04, {})),
            (std::vector<std::uint8_t>{0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34}));
}

TEST(UbxMessage, TheLargestPayloadFitsAndOneMoreByteDoesNot) {
  std::vector<std::uint8_t> payload(kMaxUbxMessage - 8 + 1, 0xA5);
  EXPECT_EQ(ubxMessage(0x06, 0x8A, payload).size, 0U);
  payload.pop_back();
  const UbxMessage m = ubxMessage(0x06, 0x8A, payload);
  ASSERT_EQ(m.size, kMaxUbxMessage);
  EXPECT_EQ(m.bytes[4], kMaxUbxMessage - 8);
  EXPECT_EQ(m.bytes[5], 0);
  EXPECT_TRUE(
      std::all_of(m.bytes.begin() + 6, m.bytes.end() - 2, [](auto b) { return b == 0xA5; }));
  const auto sum = ubxChecksum(std::span(m.bytes).subspan(2, kMaxUbxMessage - 4));
  EXPECT_EQ(m.bytes[kMaxUbxMessage - 2], sum.ckA);
  EXPECT_EQ(m.bytes[kMaxUbxMessage - 1], sum.ckB);
}

} // namespace
