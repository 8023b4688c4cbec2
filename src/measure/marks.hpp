// The arithmetic of --measure, apart from its I/O: where a time mark of
// the receiver lies against the pulse the messages set, on the local
// timescale the delays are worked out on.
#pragma once

#include "timepulse/clock.hpp"
#include "ubx/decode.hpp"

#include <cstdint>
#include <limits>

namespace tp5::measure {

// A reading fits when its largest distance is within this, or within an
// eighth of the period where that is shorter.
inline constexpr std::int64_t kFitNs = timepulse::kNanosecondsPerMillisecond;

// a / b rounded towards minus infinity.
inline std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// |v|.
inline std::int64_t magnitude(std::int64_t v) { return v < 0 ? -v : v; }

// How close a reading must fit at N pulses a second: kFitNs, or an eighth
// of the period where that is shorter.
std::int64_t toleranceNs(std::int32_t wholeHz);

// The count of pulses between two marks against N pulses a second.
struct CountCheck {
  std::int64_t seconds = 0; // between the marks, rounded to the nearest, at least 1
  std::int64_t pulses = -1; // counted; -1 where the count wraps within that time
  enum class Verdict { fits, jumped, other } verdict = Verdict::fits;
};

// The count counted (modulo 65536) in sinceNs between two marks against n
// pulses a second: more than a second's more is a jump (a loose wire), more
// than one off a second another pulse.
CountCheck checkCount(std::int64_t sinceNs, std::uint16_t counted, std::int32_t n);

// Where a mark is against the pulse, all on the local timescale.
struct MarkFigures {
  std::int64_t second = 0;         // the whole second nearest the edge (Unix seconds)
  std::int64_t offsetNs = 0;       // the edge from that second
  std::int64_t assumedNs = 0;      // from the nearest edge with the pulse earlier by the delay
  std::int64_t otherNs = 0;        // ... later by the delay
  double driftMs = 0;              // from the nearest edge of the requested signal
  std::int64_t largestDelayNs = 0; // the largest |delay| of the seconds that reach the edge
};

// The pulse as the messages set it: N pulses a second, and the delay of
// each second.
struct PulseModel {
  double frequencyHz = 0;   // what the text asks for, without its sign
  std::int32_t wholeHz = 0; // N
  const void* context = nullptr;
  // The delay in ns for second (Unix seconds); false when that second's
  // message was not taken, so that its pulse is not known.
  bool (*delayOf)(const void* context, std::int64_t second, std::int32_t& delayNs) = nullptr;
  // The newest second whose message has gone out: a later second has had
  // no pulse yet, so it reaches no edge, whatever its delay will be.
  std::int64_t newestSent = std::numeric_limits<std::int64_t>::max();
};

// The seconds whose pulses may reach an edge (|d_k| is at most half a
// period of the requested signal, and a little more), first to last; and
// those that may hold the pulse nearest to it under either reading.
struct Reach {
  std::int64_t first = 0, last = -1;
  std::int64_t nearFirst = 0, nearLast = -1;
};

// The Reach of the edge at edgeNs (Unix ns) under model, whose N is not 0.
Reach reachOf(std::int64_t edgeNs, const PulseModel& model);

// The edge at edgeNs (Unix ns) against the pulse of model: second k's
// pulses are at k - d_k + j/N, j = 0 .. N-1 (the delay putting them
// earlier), or at k + d_k + j/N (the other reading); each distance is to
// the nearest of them. False when a second whose pulses may reach the edge
// is not known, or N is 0; a second that may only hold the nearest pulse
// counts where it is known; a second after newestSent counts nowhere.
bool markFigures(std::int64_t edgeNs, const PulseModel& model, MarkFigures& out);

// The time of a mark's rising (or falling) edge as Unix ns: the week and
// time of week, less leapSeconds where the time base is GNSS; a week number
// that has rolled over (10 bits on old firmware) is taken as the week
// nearest referenceNs. False when the fields do not read as a time.
bool markUnixNs(const ubx::TimeMark& mark, bool falling, int leapSeconds, std::int64_t referenceNs,
                std::int64_t& out);

} // namespace tp5::measure
