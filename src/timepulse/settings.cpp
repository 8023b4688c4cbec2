#include "timepulse/settings.hpp"

#include "timepulse/extended.hpp"

#include <cmath>
#include <limits>

namespace tp5::timepulse {
namespace {

constexpr std::int32_t kNoValue = std::numeric_limits<std::int32_t>::min();

// The flags word by the sign of the frequency: pulses on with rising edges,
// on with falling edges, or off.
std::uint32_t flagsFor(double frequencyHz) {
  if (frequencyHz > 0)
    return 0xEB;
  if (frequencyHz < 0)
    return 0xAB;
  return 0xEA;
}

} // namespace

SettingsBasis settingsBasis(const TimePulseOptions& options) {
  SettingsBasis basis;
  basis.settings.flagsWord = flagsFor(options.frequencyHz);
  basis.settings.outputIndex = options.firstOutput ? 0 : 1;
  const Extended half = extendedFromDouble(0.5);
  basis.frequency = extendedFromDouble(std::fabs(options.frequencyHz));
  basis.settings.wholeHz = toInt32(toDouble(floor(basis.frequency + half)));
  basis.residual =
      extendedFromDouble(toDouble(basis.frequency - extendedFromInteger(basis.settings.wholeHz)));
  basis.phase = extendedFromDouble(options.phaseCycles);
  basis.half = half;
  basis.nanosecondsPerSecond = extendedFromInteger(1000000000);
  return basis;
}

TimePulseSettings settingsAt(const SettingsBasis& basis, std::int32_t secondsOfDay) {
  TimePulseSettings settings = basis.settings;
  const Extended half = basis.half;
  // The phase that a signal of exactly a hertz, with the requested phase at
  // midnight, has at the start of the coming second, against whole-hertz
  // pulses aligned to whole seconds; then wrapped into [-1/2, 1/2).
  const Extended comingSecond = extendedFromInteger(std::int64_t{secondsOfDay} + 1);
  const Extended x = extendedFromDouble(toDouble(comingSecond * basis.residual + basis.phase));
  const double wrapped = toDouble(x - floor(x + half));

  const Extended nanosecondsPerSecond = basis.nanosecondsPerSecond;
  const double delay =
      toDouble(nanosecondsPerSecond * extendedFromDouble(wrapped) / basis.frequency);
  settings.delayNs = toInt32(delay);
  return settings;
}

TimePulseSettings computeSettings(const TimePulseOptions& options, std::int32_t secondsOfDay) {
  return settingsAt(settingsBasis(options), secondsOfDay);
}

double cyclesFromDegrees(double degrees) {
  return toDouble(extendedFromDouble(degrees) / extendedFromInteger(360));
}

std::int32_t toInt32(double x) {
  // Outside this range (NaN included) nothing rounds into 32 bits.
  if (!(x >= -2147483648.5 && x < 2147483647.5))
    return kNoValue;
  // |x| < 2^32, so the truncated part and the fraction are both exact, and
  // rounding the fraction cannot leave the 32-bit range.
  std::int64_t whole = static_cast<std::int64_t>(x);
  const double fraction = x - static_cast<double>(whole);
  const bool odd = (whole & 1) != 0;
  if (fraction > 0.5 || (fraction == 0.5 && odd))
    ++whole;
  else if (fraction < -0.5 || (fraction == -0.5 && odd))
    --whole;
  return static_cast<std::int32_t>(whole);
}

} // namespace tp5::timepulse
