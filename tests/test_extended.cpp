// Exact results of the 64-bit-significand type, the same on every host.
#include "timepulse/extended.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace {

using namespace tp5::timepulse;

constexpr std::uint64_t kTop = 0x8000000000000000U;
constexpr std::uint64_t kOnes = 0xFFFFFFFFFFFFFFFFU;

Extended ext(std::uint16_t signExponent, std::uint64_t significand) {
  return {significand, signExponent};
}

std::string show(Extended x) {
  char text[40];
  (void)std::snprintf(text, sizeof text, "%04X:%016llX", x.signExponent,
                      static_cast<unsigned long long>(x.significand));
  return text;
}

const Extended one = ext(0x3FFF, kTop);
const Extended two = ext(0x4000, kTop);
const Extended half = ext(0x3FFE, kTop);
const Extended zero = ext(0, 0);
const Extended minusZero = ext(0x8000, 0);
const Extended infinity = ext(0x7FFF, kTop);
const Extended minusInfinity = ext(0xFFFF, kTop);
const Extended minNormal = ext(0x0001, kTop);
const Extended minDenormal = ext(0x0000, 1);
const Extended maxFinite = ext(0x7FFE, kOnes);
const Extended sample = ext(0x4005, 0xC000000000000123);
const Extended sameAsSample = ext(0x4005, 0xC000000000000123);

struct OperationCase {
  const char* what;
  Extended got;
  Extended expected;
};

TEST(Extended, RoundsEveryOperationOnceTiesToEven) {
  const OperationCase cases[] = {
      {"1 + 2^-64 is a tie, to even", one + ext(0x3FBF, kTop), one},
      {"(1 + 2^-63) + 2^-64 is a tie, to even", ext(0x3FFF, kTop | 1) + ext(0x3FBF, kTop),
       ext(0x3FFF, kTop | 2)},
      {"a sticky bit far below breaks the tie", one + ext(0x3FBF, kTop | (1ULL << 27)),
       ext(0x3FFF, kTop | 1)},
      {"a bit 128 places down still counts", one - ext(0x3FBE, kTop | 1), ext(0x3FFE, kOnes)},
      {"rounding carries into the exponent", ext(0x3FFF, kOnes) + ext(0x3FBF, kTop), two},
      {"x - x is +0", sample - sameAsSample, zero},
      {"-0 + -0 is -0", minusZero + minusZero, minusZero},
      {"-0 - +0 is -0", minusZero - zero, minusZero},
      {"+0 + -0 is +0", zero + minusZero, zero},
      {"cancellation to a denormal is exact", minNormal - minDenormal, ext(0, kOnes >> 1)},
      {"halving the smallest normal", minNormal * half, ext(0, kTop >> 1)},
      {"a denormal result rounds ties to even", ext(0, 3) * half, ext(0, 2)},
      {"denormals adding up to the smallest normal", ext(0, kOnes >> 1) + ext(0, 1), minNormal},
      {"overflow gives infinity", maxFinite * two, infinity},
      {"overflow by rounding", maxFinite + ext(0x7FBE, kTop | 1), infinity},
      {"1/3", one / ext(0x4000, 0xC000000000000000), ext(0x3FFD, 0xAAAAAAAAAAAAAAAB)},
      {"2/3", two / ext(0x4000, 0xC000000000000000), ext(0x3FFE, 0xAAAAAAAAAAAAAAAB)},
      {"1e9 * 2^-1", extendedFromInteger(1000000000) * half, extendedFromInteger(500000000)},
      {"(2^64 - 1)^2 keeps its top 64 bits", ext(0x403E, kOnes) * ext(0x403E, kOnes),
       ext(0x407E, kOnes - 1)},
      {"1 / 0 is infinity", one / zero, infinity},
      {"-1 / +0 is -infinity", ext(0xBFFF, kTop) / zero, minusInfinity},
      {"1 / -infinity is -0", one / minusInfinity, minusZero},
      {"infinity - 1", infinity - one, infinity},
      {"floor(-0.5) is -1", floor(ext(0xBFFE, kTop)), ext(0xBFFF, kTop)},
      {"floor(0.5) is +0", floor(half), zero},
      {"floor(-0) is -0", floor(minusZero), minusZero},
      {"floor(-1.5) is -2", floor(ext(0xBFFF, 0xC000000000000000)), ext(0xC000, kTop)},
      {"floor(-(2 - 2^-63)) carries to -2", floor(ext(0xBFFF, kOnes)), ext(0xC000, kTop)},
      {"floor(2^63 + 1) stays", floor(ext(0x403E, kTop | 1)), ext(0x403E, kTop | 1)},
      {"floor drops the one fraction bit", floor(ext(0x403D, 0xE000000000000001)),
       ext(0x403D, 0xE000000000000000)},
      {"the smallest double", extendedFromDouble(std::numeric_limits<double>::denorm_min()),
       ext(0x3BCD, kTop)},
      {"-0.0", extendedFromDouble(-0.0), minusZero},
      {"0.1", extendedFromDouble(0.1), ext(0x3FFB, 0xCCCCCCCCCCCCD000)},
      {"INT64_MIN", extendedFromInteger(std::numeric_limits<std::int64_t>::min()),
       ext(0xC03E, kTop)},
      {"-1", extendedFromInteger(-1), ext(0xBFFF, kTop)},
      {"86400", extendedFromInteger(86400), ext(0x400F, 0xA8C0000000000000)},
  };
  for (const OperationCase& c : cases)
    EXPECT_EQ(show(c.got), show(c.expected)) << c.what;
}

TEST(Extended, InvalidOperationsGiveNaN) {
  EXPECT_TRUE(isNaN(infinity - infinity));
  EXPECT_TRUE(isNaN(infinity + minusInfinity));
  EXPECT_TRUE(isNaN(zero * infinity));
  EXPECT_TRUE(isNaN(zero / minusZero));
  EXPECT_TRUE(isNaN(infinity / minusInfinity));
  const Extended nan = extendedFromDouble(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(isNaN(nan));
  EXPECT_TRUE(isNaN(nan + one));
  EXPECT_TRUE(isNaN(one * nan));
  EXPECT_TRUE(isNaN(floor(nan)));
  EXPECT_TRUE(std::isnan(toDouble(nan)));
  EXPECT_FALSE(isNaN(infinity));
  EXPECT_FALSE(isNaN(one));
}

struct ConversionCase {
  const char* what;
  Extended from;
  double expected;
};

TEST(Extended, ConvertsToBinary64TiesToEven) {
  const ConversionCase cases[] = {
      {"1 + 2^-53 is a tie, to even", ext(0x3FFF, kTop | (1ULL << 10)), 1.0},
      {"1 + 3 * 2^-53 is a tie, to even", ext(0x3FFF, kTop | (3ULL << 10)), 1.0 + 0x1p-51},
      {"1 + 2^-53 + 2^-63 rounds up", ext(0x3FFF, kTop | (1ULL << 10) | 1), 1.0 + 0x1p-52},
      {"just below 2 rounds to 2", ext(0x3FFF, kOnes), 2.0},
      {"2^-1075 is a tie, to 0", ext(0x3FFF - 1075, kTop), 0.0},
      {"-2^-1075 to -0", ext(0xBFFF - 1075, kTop), -0.0},
      {"1.5 * 2^-1075 up to 2^-1074", ext(0x3FFF - 1075, 0xC000000000000000), 0x1p-1074},
      {"1.5 * 2^-1074 is a tie, to 2 * 2^-1074", ext(0x3FFF - 1074, 0xC000000000000000), 0x1p-1073},
      {"just below the smallest normal rounds up to it", ext(0x3FFF - 1023, kOnes), DBL_MIN},
      {"a subnormal", ext(0x3FFF - 1030, kTop | (1ULL << 62)), 0x1.8p-1030},
      {"half of DBL_MAX's last place rounds to infinity", ext(0x43FE, kOnes << 10),
       std::numeric_limits<double>::infinity()},
      {"just under it stays DBL_MAX", ext(0x43FE, (kOnes << 10) - 1), DBL_MAX},
      {"beyond the double range", ext(0x7000, kTop), std::numeric_limits<double>::infinity()},
      {"an extended denormal is 0", ext(0x8000, 5), -0.0},
      {"-infinity", minusInfinity, -std::numeric_limits<double>::infinity()},
  };
  for (const ConversionCase& c : cases) {
    const double got = toDouble(c.from);
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_EQ(std::signbit(got), std::signbit(c.expected)) << c.what;
  }
}

TEST(Extended, DoublesSurviveTheRoundTrip) {
  const double values[] = {
      0.0,     -0.0,    1.0,          -1.5,
      0.1,     1e300,   -1e-300,      std::numeric_limits<double>::denorm_min(),
      DBL_MIN, DBL_MAX, 2147483647.5, 10.25};
  for (const double v : values)
    EXPECT_EQ(toDouble(extendedFromDouble(v)), v);
}

} // namespace
