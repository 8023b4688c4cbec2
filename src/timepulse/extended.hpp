// A real number with a 64-bit significand, computed in software.
//
// The time-pulse arithmetic rounds its intermediate results to a 64-bit
// significand (the x87 extended format), and the bytes it sends depend on
// those roundings. Hardware long double is that format only on x86; it is
// binary128 on aarch64 Linux and binary64 on 32-bit ARM and MSVC. This type
// does the same roundings on every host, so there is one code path.
#pragma once

#include <cstdint>

namespace tp5::timepulse {

// Laid out like the x87 extended format: the significand with its integer
// bit explicit (bit 63), then the sign (bit 15) and the biased exponent
// (bits 0-14, bias 16383). Values made by the functions below are always
// canonical: zero, denormal (exponent 0, integer bit clear), normal (integer
// bit set), infinity or quiet NaN.
struct Extended {
  std::uint64_t significand = 0;
  std::uint16_t signExponent = 0;
};

// Exact conversion, e.g. extendedFromDouble(0.5).
Extended extendedFromDouble(double x);

// Exact conversion, e.g. extendedFromInteger(86400).
Extended extendedFromInteger(std::int64_t n);

// Rounds to binary64, ties to even, with correct subnormals and overflow to
// infinity; NaN stays NaN.
double toDouble(Extended x);

// The four operations, each rounded once to a 64-bit significand, ties to
// even, with the IEEE rules for zeros, infinities and NaN.
Extended operator+(Extended a, Extended b);
Extended operator-(Extended a, Extended b);
Extended operator*(Extended a, Extended b);
Extended operator/(Extended a, Extended b);

// The largest integer not above x, e.g. floor(-0.5) is -1 and floor(-0) is -0.
Extended floor(Extended x);

// True for any NaN.
bool isNaN(Extended x);

} // namespace tp5::timepulse
