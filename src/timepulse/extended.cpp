#include "timepulse/extended.hpp"

#include <bit>
#include <cstring>
#include <utility>

namespace tp5::timepulse {
namespace {

constexpr int kBias = 16383;
constexpr unsigned kMaxBiased = 0x7FFF;
constexpr std::uint64_t kTop = 0x8000000000000000U;
constexpr std::uint64_t kQuiet = 0x4000000000000000U;
constexpr int kMinExponent = 1 - kBias; // of normal numbers

enum class Kind { zero, finite, infinite, nan };

// A finite non-zero value: significand * 2^(exponent - 63), bit 63 set.
// The exponent may lie below the normal range (it came from a denormal, or
// a result that is not yet rounded).
struct Unpacked {
  bool sign;
  int exponent;
  std::uint64_t significand;
};

// Builds the stored form from its three fields.
Extended pack(bool sign, unsigned biased, std::uint64_t significand) {
  return {significand, static_cast<std::uint16_t>((sign ? 0x8000U : 0U) | biased)};
}

bool signOf(Extended x) { return (x.signExponent & 0x8000U) != 0; }

unsigned biasedOf(Extended x) { return x.signExponent & kMaxBiased; }

Extended zero(bool sign) { return pack(sign, 0, 0); }

Extended infinity(bool sign) { return pack(sign, kMaxBiased, kTop); }

// The NaN that invalid operations produce (the x87 "indefinite").
Extended defaultNaN() { return pack(true, kMaxBiased, kTop | kQuiet); }

Kind kindOf(Extended x) {
  const unsigned biased = biasedOf(x);
  if (biased == kMaxBiased)
    return (x.significand << 1) != 0 ? Kind::nan : Kind::infinite;
  if (biased == 0 && x.significand == 0)
    return Kind::zero;
  return Kind::finite;
}

// A NaN operand passes through, made quiet.
Extended propagateNaN(Extended a, Extended b) {
  Extended n = kindOf(a) == Kind::nan ? a : b;
  n.significand |= kTop | kQuiet;
  return n;
}

// Splits a finite non-zero value, normalising denormals.
Unpacked unpack(Extended x) {
  const unsigned biased = biasedOf(x);
  int exponent = biased == 0 ? kMinExponent : static_cast<int>(biased) - kBias;
  const int shift = std::countl_zero(x.significand);
  exponent -= shift;
  return {signOf(x), exponent, x.significand << shift};
}

// Shifts the 128-bit value high:low right by n bits, ORing every bit that
// falls off into bit 0 so that rounding still sees it.
void shiftRightJam(std::uint64_t& high, std::uint64_t& low, int n) {
  if (n <= 0)
    return;
  if (n < 64) {
    const bool lost = (low << (64 - n)) != 0;
    low = (high << (64 - n)) | (low >> n) | (lost ? 1U : 0U);
    high >>= n;
  } else if (n == 64) {
    low = high | (low != 0 ? 1U : 0U);
    high = 0;
  } else if (n < 128) {
    const bool lost = ((high << (128 - n)) | low) != 0;
    low = (high >> (n - 64)) | (lost ? 1U : 0U);
    high = 0;
  } else {
    low = (high | low) != 0 ? 1U : 0U;
    high = 0;
  }
}

// Shifts the 128-bit value high:low left by n bits, 0 <= n < 128.
void shiftLeft(std::uint64_t& high, std::uint64_t& low, int n) {
  if (n == 0)
    return;
  if (n < 64) {
    high = (high << n) | (low >> (64 - n));
    low <<= n;
  } else {
    high = low << (n - 64);
    low = 0;
  }
}

// True when the bits below the last place call for rounding up: more than
// half, or exactly half with an odd last place (ties to even).
bool roundsUp(std::uint64_t significand, std::uint64_t extra) {
  return extra > kTop || (extra == kTop && (significand & 1U) != 0);
}

// Finishes every operation: rounds (significand + extra / 2^64) *
// 2^(exponent - 63), significand normalised, to the stored form.
Extended roundPack(bool sign, int exponent, std::uint64_t significand, std::uint64_t extra) {
  if (exponent < kMinExponent) {
    shiftRightJam(significand, extra, kMinExponent - exponent);
    if (roundsUp(significand, extra))
      ++significand; // may carry into bit 63: the smallest normal
    return pack(sign, (significand & kTop) != 0 ? 1U : 0U, significand);
  }
  if (roundsUp(significand, extra) && ++significand == 0) {
    significand = kTop;
    ++exponent;
  }
  if (exponent > kBias)
    return infinity(sign);
  return pack(sign, static_cast<unsigned>(exponent + kBias), significand);
}

// The full 128-bit product of two 64-bit numbers.
void multiplyWide(std::uint64_t a, std::uint64_t b, std::uint64_t& high, std::uint64_t& low) {
  const std::uint64_t aLow = a & 0xFFFFFFFFU;
  const std::uint64_t aHigh = a >> 32;
  const std::uint64_t bLow = b & 0xFFFFFFFFU;
  const std::uint64_t bHigh = b >> 32;
  const std::uint64_t ll = aLow * bLow;
  const std::uint64_t lh = aLow * bHigh;
  const std::uint64_t hl = aHigh * bLow;
  const std::uint64_t hh = aHigh * bHigh;
  const std::uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFFU) + (hl & 0xFFFFFFFFU);
  low = (middle << 32) | (ll & 0xFFFFFFFFU);
  high = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
}

// One 32-bit digit of (high * 2^32 + next) / divisor, high below the
// divisor: estimated from the divisor's top digit, then corrected, at most
// twice, until it is exact (Knuth's algorithm D); the remainder, below the
// divisor, in high.
std::uint64_t divideDigit(std::uint64_t& high, std::uint64_t next, std::uint64_t divisor) {
  constexpr std::uint64_t kDigit = std::uint64_t{1} << 32;
  const std::uint64_t top = divisor >> 32;
  const std::uint64_t low = divisor & 0xFFFFFFFFU;
  std::uint64_t q = high / top;
  std::uint64_t r = high - q * top;
  // Each product is taken only while it fits: q below 2^32, r too.
  while (q >= kDigit || q * low > (r << 32 | next)) {
    --q;
    r += top;
    if (r >= kDigit)
      break;
  }
  // The true remainder is below the divisor: the wrap of the 64-bit
  // arithmetic drops nothing of it.
  high = (high << 32 | next) - q * divisor;
  return q;
}

// (high * 2^64 + low) / divisor, divisor's top bit set and high below it,
// so that the quotient fits in 64 bits: two digits of 32 bits, each a
// hardware division. The remainder in high.
std::uint64_t divideWide(std::uint64_t& high, std::uint64_t low, std::uint64_t divisor) {
  const std::uint64_t first = divideDigit(high, low >> 32, divisor);
  return first << 32 | divideDigit(high, low & 0xFFFFFFFFU, divisor);
}

// Adds b, with its sign flipped when negateB, to a.
Extended addSigned(Extended a, Extended b, bool negateB) {
  const Kind kindA = kindOf(a);
  const Kind kindB = kindOf(b);
  const bool signA = signOf(a);
  const bool signB = signOf(b) != negateB;
  if (kindA == Kind::nan || kindB == Kind::nan)
    return propagateNaN(a, b);
  if (kindA == Kind::infinite) {
    if (kindB == Kind::infinite && signA != signB)
      return defaultNaN();
    return infinity(signA);
  }
  if (kindB == Kind::infinite)
    return infinity(signB);
  if (kindA == Kind::zero && kindB == Kind::zero)
    return zero(signA && signB);
  if (kindB == Kind::zero)
    return a;
  if (kindA == Kind::zero)
    return pack(signB, biasedOf(b), b.significand);

  Unpacked x = unpack(a);
  Unpacked y = unpack(b);
  y.sign = signB;
  if (y.exponent > x.exponent || (y.exponent == x.exponent && y.significand > x.significand))
    std::swap(x, y);
  std::uint64_t ySignificand = y.significand;
  std::uint64_t yExtra = 0;
  shiftRightJam(ySignificand, yExtra, x.exponent - y.exponent);

  if (x.sign == y.sign) {
    std::uint64_t significand = x.significand + ySignificand;
    std::uint64_t extra = yExtra;
    int exponent = x.exponent;
    if (significand < x.significand) { // carried out of bit 63
      extra = (significand << 63) | (extra >> 1) | (extra & 1U);
      significand = (significand >> 1) | kTop;
      ++exponent;
    }
    return roundPack(x.sign, exponent, significand, extra);
  }

  // |x| >= |y|, so the difference is not negative.
  std::uint64_t extra = 0 - yExtra;
  std::uint64_t significand = x.significand - ySignificand - (yExtra != 0 ? 1U : 0U);
  if (significand == 0 && extra == 0)
    return zero(false);
  const int shift = significand != 0 ? std::countl_zero(significand) : 64 + std::countl_zero(extra);
  shiftLeft(significand, extra, shift);
  return roundPack(x.sign, x.exponent - shift, significand, extra);
}

} // namespace

Extended extendedFromDouble(double x) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  const bool sign = (bits >> 63) != 0;
  const unsigned biased = static_cast<unsigned>(bits >> 52) & 0x7FFU;
  const std::uint64_t fraction = bits & 0xFFFFFFFFFFFFFU;
  if (biased == 0x7FF) {
    if (fraction == 0)
      return infinity(sign);
    return pack(sign, kMaxBiased, kTop | kQuiet | (fraction << 11));
  }
  if (biased == 0) {
    if (fraction == 0)
      return zero(sign);
    const int shift = std::countl_zero(fraction);
    // fraction * 2^-1074 = (fraction << shift) * 2^(exponent - 63)
    return pack(sign, static_cast<unsigned>(-1011 - shift + kBias), fraction << shift);
  }
  return pack(sign, biased - 1023 + kBias, (fraction | (1ULL << 52)) << 11);
}

Extended extendedFromInteger(std::int64_t n) {
  if (n == 0)
    return zero(false);
  const bool sign = n < 0;
  const std::uint64_t magnitude =
      sign ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const int shift = std::countl_zero(magnitude);
  return pack(sign, static_cast<unsigned>(63 - shift + kBias), magnitude << shift);
}

double toDouble(Extended x) {
  const bool sign = signOf(x);
  std::uint64_t bits = sign ? kTop : 0;
  switch (kindOf(x)) {
  case Kind::zero:
    break;
  case Kind::infinite:
    bits |= 0x7FF0000000000000U;
    break;
  case Kind::nan:
    bits |= 0x7FF8000000000000U | ((x.significand & ~(kTop | kQuiet)) >> 11);
    break;
  case Kind::finite: {
    const Unpacked u = unpack(x);
    if (u.exponent > 1023) {
      bits |= 0x7FF0000000000000U;
      break;
    }
    // Bits of the significand below the last binary64 place.
    const int dropped = u.exponent >= -1022 ? 11 : 11 + (-1022 - u.exponent);
    if (dropped > 64)
      break; // below half the smallest subnormal
    const std::uint64_t kept = dropped == 64 ? 0 : u.significand >> dropped;
    const std::uint64_t rest =
        dropped == 64 ? u.significand : u.significand & ((1ULL << dropped) - 1);
    const std::uint64_t half = 1ULL << (dropped - 1);
    std::uint64_t mantissa = kept;
    if (rest > half || (rest == half && (kept & 1U) != 0))
      ++mantissa;
    if (u.exponent < -1022) {
      // A subnormal; rounding up to 2^52 lands on the smallest normal, whose
      // exponent field is the carried bit.
      bits |= mantissa;
      break;
    }
    int exponent = u.exponent;
    if (mantissa == (1ULL << 53)) {
      mantissa >>= 1;
      ++exponent;
    }
    if (exponent > 1023) {
      bits |= 0x7FF0000000000000U;
      break;
    }
    bits |= (static_cast<std::uint64_t>(exponent + 1023) << 52) | (mantissa & 0xFFFFFFFFFFFFFU);
    break;
  }
  }
  double result = 0;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}

Extended operator+(Extended a, Extended b) { return addSigned(a, b, false); }

Extended operator-(Extended a, Extended b) { return addSigned(a, b, true); }

Extended operator*(Extended a, Extended b) {
  const Kind kindA = kindOf(a);
  const Kind kindB = kindOf(b);
  const bool sign = signOf(a) != signOf(b);
  if (kindA == Kind::nan || kindB == Kind::nan)
    return propagateNaN(a, b);
  if (kindA == Kind::infinite || kindB == Kind::infinite) {
    if (kindA == Kind::zero || kindB == Kind::zero)
      return defaultNaN();
    return infinity(sign);
  }
  if (kindA == Kind::zero || kindB == Kind::zero)
    return zero(sign);

  const Unpacked x = unpack(a);
  const Unpacked y = unpack(b);
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  multiplyWide(x.significand, y.significand, high, low);
  int exponent = x.exponent + y.exponent;
  if ((high & kTop) != 0)
    ++exponent;
  else
    shiftLeft(high, low, 1);
  return roundPack(sign, exponent, high, low);
}

Extended operator/(Extended a, Extended b) {
  const Kind kindA = kindOf(a);
  const Kind kindB = kindOf(b);
  const bool sign = signOf(a) != signOf(b);
  if (kindA == Kind::nan || kindB == Kind::nan)
    return propagateNaN(a, b);
  if (kindA == Kind::infinite)
    return kindB == Kind::infinite ? defaultNaN() : infinity(sign);
  if (kindB == Kind::infinite)
    return zero(sign);
  if (kindB == Kind::zero)
    return kindA == Kind::zero ? defaultNaN() : infinity(sign);
  if (kindA == Kind::zero)
    return zero(sign);

  const Unpacked x = unpack(a);
  const Unpacked y = unpack(b);
  int exponent = x.exponent - y.exponent;
  // The significands' quotient to 64 bits, its top bit set: x * 2^63 / y,
  // or x * 2^64 / y where x is the smaller.
  std::uint64_t remainder = x.significand >> 1;
  std::uint64_t low = x.significand << 63;
  if (x.significand < y.significand) {
    --exponent;
    remainder = x.significand;
    low = 0;
  }
  const std::uint64_t quotient = divideWide(remainder, low, y.significand);
  // The bits past its last place: a half where twice the remainder reaches
  // the divisor, and whether anything is left beyond.
  const std::uint64_t toHalf = y.significand - remainder;
  const bool half = remainder >= toHalf;
  const bool rest = half ? remainder != toHalf : remainder != 0;
  const std::uint64_t extra = (half ? kTop : 0) | (rest ? 1U : 0U);
  return roundPack(sign, exponent, quotient, extra);
}

Extended floor(Extended x) {
  switch (kindOf(x)) {
  case Kind::nan:
    return propagateNaN(x, x);
  case Kind::infinite:
  case Kind::zero:
    return x;
  case Kind::finite:
    break;
  }
  const Unpacked u = unpack(x);
  if (u.exponent >= 63)
    return x;
  if (u.exponent < 0)
    return u.sign ? extendedFromInteger(-1) : zero(false);
  const int fractionBits = 63 - u.exponent;
  const std::uint64_t fractionMask = (1ULL << fractionBits) - 1;
  if ((u.significand & fractionMask) == 0)
    return x;
  std::uint64_t significand = u.significand & ~fractionMask;
  int exponent = u.exponent;
  if (u.sign) {
    significand += 1ULL << fractionBits;
    if (significand == 0) {
      significand = kTop;
      ++exponent;
    }
  }
  return pack(u.sign, static_cast<unsigned>(exponent + kBias), significand);
}

bool isNaN(Extended x) { return kindOf(x) == Kind::nan; }

} // namespace tp5::timepulse
