#include "timepulse/clock.hpp"

namespace tp5::timepulse {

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
  constexpr std::time_t kMinute = 60;
  constexpr std::int32_t kDay = 86400;
  // The minute of local time asked about: a zone whose clock counts leap
  // seconds changes its offset off a whole minute of the clock's seconds.
  const std::time_t minuteStart = day.asked - day.seconds % kMinute;
  if (day.asked != -1 && unixSeconds >= minuteStart && unixSeconds < minuteStart + kMinute) {
    const std::time_t counted = day.seconds + (unixSeconds - day.asked);
    if (counted >= 0 && counted < kDay)
      return static_cast<std::int32_t>(counted);
  }
  const std::tm* local = std::localtime(&unixSeconds);
  if (local == nullptr)
    return 0;
  day.seconds = 3600 * local->tm_hour + 60 * local->tm_min + local->tm_sec;
  // A leap second (:60) has the next second's count: nothing counts on from it.
  day.asked = local->tm_sec < kMinute ? unixSeconds : -1;
  return day.seconds;
}

} // namespace tp5::timepulse
