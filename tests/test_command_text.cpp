#include "cli/command_text.hpp"
#include "cli/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tp5::cli::commandText;
using tp5::cli::readOptions;
using tp5::cli::trimSpaces;

std::string joined(std::vector<const char*> argv) {
  return commandText(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandText, JoinsArgumentsAfterTheProgramName) {
  EXPECT_EQ(joined({"tp5"}), "");
  EXPECT_EQ(joined({"tp5", "10"}), "10");
  EXPECT_EQ(joined({"tp5", "10", "ph=90"}), "10 ph=90");
  EXPECT_EQ(joined({"tp5", "a b", "c"}), "a b c");
  EXPECT_EQ(joined({"tp5", "", "10"}), " 10");
  EXPECT_EQ(joined({"tp5", "10", ""}), "10 ");
  EXPECT_EQ(joined({"tp5", "", ""}), " ");
}

TEST(CommandText, TrimsSpacesOnly) {
  EXPECT_EQ(trimSpaces("  10   ph=45  "), "10   ph=45");
  EXPECT_EQ(trimSpaces("\t10 \t "), "\t10 \t");
  EXPECT_EQ(trimSpaces("    "), "");
  EXPECT_EQ(trimSpaces(""), "");
  EXPECT_EQ(trimSpaces("10"), "10");
}

struct OptionsCase {
  std::string text; // already trimmed
  double frequencyHz;
  bool firstOutput;
  double phaseCycles;
};

class ReadOptions : public testing::TestWithParam<OptionsCase> {};

TEST_P(ReadOptions, FindsFrequencyOutputAndPhase) {
  const OptionsCase& c = GetParam();
  const tp5::timepulse::TimePulseOptions options = readOptions(c.text);
  EXPECT_EQ(options.frequencyHz, c.frequencyHz);
  EXPECT_EQ(options.firstOutput, c.firstOutput);
  EXPECT_EQ(options.phaseCycles, c.phaseCycles);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, ReadOptions, testing::Values(
    OptionsCase{"", 0, false, 0},
    OptionsCase{"10", 10, false, 0},
    OptionsCase{"10 TP PH=90", 10, true, 0.25},
    OptionsCase{"tp 10", 0, true, 0},
    OptionsCase{"ph=90 10", 0, false, 0.25},
    OptionsCase{"10ph=90", 10, false, 0.25},
    OptionsCase{"10   ph=45", 10, false, 0.125},
    OptionsCase{"10 ph=", 10, false, 0},
    OptionsCase{"10 ph= 90", 10, false, 0.25},
    OptionsCase{"10 ph=-90", 10, false, -0.25},
    OptionsCase{"10 ph=90 ph=180", 10, false, 0.25},  // the first "ph=" counts
    OptionsCase{"10 pH=&H5A", 10, false, 0.25},
    OptionsCase{"10 tp2", 10, true, 0},
    OptionsCase{"10 output", 10, true, 0},            // "tp" inside a word
    OptionsCase{"10 ph=1tp", 10, true, 1.0 / 360},    // and inside the phase
    OptionsCase{"10 t p", 10, false, 0},
    OptionsCase{"10 ph =90", 10, false, 0},
    OptionsCase{"-5 tp ph=45", -5, true, 0.125}));
// clang-format on

} // namespace
