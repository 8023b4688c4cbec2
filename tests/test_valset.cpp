#include "ubx/config_keys.hpp"
#include "ubx/valset.hpp"
#include "ubx_bytes.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

extern const char* const k_valset_cases;
extern const char* const k_valset_shaped_cases;

namespace {

using tp5::timepulse::PulseShape;
using tp5::timepulse::TimePulseSettings;
using tp5::ubx::buildCfgValset;
using tp5::ubx::CfgValsetMessage;
using tp5::ubx::kLayerBbr;
using tp5::ubx::kLayerFlash;
using tp5::ubx::kLayerRam;
using tp5::ubx::valsetKeys;
using tp5::ubx::valueSize;

struct ValsetCase {
  TimePulseSettings settings;
  PulseShape shape;
  std::uint8_t layers = kLayerRam;
  std::string hex;
};

// A table: "outputIndex wholeHz delayNs flagsWord hex" lines, or with
// "dutyPercent cableDelayNs layers" before the hex.
std::vector<ValsetCase> valsetCases(const char* text) {
  std::vector<ValsetCase> cases;
  std::istringstream table(text);
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; fields >> field;)
      f.push_back(field);
    if (f.size() != 5 && f.size() != 8) {
      ADD_FAILURE() << "a line of 5 or 8 fields: " << line;
      continue;
    }
    ValsetCase c;
    c.settings = {static_cast<std::uint8_t>(std::stoul(f[0])),
                  static_cast<std::int32_t>(std::stoll(f[1])),
                  static_cast<std::int32_t>(std::stoll(f[2])),
                  static_cast<std::uint32_t>(std::stoul(f[3], nullptr, 16))};
    if (f.size() == 8) {
      c.shape = {std::stod(f[4]), static_cast<std::int16_t>(std::stoi(f[5]))};
      c.layers = static_cast<std::uint8_t>(std::stoul(f[6], nullptr, 16));
    }
    c.hex = f.back();
    cases.push_back(c);
  }
  return cases;
}

std::string hexOf(const CfgValsetMessage& m) { return tp5::testing::hex(m, ""); }

TEST(CfgValset, WholeMessagesForATableOfSettings) {
  const std::vector<ValsetCase> cases = valsetCases(k_valset_cases);
  ASSERT_GE(cases.size(), 6U);
  for (const ValsetCase& c : cases) {
    EXPECT_EQ(hexOf(buildCfgValset(c.settings)), c.hex)
        << "output " << int{c.settings.outputIndex} << ", " << c.settings.wholeHz << " Hz";
    EXPECT_EQ(hexOf(buildCfgValset(c.settings, PulseShape{}, kLayerRam)), c.hex)
        << "the defaults spelt out, output " << int{c.settings.outputIndex};
  }
}

TEST(CfgValset, WholeMessagesWithShapeAndLayers) {
  const std::vector<ValsetCase> cases = valsetCases(k_valset_shaped_cases);
  ASSERT_GE(cases.size(), 2U);
  for (const ValsetCase& c : cases)
    EXPECT_EQ(hexOf(buildCfgValset(c.settings, c.shape, c.layers)), c.hex)
        << "output " << int{c.settings.outputIndex} << ", duty " << c.shape.dutyPercent;
}

TEST(CfgValset, HeaderLayersAndLength) {
  const auto m = buildCfgValset({1, 10, 0, 0xEB});
  // Class 06, id 8A, 98 bytes of payload; version 0, RAM only, reserved.
  const std::vector<std::uint8_t> head = {0xB5, 0x62, 0x06, 0x8A, 98, 0, 0, 0x01, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(m.begin(), m.begin() + 10), head);
  const auto saved = buildCfgValset({1, 10, 0, 0xEB}, {}, kLayerRam | kLayerBbr | kLayerFlash);
  EXPECT_EQ(saved[7], 0x07);
}

TEST(CfgValset, DutyBeyondTheFieldIsHeldToIt) {
  // As CFG-TP5 holds it: above 100 % is 100 %, below 0 or NaN is 0.
  EXPECT_EQ(buildCfgValset({1, 10, 0, 0xEB}, {150, 50}),
            buildCfgValset({1, 10, 0, 0xEB}, {100, 50}));
  EXPECT_EQ(buildCfgValset({1, 10, 0, 0xEB}, {-3, 50}), buildCfgValset({1, 10, 0, 0xEB}, {0, 50}));
  EXPECT_EQ(buildCfgValset({1, 10, 0, 0xEB}, {std::numeric_limits<double>::quiet_NaN(), 50}),
            buildCfgValset({1, 10, 0, 0xEB}, {0, 50}));
}

// The keys as they stand in a message, walked by their value sizes.
std::vector<std::uint32_t> keysIn(const CfgValsetMessage& m) {
  std::vector<std::uint32_t> keys;
  for (std::size_t at = 10; at + 4 <= m.size() - 2;) {
    const std::uint32_t key = tp5::testing::u32At(m, at);
    keys.push_back(key);
    at += 4 + valueSize(key);
  }
  return keys;
}

TEST(ValsetKeys, AreTheKeysOfTheMessageInItsOrder) {
  // From gpsd's key table: PULSE_DEF, PULSE_LENGTH_DEF, ANT_CABLEDELAY, then
  // FREQ, FREQ_LOCK, DUTY, DUTY_LOCK, USER_DELAY, ENA, SYNC_GNSS, USE_LOCKED,
  // ALIGN_TO_TOW, POL and TIMEGRID of the output.
  const std::vector<std::uint32_t> first = {
      0x20050023, 0x20050030, 0x30050001, 0x40050024, 0x40050025, 0x5005002A, 0x5005002B,
      0x40050006, 0x10050007, 0x10050008, 0x10050009, 0x1005000A, 0x1005000B, 0x2005000C};
  const std::vector<std::uint32_t> second = {
      0x20050023, 0x20050030, 0x30050001, 0x40050026, 0x40050027, 0x5005002C, 0x5005002D,
      0x40050011, 0x10050012, 0x10050013, 0x10050014, 0x10050015, 0x10050016, 0x20050017};
  const auto keysOf = [](std::uint8_t output) {
    const auto keys = valsetKeys(output);
    return std::vector<std::uint32_t>(keys.begin(), keys.end());
  };
  EXPECT_EQ(keysOf(0), first);
  EXPECT_EQ(keysOf(1), second);
  EXPECT_EQ(keysIn(buildCfgValset({0, 10, 0, 0xEB})), first);
  EXPECT_EQ(keysIn(buildCfgValset({1, 10, 0, 0xEB})), second);
}

TEST(ValueSize, ByTheKeysSizeCode) {
  const struct {
    std::uint32_t key;
    std::size_t size;
  } cases[] = {
      {0x10050007, 1}, {0x20050023, 1}, {0x30050001, 2}, {0x40050024, 4}, {0x5005002A, 8},
      {0x00050001, 0}, {0x60050001, 0}, {0x70050001, 0}, {0x90050007, 1}, // bit 31 is not in it
  };
  for (const auto& c : cases)
    EXPECT_EQ(valueSize(c.key), c.size) << std::hex << c.key;
}

} // namespace
