// Moving the 64-bit-significand type to and from hardware long double, on
// hosts where that is the x87 format (LDBL_MANT_DIG == 64), to compare them.
#pragma once

#include "timepulse/extended.hpp"

#include <cstring>

namespace tp5::testing {

inline long double toHardware(timepulse::Extended x) {
  long double h = 0;
  std::memcpy(&h, &x.significand, 8);
  std::memcpy(reinterpret_cast<unsigned char*>(&h) + 8, &x.signExponent, 2);
  return h;
}

inline timepulse::Extended fromHardware(long double h) {
  timepulse::Extended x;
  std::memcpy(&x.significand, &h, 8);
  std::memcpy(&x.signExponent, reinterpret_cast<const unsigned char*>(&h) + 8, 2);
  return x;
}

// Bit for bit equal, or both NaN.
inline bool sameValue(timepulse::Extended a, timepulse::Extended b) {
  if (isNaN(a) || isNaN(b))
    return isNaN(a) && isNaN(b);
  return a.signExponent == b.signExponent && a.significand == b.significand;
}

} // namespace tp5::testing
