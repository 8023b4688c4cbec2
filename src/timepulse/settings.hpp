// What the command line asks for, what the receiver is told, and the rule
// that leads from one to the other.
#pragma once

#include "timepulse/extended.hpp"

#include <cstdint>

namespace tp5::timepulse {

// What the command line asks for.
struct TimePulseOptions {
  double frequencyHz = 0;   // signed; 0 or NaN switches the output off
  bool firstOutput = false; // "tp" was given
  double phaseCycles = 0;   // the phase in degrees divided by 360
};

// What the receiver is told.
struct TimePulseSettings {
  std::uint8_t outputIndex = 1; // 0: first time-pulse output, 1: second
  std::int32_t wholeHz = 0;
  std::int32_t delayNs = 0;
  std::uint32_t flagsWord = 0; // 0xEB, 0xAB or 0xEA
};

// How each pulse looks, beyond what the command text sets; the defaults are
// what tp5 writes.
struct PulseShape {
  double dutyPercent = 50;        // 0 to 100
  std::int16_t cableDelayNs = 50; // antenna cable delay
};

// The settings for a run at secondsOfDay seconds after local midnight; the
// delay is the one for the second that follows. For example 10.25 Hz with a
// phase of 0.25 cycles at 00:00:09 gives 10 Hz and a delay of -24390244 ns.
TimePulseSettings computeSettings(const TimePulseOptions& options, std::int32_t secondsOfDay);

// What computeSettings works out of the options alone, the same in every
// second: worked out once for a run of messages.
struct SettingsBasis {
  TimePulseSettings settings; // all but the delay
  Extended frequency;         // |frequency|
  Extended residual;          // |frequency| less the whole hertz, as a binary64
  Extended phase;             // the phase in cycles
  // The constants of every second's delay, made once with the basis.
  Extended half;
  Extended nanosecondsPerSecond;
};

// The basis of the settings for options.
SettingsBasis settingsBasis(const TimePulseOptions& options);

// computeSettings(options, secondsOfDay) from settingsBasis(options), the
// same to the bit.
TimePulseSettings settingsAt(const SettingsBasis& basis, std::int32_t secondsOfDay);

// A phase in degrees as cycles, the quotient rounded to a 64-bit significand
// first and only then to binary64, as the rest of the arithmetic is:
// cyclesFromDegrees(90) is 0.25.
double cyclesFromDegrees(double degrees);

// x rounded to the nearest integer, ties to even; -2147483648 when x is NaN,
// infinite or rounds outside the 32-bit range. toInt32(2.5) is 2.
std::int32_t toInt32(double x);

} // namespace tp5::timepulse
