#include "measure/measure.hpp"

#include "io/figures.hpp"
#include "io/line_file.hpp"
#include "io/stop.hpp"
#include "io/write_all.hpp"
#include "receiver/exchange.hpp"
#include "timepulse/clock.hpp"
#include "timepulse/settings.hpp"
#include "ubx/polls.hpp"
#include "ubx/ubx.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

namespace tp5::measure {
namespace {

using receiver::Got;
using receiver::Reply;
using receiver::Wanted;
using timepulse::kNanosecondsPerSecond;
using ubx::TimeMark;

// Marks taken before a reading is judged.
constexpr std::int64_t kMarksToJudge = 3;
constexpr int kMostPollsUnanswered = 3;
// After them, how long until TIM-TM2 is asked again.
constexpr std::int64_t kRetryNs = 60 * kNanosecondsPerSecond;
// What answers a TIM-TM2 poll.
constexpr Wanted kMarkAnswer{ubx::kClassTim, ubx::kIdTimTm2, false, 28, -1};
constexpr std::int64_t kSummaryNs = 60 * kNanosecondsPerSecond;
constexpr std::int64_t kLeapCheckNs = 60 * kNanosecondsPerSecond;
// A mark a whole second off has them asked again, but not more often.
constexpr std::int64_t kLeapRecheckNs = 5 * kNanosecondsPerSecond;
// How long a FIFO given for the figures may go without a reader at the
// start, and how long the rows still pending at the end may take.
constexpr int kReaderWaitMs = 1000;
constexpr int kLastRowsMs = 200;
// The first line of the CSV file.
constexpr std::string_view kHeader = "time,count,edge,distance_ns,other_ns,drift_ms,acc_ns\n";
// How far a mark may be from the system clock: the receiver's last epoch
// is up to a second back, and the clock may be a second off.
constexpr std::int64_t kMostBehindNs = 3 * kNanosecondsPerSecond;
constexpr std::int64_t kMostAheadNs = kNanosecondsPerSecond;

// The lines said once in a run.
enum Said : unsigned {
  kSaidRejected = 1U << 0,
  kSaidUnanswered = 1U << 1,
  kSaidNoEdge = 1U << 2,
  kSaidNotValid = 1U << 3,
  kSaidOwnClock = 1U << 4,
  kSaidNoLeap = 1U << 5,
  kSaidUnreadable = 1U << 6,
  kSaidFar = 1U << 7,
  kSaidLoose = 1U << 8,
  kSaidOtherOutput = 1U << 9,
  kSaidOtherReading = 1U << 10,
  kSaidNeither = 1U << 11,
  kSaidBackwards = 1U << 12,
  kSaidCoarse = 1U << 13,
  kSaidAnswersAgain = 1U << 14,
  kSaidLeapChange = 1U << 15,
};

std::string accuracy(std::uint32_t ns) { return "(accuracy " + std::to_string(ns) + " ns)"; }

std::string outputName(const Measuring& s) {
  return s.pulse.firstOutput ? "output 1 (TIMEPULSE)" : "output 2 (TIMEPULSE2)";
}

void sayOnce(Measuring& s, unsigned which, const std::string& line) {
  if ((s.measurement.said & which) != 0)
    return;
  s.measurement.said |= which;
  io::reportError(line);
}

std::int64_t elapsed(const Measuring& s) {
  return s.receiver.clock.elapsed(s.receiver.clock.context);
}

// Where the delay of second is kept.
std::size_t slotOf(std::int64_t second) {
  const auto kept = static_cast<std::int64_t>(SentPulse::kDelaysKept);
  return static_cast<std::size_t>((second % kept + kept) % kept);
}

// The delay tp5-send sent for second, when that second's message was taken.
bool sentDelay(const void* context, std::int64_t second, std::int32_t& delayNs) {
  const Measuring& s = *static_cast<const Measuring*>(context);
  const Measurement& m = s.measurement;
  if (second < m.sent.firstSecond || second > m.sent.lastSecond)
    return false;
  const auto slot = slotOf(second);
  if (m.sent.delaySecond[slot] == second) {
    delayNs = m.sent.delayNs[slot];
    return true;
  }
  delayNs = timepulse::computeSettings(
                s.pulse, timepulse::secondsOfDayAt(static_cast<std::time_t>(second - 1)))
                .delayNs;
  return true;
}

PulseModel modelOf(const Measuring& s) {
  return {.frequencyHz = std::fabs(s.pulse.frequencyHz),
          .wholeHz = s.measurement.sent.wholeHz,
          .context = &s,
          .delayOf = sentDelay,
          .newestSent = s.measurement.sent.lastSecond};
}

enum class Verdict { tooFew, assumed, both, other, neither };

Verdict verdictOf(const MeasureTally& t) {
  if (t.marks == 0)
    return Verdict::tooFew;
  // What most marks show: a mark off now and then (a glitch, a leap second
  // not known yet) does not stay the verdict of its minute or of the run.
  const bool assumed = 2 * t.fitAssumed > t.marks;
  const bool other = 2 * t.fitOther > t.marks;
  if (assumed && other)
    return Verdict::both;
  if (assumed)
    return Verdict::assumed;
  return other ? Verdict::other : Verdict::neither;
}

// The pulses a second the counts show, and the counts: a delay that moves
// an edge across the second makes one more or fewer in a second, which the
// average over a longer run rounds away.
std::string pulsesPerSecond(const MeasureTally& t) {
  if (t.seconds == 0)
    return {};
  const long long n = std::llround(static_cast<double>(t.pulses) / static_cast<double>(t.seconds));
  return std::to_string(n) + (n == 1 ? " pulse a second (" : " pulses a second (") +
         std::to_string(t.pulses) + " in " + std::to_string(t.seconds) + " s), ";
}

// The summary of a stretch of marks; empty when there were none.
std::string summaryLine(const Measuring& s, const MeasureTally& t, const std::string& over) {
  const std::int64_t tolerance = toleranceNs(s.measurement.sent.wholeHz);
  std::string line = "tp5-send: the pulse " + over + ": ";
  const std::string left =
      t.notTaken == 0 ? std::string{} : ", " + std::to_string(t.notTaken) + " not taken";
  if (t.marks == 0)
    return t.notTaken == 0 ? std::string{} : line + "no time marks taken" + left;
  line += pulsesPerSecond(t) + std::to_string(t.marks) + (t.marks == 1 ? " mark" : " marks") +
          left + "; ";
  std::string acc(1, ' ');
  acc += accuracy(t.worstAccuracy);
  // The marks that fit a reading, where not all do, and how far the others were.
  auto of = [&t](std::int64_t fit, std::int64_t worst) {
    return fit == t.marks ? std::string{}
                          : " in " + std::to_string(fit) + " of the " + std::to_string(t.marks) +
                                " marks (the others up to " + io::durationText(worst) + ")";
  };
  const Verdict verdict = verdictOf(t);
  if (verdict == Verdict::assumed || verdict == Verdict::both)
    acc += of(t.fitAssumed, t.worstAssumed);
  switch (verdict) {
  case Verdict::assumed:
    return line + "at most " + io::durationText(t.worstAssumedFit) + acc +
           " from where it belongs: the delay puts it earlier, as the delays assume";
  case Verdict::both:
    // Delays of half the pulse's period (or at 0.5 Hz of a whole second)
    // put the pulses of either reading in the same places.
    if (2 * t.largestDelay > tolerance)
      return line + "at most " + io::durationText(t.worstAssumedFit) + acc +
             " from where it belongs; the two readings of the delay put the pulse in the same "
             "places, so which one the receiver takes does not show";
    return line + "at most " + io::durationText(t.worstAssumedFit) + acc +
           " from where it belongs; the delays were too small to tell whether they put the "
           "pulse earlier or later";
  case Verdict::other:
    return line + "at most " + io::durationText(t.worstOtherFit) + acc +
           of(t.fitOther, t.worstOther) + " from where a delay putting it later would, and " +
           io::durationText(t.worstAssumed) + " from where it belongs: the other reading fits";
  case Verdict::neither:
  case Verdict::tooFew:
    break;
  }
  return line + "neither reading of the delay fits within " + io::durationText(tolerance) +
         ": at most " + io::durationText(t.worstAssumed) + " from where it belongs, " +
         io::durationText(t.worstOther) + " from where a delay putting it later would" + acc;
}

// Once enough marks were taken: the warning when the other reading fits,
// or the line that neither does.
void judge(Measuring& s) {
  const MeasureTally& t = s.measurement.tallies.run;
  if (t.marks < kMarksToJudge)
    return;
  const std::int64_t tolerance = toleranceNs(s.measurement.sent.wholeHz);
  // Made only where a line is said.
  auto acc = [&t] { return "accuracy " + std::to_string(t.worstAccuracy) + " ns"; };
  switch (verdictOf(t)) {
  case Verdict::other:
    sayOnce(s, kSaidOtherReading,
            "tp5-send: warning: the receiver moves the pulse later by the delay, not earlier as "
            "the delays assume, so the pulse is off the requested phase by up to half a period "
            "(measured: at most " +
                io::durationText(t.worstOtherFit) + " from the later reading, " +
                io::durationText(t.worstAssumed) + " from the earlier; " + acc() + ")");
    return;
  case Verdict::neither:
    sayOnce(s, kSaidNeither,
            "tp5-send: neither reading of the delay fits the time marks within " +
                io::durationText(tolerance) + ": the pulse is at most " +
                io::durationText(t.worstAssumed) + " from where it belongs and " +
                io::durationText(t.worstOther) + " from where a delay putting it later would (" +
                acc() + "); check which output is wired to EXTINT");
    return;
  case Verdict::assumed:
  case Verdict::both:
  case Verdict::tooFew:
    return;
  }
}

void addMark(MeasureTally& t, const MarkFigures& f, std::uint32_t accuracyNs,
             std::int64_t tolerance) {
  ++t.marks;
  if (magnitude(f.assumedNs) <= tolerance) {
    ++t.fitAssumed;
    t.worstAssumedFit = std::max(t.worstAssumedFit, magnitude(f.assumedNs));
  }
  if (magnitude(f.otherNs) <= tolerance) {
    ++t.fitOther;
    t.worstOtherFit = std::max(t.worstOtherFit, magnitude(f.otherNs));
  }
  if (magnitude(f.assumedNs) > t.worstAssumed)
    t.worstAssumed = magnitude(f.assumedNs);
  if (magnitude(f.otherNs) > t.worstOther)
    t.worstOther = magnitude(f.otherNs);
  if (accuracyNs > t.worstAccuracy)
    t.worstAccuracy = accuracyNs;
  if (f.largestDelayNs > t.largestDelay)
    t.largestDelay = f.largestDelayNs;
}

// Once rows were lost and the file takes them again (or at the end): how
// many, said once for each stretch of them. The header goes first and is
// never dropped for room, so only the end can find it lost, when the file
// took none of it (or not all).
void sayLost(Measuring& s, bool atEnd) {
  Measurement& m = s.measurement;
  std::int64_t rows = m.file.csv.lost - m.file.lostSaid;
  if (rows == 0 || (!atEnd && !m.file.csv.pending.empty()))
    return;
  m.file.lostSaid = m.file.csv.lost;
  const bool header = atEnd && m.file.csv.written < static_cast<std::int64_t>(kHeader.size());
  rows -= header ? 1 : 0;
  std::string what = std::to_string(rows) + (rows == 1 ? " row" : " rows");
  if (header)
    what = rows == 0 ? "the header" : what + " and the header";
  io::reportError("tp5-send: " + what + " of the figures lost while " + s.file +
                  " did not take them (what reads it must read them as they come)");
}

// Hands one line to the CSV file, which never waits: what it does not take
// is kept, and past that lost. A file that fails is said once and written
// no more; the run goes on, and its end says it failed.
void writeCsv(Measuring& s, std::string_view line) {
  Measurement& m = s.measurement;
  if (!m.file.open || m.file.failed)
    return;
  if (io::putLine(m.file.csv, line)) {
    sayLost(s, false);
    return;
  }
  m.file.failed = true;
  io::reportError("tp5-send: cannot write the figures to " + s.file + ": " +
                  io::describeError(m.file.csv.error) +
                  "; the rows stop there, the messages go on");
}

// The CSV row of a mark taken.
void writeRow(Measuring& s, const MarkFigures& f, std::int64_t pulses, std::uint32_t accuracyNs) {
  if (!s.measurement.file.open || s.measurement.file.failed)
    return; // nothing formatted for no file
  const std::string row = io::localDateTimeText(f.second) + "," +
                          (pulses >= 0 ? std::to_string(pulses) : std::string{}) + "," +
                          io::offsetText(f.offsetNs) + "," + std::to_string(f.assumedNs) + "," +
                          std::to_string(f.otherNs) + "," + io::signedMillisecondsText(f.driftMs) +
                          "," + std::to_string(accuracyNs) + "\n";
  writeCsv(s, row);
}

// Asks NAV-TIMEGPS for the leap seconds; keeps what was known when there is
// no answer that tells.
bool checkLeapSeconds(Measuring& s, std::int64_t deadline) {
  Measurement& m = s.measurement;
  m.leap.nextCheck = elapsed(s) + kLeapCheckNs;
  const ubx::UbxMessage poll = ubx::buildNavTimeGpsPoll();
  const Reply r =
      receiver::ask(s.receiver, poll.view(), {ubx::kClassNav, ubx::kIdNavTimeGps, false, 16, -1},
                    deadline, receiver::Drop::everything);
  if (r.got == Got::failed) {
    io::reportError(r.failure);
    return false;
  }
  ubx::GpsTime time;
  if (r.got != Got::answer || !ubx::decodeNavTimeGps(r.payload, time) || !time.leapValid())
    return true;
  if (m.leap.known && time.leapSeconds != m.leap.count) {
    sayOnce(s, kSaidLeapChange,
            "tp5-send: the receiver's leap seconds went from " + std::to_string(m.leap.count) +
                " to " + std::to_string(time.leapSeconds) +
                " (NAV-TIMEGPS): its time marks are put on UTC by the new count");
    // Across the change the seconds between two marks are not what the
    // pulses count: the count starts again.
    m.last = {};
  }
  m.leap.count = time.leapSeconds;
  m.leap.known = true;
  return true;
}

constexpr const char* kNoEdgeLine =
    "tp5-send: no rising edge on EXTINT (nothing wired to it, or the output is off), so there is "
    "nothing to measure yet";

// The line for a mark of no second this run's pulse reaches.
std::string farLine(std::int64_t edgeNs, std::int64_t answeredAt) {
  return "tp5-send: the receiver's time mark (" +
         io::localDateTimeText(edgeNs / kNanosecondsPerSecond) + ") is " +
         io::durationText(edgeNs - answeredAt, true) +
         " from the system clock, not of its last second; such marks are not taken";
}

// How many polls in a row may find no new edge from a pulse that is there:
// the longest gap between two edges is a pulse's period and the spread of
// the delays, which at 0.5 to 1.5 Hz (one pulse a second, delays of up to
// a second either way) spans seconds.
std::int64_t edgelessExpected(const Measuring& s) {
  const std::int32_t n = s.measurement.sent.wholeHz;
  const double hz = std::fabs(s.pulse.frequencyHz);
  if (n <= 0 || !(hz > 0))
    return 0;
  const double gapNs = 1e9 / n + 1e9 / hz;
  return static_cast<std::int64_t>(gapNs / 1e9);
}

// A poll that found no new edge: said once there are more of them in a row
// than the pulse itself can make.
void noNewEdge(Measuring& s) {
  Measurement& m = s.measurement;
  if (++m.polls.edgeless > edgelessExpected(s))
    sayOnce(s, kSaidNoEdge, kNoEdgeLine);
}

// A mark that is not taken: said once, counted.
void leaveOut(Measuring& s, unsigned which, const std::string& line) {
  ++s.measurement.tallies.minute.notTaken;
  ++s.measurement.tallies.run.notTaken;
  sayOnce(s, which, line);
}

// Whether a mark read from the receiver can be measured: a new rising edge,
// valid, on GNSS time or UTC, with the leap seconds known for GNSS time;
// else false, said once (no new edge only once more polls in a row find
// none than the pulse can make). ok is false, with the line written, when
// the poll of the leap seconds failed and the run must end.
bool markUsable(Measuring& s, const TimeMark& mark, std::int64_t deadline, bool& ok) {
  ok = true;
  if (!mark.newRising()) {
    noNewEdge(s);
    return false;
  }
  if (!mark.valid()) {
    sayOnce(s, kSaidNotValid,
            "tp5-send: the receiver's time marks are not valid yet (no GNSS time), so there is "
            "nothing to measure yet");
    return false;
  }
  if (mark.base() != TimeMark::Base::gnss && mark.base() != TimeMark::Base::utc) {
    sayOnce(s, kSaidOwnClock,
            "tp5-send: the receiver times its marks on its own clock, not GNSS time or UTC, so "
            "there is nothing to measure yet");
    return false;
  }
  // Once a minute, known or not: a receiver that does not answer is not
  // asked each second.
  if (mark.base() == TimeMark::Base::gnss && elapsed(s) >= s.measurement.leap.nextCheck) {
    ok = checkLeapSeconds(s, deadline);
    if (!ok)
      return false;
  }
  if (mark.base() == TimeMark::Base::gnss && !s.measurement.leap.known) {
    sayOnce(s, kSaidNoLeap,
            "tp5-send: the receiver does not say its leap seconds yet (NAV-TIMEGPS), so its "
            "GNSS time marks cannot be put on the local time yet");
    return false;
  }
  return true;
}

// The count since the last mark on the same channel, checked against the
// pulses of the seconds between; none for a mark that starts the count.
std::optional<CountCheck> countSince(const Measuring& s, const TimeMark& mark,
                                     std::int64_t edgeNs) {
  const Measurement& m = s.measurement;
  if (!m.last.known || m.last.channel != mark.channel)
    return std::nullopt;
  return checkCount(edgeNs - m.last.edgeNs, static_cast<std::uint16_t>(mark.count - m.last.count),
                    m.sent.wholeHz);
}

// The count since the last mark (count, as countSince found it) against the
// pulses of the seconds between; false, with the mark left out, for a jump
// or a count of another pulse.
bool countFits(Measuring& s, const std::optional<CountCheck>& count, std::int32_t n,
               std::int64_t& pulses, std::int64_t& seconds) {
  pulses = -1;
  if (!count)
    return true;
  const CountCheck& c = *count;
  pulses = c.pulses;
  seconds = c.seconds;
  if (pulses < 0 || c.verdict == CountCheck::Verdict::fits)
    return true; // the lines below are made only when one is said
  const std::string span = std::to_string(seconds) + " s";
  if (c.verdict == CountCheck::Verdict::jumped) {
    leaveOut(s, kSaidLoose,
             "tp5-send: the time-mark count jumped by " + std::to_string(pulses) + " pulses in " +
                 span + ", more than two seconds of " + std::to_string(n) +
                 " a second hold: a loose wire at EXTINT? Such marks are not taken");
    return false;
  }
  if (c.verdict == CountCheck::Verdict::other) {
    leaveOut(s, kSaidOtherOutput,
             "tp5-send: the time marks count " + std::to_string(pulses) +
                 (pulses == 1 ? " pulse in " : " pulses in ") + span + ", not the " +
                 std::to_string(n) + " a second of " + outputName(s) +
                 ": EXTINT may be wired to the other output; such marks are not taken");
    return false;
  }
  return true;
}

// Whether the edge at edgeNs fits where the pulse belongs: the count since
// the last mark, and either reading within the tolerance.
bool markFits(const Measuring& s, const TimeMark& mark, std::int64_t edgeNs) {
  const Measurement& m = s.measurement;
  const PulseModel model = modelOf(s);
  if (m.last.known && m.last.channel == mark.channel &&
      checkCount(edgeNs - m.last.edgeNs, static_cast<std::uint16_t>(mark.count - m.last.count),
                 model.wholeHz)
              .verdict != CountCheck::Verdict::fits)
    return false;
  MarkFigures f;
  const std::int64_t tolerance = toleranceNs(model.wholeHz);
  return markFigures(edgeNs, model, f) &&
         (magnitude(f.assumedNs) <= tolerance || magnitude(f.otherNs) <= tolerance);
}

// Whether a mark misses where the pulse belongs by what a whole second puts
// right, as a change of the leap seconds does (count: countSince's at edgeNs).
bool wholeSecondOff(const Measuring& s, const TimeMark& mark, std::int64_t edgeNs,
                    const std::optional<CountCheck>& count) {
  const Measurement& m = s.measurement;
  if (m.sent.wholeHz <= 0)
    return false;
  // From 3 pulses a second on, a count that fits the seconds between two
  // marks puts the mark on its second, and costs less to find than its
  // distances.
  if (m.sent.wholeHz >= 3 && count && count->pulses >= 0 &&
      count->verdict == CountCheck::Verdict::fits)
    return false;
  if (markFits(s, mark, edgeNs))
    return false;
  return markFits(s, mark, edgeNs - kNanosecondsPerSecond) ||
         markFits(s, mark, edgeNs + kNanosecondsPerSecond);
}

void remember(Measurement& m, const TimeMark& mark, std::int64_t edgeNs) {
  m.last = {.known = true, .channel = mark.channel, .count = mark.count, .edgeNs = edgeNs};
}

// The edge of a mark on the local timescale, in edgeNs: read by the leap
// seconds the receiver says, asked again where the mark is a whole second
// off; with count, countSince's at that edge.
enum class EdgeRead { read, leftOut, failed };
EdgeRead readEdge(Measuring& s, const TimeMark& mark, std::int64_t answeredAt,
                  std::int64_t deadline, std::int64_t& edgeNs, std::optional<CountCheck>& count) {
  Measurement& m = s.measurement;
  // A negative frequency puts the falling edge where a positive one puts
  // the rising.
  const bool falling = s.pulse.frequencyHz < 0;
  if (!markUnixNs(mark, falling, m.leap.count, answeredAt, edgeNs)) {
    leaveOut(s, kSaidUnreadable,
             "tp5-send: the receiver's time mark does not read as a time; such marks are not "
             "taken");
    return EdgeRead::leftOut;
  }
  count = countSince(s, mark, edgeNs);
  if (mark.base() == TimeMark::Base::gnss && elapsed(s) >= m.leap.nextRecheck &&
      wholeSecondOff(s, mark, edgeNs, count)) {
    // A leap second may have come since the leap seconds were asked: asked
    // again before the mark is judged, at most every few seconds.
    m.leap.nextRecheck = elapsed(s) + kLeapRecheckNs;
    if (!checkLeapSeconds(s, deadline))
      return EdgeRead::failed;
    // Read as before, by the count the receiver says now.
    (void)markUnixNs(mark, falling, m.leap.count, answeredAt, edgeNs);
    count = countSince(s, mark, edgeNs);
  }
  return EdgeRead::read;
}

// Whether the edge is a new one, near the clock and after the last: else
// said (or, for no new edge, counted) and not taken.
bool newEdge(Measuring& s, const TimeMark& mark, std::int64_t edgeNs, std::int64_t answeredAt) {
  Measurement& m = s.measurement;
  if (edgeNs > answeredAt + kMostAheadNs || edgeNs < answeredAt - kMostBehindNs) {
    leaveOut(s, kSaidFar, farLine(edgeNs, answeredAt));
    return false;
  }
  if (m.last.known && edgeNs == m.last.edgeNs) {
    // The mark of a second before, given again: no edge came since.
    io::sayVerbose("tp5-send: the same time mark again: no new edge");
    noNewEdge(s);
    return false;
  }
  m.polls.edgeless = 0;
  if (m.last.known && edgeNs < m.last.edgeNs) {
    leaveOut(s, kSaidBackwards,
             "tp5-send: a time mark earlier than the one before it; such marks are not taken");
    remember(m, mark, edgeNs);
    return false;
  }
  return true;
}

// Whether the edge lies where a pulse of this run's messages can be, with a
// mark fine enough to tell: its figures in f; else said and not taken.
bool edgeFigures(Measuring& s, const TimeMark& mark, std::int64_t edgeNs, std::int64_t answeredAt,
                 const PulseModel& model, MarkFigures& f) {
  if (model.wholeHz == 0) {
    leaveOut(s, kSaidOtherOutput,
             "tp5-send: time marks come while " + outputName(s) +
                 " is off: EXTINT is wired to another signal; such marks are not taken");
    return false;
  }
  if (!markFigures(edgeNs, model, f)) {
    Measurement& m = s.measurement;
    // A mark of the time before this run's messages says nothing of them
    // yet: the pulses of seconds before them may reach it (at a low
    // frequency, seconds back), or it is nearest such a second. At 1 to
    // 1.5 Hz, with delays under half a second, such an edge may lie where
    // no second's pulse reaches, and its reach then starts at the first.
    const std::int64_t nearest =
        floorDiv(edgeNs + kNanosecondsPerSecond / 2, kNanosecondsPerSecond);
    if (reachOf(edgeNs, model).first < m.sent.firstSecond || nearest < m.sent.firstSecond)
      return false;
    // Past the first seconds, a mark that the pulse of this run's messages
    // cannot reach is of no second of them.
    m.last = {};
    leaveOut(s, kSaidFar, farLine(edgeNs, answeredAt));
    return false;
  }
  if (mark.accuracyNs > toleranceNs(model.wholeHz)) {
    leaveOut(s, kSaidCoarse,
             "tp5-send: the receiver's time marks are good to " +
                 io::durationText(mark.accuracyNs) + " only, more than the " +
                 io::durationText(toleranceNs(model.wholeHz)) +
                 " a reading must fit within; such marks are not taken");
    return false;
  }
  return true;
}

// With --verbose, the line of a mark taken.
void sayMark(const TimeMark& mark, const MarkFigures& f, std::int64_t pulses) {
  // The lines are made only for who reads them: the local time costs a
  // look at the time zone.
  if (!io::verbose())
    return;
  io::sayVerbose("tp5-send: edge " + io::localSecondText(f.second) + " " +
                 io::offsetText(f.offsetNs) + " s " + accuracy(mark.accuracyNs) + ": " +
                 (pulses < 0 ? std::string("the count wraps within a second")
                             : std::to_string(pulses) + (pulses == 1 ? " pulse since the last"
                                                                     : " pulses since the last")) +
                 ", " + std::to_string(f.assumedNs) +
                 " ns from where it belongs (the other reading " + std::to_string(f.otherNs) +
                 " ns), " + io::signedMillisecondsText(f.driftMs) +
                 " ms from the requested signal");
}

// Counts a mark whose figures are known against the last one: the first of
// a channel starts the count; the others go into the tallies, the line and
// the file, and are judged.
void countMark(Measuring& s, const TimeMark& mark, std::int64_t edgeNs,
               const std::optional<CountCheck>& count, const PulseModel& model,
               const MarkFigures& f) {
  Measurement& m = s.measurement;
  std::int64_t pulses = -1;
  std::int64_t seconds = 0;
  const bool first = !count;
  const bool counted = countFits(s, count, model.wholeHz, pulses, seconds);
  remember(m, mark, edgeNs);
  if (!counted)
    return;
  if (first) {
    // The count starts here: the next mark's is checked against it.
    if (io::verbose())
      io::sayVerbose("tp5-send: edge " + io::localSecondText(f.second) + " " +
                     io::offsetText(f.offsetNs) +
                     " s: the first time mark, where the count starts");
    return;
  }
  const std::int64_t tolerance = toleranceNs(model.wholeHz);
  for (MeasureTally* t : {&m.tallies.minute, &m.tallies.run}) {
    addMark(*t, f, mark.accuracyNs, tolerance);
    if (pulses >= 0) {
      t->pulses += pulses;
      t->seconds += seconds;
    }
  }
  m.tallies.lastFigures = f;
  sayMark(mark, f, pulses);
  writeRow(s, f, pulses, mark.accuracyNs);
  judge(s);
}

// Takes one mark from the receiver's answer: its figures said and written,
// or why not. False when the run must end.
bool takeMark(Measuring& s, const TimeMark& mark, std::int64_t answeredAt, std::int64_t deadline) {
  const Measurement& m = s.measurement;
  // The mark is of the second before the poll's: until that second had
  // the pulse of this run's messages there is nothing of it to measure.
  if (m.sent.lastSecond - m.sent.firstSecond < 2)
    return true;
  bool ok = true;
  if (!markUsable(s, mark, deadline, ok))
    return ok;
  std::int64_t edgeNs = 0;
  std::optional<CountCheck> count;
  const EdgeRead read = readEdge(s, mark, answeredAt, deadline, edgeNs, count);
  if (read != EdgeRead::read)
    return read == EdgeRead::leftOut;
  if (!newEdge(s, mark, edgeNs, answeredAt))
    return true;
  const PulseModel model = modelOf(s);
  MarkFigures f;
  if (edgeFigures(s, mark, edgeNs, answeredAt, model, f))
    countMark(s, mark, edgeNs, count, model, f);
  return true;
}

// The seconds whose messages were taken one after another: a gap starts
// them afresh.
void noteTaken(Measurement& m, std::int64_t meantFor, std::int32_t delayNs) {
  if (meantFor != m.sent.lastSecond + 1) {
    m.sent.firstSecond = meantFor;
    m.last = {};
  }
  m.sent.lastSecond = meantFor;
  const auto slot = slotOf(meantFor);
  m.sent.delaySecond[slot] = meantFor;
  m.sent.delayNs[slot] = delayNs;
}

void summaryIfDue(Measuring& s) {
  Measurement& m = s.measurement;
  if (elapsed(s) < m.tallies.nextSummary)
    return;
  m.tallies.nextSummary = elapsed(s) + kSummaryNs;
  const std::string line = summaryLine(s, m.tallies.minute, "over the last minute");
  if (!line.empty())
    io::reportError(line);
  m.tallies.minute = {};
}

} // namespace

std::string readingOf(const MeasureTally& t) {
  switch (verdictOf(t)) {
  case Verdict::assumed:
    return "earlier";
  case Verdict::other:
    return "later";
  case Verdict::both:
    return "either";
  case Verdict::neither:
    return "neither";
  case Verdict::tooFew:
    break;
  }
  return {};
}

bool openMeasurement(Measuring& s) {
  Measurement& m = s.measurement;
  m.tallies.nextSummary = elapsed(s) + kSummaryNs;
  m.sent.wholeHz = timepulse::computeSettings(s.pulse, 0).wholeHz;
  m.sent.delaySecond.fill(-1);
  if (s.file.empty())
    return true;
  std::string reason;
  const io::Outcome opened =
      io::openLineFile(m.file.csv, s.file, kReaderWaitMs, io::stopRequested, reason);
  if (opened == io::Outcome::stopped)
    return true; // the run ends at its first look at the stop
  if (opened == io::Outcome::failed) {
    io::reportError("tp5-send: cannot open " + s.file + " for the figures: " + reason);
    return false;
  }
  m.file.open = true;
  if (io::putLine(m.file.csv, kHeader))
    return true;
  io::reportError("tp5-send: cannot write the figures to " + s.file + ": " +
                  io::describeError(m.file.csv.error));
  return false;
}

bool measurePollsBehind(const Measurement& m) {
  return !m.polls.rejected && !m.polls.silent && !m.polls.apart;
}

void addMarkPoll(receiver::PollsBehind& polls, std::int64_t now, std::int64_t deadline) {
  // The same every time: made once.
  static const receiver::Poll poll{.message = ubx::buildTimTm2Poll(), .answer = kMarkAnswer};
  (void)receiver::addPoll(polls, receiver::Taker::mark, poll, now + (deadline - now) / 2);
}

namespace {

// The answer to the TIM-TM2 poll that went behind the message, or, without
// one, to a poll on its own with a wait of its own, as from then on if that
// one is answered. An answer the receiver gave behind the message and that
// was lost took its edge with it.
Reply markReply(Measuring& s, std::int64_t deadline, receiver::PollsBehind& polls) {
  Measurement& m = s.measurement;
  const ubx::UbxMessage& poll = ubx::buildTimTm2Poll();
  if (!receiver::polled(polls, receiver::Taker::mark))
    return receiver::ask(s.receiver, poll.view(), kMarkAnswer, deadline,
                         receiver::Drop::everything);
  Reply r = receiver::awaitPoll(s.receiver, polls, receiver::Taker::mark);
  if (r.got != Got::none)
    return r;
  m.polls.answerLost = true;
  r = receiver::ask(s.receiver, poll.view(), kMarkAnswer, deadline, receiver::Drop::everything);
  m.polls.apart = r.got == Got::answer || r.got == Got::rejected;
  return r;
}

// A reply without a mark: the polls stop where the receiver rejects them,
// and pause where it leaves them unanswered. False, with the line written,
// when the run must end.
bool noMark(Measuring& s, const Reply& r) {
  Measurement& m = s.measurement;
  switch (r.got) {
  case Got::failed:
    io::reportError(r.failure);
    return false;
  case Got::rejected:
    m.polls.rejected = true;
    sayOnce(s, kSaidRejected,
            "tp5-send: the receiver rejects the TIM-TM2 poll (UBX-ACK-NAK), so there is nothing "
            "to measure; the messages go on as without --measure");
    return true;
  case Got::none:
    m.polls.answerLost = true;
    if (++m.polls.unanswered >= kMostPollsUnanswered) {
      // A receiver busy or starting again: asked now and then, on its own.
      m.polls.silent = true;
      m.polls.nextRetry = elapsed(s) + kRetryNs;
      sayOnce(s, kSaidUnanswered,
              "tp5-send: no answer to TIM-TM2 polls, so there is nothing to measure for now; "
              "the messages go on, and the poll is tried again once a minute");
    }
    return true;
  case Got::stopped:
  case Got::acked:
  case Got::answer:
    break;
  }
  return true;
}

// The mark in the receiver's answer, taken or said why not; a mark without
// a new edge right after an answer that did not come is passed over.
bool markAnswered(Measuring& s, const Reply& r, std::int64_t deadline) {
  Measurement& m = s.measurement;
  m.polls.unanswered = 0;
  if (m.polls.silent) {
    // Its count may have started again since: the next mark is the first.
    m.polls.silent = false;
    m.last = {};
    sayOnce(s, kSaidAnswersAgain,
            "tp5-send: the receiver answers TIM-TM2 polls again, so the pulse is measured again");
  }
  const bool afterLost = m.polls.answerLost;
  m.polls.answerLost = false;
  TimeMark mark;
  if (!ubx::decodeTimTm2(r.payload, mark)) {
    leaveOut(s, kSaidUnreadable,
             "tp5-send: the receiver's time mark does not read as a time; such marks are not "
             "taken");
    return true;
  }
  if (afterLost && !mark.newRising()) {
    io::sayVerbose("tp5-send: no new edge in the time mark: its edge went with the answer that did "
                   "not come");
    return true;
  }
  return takeMark(s, mark, r.at, deadline);
}

} // namespace

bool measurePulse(Measuring& s, std::int64_t meantFor, std::int32_t delayNs, std::int64_t deadline,
                  receiver::PollsBehind& polls) {
  Measurement& m = s.measurement;
  noteTaken(m, meantFor, delayNs);
  if (m.polls.rejected || (m.polls.silent && elapsed(s) < m.polls.nextRetry))
    return true;
  const Reply r = markReply(s, deadline, polls);
  if (r.got != Got::answer && r.got != Got::acked)
    return noMark(s, r);
  const bool ok = markAnswered(s, r, deadline);
  summaryIfDue(s);
  return ok;
}

bool finishMeasurement(Measuring& s) {
  Measurement& m = s.measurement;
  const std::string line = summaryLine(s, m.tallies.run, "over the run");
  if (!line.empty())
    io::reportError(line);
  if (!m.file.open)
    return true;
  m.file.open = false;
  if (m.file.failed) {
    (void)io::closeLineFile(m.file.csv);
    return false;
  }
  const bool written = io::flushLineFile(m.file.csv, kLastRowsMs, io::stopRequested);
  sayLost(s, true);
  // Rows lost, said, are figures the run was asked for and did not give.
  if (io::closeLineFile(m.file.csv) && written)
    return m.file.csv.lost == 0;
  io::reportError("tp5-send: cannot write the figures to " + s.file + ": " +
                  io::describeError(m.file.csv.error));
  return false;
}

} // namespace tp5::measure
