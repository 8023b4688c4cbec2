#include "cli/options.hpp"
#include "timepulse/settings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using tp5::timepulse::computeSettings;
using tp5::timepulse::TimePulseOptions;
using tp5::timepulse::TimePulseSettings;
using tp5::timepulse::toInt32;

constexpr std::int32_t kNone = std::numeric_limits<std::int32_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::int32_t clock(int hours, int minutes, int seconds) {
  return 3600 * hours + 60 * minutes + seconds;
}

struct SettingsCase {
  std::string name;
  TimePulseOptions options;
  std::int32_t secondsOfDay;
  TimePulseSettings expected;
};

class ComputeSettings : public testing::TestWithParam<SettingsCase> {};

TEST_P(ComputeSettings, GivesTheReceiverValues) {
  const SettingsCase& c = GetParam();
  const TimePulseSettings got = computeSettings(c.options, c.secondsOfDay);
  EXPECT_EQ(got.outputIndex, c.expected.outputIndex);
  EXPECT_EQ(got.wholeHz, c.expected.wholeHz);
  EXPECT_EQ(got.delayNs, c.expected.delayNs);
  EXPECT_EQ(got.flagsWord, c.expected.flagsWord);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ComputeSettings, testing::Values(
    SettingsCase{"Whole", {10, false, 0}, clock(13, 1, 2), {1, 10, 0, 0xEB}},
    SettingsCase{"Fraction", {10.25, false, 0.25}, clock(0, 0, 9), {1, 10, -24390244, 0xEB}},
    SettingsCase{"NegativeFirst", {-1, true, 0}, clock(8, 0, 0), {0, 1, 0, 0xAB}},
    SettingsCase{"Zero", {0, false, 0}, 0, {1, 0, kNone, 0xEA}},
    SettingsCase{"MinusZero", {-0.0, true, 0}, 0, {0, 0, kNone, 0xEA}},
    SettingsCase{"NaN", {std::numeric_limits<double>::quiet_NaN(), false, 0}, 0, {1, kNone, kNone, 0xEA}},
    SettingsCase{"HalfGoesUp", {0.5, false, 0}, 0, {1, 1, -1000000000, 0xEB}},
    SettingsCase{"TwoAndAHalf", {2.5, false, 0}, 0, {1, 3, -200000000, 0xEB}},
    SettingsCase{"JustBelowHalf", {0.49999999999999994, false, 0}, 0, {1, 0, 1000000000, 0xEB}},
    SettingsCase{"BelowHalfHertz", {0.4, false, 0}, 0, {1, 0, 1000000000, 0xEB}},
    SettingsCase{"SlowFits", {0.1, false, 0}, 1, {1, 0, 2000000000, 0xEB}},
    SettingsCase{"SlowOverflows", {0.1, false, 0}, 2, {1, 0, kNone, 0xEB}},
    SettingsCase{"LargestWhole", {2147483647.4999998, false, 0}, 0, {1, 2147483647, 0, 0xEB}},
    SettingsCase{"TooLarge", {2147483647.5, false, 0}, 0, {1, kNone, 0, 0xEB}},
    SettingsCase{"ThreeGigahertz", {-3000000000.0, false, 0}, 0, {1, kNone, 0, 0xAB}},
    SettingsCase{"Infinity", {kInf, false, 0}, 0, {1, kNone, kNone, 0xEB}},
    SettingsCase{"MinusInfinity", {-kInf, true, 0}, 0, {0, kNone, kNone, 0xAB}},
    SettingsCase{"LastSecondOfDay", {10.001, false, 0}, clock(23, 59, 59), {1, 10, 39996000, 0xEB}}),
    [](const testing::TestParamInfo<SettingsCase>& param) { return param.param.name; });
// clang-format on

TEST(ComputeSettings, RoundsToA64BitSignificandNotToBinary64) {
  // Binary64 intermediates give -25819189 here.
  const TimePulseOptions options = tp5::cli::readOptions("0.7569480757581948 ph=91.50509487000227");
  const TimePulseSettings got = computeSettings(options, clock(14, 7, 17));
  EXPECT_EQ(got.wholeHz, 1);
  EXPECT_EQ(got.delayNs, -25819190);
  EXPECT_EQ(got.flagsWord, 0xEBU);
  EXPECT_EQ(got.outputIndex, 1);
}

struct RoundCase {
  double x;
  std::int32_t expected;
};

TEST(ToInt32, RoundsTiesToEvenAndFlagsWhatDoesNotFit) {
  const RoundCase cases[] = {{0, 0},
                             {-0.0, 0},
                             {0.5, 0},
                             {1.5, 2},
                             {2.5, 2},
                             {3.5, 4},
                             {-0.5, 0},
                             {-2.5, -2},
                             {-3.5, -4},
                             {0.49999999999999994, 0},
                             {-24390243.9, -24390244},
                             {2147483647.0, 2147483647},
                             {2147483647.4, 2147483647},
                             {2147483647.5, kNone},
                             {2147483648.0, kNone},
                             {-2147483648.0, kNone},
                             {-2147483648.5, kNone},
                             {-2147483647.5, kNone},
                             {-2147483646.5, -2147483646},
                             {-2147483649.0, kNone},
                             {1e300, kNone},
                             {kInf, kNone},
                             {-kInf, kNone},
                             {std::numeric_limits<double>::quiet_NaN(), kNone}};
  for (const RoundCase& c : cases)
    EXPECT_EQ(toInt32(c.x), c.expected) << "x = " << c.x;
}

} // namespace
