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

} // namespace tp5::timepulse
