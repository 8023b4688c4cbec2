#include "cli/read_number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using tp5::cli::readNumber;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct NumberCase {
  std::string text;
  double expected; // NaN: any NaN
};

class ReadNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumber, Reads) {
  const NumberCase& c = GetParam();
  const double got = readNumber(c.text);
  if (std::isnan(c.expected)) {
    EXPECT_TRUE(std::isnan(got)) << got;
    return;
  }
  EXPECT_EQ(got, c.expected);
  EXPECT_EQ(std::signbit(got), std::signbit(c.expected)) << "sign of " << got;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Empty, ReadNumber, testing::Values(
    NumberCase{"", 0}, NumberCase{"   ", 0}, NumberCase{"tp 10", 0},
    NumberCase{".", 0}, NumberCase{"-", 0}, NumberCase{"+-1", 0}, NumberCase{"e5", 0}));

INSTANTIATE_TEST_SUITE_P(Decimal, ReadNumber, testing::Values(
    NumberCase{"10", 10}, NumberCase{"10.25", 10.25}, NumberCase{"   10", 10},
    NumberCase{"-5", -5}, NumberCase{"+5", 5}, NumberCase{"-0", -0.0},
    NumberCase{".5", 0.5}, NumberCase{"5.", 5}, NumberCase{"0.1", 0.1},
    NumberCase{"10,5", 10}, NumberCase{"10ph=90", 10}, NumberCase{"90 10", 90},
    NumberCase{"9007199254740993", 9007199254740992.0}, // a tie, to even
    NumberCase{"\t10", 10}, NumberCase{"\v\f\r\n 10", 10}));

INSTANTIATE_TEST_SUITE_P(Exponent, ReadNumber, testing::Values(
    NumberCase{"1e3", 1000}, NumberCase{"1d3", 1000}, NumberCase{"1D3", 1000},
    NumberCase{"2.5D-1", 0.25}, NumberCase{"1e", 1}, NumberCase{"1e+", 1},
    NumberCase{"1d-", 1}, NumberCase{"1e400", kInf}, NumberCase{"-1e400", -kInf},
    NumberCase{"1e-400", 0}, NumberCase{"-1e-400", -0.0},
    NumberCase{"1e-320", 1e-320}, NumberCase{"4.9e-324", 4.9e-324}));

INSTANTIATE_TEST_SUITE_P(HexPrefix, ReadNumber, testing::Values(
    NumberCase{"0x10", 0}, NumberCase{"0X10", 0}, NumberCase{"0x", 0},
    NumberCase{"  0x10", 0}, NumberCase{"-0x10", -16}, NumberCase{"+0x10", 16},
    NumberCase{"\t0x10", 16}, NumberCase{"-0x1d", -30}, NumberCase{"+0x1p-2", 0.25},
    NumberCase{"-0x", -0.0}));

INSTANTIATE_TEST_SUITE_P(Radix, ReadNumber, testing::Values(
    NumberCase{"&H1F", 31}, NumberCase{"&h1f", 31}, NumberCase{"&O17", 15},
    NumberCase{"&o17", 15}, NumberCase{"&17", 15}, NumberCase{"&B101", 5},
    NumberCase{"&b101", 5}, NumberCase{"&B2", 0}, NumberCase{"&9", 0}, NumberCase{"&7", 7},
    NumberCase{"&H", 0}, NumberCase{"&", 0}, NumberCase{"&H 1F", 0},
    NumberCase{"&hello", 14}, NumberCase{"  &H10", 16}, NumberCase{"&O78", 7},
    NumberCase{"&HFFFFFFFFFFFFFFFF", -1},
    NumberCase{"&H8000000000000000", -9223372036854775808.0},
    NumberCase{"&H10000000000000001", 1}, // wraps in 64 bits
    NumberCase{"&H7FFFFFFFFFFFFFFF", 9223372036854775808.0})); // rounds up

INSTANTIATE_TEST_SUITE_P(InfinityAndNaN, ReadNumber, testing::Values(
    NumberCase{"INF", kInf}, NumberCase{"inf", kInf}, NumberCase{"-inf", -kInf},
    NumberCase{"Infinity", kInf}, NumberCase{"infinit", kInf},
    NumberCase{"info 10", kInf}, NumberCase{"nan", kNaN}, NumberCase{"NaN", kNaN},
    NumberCase{"Nano 10", kNaN}, NumberCase{"nan(123)", kNaN},
    NumberCase{"-nan", kNaN}, NumberCase{"nan(dd)", kNaN}));
// clang-format on

} // namespace
