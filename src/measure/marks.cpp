#include "measure/marks.hpp"

#include <algorithm>
#include <cmath>

namespace tp5::measure {
namespace {

using timepulse::kNanosecondsPerMillisecond;
using timepulse::kNanosecondsPerSecond;
using ubx::TimeMark;

constexpr std::int64_t kGpsEpochUnixSeconds = 315964800; // 1980-01-06 00:00:00 UTC
constexpr std::int64_t kWeekSeconds = std::int64_t{7} * 86400;
constexpr std::int64_t kRolloverSeconds = 1024 * kWeekSeconds; // a 10-bit week number
// Beyond this many seconds from 1970 a time no longer fits in ns.
constexpr std::int64_t kMostSeconds = 9000000000;

// x rounded to the nearest whole number, halves away from zero, as
// std::llround does, for |x| well within 2^52: the library's call costs
// more than the mark's other figures together. x less its truncation is
// exact, so the halves are told exactly.
std::int64_t roundHalfAway(double x) {
  const auto whole = static_cast<std::int64_t>(x);
  const double fraction = x - static_cast<double>(whole);
  if (fraction >= 0.5)
    return whole + 1;
  return fraction <= -0.5 ? whole - 1 : whole;
}

// The nearest of second k's pulses to edgeNs, with the delay moving them by
// shiftNs: the signed distance of the edge from it.
std::int64_t fromTrain(std::int64_t edgeNs, std::int64_t k, std::int64_t shiftNs, std::int32_t n) {
  const std::int64_t base = k * kNanosecondsPerSecond + shiftNs;
  const std::int64_t off = edgeNs - base;
  auto pulseAt = [&](std::int64_t j) {
    // j * 1e9 < 2^31 * 1e9 < 2^63.
    return base + (j * kNanosecondsPerSecond + n / 2) / n;
  };
  // off is within a few seconds (the edge's reach), so off * n / 1e9 is
  // far below 2^52.
  std::int64_t j = roundHalfAway(static_cast<double>(off) * n / 1e9);
  j = j < 0 ? 0 : (j > n - 1 ? n - 1 : j);
  std::int64_t best = edgeNs - pulseAt(j);
  for (const std::int64_t other : {j - 1, j + 1}) {
    if (other < 0 || other > n - 1)
      continue;
    const std::int64_t d = edgeNs - pulseAt(other);
    if (magnitude(d) < magnitude(best))
      best = d;
  }
  return best;
}

} // namespace

std::int64_t toleranceNs(std::int32_t wholeHz) {
  const std::int64_t eighth = wholeHz > 0 ? kNanosecondsPerSecond / wholeHz / 8 : kFitNs;
  return eighth < kFitNs ? eighth : kFitNs;
}

CountCheck checkCount(std::int64_t sinceNs, std::uint16_t counted, std::int32_t n) {
  CountCheck c;
  c.seconds = (sinceNs + kNanosecondsPerSecond / 2) / kNanosecondsPerSecond;
  if (c.seconds < 1)
    c.seconds = 1;
  // Past 32767 pulses a second the count wraps between two marks: it says nothing.
  if (n >= 32768 / (c.seconds + 1))
    return c;
  c.pulses = counted;
  if (c.pulses > n * (c.seconds + 1))
    c.verdict = CountCheck::Verdict::jumped;
  // A delay that changes between the seconds moves an edge across the
  // epoch: one more or fewer a second.
  else if (magnitude(c.pulses - n * c.seconds) > c.seconds)
    c.verdict = CountCheck::Verdict::other;
  return c;
}

bool markUnixNs(const TimeMark& mark, bool falling, int leapSeconds, std::int64_t referenceNs,
                std::int64_t& out) {
  const std::int64_t week = falling ? mark.weekFalling : mark.weekRising;
  const std::int64_t towMs = falling ? mark.towMsFalling : mark.towMsRising;
  const std::int64_t subMsNs = falling ? mark.towSubMsFalling : mark.towSubMsRising;
  if (towMs >= kWeekSeconds * 1000 || subMsNs >= kNanosecondsPerMillisecond)
    return false;
  const bool gnss = mark.base() == TimeMark::Base::gnss;
  if (!gnss && mark.base() != TimeMark::Base::utc)
    return false;
  std::int64_t seconds =
      kGpsEpochUnixSeconds + week * kWeekSeconds + towMs / 1000 - (gnss ? leapSeconds : 0);
  // The week nearest the reference among those 1024 weeks apart.
  const std::int64_t referenceSeconds = floorDiv(referenceNs, kNanosecondsPerSecond);
  seconds -= floorDiv(seconds - referenceSeconds + kRolloverSeconds / 2, kRolloverSeconds) *
             kRolloverSeconds;
  if (seconds > kMostSeconds || seconds < -kMostSeconds)
    return false;
  out = seconds * kNanosecondsPerSecond + towMs % 1000 * kNanosecondsPerMillisecond + subMsNs;
  return true;
}

Reach reachOf(std::int64_t edgeNs, const PulseModel& model) {
  const std::int32_t n = model.wholeHz;
  // The largest delay, and a margin for an edge a little off.
  const auto delay = static_cast<std::int64_t>(1e9 / (2 * model.frequencyHz)) + kFitNs;
  const std::int64_t lastPulse = (std::int64_t{n - 1} * kNanosecondsPerSecond + n / 2) / n;
  // The nearest pulse may be of a second whose pulses do not reach the
  // edge: in a gap between two seconds' pulses it is up to half the gap
  // away, half a pulse's period and the largest delay.
  const std::int64_t gap = kNanosecondsPerSecond / n + 2 * delay;
  Reach r;
  r.first = floorDiv(edgeNs - lastPulse - delay + kNanosecondsPerSecond - 1, kNanosecondsPerSecond);
  r.last = floorDiv(edgeNs + delay, kNanosecondsPerSecond);
  r.nearFirst =
      floorDiv(edgeNs - lastPulse - delay - gap + kNanosecondsPerSecond - 1, kNanosecondsPerSecond);
  r.nearLast = floorDiv(edgeNs + delay + gap, kNanosecondsPerSecond);
  return r;
}

bool markFigures(std::int64_t edgeNs, const PulseModel& model, MarkFigures& out) {
  const std::int32_t n = model.wholeHz;
  if (n <= 0 || !(model.frequencyHz > 0) || model.delayOf == nullptr)
    return false;
  const Reach reach = reachOf(edgeNs, model);
  MarkFigures f;
  bool any = false;
  // At a low frequency a delay of up to a second lets the pulses of the
  // seconds to come reach an edge the receiver has already marked: they
  // cannot be it.
  const std::int64_t last = std::min(reach.nearLast, model.newestSent);
  for (std::int64_t k = reach.nearFirst; k <= last; ++k) {
    std::int32_t d = 0;
    if (!model.delayOf(model.context, k, d)) {
      if (k >= reach.first && k <= reach.last)
        return false;
      continue;
    }
    if (k >= reach.first && k <= reach.last && magnitude(d) > f.largestDelayNs)
      f.largestDelayNs = magnitude(d);
    const std::int64_t assumed = fromTrain(edgeNs, k, -std::int64_t{d}, n);
    const std::int64_t other = fromTrain(edgeNs, k, d, n);
    if (!any || magnitude(assumed) < magnitude(f.assumedNs))
      f.assumedNs = assumed;
    if (!any || magnitude(other) < magnitude(f.otherNs))
      f.otherNs = other;
    any = true;
  }
  if (!any)
    return false;
  f.second = floorDiv(edgeNs + kNanosecondsPerSecond / 2, kNanosecondsPerSecond);
  f.offsetNs = edgeNs - f.second * kNanosecondsPerSecond;
  // The requested signal meets the pulse at the top of each second: its
  // edges near that second are at k - d_k + m/a.
  std::int32_t d = 0;
  if (!model.delayOf(model.context, f.second, d))
    return false;
  const double u = static_cast<double>(f.offsetNs + d) / 1e9;
  const double nearest = std::nearbyint(u * model.frequencyHz) / model.frequencyHz;
  f.driftMs = (u - nearest) * 1e3;
  out = f;
  return true;
}

} // namespace tp5::measure
