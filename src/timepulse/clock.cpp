#include "timepulse/clock.hpp"

#include <time.h>

namespace tp5::timepulse {
namespace {

// How long a run goes on with the time zone it read: the answer for each
// second comes from the C library all the same, only a zone replaced
// meanwhile (TZ, /etc/localtime) waits this long to be taken.
constexpr std::time_t kZoneReadEvery = 60;

// The zone read anew, as localtime reads it on every call.
void readZone() {
#ifdef _WIN32
  _tzset();
#else
  tzset();
#endif
}

// The local time of unixSeconds in the zone last read: localtime without
// the zone read again (a getenv and a stat, which cost as much as the
// answer itself).
bool localTimeOf(std::time_t unixSeconds, std::tm& local) {
#ifdef _WIN32
  return localtime_s(&local, &unixSeconds) == 0;
#else
  return localtime_r(&unixSeconds, &local) != nullptr;
#endif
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
  if (day.zoneRead == -1 || unixSeconds < day.zoneRead ||
      unixSeconds - day.zoneRead >= kZoneReadEvery) {
    readZone();
    day.zoneRead = unixSeconds;
  }
  std::tm local{};
  if (!localTimeOf(unixSeconds, local))
    return 0;
  return 3600 * local.tm_hour + 60 * local.tm_min + local.tm_sec;
}

} // namespace tp5::timepulse
