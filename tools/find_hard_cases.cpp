// Searches for command lines whose delay comes out differently when the
// intermediate results are rounded to binary64 or to binary128 instead of to
// a 64-bit significand, and prints them as the hard-case table that the
// tests run on every host.
//
// Needs an x86-64 host: hardware long double (x87) is the 64-bit-significand
// reference there, and __float128 gives binary128.
//   find_hard_cases SEED TRIALS PER-KIND
// prints up to PER-KIND cases of each kind found in TRIALS random command
// lines; runs with several seeds, side by side, make the table.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#if !defined(__x86_64__) || !defined(__SIZEOF_FLOAT128__)
#error "find_hard_cases needs x86-64, with long double as the x87 format and __float128"
#endif

namespace {

// Nearest integer, ties to even; INT32_MIN when it does not fit.
std::int32_t toInt32(double x) {
  if (!(x >= -2147483648.5 && x < 2147483647.5))
    return INT32_MIN;
  return static_cast<std::int32_t>(std::nearbyint(x));
}

// floor for the magnitudes that occur here (far below 2^62).
template <typename T> T floorOf(T x) {
  if (!(x <= T(4e18) && x >= T(-4e18))) // NaN too
    return x;
  T t = static_cast<T>(static_cast<std::int64_t>(x));
  return t > x ? t - T(1) : t;
}

// The delay with every intermediate result of type T, rounded to binary64
// where the tool rounds.
template <typename T> std::int32_t delayWith(double f, double degrees, int second) {
  const double phi = static_cast<double>(T(degrees) / T(360));
  const double a = std::fabs(f);
  const std::int32_t whole = toInt32(static_cast<double>(floorOf(T(a) + T(0.5))));
  const double r = static_cast<double>(T(a) - T(whole));
  const double x = static_cast<double>(T(second + 1) * T(r) + T(phi));
  const double w = static_cast<double>(T(x) - floorOf(T(x) + T(0.5)));
  return toInt32(static_cast<double>(T(1000000000) * T(w) / T(a)));
}

std::string shortest(double x) {
  char text[40];
  for (int digits = 1; digits <= 17; ++digits) {
    (void)std::snprintf(text, sizeof text, "%.*g", digits, x);
    if (std::strtod(text, nullptr) == x)
      break;
  }
  return text;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    (void)std::fprintf(stderr, "usage: find_hard_cases SEED TRIALS PER-KIND\n");
    return 2;
  }
  std::mt19937_64 engine(std::strtoull(argv[1], nullptr, 10));
  const long trials = std::strtol(argv[2], nullptr, 10);
  const long perKind = std::strtol(argv[3], nullptr, 10);
  std::uniform_real_distribution<double> magnitude(-3.0, 2.0); // 10^-3 .. 10^2 Hz
  std::uniform_real_distribution<double> phase(-720.0, 720.0);
  std::uniform_int_distribution<int> clock(0, 86399);
  int found64 = 0;
  int found128 = 0;
  for (long i = 0; i < trials && (found64 < perKind || found128 < perKind); ++i) {
    double f = std::pow(10.0, magnitude(engine));
    if (engine() % 4 == 0)
      f = -f;
    const double degrees = engine() % 8 == 0 ? 0.0 : phase(engine);
    // Decimal texts that read back as exactly these doubles.
    const std::string fText = shortest(f);
    const std::string phaseText = shortest(degrees);
    f = std::strtod(fText.c_str(), nullptr);
    const double d = std::strtod(phaseText.c_str(), nullptr);
    const int second = clock(engine);
    const std::int32_t reference = delayWith<long double>(f, d, second);
    const bool off64 = delayWith<double>(f, d, second) != reference;
    const bool off128 = delayWith<__float128>(f, d, second) != reference;
    if ((off64 && !off128 && found64 < perKind) || (off128 && found128 < perKind)) {
      found64 += off64 ? 1 : 0;
      found128 += off128 ? 1 : 0;
      (void)std::printf("%s | %s | %d | %d | %s\n", fText.c_str(), phaseText.c_str(), second,
                        reference,
                        off64 && off128 ? "binary64 binary128"
                        : off64         ? "binary64"
                                        : "binary128");
    }
  }
  (void)std::fprintf(stderr, "found %d binary64 and %d binary128 cases\n", found64, found128);
  return 0;
}
