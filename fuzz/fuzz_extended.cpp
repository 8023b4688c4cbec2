// Fuzz target: the 64-bit-significand type against hardware long double,
// operation by operation, on operands taken from the input. Needs a host
// whose long double is the x87 format; elsewhere it does nothing.
//   input: one byte choosing the operation, then two 10-byte operands
//   (8 bytes of significand, 2 of sign and exponent, little-endian).
#include "timepulse/extended.hpp"
#include "x87.hpp"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using tp5::timepulse::Extended;

Extended operandAt(const std::uint8_t* p) {
  Extended x;
  std::memcpy(&x.significand, p, 8);
  std::memcpy(&x.signExponent, p + 8, 2);
  // Only the canonical encodings that the type itself makes.
  const unsigned biased = x.signExponent & 0x7FFFU;
  if (biased == 0)
    x.significand &= ~(1ULL << 63);
  else
    x.significand |= 1ULL << 63;
  return x;
}

#if LDBL_MANT_DIG == 64
void expectSame(Extended got, Extended want, const char* what) {
  if (tp5::testing::sameValue(got, want))
    return;
  (void)std::fprintf(stderr, "%s: got %04X:%016llX, hardware %04X:%016llX\n", what,
                     got.signExponent, static_cast<unsigned long long>(got.significand),
                     want.signExponent, static_cast<unsigned long long>(want.significand));
  std::abort();
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 21)
    return 0;
  const Extended a = operandAt(data + 1);
  const Extended b = operandAt(data + 11);
#if LDBL_MANT_DIG == 64
  using namespace tp5::timepulse;
  using tp5::testing::fromHardware;
  const volatile long double x = tp5::testing::toHardware(a);
  const volatile long double y = tp5::testing::toHardware(b);
  switch (data[0] % 6) {
  case 0:
    expectSame(a + b, fromHardware(x + y), "+");
    break;
  case 1:
    expectSame(a - b, fromHardware(x - y), "-");
    break;
  case 2:
    expectSame(a * b, fromHardware(x * y), "*");
    break;
  case 3:
    expectSame(a / b, fromHardware(x / y), "/");
    break;
  case 4:
    expectSame(floor(a), fromHardware(std::floor(x)), "floor");
    break;
  default: {
    const double soft = toDouble(a);
    const double hard = static_cast<double>(x);
    std::uint64_t softBits = 0;
    std::uint64_t hardBits = 0;
    std::memcpy(&softBits, &soft, sizeof soft);
    std::memcpy(&hardBits, &hard, sizeof hard);
    if (softBits != hardBits && !(std::isnan(soft) && std::isnan(hard))) {
      (void)std::fprintf(stderr, "toDouble: %a vs %a\n", soft, hard);
      std::abort();
    }
    break;
  }
  }
#else
  (void)a;
  (void)b;
#endif
  return 0;
}
