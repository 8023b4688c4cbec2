#include "measure/marks.hpp"
#include "ubx/decode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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
}

} // namespace
