#include "send/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tp5::send::Action;
using tp5::send::Command;
using tp5::send::readCommandLine;

Command read(std::vector<const char*> args) {
  args.insert(args.begin(), "tp5-send");
  return readCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(SendOptions, DefaultsAndTheTextAfterTheOptions) {
  const Command c = read({"10.25", "ph=90"});
  ASSERT_EQ(c.action, Action::run);
  EXPECT_FALSE(c.options.everySecond);
  EXPECT_EQ(c.options.atMs, 100);
  EXPECT_EQ(c.options.count, 0);
  EXPECT_TRUE(c.options.port.empty());
  EXPECT_EQ(c.options.baud, 0U);
  EXPECT_EQ(c.options.text, "10.25 ph=90");
}

TEST(SendOptions, EveryOptionInBothSpellings) {
  const Command c = read({"--every-second", "--at=0", "--count=3", "--port", "/dev/ttyACM0",
                          "--baud=38400", "--verbose", "--ack", "--valset", "1", "tp"});
  ASSERT_EQ(c.action, Action::run) << c.error;
  EXPECT_TRUE(c.options.everySecond);
  EXPECT_EQ(c.options.atMs, 0);
  EXPECT_EQ(c.options.count, 3);
  EXPECT_EQ(c.options.port, "/dev/ttyACM0");
  EXPECT_EQ(c.options.baud, 38400U);
  EXPECT_TRUE(c.options.verbose && c.options.ack && c.options.valset);
  EXPECT_EQ(c.options.text, "1 tp");
  EXPECT_EQ(read({"--port=COM3", "10"}).options.port, "COM3");
}

TEST(SendOptions, TheFirstNonOptionOrADoubleDashEndsTheOptions) {
  EXPECT_EQ(read({"10", "--verbose"}).options.text, "10 --verbose");
  EXPECT_FALSE(read({"10", "--verbose"}).options.verbose);
  EXPECT_EQ(read({"--", "-5", "tp"}).options.text, "-5 tp");
  EXPECT_EQ(read({"--verbose", "--", "--", "x"}).options.text, "-- x");
  EXPECT_EQ(read({"-", "10"}).options.text, "- 10");
  EXPECT_EQ(read({}).options.text, "");
}

TEST(SendOptions, HelpAndVersionWinOverTheRest) {
  EXPECT_EQ(read({"--help", "--baud=9600"}).action, Action::help);
  EXPECT_EQ(read({"--version"}).action, Action::version);
}

struct BadCase {
  const char* name;
  std::vector<const char*> args;
  std::string error;
};

class BadCommandLine : public testing::TestWithParam<BadCase> {};

TEST_P(BadCommandLine, IsAUsageErrorThatSaysWhy) {
  const Command c = read(GetParam().args);
  EXPECT_EQ(c.action, Action::usageError);
  EXPECT_EQ(c.error.substr(0, GetParam().error.size()), GetParam().error);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, BadCommandLine, testing::Values(
    BadCase{"Unknown", {"--every"}, "unknown option --every"},
    BadCase{"SingleDash", {"-5"}, "unknown option -5"},
    BadCase{"AtPast800", {"--at=801"}, "--at takes milliseconds from 0 to 800"},
    BadCase{"AtSigned", {"--at=+5"}, "--at takes"},
    BadCase{"AtEmpty", {"--at="}, "--at takes"},
    BadCase{"AtHuge", {"--at=99999999999999999999999"}, "--at takes"},
    BadCase{"CountZero", {"--count=0"}, "--count takes"},
    BadCase{"CountFraction", {"--count=1.5"}, "--count takes"},
    BadCase{"BaudOdd", {"--port=x", "--baud=9601"}, "--baud takes one of"},
    BadCase{"BaudWithoutPort", {"--baud=9600"}, "--baud goes with --port"},
    BadCase{"AckWithoutPort", {"--ack"}, "--ack goes with --port"},
    BadCase{"PortAtTheEnd", {"--port"}, "--port needs a device"},
    BadCase{"PortEmpty", {"--port="}, "--port needs a device"},
    BadCase{"FlagWithValue", {"--verbose=yes"}, "option --verbose takes no value"},
    BadCase{"ValueMissing", {"--count"}, "option --count needs a value"}),
    [](const testing::TestParamInfo<BadCase>& param) { return param.param.name; });
// clang-format on

} // namespace
