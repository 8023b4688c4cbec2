#include "timepulse/valset.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

extern const char* const k_valset_cases;

namespace {

using tp5::timepulse::buildCfgValset;
using tp5::timepulse::TimePulseSettings;

struct ValsetCase {
  TimePulseSettings settings;
  std::string hex;
};

// The table: "outputIndex wholeHz delayNs flagsWord hex" lines.
std::vector<ValsetCase> valsetCases() {
  std::vector<ValsetCase> cases;
  std::istringstream table(k_valset_cases);
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream fields(line);
    unsigned output = 0;
    long long hz = 0;
    long long delay = 0;
    std::string flags;
    ValsetCase c;
    fields >> output >> hz >> delay >> flags >> c.hex;
    c.settings = {static_cast<std::uint8_t>(output), static_cast<std::int32_t>(hz),
                  static_cast<std::int32_t>(delay),
                  static_cast<std::uint32_t>(std::stoul(flags, nullptr, 16))};
    cases.push_back(c);
  }
  return cases;
}

std::string hexOf(const tp5::timepulse::CfgValsetMessage& m) {
  std::string hex;
  char pair[3];
  for (const std::uint8_t b : m) {
    (void)std::snprintf(pair, sizeof pair, "%02X", b);
    hex += pair;
  }
  return hex;
}

TEST(CfgValset, WholeMessagesForATableOfSettings) {
  const std::vector<ValsetCase> cases = valsetCases();
  ASSERT_GE(cases.size(), 6U);
  for (const ValsetCase& c : cases)
    EXPECT_EQ(hexOf(buildCfgValset(c.settings)), c.hex)
        << "output " << int{c.settings.outputIndex} << ", " << c.settings.wholeHz << " Hz";
}

TEST(CfgValset, HeaderLayersAndLength) {
  const auto m = buildCfgValset({1, 10, 0, 0xEB});
  // Class 06, id 8A, 98 bytes of payload; version 0, RAM only, reserved.
  const std::vector<std::uint8_t> head = {0xB5, 0x62, 0x06, 0x8A, 98, 0, 0, 0x01, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(m.begin(), m.begin() + 10), head);
}

} // namespace
