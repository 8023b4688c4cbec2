// Times and figures as the lines say them: the one formatter of every
// clock reading, local time, delay and distance that tp5-send prints, so
// that a line of one part reads as a line of another.
#pragma once

#include <cstdint>
#include <string>

namespace tp5::io {

// A wall-clock reading (ns since 1970-01-01 00:00:00 UTC) as the local time
// of day to the millisecond, "12:00:05.100"; "??:??:??" when the C library
// has no local time for it.
std::string localTimeText(std::int64_t ns);

// A second (since 1970) as the local time of day, "12:00:05"; "??:??:??"
// when there is none.
std::string localSecondText(std::int64_t second);

// A second (since 1970) as the local date and time, "2026-12-24T12:00:05";
// "unknown" when there is none.
std::string localDateTimeText(std::int64_t second);

// A wall-clock reading as the local date and time for a person, "2027-01-04
// 12:00:01", with millis ".100" too; "?" when there is none.
std::string localDayTimeText(std::int64_t ns, bool millis);

// The same in UTC as ISO 8601, for a program, "2027-01-04T11:00:01.100Z".
std::string utcIsoText(std::int64_t ns, bool millis);

// ns as milliseconds to a tenth, "5.4".
std::string millisecondsText(std::int64_t ns);

// ns as seconds to a tenth, "-0.3".
std::string secondsText(std::int64_t ns);

// A limit of ms in whole seconds, "5 s".
std::string limitText(int ms);

// A distance in time: ns below a millisecond, ms to the microsecond below a
// second, s to the millisecond from there ("250 ns", "1.500 ms",
// "2.000 s"); with sign, a "+" before one that is not negative.
std::string durationText(std::int64_t ns, bool sign = false);

// ns as seconds to the nanosecond, always signed: "+0.000000250".
std::string offsetText(std::int64_t ns);

// A figure of milliseconds to the microsecond, always signed: "+0.250".
std::string signedMillisecondsText(double ms);

} // namespace tp5::io
