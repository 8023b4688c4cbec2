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
  EXPECT_EQ(c.options.mode, tp5::send::Mode::once);
  EXPECT_EQ(c.options.atMs, 100);
  EXPECT_EQ(c.options.count, 0);
  EXPECT_TRUE(c.options.link.port.empty());
  EXPECT_EQ(c.options.link.baud, 0U);
  EXPECT_EQ(c.options.text, "10.25 ph=90");
}

TEST(SendOptions, EveryOptionInBothSpellings) {
  const Command c = read({"--every-second", "--at=0", "--count=3", "--port", "/dev/ttyACM0",
                          "--baud=38400", "--verbose", "--ack", "--valset", "1", "tp"});
  ASSERT_EQ(c.action, Action::run) << c.error;
  EXPECT_EQ(c.options.mode, tp5::send::Mode::everySecond);
  EXPECT_EQ(c.options.atMs, 0);
  EXPECT_EQ(c.options.count, 3);
  EXPECT_EQ(c.options.link.port, "/dev/ttyACM0");
  EXPECT_EQ(c.options.link.baud, 38400U);
  EXPECT_TRUE(c.options.verbose && c.options.checks.ack);
  EXPECT_EQ(c.options.message, tp5::send::MessageKind::valset);
  EXPECT_EQ(c.options.text, "1 tp");
  EXPECT_EQ(read({"--port=COM3", "10"}).options.link.port, "COM3");
}

TEST(SendOptions, TheShapeTheMessageAndWhatImpliesAnAnswer) {
  const Command c = read({"--port=x", "--baud=auto", "--duty=25.5", "--cable-delay=-100",
                          "--cfg-tp5", "--save", "10"});
  ASSERT_EQ(c.action, Action::run) << c.error;
  EXPECT_TRUE(c.options.autoBaud);
  EXPECT_EQ(c.options.link.baud, 0U);
  EXPECT_EQ(c.options.dutyPercent, 25.5);
  EXPECT_EQ(c.options.cableDelayNs, -100);
  EXPECT_EQ(c.options.message, tp5::send::MessageKind::cfgTp5);
  EXPECT_TRUE(c.options.checks.save && c.options.checks.ack);
  EXPECT_TRUE(read({"--port=x", "--verify", "10"}).options.checks.ack);
  EXPECT_EQ(read({"--duty=0", "10"}).options.dutyPercent, 0);
  const Command edges = read({"--duty=0", "--duty=100", "--cable-delay=-32768", "10"});
  EXPECT_EQ(edges.action, Action::run);
  EXPECT_EQ(edges.options.dutyPercent, 100); // the last one given holds
  EXPECT_EQ(edges.options.cableDelayNs, -32768);
  EXPECT_EQ(read({"--cable-delay=32767", "10"}).options.cableDelayNs, 32767);
  EXPECT_EQ(read({"--port=x", "--baud=921600", "10"}).options.link.baud, 921600U);
  EXPECT_EQ(read({"--port=x", "--baud=4800", "10"}).options.link.baud, 4800U);
  EXPECT_EQ(read({"--count=4611686018427387904", "10"}).options.count, std::int64_t{1} << 62);
  EXPECT_EQ(read({"--duty=0000000000100", "10"}).options.dutyPercent, 100);
  EXPECT_EQ(read({"--duty=007.50", "10"}).options.dutyPercent, 7.5);
  EXPECT_EQ(read({"--port=-x", "10"}).options.link.port, "-x"); // named with '=', it is a name
}

TEST(SendOptions, WhatSwitchesAnOutputOffOrRunsIsTakenAsBefore) {
  for (const char* text : {"0", "0.5", "2147483647.4", "10 ph=1e300"})
    EXPECT_EQ(read({text}).action, Action::run) << "'" << text << "'";
  EXPECT_EQ(read({"0", "ph=inf"}).action, Action::run);
  // --show reads only the output from the text, --decode no text at all.
  EXPECT_EQ(read({"--show", "--port=x", "0.4", "tp"}).action, Action::run);
  EXPECT_EQ(read({"--decode"}).action, Action::run);
}

TEST(SendOptions, TheFirstNonOptionOrADoubleDashEndsTheOptions) {
  EXPECT_EQ(read({"--", "-5", "tp"}).options.text, "-5 tp");
  EXPECT_EQ(read({"--verbose", "--", "10", "tp"}).options.text, "10 tp");
  EXPECT_EQ(read({"10", "--verbose"}).error,
            "'--verbose' comes after the text: options go before the text");
  EXPECT_EQ(read({"--verbose", "--", "--", "10"}).error,
            "'--' comes after the text: options go before the text");
}

#ifndef _WIN32
TEST(SendOptions, ThroughGpsd) {
  const Command c = read({"--gpsd", "--port=/dev/ttyACM0", "--ack", "10"});
  ASSERT_EQ(c.action, Action::run) << c.error;
  EXPECT_TRUE(c.options.link.gpsd);
  EXPECT_TRUE(c.options.link.gpsdSocket.empty()); // the default, resolved later
  EXPECT_EQ(c.options.link.gpsdServer, "localhost:2947");
  const Command d =
      read({"--gpsd=/tmp/g.sock", "--gpsd-server=[::1]:3000", "--port", "/dev/ttyS0", "1"});
  ASSERT_EQ(d.action, Action::run) << d.error;
  EXPECT_EQ(d.options.link.gpsdSocket, "/tmp/g.sock");
  EXPECT_EQ(d.options.link.gpsdServer, "[::1]:3000");
  for (const std::string server : {"localhost:1", "127.0.0.1:65535", "[::1]:2947"}) {
    const std::string option = "--gpsd-server=" + server;
    EXPECT_EQ(read({"--gpsd", "--port=x", option.c_str(), "1"}).action, Action::run) << server;
  }
}
#endif

#ifndef _WIN32
TEST(SendOptions, StatusOfOneOwnerOrAllAsJson) {
  const Command all = read({"--status"});
  ASSERT_EQ(all.action, Action::run) << all.error;
  EXPECT_TRUE(all.options.mode == tp5::send::Mode::status && !all.options.json &&
              all.options.link.port.empty());
  const Command one = read({"--json", "--status", "--port=/dev/ttyACM0"});
  ASSERT_EQ(one.action, Action::run) << one.error;
  EXPECT_TRUE(one.options.mode == tp5::send::Mode::status && one.options.json);
  EXPECT_EQ(one.options.link.port, "/dev/ttyACM0");
}
#endif

TEST(SendOptions, HelpAndVersionWinOverTheRest) {
  EXPECT_EQ(read({"--help", "--baud=9600"}).action, Action::help);
  EXPECT_EQ(read({"--version"}).action, Action::version);
  EXPECT_EQ(read({"-h", "--port=x", "10MHz"}).action, Action::help);
  EXPECT_EQ(read({"--verbose", "-V"}).action, Action::version);
  EXPECT_EQ(read({"--decode", "-h"}).action, Action::help);
  EXPECT_EQ(read({"-hV"}).error.substr(0, 18), "unknown option -hV");
  EXPECT_EQ(read({"-v"}).error.substr(0, 17), "unknown option -v");
}

TEST(SendOptions, TheVersionInTheGnuForm) {
  EXPECT_EQ(tp5::send::versionText("1.2.3"),
            "tp5-send (tp5) 1.2.3\n"
            "Copyright (C) 2026 The tp5 developers\n"
            "License MIT: <https://opensource.org/licenses/MIT>\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
}

// Texts as tp5 reads them, each word meaning what it says: they run.
TEST(SendOptions, TextsWhoseEveryWordMeansSomethingToTp5) {
  const std::vector<std::vector<const char*>> texts = {{"10.25", "ph=90"},
                                                       {"10.25 ph=90"},
                                                       {"  10   ph=45  "},
                                                       {"1", "TP", "PH=-45"},
                                                       {"10tp"},
                                                       {"10ph=90"},
                                                       {"10", "ph=", "90"},
                                                       {"10", "ph=90tp"},
                                                       {"1e7"},
                                                       {"1d3"},
                                                       {"&H1F", "tp"},
                                                       {"&17"},
                                                       {"+0x10"},
                                                       {"0", "tp"},
                                                       {"0"},
                                                       {"10", "tp", "ph=0"},
                                                       {"&7"},
                                                       {"&O17"},
                                                       {"0d5"},
                                                       {"10", "ph=&H7FFFFFFFFFFFFFFF"},
                                                       {"10", "ph=  &H5A"},
                                                       {"10", "ph=1e-400"}};
  for (const std::vector<const char*>& text : texts) {
    const Command c = read(text);
    EXPECT_EQ(c.action, Action::run) << text[0] << ": " << c.error;
  }
  const Command negative = read({"--port=x", "--", "-5", "tp"});
  EXPECT_EQ(negative.action, Action::run) << negative.error;
  // --show needs no frequency: the text only names the output.
  for (const std::vector<const char*>& show :
       {std::vector<const char*>{"--show", "--port=x"}, {"--show", "--port=x", "tp"}})
    EXPECT_EQ(read(show).action, Action::run) << show.size();
}

struct RefusedText {
  const char* name;
  std::vector<const char*> args;
  std::string line;
};

class RefusedTexts : public testing::TestWithParam<RefusedText> {};

TEST_P(RefusedTexts, AreAUsageErrorThatNamesTheWord) {
  std::vector<const char*> args = {"--port=/dev/ttyACM0"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const Command c = read(args);
  EXPECT_EQ(c.action, Action::usageError);
  EXPECT_EQ(c.error, GetParam().line);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RefusedTexts, testing::Values(
    RefusedText{"UnitGlued", {"10MHz"}, "'10MHz' means nothing to tp5: the frequency is in Hz, without a unit (write 10e6 for 10 MHz)"},
    RefusedText{"UnitApart", {"--save", "10", "MHz"}, "'MHz' means nothing to tp5: the frequency is in Hz, without a unit (write 10e6 for 10 MHz)"},
    RefusedText{"UnitInOneArgument", {"10.25 mhz"}, "'mhz' means nothing to tp5: the frequency is in Hz, without a unit (write 10.25e6 for 10.25 MHz)"},
    RefusedText{"Kilohertz", {"1.5kHz", "tp"}, "'1.5kHz' means nothing to tp5: the frequency is in Hz, without a unit (write 1.5e3 for 1.5 kHz)"},
    RefusedText{"Hertz", {"10", "Hz"}, "'Hz' means nothing to tp5: the frequency is in Hz, without a unit (write 10 for 10 Hz)"},
    RefusedText{"Millihertz", {"500mHz"}, "'500mHz' means nothing to tp5: the frequency is in Hz, without a unit (write 500e-3 for 500 mHz)"},
    RefusedText{"UnitAfterAnExponent", {"1e1MHz"}, "'1e1MHz' means nothing to tp5: the frequency is in Hz, without a unit (write 10e6 for 10 MHz)"},
    RefusedText{"UnitNegative", {"--", "-10MHz"}, "'-10MHz' means nothing to tp5: the frequency is in Hz, without a unit (write -10e6 for -10 MHz)"},
    RefusedText{"PhaseFirst", {"ph=90", "10.25"}, "'10.25' is the frequency and goes first: write 10.25 ph=90"},
    RefusedText{"OutputFirst", {"tp", "10", "ph=45"}, "'10' is the frequency and goes first: write 10 tp ph=45"},
    RefusedText{"NegativeNotFirst", {"--", "tp", "-5"}, "'-5' is the frequency and goes first: write -- -5 tp"},
    RefusedText{"NoFrequency", {"tp", "ph=90"}, "'tp ph=90' has no frequency: the frequency in Hz goes first (0 switches the output off)"},
    RefusedText{"NoText", {}, "no text: give the frequency in Hz (0 switches the output off)"},
    RefusedText{"OnlySpaces", {"   ", ""}, "no text: give the frequency in Hz (0 switches the output off)"},
    RefusedText{"TwoFrequencies", {"10", "20"}, "'20' means nothing to tp5 after the frequency '10': the text holds one frequency"},
    RefusedText{"SecondOutputByName", {"10", "TP2"}, "'TP2' means nothing to tp5: tp alone selects the first output (without it, the second)"},
    RefusedText{"OutputByName", {"10", "output2"}, "'output2' means nothing to tp5: tp alone selects the first output (without it, the second)"},
    RefusedText{"OutputGlued", {"10tp2"}, "'10tp2' means nothing to tp5: tp alone selects the first output (without it, the second)"},
    RefusedText{"OutputTwice", {"10", "tp", "TP"}, "'TP' is given twice: once selects the first output"},
    RefusedText{"PhaseTwice", {"10", "ph=90", "ph=45"}, "'ph=45' is a second phase: give ph= once"},
    RefusedText{"PhaseWithoutDegrees", {"10", "ph="}, "'ph=' needs the phase in degrees (write ph=90)"},
    RefusedText{"PhaseNotANumber", {"10", "ph=half", "tp"}, "'ph=half' needs the phase in degrees (write ph=90)"},
    RefusedText{"PhaseSpelledOut", {"10", "phase=45"}, "'phase=45' means nothing to tp5: the phase is ph= and the degrees alone (write ph=45)"},
    RefusedText{"PhaseWithAUnit", {"10", "ph=90deg"}, "'ph=90deg' means nothing to tp5: the phase is ph= and the degrees alone (write ph=90)"},
    RefusedText{"PhaseWithAComma", {"10", "ph=90,5"}, "'ph=90,5' means nothing to tp5: the decimal point is '.' (write ph=90.5)"},
    RefusedText{"FrequencyWithAComma", {"10,5"}, "'10,5' means nothing to tp5: the decimal point is '.' (write 10.5)"},
    RefusedText{"HexadecimalAsC", {"0x10"}, "'0x10' means nothing to tp5, which reads 0x as 0: write hexadecimal as &H10"},
    RefusedText{"RadixPast64Bits", {"&H1000000000000000A"}, "'&H1000000000000000A' is past the 63 bits that tp5 reads after '&' (it would read 10): write the number in decimal"},
    RefusedText{"RadixPhaseTurnedNegative", {"10", "ph=&HFFFFFFFFFFFFFFA6"}, "'&HFFFFFFFFFFFFFFA6' is past the 63 bits that tp5 reads after '&' (it would read -90): write the number in decimal"},
    RefusedText{"HexadecimalWithAD", {"--", "-0x1d"}, "'-0x1d' is hexadecimal, where tp5 takes every d for an e (it would read -30): write -29"},
    RefusedText{"HexadecimalPhaseWithAD", {"10", "ph=+0x5D"}, "'+0x5D' is hexadecimal, where tp5 takes every d for an e (it would read 94): write 93"},
    RefusedText{"FrequencyReadAsZero", {"1e-400", "tp"}, "the frequency '1e-400' is below 0.5 Hz, and tp5 reads it as 0, which switches the output off (write 0 for that)"},
    RefusedText{"ATabBeforeTp", {"10\ttp"}, "'10\\x09tp' means nothing to tp5, which takes only spaces between words (write 10 tp)"},
    RefusedText{"HexadecimalFractionAsC", {"0x1.8p3"}, "'0x1.8p3' means nothing to tp5, which reads 0x as 0: write 12"},
    RefusedText{"HexadecimalAsCInCapitals", {"0X10"}, "'0X10' means nothing to tp5, which reads 0x as 0: write hexadecimal as &H10"},
    RefusedText{"HexadecimalNeedingAllItsDigits", {"0x1.000000000000dp0"}, "'0x1.000000000000dp0' means nothing to tp5, which reads 0x as 0: write 1.0000000000000029"},
    RefusedText{"RadixJustPast63Bits", {"&H8000000000000000"}, "'&H8000000000000000' is past the 63 bits that tp5 reads after '&' (it would read -9.223372036854776e+18): write the number in decimal"},
    RefusedText{"ACarriageReturnBeforeTp", {"10\rtp"}, "'10\\x0Dtp' means nothing to tp5, which takes only spaces between words (write 10 tp)"},
    RefusedText{"ACommaAfterALetter", {"10", "tp,5"}, "'tp,5' means nothing to tp5: tp alone selects the first output (without it, the second)"},
    RefusedText{"HexadecimalPrefixAlone", {"0x"}, "'0x' means nothing to tp5: the text is the frequency in Hz, then tp and ph=DEGREES if wanted"},
    RefusedText{"HexadecimalRadixWithoutDigits", {"&H"}, "'&H' means nothing to tp5: the text is the frequency in Hz, then tp and ph=DEGREES if wanted"},
    RefusedText{"BinaryRadixWithoutDigits", {"&B", "tp"}, "'&B' means nothing to tp5: the text is the frequency in Hz, then tp and ph=DEGREES if wanted"},
    RefusedText{"RadixWithoutDigits", {"&B2"}, "'&B2' means nothing to tp5: the text is the frequency in Hz, then tp and ph=DEGREES if wanted"},
    RefusedText{"AnExponentWithoutDigits", {"1e"}, "'1e' means nothing to tp5: the text is the frequency in Hz, then tp and ph=DEGREES if wanted"},
    RefusedText{"AWord", {"abc"}, "'abc' means nothing to tp5: the text is the frequency in Hz, then tp and ph=DEGREES if wanted"},
    RefusedText{"ATab", {"10\tph=90"}, "'10\\x09ph=90' means nothing to tp5, which takes only spaces between words (write 10 ph=90)"},
    RefusedText{"TpInsideANan", {"0", "ph=nan(tp)"}, "'ph=nan(tp)' means nothing to tp5: tp alone selects the first output (without it, the second)"},
    RefusedText{"OptionAfterTheText", {"10.25", "ph=90", "--port=/dev/x", "--every-second"}, "'--port=/dev/x' comes after the text: options go before the text"},
    RefusedText{"ShortOptionAfterTheText", {"10", "-h"}, "'-h' comes after the text: options go before the text"},
    RefusedText{"ShowWithAWrongWord", {"--show", "TP2"}, "'TP2' means nothing to tp5: tp alone selects the first output (without it, the second)"},
    RefusedText{"ShowWithThePhaseFirst", {"--show", "ph=90", "10"}, "'10' is the frequency and goes first: write 10 ph=90"}),
    [](const testing::TestParamInfo<RefusedText>& param) { return param.param.name; });
// clang-format on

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
    BadCase{"Unknown", {"--every"}, "unknown option --every (did you mean --every-second?)"},
    BadCase{"Misspelt", {"--evry-second"}, "unknown option --evry-second (did you mean --every-second?)"},
    BadCase{"MisspeltWithAValue", {"--coutn=3"}, "unknown option --coutn (did you mean --count?)"},
    BadCase{"TwoLettersSwapped", {"--verfiy"}, "unknown option --verfiy (did you mean --verify?)"},
    BadCase{"AsNearToTwo", {"--ak"}, "unknown option --ak (did you mean --at or --ack?)"},
    BadCase{"TheBeginningOfThree", {"--ver"}, "unknown option --ver (did you mean --verify, --verbose or --version?)"},
    BadCase{"SingleDash", {"-5"}, "unknown option -5"},
    BadCase{"AtPast800", {"--at=801"}, "--at takes milliseconds from 0 to 800"},
    BadCase{"AtSigned", {"--at=+5"}, "--at takes"},
    BadCase{"AtEmpty", {"--at="}, "--at takes"},
    BadCase{"AtHuge", {"--at=99999999999999999999999"}, "--at takes"},
    BadCase{"CountPastItsRange", {"--count=18446744073709551621"}, "--count takes"},
    BadCase{"CountJustPastItsRange", {"--count=4611686018427387905"}, "--count takes"},
    BadCase{"CountZero", {"--count=0"}, "--count takes"},
    BadCase{"CountFraction", {"--count=1.5"}, "--count takes"},
    BadCase{"BaudOdd", {"--port=x", "--baud=9601"}, "--baud takes auto or one of"},
    BadCase{"BaudBelowTheLeast", {"--port=x", "--baud=2400"}, "--baud takes auto or one of"},
    BadCase{"BaudWithoutPort", {"--baud=9600"}, "--baud goes with --port"},
    BadCase{"AutoBaudWithoutPort", {"--baud=auto"}, "--baud goes with --port"},
    BadCase{"AckWithoutPort", {"--ack"}, "--ack goes with --port"},
    BadCase{"VerifyWithoutPort", {"--verify"}, "--verify goes with --port"},
    BadCase{"SaveWithoutPort", {"--save"}, "--save goes with --port"},
    BadCase{"VerifySaveWithoutPort", {"--save", "--verify"}, "--verify goes with --port"},
    BadCase{"PortAtTheEnd", {"--port"}, "--port needs a device"},
    BadCase{"PortEmpty", {"--port="}, "--port needs a device"},
    BadCase{"PortFollowedByAnOption", {"--port", "--every-second", "10"}, "--port needs a device"},
    BadCase{"FlagWithValue", {"--verbose=yes"}, "option --verbose takes no value"},
    BadCase{"ValueMissing", {"--count"}, "option --count needs a value"},
    BadCase{"ServerWithoutGpsd", {"--gpsd-server=localhost:2947"}, "--gpsd-server goes with --gpsd"},
    BadCase{"TwoForcedMessages", {"--valset", "--cfg-tp5"}, "--valset and --cfg-tp5"},
    BadCase{"DutyPast100", {"--duty=100.5"}, "--duty takes a percentage from 0 to 100"},
    BadCase{"DutyNegative", {"--duty=-1"}, "--duty takes"},
    BadCase{"DutyNotANumber", {"--duty=half"}, "--duty takes"},
    BadCase{"DutyExponent", {"--duty=5e1"}, "--duty takes"},
    BadCase{"CableDelayTooLong", {"--cable-delay=32768"}, "--cable-delay takes nanoseconds"},
    BadCase{"CableDelayTooShort", {"--cable-delay=-32769"}, "--cable-delay takes"},
    BadCase{"CableDelayFraction", {"--cable-delay=1.5"}, "--cable-delay takes"},
    BadCase{"SaveEverySecond", {"--port=x", "--save", "--every-second", "10"}, "--save does not go with --every-second"},
    BadCase{"ShowEverySecond", {"--port=x", "--show", "--every-second"}, "--show only reads"},
    BadCase{"ShowWithoutPort", {"--show"}, "--show goes with --port"},
    // What shapes a message does nothing for --show, which sends none.
    BadCase{"ShowWithDuty", {"--port=x", "--show", "--duty=10"}, "--show only reads: --duty, --cable-delay and --at are for a message"},
    BadCase{"ShowWithCableDelay", {"--port=x", "--cable-delay=0", "--show", "tp"}, "--show only reads: --duty"},
    BadCase{"ShowWithAt", {"--show", "--at=0", "--port=x"}, "--show only reads: --duty"},
    // Modes that exclude each other, in either order: the line names the other.
    BadCase{"EverySecondThenShow", {"--port=x", "--every-second", "--show"}, "--show only reads"},
    BadCase{"ShowThenList", {"--show", "--list"}, "--list goes with --probe and --verbose only, not --show"},
    BadCase{"ListThenShow", {"--list", "--show"}, "--list goes with --probe and --verbose only, not --show"},
    BadCase{"ListThenDecode", {"--list", "--decode"}, "--decode reads standard input and goes with --verbose only, not --list"},
    BadCase{"DecodeThenEverySecond", {"--decode", "--every-second"}, "--decode reads standard input and goes with --verbose only, not --every-second"},
    BadCase{"ProbeWithoutList", {"--probe"}, "--probe goes with --list"},
    BadCase{"DecodeWithAPort", {"--decode", "--port=x"}, "--decode reads standard input"},
    BadCase{"DecodeWithDuty", {"--decode", "--duty=10"}, "--decode reads standard input and goes with --verbose only, not --duty"},
    BadCase{"DecodeAfterCableDelay", {"--cable-delay=5", "--decode"}, "--decode reads standard input and goes with --verbose only, not --cable-delay"},
    BadCase{"DecodeWithAt", {"--decode", "--at=5"}, "--decode reads standard input and goes with --verbose only, not --at"},
    BadCase{"DecodeWithServer", {"--decode", "--gpsd-server=localhost:2947"}, "--decode reads standard input and goes with --verbose only, not --gpsd-server"},
    BadCase{"DecodeWithValset", {"--decode", "--valset"}, "--decode reads standard input and goes with --verbose only, not --valset"},
    BadCase{"DecodeWithText", {"--decode", "10"}, "--decode takes no text"},
    BadCase{"BelowHalfAHertz", {"0.4"}, "the frequency 0.4 Hz is below 0.5 Hz"},
    BadCase{"BelowHalfAHertzNegative", {"--", "-0.1", "tp"}, "the frequency -0.1 Hz is below"},
    BadCase{"Infinite", {"inf"}, "the frequency inf is not a number of hertz"},
    BadCase{"NotANumber", {"nan"}, "the frequency nan is not a number of hertz"},
    BadCase{"TooManyHertz", {"2147483647.5"}, "the frequency 2147483647.5 Hz is more than"},
    BadCase{"InfinitePhase", {"10", "ph=inf"}, "the phase is not a number of degrees"}),
    [](const testing::TestParamInfo<BadCase>& param) { return param.param.name; });

// The gpsd options, which only POSIX hosts have.
const std::vector<BadCase> kGpsdCases = {
#ifdef _WIN32
    BadCase{"GpsdOnWindows", {"--gpsd", "--port=COM3"}, "--gpsd is not available on Windows"}
#else
    BadCase{"GpsdWithoutPort", {"--gpsd"}, "--gpsd goes with --port"},
    BadCase{"GpsdEmptySocket", {"--gpsd=", "--port=x"}, "--gpsd= needs the path"},
    BadCase{"GpsdWithBaud", {"--gpsd", "--port=x", "--baud=9600"}, "--baud does not go with --gpsd"},
    BadCase{"GpsdWithAutoBaud", {"--gpsd", "--port=x", "--baud=auto"}, "--baud does not go with --gpsd"},
    BadCase{"GpsdDeviceWithNewline", {"--gpsd", "--port=/dev/x\n-/dev/y"}, "--port with --gpsd takes"},
    BadCase{"GpsdDeviceWithSpace", {"--gpsd", "--port=/dev/tty S0"}, "--port with --gpsd takes"},
    BadCase{"GpsdDeviceWithEquals", {"--gpsd", "--port=/dev/x=00"}, "--port with --gpsd takes"},
    BadCase{"GpsdDeviceWithQuote", {"--gpsd", "--port=/dev/x\"}"}, "--port with --gpsd takes"},
    BadCase{"ServerWithoutPort", {"--gpsd", "--port=x", "--gpsd-server=localhost"}, "--gpsd-server takes ADDRESS:PORT"},
    BadCase{"ServerPortTooBig", {"--gpsd", "--port=x", "--gpsd-server=localhost:99999"}, "--gpsd-server takes"},
    BadCase{"ServerPortZero", {"--gpsd", "--port=x", "--gpsd-server=127.0.0.1:0"}, "--gpsd-server takes"},
    BadCase{"ServerPortEmpty", {"--gpsd", "--port=x", "--gpsd-server=127.0.0.1:"}, "--gpsd-server takes"},
    BadCase{"ServerHostName", {"--gpsd", "--port=x", "--gpsd-server=gps.example:2947"}, "--gpsd-server takes"},
    BadCase{"ServerBareIpv6", {"--gpsd", "--port=x", "--gpsd-server=::1:2947"}, "--gpsd-server takes"}
#endif
};

INSTANTIATE_TEST_SUITE_P(Gpsd, BadCommandLine, testing::ValuesIn(kGpsdCases),
    [](const testing::TestParamInfo<BadCase>& param) { return param.param.name; });

// Asking a running tp5-send, which Windows cannot.
const std::vector<BadCase> kStatusCases = {
    BadCase{"JsonAlone", {"--json", "--port=x", "10"}, "--json goes with --status"},
    BadCase{"StatusAndList", {"--list", "--status"}, "--list goes with --probe and --verbose only, not --status"},
    BadCase{"StatusThenList", {"--status", "--list"}, "--list goes with --probe and --verbose only, not --status"},
    BadCase{"ShowThenStatus", {"--show", "--status"}, "--status goes with --port and --json only, not --show"},
    BadCase{"StatusThenEverySecond", {"--status", "--every-second"}, "--status goes with --port and --json only, not --every-second"},
#ifdef _WIN32
    BadCase{"StatusOnWindows", {"--status"}, "--status is not available on Windows"}
#else
    BadCase{"StatusWithText", {"--status", "10"}, "--status takes no text"},
    BadCase{"StatusWithAck", {"--status", "--ack"}, "--status goes with --port and --json only, not --ack"},
    BadCase{"StatusOfAuto", {"--status", "--port=auto"}, "--status asks the tp5-send that owns --port=DEVICE"}
#endif
};

INSTANTIATE_TEST_SUITE_P(Status, BadCommandLine, testing::ValuesIn(kStatusCases),
    [](const testing::TestParamInfo<BadCase>& param) { return param.param.name; });
// clang-format on

} // namespace
