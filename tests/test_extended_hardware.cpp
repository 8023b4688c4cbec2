// The 64-bit-significand type against hardware long double, where the host
// has the x87 format: operation by operation, bit for bit.
#include "timepulse/extended.hpp"
#include "x87.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tp5::timepulse;
using tp5::testing::fromHardware;
using tp5::testing::toHardware;

#if LDBL_MANT_DIG == 64
constexpr bool kHardware = true;
#else
constexpr bool kHardware = false;
#endif

constexpr std::uint64_t kTop = 0x8000000000000000U;
constexpr std::uint64_t kOnes = 0xFFFFFFFFFFFFFFFFU;
constexpr int kRandomPairs = 1000000;

std::string show(Extended x) {
  char text[40];
  (void)std::snprintf(text, sizeof text, "%04X:%016llX", x.signExponent,
                      static_cast<unsigned long long>(x.significand));
  return text;
}

// Skips unless long double is the x87 format with 64-bit precision control
// (a C runtime may have set 53 bits).
bool hardwareUsable() {
  if (!kHardware)
    return false;
  volatile long double tiny = 0x1p-60L;
  volatile long double sum = 1.0L + tiny;
  return sum != 1.0L;
}

// A canonical value from its parts; a zero exponent makes a denormal.
Extended make(bool sign, unsigned biased, std::uint64_t significand) {
  if (biased == 0)
    significand &= ~kTop;
  else if (biased < 0x7FFF)
    significand |= kTop;
  return {significand, static_cast<std::uint16_t>((sign ? 0x8000U : 0U) | biased)};
}

// Operands with the shapes that break rounding code: single bits, runs of
// ones, patterns that make exact ties, exponents at and near the limits.
std::vector<Extended> structuredOperands() {
  const std::uint64_t significands[] = {kTop,
                                        kTop | 1,
                                        kOnes,
                                        kOnes - 1,
                                        kTop | (1ULL << 31),
                                        kTop | (1ULL << 32),
                                        0xC000000000000000,
                                        0xFFFFFFFF00000000,
                                        0x80000000FFFFFFFF,
                                        0xAAAAAAAAAAAAAAAA,
                                        0xD555555555555555,
                                        0xC000000000000001,
                                        0x8000000000000400,
                                        0x8000000000000800,
                                        0xFFFFFFFFFFFFF800,
                                        1,
                                        3,
                                        0x7FFFFFFFFFFFFFFF,
                                        0x4000000000000000};
  const unsigned exponents[] = {
      0,      1,      2,      64,     0x3FBF,        0x3FFE,        0x3FFF,       0x4000,
      0x403E, 0x403F, 0x7FFD, 0x7FFE, 0x3FFF - 1075, 0x3FFF - 1022, 0x3FFF + 1023};
  std::vector<Extended> operands;
  for (const bool sign : {false, true}) {
    for (const unsigned e : exponents)
      for (const std::uint64_t s : significands)
        operands.push_back(make(sign, e, s));
    operands.push_back(make(sign, 0, 0));                     // zero
    operands.push_back(make(sign, 0x7FFF, kTop));             // infinity
    operands.push_back(make(sign, 0x7FFF, kTop | kTop >> 1)); // NaN
  }
  return operands;
}

// Random operands: any exponent, or one near a partner's, so that sums and
// differences overlap and cancel.
class OperandSource {
public:
  Extended any() {
    const unsigned biased = static_cast<unsigned>(
        engine() % 8 == 0 ? engine() % 0x7FFF : 0x3FFF - 200 + engine() % 400);
    return make(engine() % 2 == 0, biased, significand());
  }
  Extended near(Extended partner) {
    const int spread = static_cast<int>(engine() % 140) - 70;
    int biased = (partner.signExponent & 0x7FFF) + spread;
    biased = biased < 0 ? 0 : biased > 0x7FFE ? 0x7FFE : biased;
    return make(engine() % 2 == 0, static_cast<unsigned>(biased), significand());
  }

private:
  std::uint64_t significand() {
    switch (engine() % 4) {
    case 0: { // a run of ones
      const unsigned from = static_cast<unsigned>(engine() % 64);
      const unsigned length = 1 + static_cast<unsigned>(engine() % 64);
      return (kOnes >> (64 - length)) << from;
    }
    case 1: // a few bits
      return (1ULL << (engine() % 64)) | (1ULL << (engine() % 64));
    default:
      return engine();
    }
  }
  std::mt19937_64 engine{20261222};
};

using Operation = Extended (*)(Extended, Extended);
using HardwareOperation = long double (*)(long double, long double);

struct NamedOperation {
  const char* name;
  Operation soft;
  HardwareOperation hard;
};

const NamedOperation kOperations[] = {
    {"+", [](Extended a, Extended b) { return a + b; },
     [](long double a, long double b) { return a + b; }},
    {"-", [](Extended a, Extended b) { return a - b; },
     [](long double a, long double b) { return a - b; }},
    {"*", [](Extended a, Extended b) { return a * b; },
     [](long double a, long double b) { return a * b; }},
    {"/", [](Extended a, Extended b) { return a / b; },
     [](long double a, long double b) { return a / b; }},
};

// Compares one pair; reports the first few mismatches of an operation.
void check(const NamedOperation& op, Extended a, Extended b, int& failures) {
  const volatile long double x = toHardware(a);
  const volatile long double y = toHardware(b);
  const Extended expected = fromHardware(op.hard(x, y));
  const Extended got = op.soft(a, b);
  if (tp5::testing::sameValue(got, expected))
    return;
  if (++failures <= 5)
    ADD_FAILURE() << show(a) << ' ' << op.name << ' ' << show(b) << ": got " << show(got)
                  << ", hardware " << show(expected);
}

TEST(ExtendedHardware, StructuredOperandPairs) {
  if (!hardwareUsable())
    GTEST_SKIP() << "no x87 long double with 64-bit precision here";
  const std::vector<Extended> operands = structuredOperands();
  for (const NamedOperation& op : kOperations) {
    int failures = 0;
    for (const Extended a : operands)
      for (const Extended b : operands)
        check(op, a, b, failures);
    EXPECT_EQ(failures, 0) << "operation " << op.name;
  }
}

TEST(ExtendedHardware, RandomOperandPairs) {
  if (!hardwareUsable())
    GTEST_SKIP() << "no x87 long double with 64-bit precision here";
  for (const NamedOperation& op : kOperations) {
    OperandSource source;
    int failures = 0;
    for (int i = 0; i < kRandomPairs; ++i) {
      const Extended a = source.any();
      check(op, a, i % 2 == 0 ? source.near(a) : source.any(), failures);
    }
    EXPECT_EQ(failures, 0) << "operation " << op.name;
  }
}

TEST(ExtendedHardware, FloorAndConversions) {
  if (!hardwareUsable())
    GTEST_SKIP() << "no x87 long double with 64-bit precision here";
  std::vector<Extended> operands = structuredOperands();
  OperandSource source;
  for (int i = 0; i < kRandomPairs; ++i)
    operands.push_back(source.any());
  std::mt19937_64 engine(7);
  int failures = 0;
  auto expectSame = [&failures](Extended got, Extended expected, const char* what) {
    if (!tp5::testing::sameValue(got, expected) && ++failures <= 5)
      ADD_FAILURE() << what << ": got " << show(got) << ", hardware " << show(expected);
  };
  for (const Extended x : operands) {
    expectSame(floor(x), fromHardware(std::floor(toHardware(x))), "floor");
    const double soft = toDouble(x);
    const double hard = static_cast<double>(toHardware(x));
    std::uint64_t softBits = 0;
    std::uint64_t hardBits = 0;
    std::memcpy(&softBits, &soft, sizeof soft);
    std::memcpy(&hardBits, &hard, sizeof hard);
    if (softBits != hardBits && !(std::isnan(soft) && std::isnan(hard)) && ++failures <= 5)
      ADD_FAILURE() << "toDouble of " << show(x) << ": " << soft << " vs " << hard;
    double d = 0;
    const std::uint64_t bits = engine();
    std::memcpy(&d, &bits, sizeof d);
    expectSame(extendedFromDouble(d), fromHardware(d), "from double");
    const auto n = static_cast<std::int64_t>(engine() >> (engine() % 64));
    expectSame(extendedFromInteger(n), fromHardware(static_cast<long double>(n)), "from integer");
    expectSame(extendedFromInteger(-n), fromHardware(static_cast<long double>(-n)), "from integer");
  }
  EXPECT_EQ(failures, 0);
}

} // namespace
