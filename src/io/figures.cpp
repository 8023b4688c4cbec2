/*
 * Turns counts of nanoseconds, seconds and milliseconds into short text, built in fixed stack
 * buffers and returned as strings. Date texts with optional milliseconds pass through split, the C
 * library's calendar conversion and then dateTime; the other clock texts print what localOf
 * returns themselves. Plain figures skip the calendar and only scale. A time the C library cannot
 * convert yields a placeholder, not an error.
 */
#include "io/figures.hpp"

#include <cstdio>
#include <ctime>

namespace tp5::io {
namespace {

constexpr std::int64_t kNsPerMs = 1000000;
constexpr std::int64_t kNsPerSecond = 1000000000;

// The C library's local time of second; null when it has none.
const std::tm* localOf(std::int64_t second) {
  const auto t = static_cast<std::time_t>(second);
  // The result points to storage the C library shares between calls, so it is read before the next
  // conversion.
  return std::localtime(&t);
}

// v must lie above the lowest int64 value, whose negation does not fit.
std::int64_t magnitude(std::int64_t v) { return v < 0 ? -v : v; }

// ns split into whole seconds and the milliseconds past them, rounding down
// also before 1970.
void split(std::int64_t ns, std::time_t& second, int& ms) {
  std::int64_t s = ns / kNsPerSecond;
  std::int64_t rest = ns % kNsPerSecond;
  // Division truncates toward zero, so a negative rest borrows a second: -1 ns gives second 0 and
  // rest -1, which become second -1 and 999 ms.
  if (rest < 0) {
    --s;
    rest += kNsPerSecond;
  }
  second = static_cast<std::time_t>(s);
  ms = static_cast<int>(rest / kNsPerMs);
}

// A date and time of t, the two apart by between, the milliseconds ms
// behind them with millis, and after at the end.
std::string dateTime(const std::tm* t, int ms, bool millis, const char* between,
                     const char* after) {
  if (t == nullptr)
    return "?";
  char text[64];
  (void)std::snprintf(text, sizeof text, "%04d-%02d-%02d%s%02d:%02d:%02d", t->tm_year + 1900,
                      t->tm_mon + 1, t->tm_mday, between, t->tm_hour, t->tm_min, t->tm_sec);
  // Copied out first, because the milliseconds reuse the buffer.
  std::string out = text;
  if (millis) {
    (void)std::snprintf(text, sizeof text, ".%03d", ms);
    out += text;
  }
  return out + after;
}

} // namespace

std::string localTimeText(std::int64_t ns) {
  const std::tm* local = localOf(ns / kNsPerSecond);
  if (local == nullptr)
    return "??:??:??";
  char text[32];
  (void)std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local->tm_hour, local->tm_min,
                      local->tm_sec, static_cast<int>(ns % kNsPerSecond / kNsPerMs));
  return text;
}

std::string localSecondText(std::int64_t second) {
  const std::tm* local = localOf(second);
  if (local == nullptr)
    return "??:??:??";
  char text[32];
  (void)std::snprintf(text, sizeof text, "%02d:%02d:%02d", local->tm_hour, local->tm_min,
                      local->tm_sec);
  return text;
}

std::string localDateTimeText(std::int64_t second) {
  const std::tm* local = localOf(second);
  if (local == nullptr)
    return "unknown";
  char text[48];
  (void)std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local->tm_year + 1900,
                      local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min,
                      local->tm_sec);
  return text;
}

std::string localDayTimeText(std::int64_t ns, bool millis) {
  std::time_t second = 0;
  int ms = 0;
  split(ns, second, ms);
  return dateTime(std::localtime(&second), ms, millis, " ", "");
}

std::string utcIsoText(std::int64_t ns, bool millis) {
  std::time_t second = 0;
  int ms = 0;
  split(ns, second, ms);
  return dateTime(std::gmtime(&second), ms, millis, "T", "Z");
}

std::string millisecondsText(std::int64_t ns) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ns) / 1e6);
  return text;
}

std::string secondsText(std::int64_t ns) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ns) / 1e9);
  return text;
}

// Integer division drops the part second: 5999 gives "5 s".
std::string limitText(int ms) { return std::to_string(ms / 1000) + " s"; }

std::string durationText(std::int64_t ns, bool sign) {
  char text[48];
  // Zero gets the plus too; a negative value brings its own minus from the format.
  const char* plus = sign && ns >= 0 ? "+" : "";
  // The unit follows the size without its sign: -1500000 is past a millisecond but below a second,
  // so it reads "-1.500 ms".
  if (magnitude(ns) < kNsPerMs)
    (void)std::snprintf(text, sizeof text, "%s%lld ns", plus, static_cast<long long>(ns));
  else if (magnitude(ns) >= kNsPerSecond)
    (void)std::snprintf(text, sizeof text, "%s%.3f s", plus, static_cast<double>(ns) / 1e9);
  else
    (void)std::snprintf(text, sizeof text, "%s%.3f ms", plus, static_cast<double>(ns) / 1e6);
  return text;
}

std::string offsetText(std::int64_t ns) {
  char text[48];
  // The sign is printed apart from the digits, since the whole seconds of -250 ns are 0 and would
  // lose it: size 250 gives "-0.000000250".
  const std::int64_t size = magnitude(ns);
  (void)std::snprintf(text, sizeof text, "%s%lld.%09lld", ns < 0 ? "-" : "+",
                      static_cast<long long>(size / kNsPerSecond),
                      static_cast<long long>(size % kNsPerSecond));
  return text;
}

std::string signedMillisecondsText(double ms) {
  char text[48];
  (void)std::snprintf(text, sizeof text, "%+.3f", ms);
  return text;
}

} // namespace tp5::io
