#include "timepulse/clock.hpp"

#include <limits>

namespace tp5::timepulse {
namespace {

constexpr std::int32_t kDay = 86400;
// How far ahead of an answer the offset is looked at: a zone whose offset
// changes and changes back within it is taken for one that keeps it (the
// shortest-lived offset of the tz database lasted four days).
constexpr std::time_t kLookAhead = 60;

// Days from 1970-01-01 to a date of the Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The C library's local time of one second: its seconds of the day, and
// its date and time as one count of seconds, which steps apart from the
// UTC seconds wherever the zone's offset (or its count of leap seconds)
// changes: after a leap second (:60, counted as the next minute's :00).
struct LocalReading {
  std::int32_t seconds = 0;
  std::int64_t count = 0;
};

bool readLocal(std::time_t unixSeconds, LocalReading& r) {
  const std::tm* local = std::localtime(&unixSeconds);
  if (local == nullptr)
    return false;
  r.seconds = 3600 * local->tm_hour + 60 * local->tm_min + local->tm_sec;
  r.count =
      daysFromCivil(std::int64_t{local->tm_year} + 1900, local->tm_mon + 1, local->tm_mday) * kDay +
      r.seconds;
  return true;
}

// Local time's offset at unixSeconds, as readLocal counts it; a value no
// offset has when the C library has no local time for it.
std::int64_t offsetAt(std::time_t unixSeconds) {
  LocalReading r;
  if (!readLocal(unixSeconds, r))
    return std::numeric_limits<std::int64_t>::min();
  return r.count - unixSeconds;
}

// The first second after from whose offset is not offset, or the second
// after the look-ahead when its offset is offset still: halving between
// the two, the C library's own answers say where the change falls.
std::time_t offsetChange(std::time_t from, std::int64_t offset) {
  if (from > std::numeric_limits<std::time_t>::max() - kLookAhead)
    return from + 1;
  std::time_t other = from + kLookAhead;
  if (offsetAt(other) == offset)
    return other + 1;
  std::time_t same = from;
  while (other - same > 1) {
    const std::time_t middle = same + (other - same) / 2;
    if (offsetAt(middle) == offset)
      same = middle;
    else
      other = middle;
  }
  return other;
}

} // namespace

std::int32_t secondsOfDay() {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1))
    return 0;
  return secondsOfDayAt(now);
}

std::int32_t secondsOfDayAt(std::time_t unixSeconds) {
  const std::tm* local = std::localtime(&unixSeconds);
  if (local == nullptr)
    return 0;
  return 3600 * local->tm_hour + 60 * local->tm_min + local->tm_sec;
}

std::int32_t secondsOfDayAt(LocalDay& day, std::time_t unixSeconds) {
  if (day.asked != -1 && unixSeconds >= day.asked && unixSeconds < day.until) {
    const std::time_t counted = day.seconds + (unixSeconds - day.asked);
    if (counted < kDay)
      return static_cast<std::int32_t>(counted);
  }
  day.asked = -1;
  LocalReading now;
  if (!readLocal(unixSeconds, now))
    return 0;
  day.asked = unixSeconds;
  day.seconds = now.seconds;
  day.until = offsetChange(unixSeconds, now.count - unixSeconds);
  return now.seconds;
}

} // namespace tp5::timepulse
