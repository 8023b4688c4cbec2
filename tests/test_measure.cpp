#include "cli/options.hpp"
#include "fake_link.hpp"
#include "io/write_all.hpp"
#include "measure/marks.hpp"
#include "measure/measure.hpp"
#include "receiver/exchange.hpp"
#include "receiver/link.hpp"
#include "receiver/polls_behind.hpp"
#include "timepulse/clock.hpp"
#include "timepulse/settings.hpp"
#include "ubx/decode.hpp"
#include "ubx_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using tp5::measure::markFigures;
using tp5::measure::MarkFigures;
using tp5::measure::markUnixNs;
using tp5::measure::PulseModel;
using tp5::ubx::TimeMark;

constexpr std::int64_t kSecond = 1000000000;
// GPS week 2400 began at 2026-01-04 00:00:00 GPS time; UTC was 18 s behind.
constexpr std::int64_t kWeek2400 = 1767484800;
constexpr std::int64_t kNear2026 = std::int64_t{1798113600} * kSecond; // 2026-12-24 12:00 UTC

TimeMark markAt(TimeMark::Base base, std::uint16_t week, std::uint32_t towMs, std::uint32_t subMs) {
  TimeMark m;
  m.flags = static_cast<std::uint8_t>(0xC0 | static_cast<unsigned>(base) << 3);
  m.weekRising = week;
  m.towMsRising = towMs;
  m.towSubMsRising = subMs;
  return m;
}

TEST(MarkUnixNs, WeeksLeapSecondsAndSecondBoundaries) {
  using B = TimeMark::Base;
  const struct {
    const char* name;
    TimeMark mark;
    int leap;
    std::int64_t want; // Unix ns
  } cases[] = {
      {"week start, 18 leap seconds: the UTC day before", markAt(B::gnss, 2400, 0, 0), 18,
       (kWeek2400 - 18) * kSecond},
      {"another count of leap seconds", markAt(B::gnss, 2400, 0, 0), 17,
       (kWeek2400 - 17) * kSecond},
      {"a nanosecond before the week's end", markAt(B::gnss, 2399, 604799999, 999999), 18,
       (kWeek2400 - 18) * kSecond - 1},
      {"a nanosecond before a second", markAt(B::gnss, 2400, 12999, 999999), 18,
       (kWeek2400 - 18 + 13) * kSecond - 1},
      {"on the second", markAt(B::gnss, 2400, 13000, 0), 18, (kWeek2400 - 18 + 13) * kSecond},
      {"a nanosecond after it", markAt(B::gnss, 2400, 13000, 1), 18,
       (kWeek2400 - 18 + 13) * kSecond + 1},
      {"10-bit week number rolled over", markAt(B::gnss, 2400 % 1024, 0, 0), 18,
       (kWeek2400 - 18) * kSecond},
      {"UTC time base: no leap seconds", markAt(B::utc, 2400, 0, 0), 18, kWeek2400 * kSecond},
  };
  for (const auto& c : cases) {
    std::int64_t got = 0;
    ASSERT_TRUE(markUnixNs(c.mark, false, c.leap, kNear2026, got)) << c.name;
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(MarkUnixNs, TheFallingEdgeAndWhatDoesNotRead) {
  TimeMark m = markAt(TimeMark::Base::gnss, 2400, 0, 0);
  m.weekFalling = 2400;
  m.towMsFalling = 500;
  std::int64_t got = 0;
  ASSERT_TRUE(markUnixNs(m, true, 18, kNear2026, got));
  EXPECT_EQ(got, (kWeek2400 - 18) * kSecond + 500000000);
  const struct {
    const char* name;
    TimeMark mark;
  } bad[] = {
      {"time of week past the week", markAt(TimeMark::Base::gnss, 2400, 604800000, 0)},
      {"a millisecond's part of a millisecond or more",
       markAt(TimeMark::Base::gnss, 2400, 0, 1000000)},
      {"the receiver's own time base", markAt(TimeMark::Base::receiver, 2400, 0, 0)},
      {"time base 3", markAt(TimeMark::Base::other, 2400, 0, 0)},
  };
  for (const auto& c : bad)
    EXPECT_FALSE(markUnixNs(c.mark, false, 18, kNear2026, got)) << c.name;
}

// 10.25 Hz: 10 pulses a second; the delays of the seconds around K as given.
constexpr std::int64_t kK = 1798113600;
struct Delays {
  std::int64_t first;
  std::vector<std::int32_t> ns;
};

bool delayOf(const void* context, std::int64_t second, std::int32_t& delayNs) {
  const auto& d = *static_cast<const Delays*>(context);
  if (second < d.first || second >= d.first + static_cast<std::int64_t>(d.ns.size()))
    return false;
  delayNs = d.ns[static_cast<std::size_t>(second - d.first)];
  return true;
}

MarkFigures figuresOf(std::int64_t edgeNs, const Delays& delays) {
  PulseModel model{10.25, 10, &delays, delayOf};
  MarkFigures f;
  EXPECT_TRUE(markFigures(edgeNs, model, f));
  return f;
}

TEST(MarkFigures, AMarkJustBeforeAndJustAfterTheSecond) {
  // Second K's first pulse 1 ns before K (delay +1 ns), or 1 ns after it
  // (delay -1 ns): the same second either way, and where it belongs.
  for (const std::int32_t d : {1, -1}) {
    const Delays delays{kK - 2, {0, 0, d, 0, 0}};
    const MarkFigures f = figuresOf(kK * kSecond - d, delays);
    EXPECT_EQ(f.second, kK) << d;
    EXPECT_EQ(f.offsetNs, -d) << d;
    EXPECT_EQ(f.assumedNs, 0) << d;
    EXPECT_EQ(f.otherNs, -2 * d) << d;
  }
}

TEST(MarkFigures, BothReadingsAndTheDrift) {
  const std::int32_t d = 24390244; // a quarter of the requested signal's period
  const Delays delays{kK - 2, {0, 0, d, 0, 0}};
  // The pulse earlier by the delay: where it belongs; the other reading
  // misses by twice the delay.
  MarkFigures f = figuresOf(kK * kSecond - d, delays);
  EXPECT_EQ(f.assumedNs, 0);
  EXPECT_EQ(f.otherNs, -2 * std::int64_t{d});
  EXPECT_NEAR(f.driftMs, 0, 1e-6);
  // Later by the delay: the other reading fits.
  f = figuresOf(kK * kSecond + d, delays);
  EXPECT_EQ(f.otherNs, 0);
  EXPECT_EQ(f.assumedNs, 2 * std::int64_t{d});
  // The last pulse of a second without delay, 0.9 s in: the requested
  // signal's edge came at 9 / 10.25 s, 21.951 ms before. The delays are
  // those of 10.25 Hz with the phase 0 at K: a quarter cycle more each
  // second, wrapped into half a cycle either way.
  const Delays signal{kK - 2, {-48780488, -24390244, 0, 24390244, -48780488}};
  f = figuresOf(kK * kSecond + 900000000, signal);
  EXPECT_EQ(f.assumedNs, 0);
  EXPECT_NEAR(f.driftMs, 0.9e3 - 9 / 10.25 * 1e3, 1e-6);
  EXPECT_EQ(f.second, kK + 1);
  EXPECT_EQ(f.offsetNs, -100000000);
}

TEST(MarkFigures, TheNearestPulseMayBeOfASecondThatDoesNotReachTheEdge) {
  // 100.1 Hz: 100 pulses a second, the delay a millisecond less each
  // second. The edge is second K's last pulse; under the other reading the
  // nearest pulse is second K + 1's first, 3.007 ms on, not K's own last,
  // 7.992 ms back.
  const Delays delays{kK - 2, {-5994006, -4995005, -3996004, -2997003, -1998002, -999001}};
  PulseModel model{100.1, 100, &delays, delayOf};
  MarkFigures f;
  ASSERT_TRUE(markFigures(kK * kSecond + 990000000 + 3996004, model, f));
  EXPECT_EQ(f.assumedNs, 0);
  EXPECT_EQ(f.otherNs, -3006993);
  EXPECT_EQ(f.largestDelayNs, 3996004) << "of second K, the only one whose pulses reach the edge";
  // K + 1 may hold the nearest pulse, not reach the edge: its larger delay
  // is not the largest.
  Delays larger = delays;
  larger.ns[3] = -4995005;
  model.context = &larger;
  ASSERT_TRUE(markFigures(kK * kSecond + 990000000 + 3996004, model, f));
  EXPECT_EQ(f.largestDelayNs, 3996004);
}

TEST(MarkFigures, AnEdgeHalfwayBetweenTwoPulsesIsOfTheLaterOne) {
  // 50 ms into second K, as far from K's first pulse as from its second:
  // the distance is to the second, where the rounding of the estimate puts
  // it, so a row does not flip its sign from one mark to the next.
  const Delays delays{kK - 2, {0, 0, 0, 0, 0}};
  const MarkFigures f = figuresOf(kK * kSecond + 50000000, delays);
  EXPECT_EQ(f.assumedNs, -50000000);
  EXPECT_EQ(f.otherNs, -50000000);
}

TEST(CheckCount, TheSecondsBetweenTwoMarksAreRounded) {
  using V = tp5::measure::CountCheck::Verdict;
  const struct {
    const char* name;
    std::int64_t sinceNs;
    std::uint16_t counted;
    std::int32_t n;
    std::int64_t seconds, pulses;
    V verdict;
  } cases[] = {
      {"a second", kSecond, 10, 10, 1, 10, V::fits},
      {"2 s less 0.2 ms: 2 s", 2 * kSecond - 200000, 200, 100, 2, 200, V::fits},
      {"1.5 s: 2 s", 3 * kSecond / 2, 20, 10, 2, 20, V::fits},
      {"a delay moving an edge across: one more", kSecond, 11, 10, 1, 11, V::fits},
      {"two more", kSecond, 12, 10, 1, 12, V::other},
      {"the other output's 1 a second", kSecond, 1, 10, 1, 1, V::other},
      {"more than two seconds' worth", kSecond, 21, 10, 1, 21, V::jumped},
      {"under a second: 1 s", kSecond / 4, 10, 10, 1, 10, V::fits},
      {"the count wraps between the marks", kSecond, 7, 20000, 1, -1, V::fits},
      {"exactly where it may wrap: 32768 / 2 a second", kSecond, 7, 16384, 1, -1, V::fits},
      {"... over 3 s: 32768 / 4", 3 * kSecond, 7, 8192, 3, -1, V::fits},
  };
  for (const auto& c : cases) {
    const tp5::measure::CountCheck got = tp5::measure::checkCount(c.sinceNs, c.counted, c.n);
    EXPECT_EQ(got.seconds, c.seconds) << c.name;
    EXPECT_EQ(got.pulses, c.pulses) << c.name;
    EXPECT_EQ(got.verdict, c.verdict) << c.name;
  }
}

TEST(MarkFigures, NotKnownWhereASecondOfItsReachWasNotSent) {
  const Delays delays{kK, {0, 0, 0}};
  PulseModel model{10.25, 10, &delays, delayOf};
  MarkFigures f;
  // 80 ms before K: second K - 1's last pulse, 0.9 s in and moved by up
  // to 48.8 ms, may be that edge.
  EXPECT_FALSE(markFigures(kK * kSecond - 80000000, model, f));
  EXPECT_TRUE(markFigures(kK * kSecond - 40000000, model, f)) << "beyond K - 1's reach";
  EXPECT_TRUE(markFigures((kK + 1) * kSecond - 1000, model, f));
  model.wholeHz = 0;
  EXPECT_FALSE(markFigures((kK + 1) * kSecond - 1000, model, f)) << "no pulses at 0 Hz";
  // At 0.5 Hz a delay of up to a second lets K + 3 reach an edge 300 ms
  // after K + 2, and its delay puts a pulse there; before its message went
  // out it has had no pulse, and the distance is to K + 2's.
  const Delays half{kK, {0, 0, 0, 700000000}};
  PulseModel low{0.5, 1, &half, delayOf};
  const std::int64_t edge = (kK + 2) * kSecond + 300000000;
  ASSERT_TRUE(markFigures(edge, low, f));
  EXPECT_EQ(f.assumedNs, 0);
  low.newestSent = kK + 2;
  ASSERT_TRUE(markFigures(edge, low, f));
  EXPECT_EQ(f.assumedNs, 300000000);
  low.context = &delays; // K + 3 not known: no longer needed once it has not gone out
  EXPECT_TRUE(markFigures(edge, low, f));
  low.newestSent = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(markFigures(edge, low, f));
}

// --- measure's steps, one second after another, over a receiver whose
// EXTINT the test wires: each TIM-TM2 poll is answered as a row says, a
// NAV-TIMEGPS poll with 18 leap seconds (where the row lets it). The pulse
// is 10 Hz on output 1 ("10 tp"), each second's delay 0, so the pulses are
// at k + j/10 s; the mark answered in second k is of its edge at k.

using MarkBytes = tp5::testing::Bytes;

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kGpsEpoch = 315964800;
constexpr std::int64_t kStart = 1798113600; // the run's first second, 2026-12-24 12:00:00 UTC
constexpr std::uint8_t kUtcMark = 0xD0;     // new rising edge, valid, UTC
constexpr std::uint8_t kGnssMark = 0xC8;    // new rising edge, valid, GNSS

// value's size bytes, least significant first, at the end of b.
void little(MarkBytes& b, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A TIM-TM2 frame of the rising edge at edgeNs (Unix ns, on the time base
// flags names: GNSS time is 18 s ahead of UTC).
MarkBytes markFrame(std::int64_t edgeNs, std::uint16_t count, std::uint8_t flags = kUtcMark,
                    std::uint32_t accuracyNs = 20) {
  if ((flags >> 3 & 3U) == 1)
    edgeNs += 18 * kSecond;
  const std::int64_t since = edgeNs - kGpsEpoch * kSecond;
  const std::int64_t week = since / (604800 * kSecond);
  const std::int64_t tow = since % (604800 * kSecond);
  MarkBytes p;
  little(p, 0, 1);
  little(p, flags, 1);
  little(p, count, 2);
  little(p, static_cast<std::uint64_t>(week), 2);
  little(p, static_cast<std::uint64_t>(week), 2);
  little(p, static_cast<std::uint64_t>(tow / kMs), 4);
  little(p, static_cast<std::uint64_t>(tow % kMs), 4);
  little(p, static_cast<std::uint64_t>(tow / kMs), 4);
  little(p, static_cast<std::uint64_t>(tow % kMs), 4);
  little(p, accuracyNs, 4);
  return tp5::testing::frame(0x0D, 0x03, p);
}

// The answers to second k's poll, as each row has them.
std::int64_t edgeOf(std::int64_t k) { return k * kSecond; }
std::uint16_t countOf(std::int64_t k) { return static_cast<std::uint16_t>(10 * (k - kStart)); }
MarkBytes onThePulse(std::int64_t k) { return markFrame(edgeOf(k), countOf(k)); }
MarkBytes onGnssTime(std::int64_t k) { return markFrame(edgeOf(k), countOf(k), kGnssMark); }
MarkBytes rejected(std::int64_t) { return tp5::testing::frame(0x05, 0x00, {0x0D, 0x03}); }
MarkBytes silent(std::int64_t) { return {}; }
MarkBytes sameEdge(std::int64_t) { return markFrame(edgeOf(kStart + 2), countOf(kStart + 2)); }
MarkBytes noNewEdge(std::int64_t k) { return markFrame(edgeOf(k), countOf(k), kUtcMark & 0x7F); }
MarkBytes notValid(std::int64_t k) { return markFrame(edgeOf(k), countOf(k), kUtcMark & 0xBF); }
MarkBytes ownClock(std::int64_t k) { return markFrame(edgeOf(k), countOf(k), 0xC0); }
MarkBytes tenSecondsBack(std::int64_t k) { return markFrame(edgeOf(k - 10), countOf(k)); }
// A second late: the first mark taken is of the run's first second, the
// first whose pulse it can be.
MarkBytes aSecondLate(std::int64_t k) { return markFrame(edgeOf(k - 1), countOf(k - 1)); }
MarkBytes halfwayBetween(std::int64_t k) { return markFrame(edgeOf(k) + 50 * kMs, countOf(k)); }
MarkBytes twiceTheCount(std::int64_t k) { return markFrame(edgeOf(k), 2 * countOf(k)); }
MarkBytes thriceTheCount(std::int64_t k) { return markFrame(edgeOf(k), 3 * countOf(k)); }
MarkBytes coarse(std::int64_t k) { return markFrame(edgeOf(k), countOf(k), kUtcMark, 2000000); }
MarkBytes atTheTolerance(std::int64_t k) { return markFrame(edgeOf(k) + kMs, countOf(k)); }
// The receiver's clock half a second and more ahead of the system's: the
// edge is nearest the second whose message was the last taken.
MarkBytes aheadOfTheClock(std::int64_t k) { return markFrame(edgeOf(k) + 600 * kMs, countOf(k)); }
// Once, at the sixth second, the edge of two seconds back with a count that
// goes on from there, as from a receiver whose marks started again.
MarkBytes earlierOnce(std::int64_t k) {
  if (k < kStart + 5)
    return onThePulse(k);
  return markFrame(
      edgeOf(k == kStart + 5 ? k - 2 : k),
      static_cast<std::uint16_t>(5000 + (k == kStart + 5 ? 0 : 10 * (k - (kStart + 3)))));
}
MarkBytes answersAfterThree(std::int64_t k) { return k < kStart + 3 ? MarkBytes{} : onThePulse(k); }

// A run of --measure on the fake link, each second's message taken: the
// receiver answers each TIM-TM2 poll as the row says for the second it
// came in, and NAV-TIMEGPS with 18 leap seconds where the row lets it.
struct MeasureRun {
  tp5::testing::FakeLink link;
  MarkBytes (*answer)(std::int64_t second) = nullptr;
  bool leapAnswered = true;
  // The delay sent for each second; null for 0 in every second.
  std::int32_t (*delayOf)(std::int64_t second) = nullptr;
  std::int64_t second = 0;
  std::int64_t intoNs = 100 * kMs; // how far into each second the message is taken
  int markPolls = 0;
  int leapPolls = 0;
  std::unique_ptr<tp5::receiver::Receiver> receiver = tp5::testing::receiverOn(link);
  tp5::timepulse::TimePulseOptions pulse = tp5::cli::readOptions("10 tp");
  tp5::measure::Measurement measurement;
  tp5::measure::Measuring measuring{*receiver, pulse, measurement, {}};

  explicit MeasureRun(MarkBytes (*answers)(std::int64_t), bool leap = true, std::string file = {})
      : answer(answers), leapAnswered(leap) {
    measuring.file = std::move(file);
    link.answer = [this](tp5::testing::FakeLink& l, const MarkBytes& poll) {
      if (poll[2] == 0x0D && poll[3] == 0x03) {
        ++markPolls;
        tp5::testing::arrive(l, answer(second));
      } else if (poll[2] == 0x01 && poll[3] == 0x20 && leapAnswered) {
        ++leapPolls;
        MarkBytes time(16, 0);
        time[10] = 18;   // leap seconds
        time[11] = 0x07; // all of it valid
        tp5::testing::arrive(l, tp5::testing::frame(0x01, 0x20, time));
      }
    };
    moveTo(kStart * kSecond);
  }
  MeasureRun(const MeasureRun&) = delete;
  MeasureRun& operator=(const MeasureRun&) = delete;

  // The wall clock to ns, never back; elapsed time counts from the start.
  void moveTo(std::int64_t ns) {
    link.wall = std::max(link.wall, ns);
    link.elapsed = link.wall - kStart * kSecond;
  }

  // Seconds kStart to kStart + count - 1: in each, the message meant for the
  // next was taken intoNs in, and the mark is polled on its own.
  bool run(int count) {
    link.wall = kStart * kSecond;
    return tp5::measure::openMeasurement(measuring) && go(kStart, count);
  }

  // The seconds from first on, count of them, in a run already open.
  bool go(std::int64_t first, int count) {
    for (std::int64_t k = first; k < first + count; ++k) {
      second = k;
      moveTo(k * kSecond + intoNs);
      tp5::receiver::PollsBehind none; // the mark is polled on its own
      const std::int32_t delay = delayOf != nullptr ? delayOf(k + 1) : 0;
      if (!tp5::measure::measurePulse(measuring, k + 1, delay, k * kSecond + 950 * kMs, none))
        return false;
    }
    return true;
  }
};

// What the run says, for the length of a test.
struct Said {
  std::string text;
  tp5::io::Channel channel{this, take};
  Said() { tp5::io::reportTo(&channel); }
  ~Said() { tp5::io::reportTo(nullptr); }
  Said(const Said&) = delete;
  Said& operator=(const Said&) = delete;
  static tp5::io::WriteStep take(void* context, const std::uint8_t* data, std::size_t size) {
    static_cast<Said*>(context)->text.append(reinterpret_cast<const char*>(data), size);
    return {size, 0, false};
  }
};

struct StepsCase {
  const char* name;
  MarkBytes (*answer)(std::int64_t second);
  bool leapAnswered;
  std::int64_t marks;    // taken into the run's figures
  std::int64_t notTaken; // said and left out
  int markPolls;
  const char* said; // what standard error holds, in part; "" for nothing
};

class MeasureSteps : public ::testing::TestWithParam<StepsCase> {};

// Eight seconds: the marks of the first two are not taken (the pulse of
// the run's messages is not there yet), the third starts the count.
TEST_P(MeasureSteps, TakesTheMarksThatFitAndSaysWhyNot) {
  const StepsCase& c = GetParam();
  MeasureRun r(c.answer, c.leapAnswered);
  Said said;
  EXPECT_TRUE(r.run(8));
  EXPECT_EQ(r.measurement.tallies.run.marks, c.marks);
  EXPECT_EQ(r.measurement.tallies.run.notTaken, c.notTaken);
  EXPECT_EQ(r.markPolls, c.markPolls);
  if (*c.said == '\0')
    EXPECT_EQ(said.text, "");
  else
    EXPECT_NE(said.text.find(c.said), std::string::npos) << said.text;
}

INSTANTIATE_TEST_SUITE_P(
    Measure, MeasureSteps,
    ::testing::Values(
        StepsCase{"OnThePulse", onThePulse, true, 5, 0, 8, ""},
        StepsCase{"OnGnssTime", onGnssTime, true, 5, 0, 8, ""},
        StepsCase{"NoLeapSeconds", onGnssTime, false, 0, 0, 8,
                  "does not say its leap seconds yet (NAV-TIMEGPS)"},
        // Polled no more once rejected.
        StepsCase{"Rejected", rejected, true, 0, 0, 1, "rejects the TIM-TM2 poll (UBX-ACK-NAK)"},
        // Three unanswered, then not asked again for a minute.
        StepsCase{"Unanswered", silent, true, 0, 0, 3, "no answer to TIM-TM2 polls"},
        // The same edge again and again, until it is too far back to be of the
        // last second.
        StepsCase{"TheSameEdge", sameEdge, true, 0, 3, 8, "no rising edge on EXTINT"},
        StepsCase{"NoNewEdge", noNewEdge, true, 0, 0, 8, "no rising edge on EXTINT"},
        StepsCase{"NotValid", notValid, true, 0, 0, 8, "time marks are not valid yet"},
        StepsCase{"OwnClock", ownClock, true, 0, 0, 8, "times its marks on its own clock"},
        StepsCase{"Far", tenSecondsBack, true, 0, 6, 8, "-10.100 s from the system clock"},
        StepsCase{"NeitherReading", halfwayBetween, true, 5, 0, 8,
                  "neither reading of the delay fits the time marks within 1.000 ms"},
        StepsCase{"OtherPulse", twiceTheCount, true, 0, 5, 8,
                  "count 20 pulses in 1 s, not the 10 a second of output 1 (TIMEPULSE)"},
        StepsCase{"CountJumps", thriceTheCount, true, 0, 5, 8,
                  "the time-mark count jumped by 30 pulses in 1 s"},
        StepsCase{"Coarse", coarse, true, 0, 6, 8, "good to 2.000 ms only"},
        StepsCase{"AtTheTolerance", atTheTolerance, true, 5, 0, 8, ""},
        StepsCase{"AheadOfTheClock", aheadOfTheClock, true, 5, 0, 8, ""},
        StepsCase{"ASecondLate", aSecondLate, true, 5, 0, 8, ""},
        // The count goes on from the earlier mark, not from the one before it.
        StepsCase{"AnEarlierMark", earlierOnce, true, 4, 1, 8,
                  "a time mark earlier than the one before it"}),
    [](const ::testing::TestParamInfo<StepsCase>& param) { return std::string(param.param.name); });

// Polls unanswered three times in a row are asked again a minute after the
// third, and the marks taken again from there, the count started afresh.
TEST(MeasureSteps, UnansweredPollsAreAskedAgainAMinuteOn) {
  MeasureRun r(answersAfterThree);
  Said said;
  ASSERT_TRUE(r.run(70));
  EXPECT_NE(said.text.find("no answer to TIM-TM2 polls"), std::string::npos) << said.text;
  EXPECT_NE(said.text.find("the receiver answers TIM-TM2 polls again"), std::string::npos)
      << said.text;
  // Seconds 0 to 2, then 63 (62.95 s after the start is a minute after the
  // third's wait) to 69; the first mark again starts the count.
  EXPECT_EQ(r.markPolls, 3 + 7);
  EXPECT_EQ(r.measurement.tallies.run.marks, 6);
}

// Marks taken, then three polls unanswered, then answers whose count
// started again in the meantime: the first of them starts the count
// afresh, not checked against the mark of a minute before.
MarkBytes countStartsAgain(std::int64_t k) {
  if (k < kStart + 5)
    return onThePulse(k);
  if (k < kStart + 8)
    return {};
  return markFrame(edgeOf(k), static_cast<std::uint16_t>(12345 + 10 * (k - kStart)));
}

TEST(MeasureSteps, TheCountStartsAgainWhenTheReceiverAnswersAgain) {
  MeasureRun r(countStartsAgain);
  Said said;
  ASSERT_TRUE(r.run(75));
  EXPECT_NE(said.text.find("the receiver answers TIM-TM2 polls again"), std::string::npos)
      << said.text;
  EXPECT_EQ(r.measurement.tallies.run.notTaken, 0) << said.text;
  EXPECT_GT(r.measurement.tallies.run.marks, 2);
}

// From the sixth second on the pulse comes 100 ms early: the mark of that
// second, on the pulse of the second before a second earlier, fits the
// count at 2 and 3 pulses a second. From 3 a second the count alone puts
// the mark on its second; below, the leap seconds are asked again.
MarkBytes threeAPulseOnGnssTime(std::int64_t k) {
  return markFrame(edgeOf(k), static_cast<std::uint16_t>(3 * (k - kStart)), kGnssMark);
}
std::int32_t earlyFromTheSixth(std::int64_t k) { return k >= kStart + 5 ? 100 * kMs : 0; }

TEST(MeasureSteps, FromThreePulsesASecondAFittingCountAsksNoLeapSeconds) {
  const struct {
    const char* pulse;
    int leapPolls;
  } cases[] = {{"3 tp", 1}, {"2 tp", 2}};
  for (const auto& c : cases) {
    MeasureRun r(threeAPulseOnGnssTime);
    r.pulse = tp5::cli::readOptions(c.pulse);
    r.delayOf = earlyFromTheSixth;
    Said said;
    ASSERT_TRUE(r.run(8)) << c.pulse;
    EXPECT_EQ(r.leapPolls, c.leapPolls) << c.pulse << ": " << said.text;
  }
}

// The delay tp5 works out for second k of a pulse (its message made in the
// second before), at 0.5 and at 1.25 Hz.
std::int32_t delayTp5Sends(const char* pulse, std::int64_t k) {
  return tp5::timepulse::computeSettings(
             tp5::cli::readOptions(pulse),
             tp5::timepulse::secondsOfDayAt(static_cast<std::time_t>(k - 1)))
      .delayNs;
}
std::int32_t halfHertz(std::int64_t k) { return delayTp5Sends("0.5 tp", k); }
std::int32_t aHertzAndAQuarter(std::int64_t k) { return delayTp5Sends("1.25 tp", k); }

// The mark of the newest pulse by atNs (the delay putting it earlier), its
// count the second whose pulse it is.
MarkBytes newestPulse(std::int32_t (*delay)(std::int64_t), std::int64_t atNs) {
  std::int64_t edge = 0;
  std::int64_t second = 0;
  for (std::int64_t s = atNs / kSecond - 2; s <= atNs / kSecond + 1; ++s) {
    const std::int64_t at = s * kSecond - delay(s);
    if (at <= atNs && at >= edge) {
      edge = at;
      second = s;
    }
  }
  return markFrame(edge, static_cast<std::uint16_t>(second));
}

// 0.5 Hz: the delays 0 and -1 s by turns, so two seconds' pulses fall
// together every other second. The messages go 800 ms into each second
// (--at=800) and the receiver's clock is 200 ms ahead of the system's,
// within what the clock check calls in step: a poll may find the edge at
// the top of the coming second, the last sent. The seconds after it reach
// that edge by their delays of up to a second, but their messages have not
// gone out, so they have had no pulse.
MarkBytes halfHertzAhead(std::int64_t k) { return newestPulse(halfHertz, (k + 1) * kSecond); }
// 1.25 Hz: the first polls find the receiver's last edge of the settings
// it had before the run, 550 ms before the run's first second. Its nearest
// second is the one before the run, though in the gap between the pulses
// no second's pulse reaches it, so its reach starts at the run's first.
MarkBytes theEdgeBeforeTheRun(std::int64_t k) {
  if (k < kStart + 4)
    return markFrame((kStart + 1) * kSecond - 550 * kMs, 4321);
  return newestPulse(aHertzAndAQuarter, k * kSecond + 100 * kMs);
}

// Below 1.5 Hz, one pulse a second moved by up to half the requested
// period (a second at 0.5 Hz): marks near the seconds sent that are of
// them, or of the time before the run, are neither far nor said; the count
// goes on.
TEST(MeasureSteps, BelowOneAndAHalfHertzAMarkIsOfTheSecondsSent) {
  const struct {
    const char* name;
    const char* pulse;
    std::int32_t (*delay)(std::int64_t);
    MarkBytes (*answer)(std::int64_t);
    std::int64_t intoNs;
    std::int64_t marks;
  } cases[] = {
      // The edges at 12:00:02 (the count starts), :04, :06 and :08, each
      // but the first found 800 ms into the second before it.
      {"0.5 Hz, the receiver ahead", "0.5 tp", halfHertz, halfHertzAhead, 800 * kMs, 3},
      // Then the run's own pulses, 12:00:04 (the count starts), :04.8 and
      // :06.4.
      {"1.25 Hz, an edge before the run", "1.25 tp", aHertzAndAQuarter, theEdgeBeforeTheRun,
       100 * kMs, 2},
  };
  for (const auto& c : cases) {
    MeasureRun r(c.answer);
    r.pulse = tp5::cli::readOptions(c.pulse);
    r.delayOf = c.delay;
    r.intoNs = c.intoNs;
    Said said;
    ASSERT_TRUE(r.run(8)) << c.name;
    EXPECT_EQ(said.text, "") << c.name;
    EXPECT_EQ(r.measurement.tallies.run.notTaken, 0) << c.name;
    EXPECT_EQ(r.measurement.tallies.run.marks, c.marks) << c.name;
    EXPECT_EQ(r.measurement.tallies.run.fitAssumed, c.marks) << c.name;
  }
}

// The fifth second's poll answered late, 900 ms in, with an edge 1.6 s on,
// nearest a second whose message is yet to come: that mark is of no second
// sent, and the count starts again from the next, whose count started
// afresh in the meantime.
MarkBytes unreachableThenCountedAfresh(std::int64_t k) {
  if (k < kStart + 4)
    return onThePulse(k);
  if (k == kStart + 4)
    return markFrame(edgeOf(k) + 1600 * kMs, countOf(k));
  return markFrame(edgeOf(k), static_cast<std::uint16_t>(countOf(k) + 1000));
}

TEST(MeasureSteps, TheCountStartsAgainAfterAMarkOfNoSecondSent) {
  MeasureRun r(unreachableThenCountedAfresh);
  Said said;
  ASSERT_TRUE(r.run(4));
  const std::int64_t k = kStart + 4;
  r.second = k;
  r.moveTo(k * kSecond + 900 * kMs);
  tp5::receiver::PollsBehind none;
  ASSERT_TRUE(tp5::measure::measurePulse(r.measuring, k + 1, 0, k * kSecond + 950 * kMs, none));
  EXPECT_EQ(r.measurement.tallies.run.notTaken, 1) << said.text;
  ASSERT_TRUE(r.go(k + 1, 3));
  EXPECT_EQ(r.measurement.tallies.run.notTaken, 1) << said.text;
  EXPECT_EQ(r.measurement.tallies.run.marks, 3) << said.text;
}

// The summary of the run says what the marks found, and the figures' file
// has a row a mark taken.
TEST(MeasureSteps, TheSummaryAndTheFiguresFile) {
  const std::string file = ::testing::TempDir() + "measure_steps.csv";
  MeasureRun r(onThePulse, true, file);
  Said said;
  ASSERT_TRUE(r.run(8));
  EXPECT_TRUE(tp5::measure::finishMeasurement(r.measuring));
  EXPECT_EQ(r.leapPolls, 0) << "marks in UTC need no leap seconds";
  EXPECT_EQ(said.text,
            "tp5-send: the pulse over the run: 10 pulses a second (50 in 5 s), 5 marks; at most "
            "0 ns (accuracy 20 ns) from where it belongs; the delays were too small to tell "
            "whether they put the pulse earlier or later\n");
  std::FILE* f = std::fopen(file.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::vector<std::string> rows;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr)
    rows.emplace_back(line);
  (void)std::fclose(f);
  (void)std::remove(file.c_str());
  ASSERT_EQ(rows.size(), 6U);
  EXPECT_EQ(rows[0], "time,count,edge,distance_ns,other_ns,drift_ms,acc_ns\n");
  // The local time first, then what does not hang on the zone.
  EXPECT_EQ(rows[1].substr(rows[1].find(',')), ",10,+0.000000000,0,0,+0.000,20\n");
}

// The poll behind the message lost its answer and one on its own got one:
// from then on the poll goes on its own, not behind the message.
TEST(MeasureSteps, OnceALonePollWasNeededThePollNoLongerGoesBehind) {
  MeasureRun r(onThePulse);
  ASSERT_TRUE(r.run(3));
  EXPECT_TRUE(tp5::measure::measurePollsBehind(r.measurement));
  const std::int64_t k = kStart + 3;
  r.second = k;
  r.moveTo(k * kSecond + 100 * kMs);
  tp5::receiver::PollsBehind polls; // the mark's poll listed, its answer never awaited
  tp5::measure::addMarkPoll(polls, r.link.wall, k * kSecond + 950 * kMs);
  ASSERT_TRUE(tp5::measure::measurePulse(r.measuring, k + 1, 0, k * kSecond + 950 * kMs, polls));
  EXPECT_EQ(r.markPolls, 4) << "asked on its own";
  EXPECT_FALSE(tp5::measure::measurePollsBehind(r.measurement));
}

#ifndef _WIN32
// The figures' file a FIFO whose reader stops reading for a while, twice:
// the rows lost are said once the file takes rows again, and each time
// only those lost since the last line said so.
TEST(MeasureSteps, RowsLostAreSaidOnceTheFileTakesThemAgain) {
  char dir[] = "/tmp/measure_fifo_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/figures";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
#ifdef F_SETPIPE_SZ
  (void)fcntl(reader, F_SETPIPE_SZ, 4096);
#endif
  auto readAll = [reader] {
    char buffer[4096];
    while (::read(reader, buffer, sizeof buffer) > 0) {
    }
  };
  MeasureRun r(onThePulse, true, path);
  Said said;
  const std::string line = " of the figures lost while " + path + " did not take them";
  ASSERT_TRUE(r.run(1)) << said.text;
  std::int64_t k = kStart + 1;
  std::vector<std::int64_t> lost; // after each stretch
  auto times = [&said, &line] {
    std::size_t n = 0;
    for (std::size_t at = said.text.find(line); at != std::string::npos;
         at = said.text.find(line, at + 1))
      ++n;
    return n;
  };
  for (std::size_t stretch = 0; stretch < 2; ++stretch) {
    // Far more rows than the pipe and what is kept pending hold.
    ASSERT_TRUE(r.go(k, 2000));
    k += 2000;
    EXPECT_EQ(times(), stretch) << "said while the rows were still pending";
    // The reader reads each second again until nothing is pending.
    for (int i = 0; i < 100 && !r.measurement.file.csv.pending.empty(); ++i) {
      readAll();
      ASSERT_TRUE(r.go(k++, 1));
    }
    ASSERT_TRUE(r.measurement.file.csv.pending.empty());
    lost.push_back(r.measurement.file.csv.lost);
    EXPECT_EQ(times(), stretch + 1) << said.text.substr(0, 300);
  }
  ASSERT_GT(lost[0], 0);
  ASSERT_GT(lost[1], lost[0]);
  const std::string first = std::to_string(lost[0]) + " rows" + line;
  const std::string second = std::to_string(lost[1] - lost[0]) + " rows" + line;
  const std::size_t at = said.text.find(first);
  EXPECT_NE(at, std::string::npos) << said.text;
  EXPECT_NE(said.text.find(second, at + first.size()), std::string::npos) << said.text;
  (void)::close(reader);
  (void)::unlink(path.c_str());
  (void)::rmdir(dir);
}
#endif

} // namespace
