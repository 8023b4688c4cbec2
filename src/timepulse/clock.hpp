// The local wall clock.
#pragma once

#include <cstdint>

namespace tp5::timepulse {

// Seconds since local midnight, read once from the C library's local time:
// 3600 * hour + 60 * minute + second. 0 when the local time cannot be had.
std::int32_t secondsOfDay();

} // namespace tp5::timepulse
