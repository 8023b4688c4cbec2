#include "timepulse/message.hpp"
#include "ubx_bytes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using tp5::timepulse::buildCfgTp5;
using tp5::timepulse::CfgTp5Message;
using tp5::timepulse::dutyRatio;
using tp5::timepulse::PulseShape;
using tp5::timepulse::TimePulseSettings;
using tp5::timepulse::ubxChecksum;

constexpr std::int32_t kNone = std::numeric_limits<std::int32_t>::min();

using tp5::testing::hex;

struct MessageCase {
  std::string name;
  TimePulseSettings settings;
  std::string bytes;
};

class BuildCfgTp5 : public testing::TestWithParam<MessageCase> {};

TEST_P(BuildCfgTp5, LaysOutEveryByte) {
  EXPECT_EQ(hex(buildCfgTp5(GetParam().settings)), GetParam().bytes);
  // The default shape is what tp5 writes.
  EXPECT_EQ(hex(buildCfgTp5(GetParam().settings, PulseShape{})), GetParam().bytes);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Golden, BuildCfgTp5, testing::Values(
    MessageCase{"TenHertz", {1, 10, 0, 0xEB},
        "B5 62 06 31 20 00 01 01 00 00 32 00 00 00 0A 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 00 00 00 00 EB 00 00 00 01 B2"},
    MessageCase{"FractionAndPhase", {1, 10, -24390244, 0xEB},
        "B5 62 06 31 20 00 01 01 00 00 32 00 00 00 0A 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 9C D5 8B FE EB 00 00 00 FB 9D"},
    MessageCase{"Off", {1, 0, kNone, 0xEA},
        "B5 62 06 31 20 00 01 01 00 00 32 00 00 00 00 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 00 00 00 80 EA 00 00 00 76 3E"},
    MessageCase{"InvertedFirstOutput", {0, 1, 0, 0xAB},
        "B5 62 06 31 20 00 00 01 00 00 32 00 00 00 01 00 00 00 01 00 00 00 00 00 00 80 00 00 00 00 00 00 00 00 AB 00 00 00 B7 BA"}),
    [](const testing::TestParamInfo<MessageCase>& param) { return param.param.name; });
// clang-format on

TEST(BuildCfgTp5Shape, SetsDutyAndCableDelay) {
  // TenHertz with antCableDelay -100 (9C FF at offset 10) and pulseLenRatio
  // 2^30 (00 00 00 40 at offset 22); the checksum by hand from TenHertz's
  // 01 B2: A gains 0x6A + 0xFF - 0x40, B gains 28 * 0x6A + 27 * 0xFF - 13 * 0x40
  // (each byte counts once for every byte from it to the last), mod 256.
  EXPECT_EQ(hex(buildCfgTp5({1, 10, 0, 0xEB}, PulseShape{25, -100})),
            "B5 62 06 31 20 00 01 01 00 00 9C FF 00 00 0A 00 00 00 01 00 00 00 00 00 00 40 00 00 "
            "00 00 00 00 00 00 EB 00 00 00 2A EF");
}

TEST(DutyRatio, RoundsTheShareOf2To32ToNearest) {
  const double tie = std::ldexp(25.0, -31); // exactly half a unit of the field
  const struct {
    double percent;
    std::uint32_t ratio;
  } cases[] = {
      {0, 0},
      {50, 0x80000000U},
      {100, 0xFFFFFFFFU},
      {25.5, 0x4147AE14U},        // 1095216660.48
      {99.9999999, 0xFFFFFFFCU},  // 4294967291.705...
      {99.99999999, 0xFFFFFFFFU}, // 4294967295.57... rounds to 2^32, the field stops short
      {tie, 1},                   // 0.5: halves go up
      {5 * tie, 3},               // 2.5: up, not to even
      {std::nextafter(5 * tie, 0.0), 2},
      {150, 0xFFFFFFFFU},
      {-1, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dutyRatio(c.percent), c.ratio) << c.percent;
}

TEST(UbxChecksum, IsTheFletcherPairModulo256) {
  EXPECT_EQ(ubxChecksum({}).ckA, 0);
  EXPECT_EQ(ubxChecksum({}).ckB, 0);
  const std::uint8_t bytes[] = {0x01, 0x02, 0xFF};
  // A: 1, 3, 2 (mod 256); B: 1, 4, 6.
  EXPECT_EQ(ubxChecksum(bytes).ckA, 0x02);
  EXPECT_EQ(ubxChecksum(bytes).ckB, 0x06);
  const std::uint8_t many[300] = {};
  std::uint8_t ones[300];
  for (std::uint8_t& b : ones)
    b = 0xFF;
  EXPECT_EQ(ubxChecksum(many).ckB, 0);
  // A after n bytes of 0xFF is -n; B is -(1 + ... + n) = -n(n+1)/2, mod 256.
  EXPECT_EQ(ubxChecksum(ones).ckA, static_cast<std::uint8_t>(-300));
  EXPECT_EQ(ubxChecksum(ones).ckB, static_cast<std::uint8_t>(-(300 * 301 / 2)));
}

// Taken eight bytes at a time, in stretches: the same as byte by byte, for
// every length up to past two stretches and every start against a word.
TEST(UbxChecksum, WhateverTheLengthAndStart) {
  std::mt19937 random(20270104);
  std::vector<std::uint8_t> bytes(320);
  for (std::uint8_t& b : bytes)
    b = static_cast<std::uint8_t>(random());
  for (std::size_t start = 0; start < 8; ++start) {
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    for (std::size_t n = 0; start + n <= bytes.size(); ++n) {
      const auto sum = ubxChecksum(std::span(bytes).subspan(start, n));
      ASSERT_EQ(sum.ckA, a) << "from " << start << ", " << n << " bytes";
      ASSERT_EQ(sum.ckB, b) << "from " << start << ", " << n << " bytes";
      if (start + n < bytes.size()) {
        a = static_cast<std::uint8_t>(a + bytes[start + n]);
        b = static_cast<std::uint8_t>(b + a);
      }
    }
  }
}

} // namespace
