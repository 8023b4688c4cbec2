#include "send/schedule.hpp"
#include "timepulse/clock.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using tp5::io::Outcome;
using tp5::send::decideOnWake;
using tp5::send::nextDeadline;
using tp5::send::runEverySecond;
using tp5::send::Schedule;
using tp5::send::Steps;
using tp5::send::WakeAction;
using tp5::timepulse::Clock;

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kSecond = 1000 * kMs;
// 2026-12-24 00:00:00 UTC, a day's first second.
constexpr std::int64_t kMidnight = 1798070400 * kSecond;

// A clock that never sleeps: each sleep moves it to the deadline plus the
// next lateness of its script (then 0), and then jumps by the next step of
// its script (then 0), as a clock stepped between the wake-up and the
// reading would. Sleeps and lateness take elapsed time; steps do not.
struct FakeClock {
  explicit FakeClock(std::int64_t start) : now(start) {}
  std::int64_t now;
  std::int64_t elapsed = 0;
  std::vector<std::int64_t> lateness;
  std::vector<std::int64_t> steps;
  std::size_t sleeps = 0;
};

std::int64_t fakeNow(void* context) { return static_cast<FakeClock*>(context)->now; }

std::int64_t fakeElapsed(void* context) { return static_cast<FakeClock*>(context)->elapsed; }

bool fakeSleep(void* context, std::int64_t deadline) {
  FakeClock& c = *static_cast<FakeClock*>(context);
  const std::size_t i = c.sleeps++;
  const std::int64_t slept =
      (c.now < deadline ? deadline - c.now : 0) + (i < c.lateness.size() ? c.lateness[i] : 0);
  c.now += slept;
  c.elapsed += slept;
  c.now += i < c.steps.size() ? c.steps[i] : 0;
  return true;
}

// A pause as the run said it: its first second and how many.
struct Missed {
  std::int64_t second;
  std::int64_t count;
  bool operator==(const Missed&) const = default;
};

// What the run did: the readings it sent at and the pauses it said.
struct Record {
  std::vector<std::int64_t> sent;
  std::vector<Missed> missed;
  std::size_t failAfter = 0; // the send that fails, counted from 1; 0: none
  std::size_t stopAfter = 0; // sends before a stop is requested; 0: never
};

bool recordSend(void* context, std::int64_t now) {
  Record& r = *static_cast<Record*>(context);
  r.sent.push_back(now);
  return r.sent.size() != r.failAfter;
}

void recordMissed(void* context, std::int64_t second, std::int64_t count) {
  static_cast<Record*>(context)->missed.push_back({second, count});
}

bool recordStop(void* context) {
  const Record& r = *static_cast<Record*>(context);
  return r.stopAfter != 0 && r.sent.size() >= r.stopAfter;
}

Outcome run(FakeClock& clock, Record& record, std::int64_t atMs, std::int64_t count) {
  const Clock c{&clock, fakeNow, fakeSleep, fakeElapsed};
  return runEverySecond(c, atMs * kMs, count, Steps{&record, recordSend, recordMissed, recordStop});
}

TEST(Schedule, SendsAtTheInstantOfEachSecondWithoutDrift) {
  FakeClock clock{kMidnight + 450 * kMs};
  clock.lateness = {1 * kMs, 3 * kMs, 0, 2 * kMs};
  Record record;
  EXPECT_EQ(run(clock, record, 100, 4), Outcome::done);
  // The first instant still to come is in the next second; lateness never
  // carries into the next deadline.
  const std::vector<std::int64_t> expected = {
      kMidnight + 1 * kSecond + 101 * kMs, kMidnight + 2 * kSecond + 103 * kMs,
      kMidnight + 3 * kSecond + 100 * kMs, kMidnight + 4 * kSecond + 102 * kMs};
  EXPECT_EQ(record.sent, expected);
}

TEST(Schedule, StartsInTheCurrentSecondWhenItsInstantIsAhead) {
  FakeClock clock{kMidnight + 50 * kMs};
  Record record;
  run(clock, record, 100, 1);
  EXPECT_EQ(record.sent, std::vector<std::int64_t>{kMidnight + 100 * kMs});
}

TEST(Schedule, ALateWakeUpMissesItsSecondAndTheScheduleGoesOn) {
  FakeClock clock{kMidnight};
  clock.lateness = {0, 750 * kMs, 0};
  Record record;
  EXPECT_EQ(run(clock, record, 100, 2), Outcome::done);
  EXPECT_EQ(record.missed, (std::vector<Missed>{{kMidnight / kSecond + 1, 1}}));
  const std::vector<std::int64_t> expected = {kMidnight + 100 * kMs,
                                              kMidnight + 2 * kSecond + 100 * kMs};
  EXPECT_EQ(record.sent, expected);
}

TEST(Schedule, APauseIsSaidInOneLineAndTheWakeUpSendsForTheSecondItReads) {
  // A suspend: after the message of 00:00:01.100, the sleep for 00:00:02.100
  // ends at 00:00:05.300; 2, 3 and 4 went by without one.
  FakeClock clock{kMidnight + 1 * kSecond + 50 * kMs};
  clock.lateness = {0, 3 * kSecond + 200 * kMs};
  Record record;
  run(clock, record, 100, 3);
  const std::vector<std::int64_t> expected = {kMidnight + 1 * kSecond + 100 * kMs,
                                              kMidnight + 5 * kSecond + 300 * kMs,
                                              kMidnight + 6 * kSecond + 100 * kMs};
  EXPECT_EQ(record.sent, expected);
  EXPECT_EQ(record.missed, (std::vector<Missed>{{kMidnight / kSecond + 2, 3}}));
}

TEST(Schedule, APauseThatEndsTooLateInASecondCountsThatSecondToo) {
  FakeClock clock{kMidnight + 1 * kSecond + 50 * kMs};
  clock.lateness = {0, 2 * kSecond + 800 * kMs}; // wakes at 00:00:04.900
  Record record;
  run(clock, record, 100, 2);
  EXPECT_EQ(record.missed, (std::vector<Missed>{{kMidnight / kSecond + 2, 3}}));
  EXPECT_EQ(record.sent.back(), kMidnight + 5 * kSecond + 100 * kMs);
}

TEST(Schedule, AStepOfTheClockIsNotAPause) {
  // Forward by an hour, then back by ten seconds: each message is for the
  // second the clock then reads, one a second of elapsed time, and nothing
  // is said missed.
  FakeClock clock{kMidnight + 50 * kMs};
  clock.steps = {0, 3600 * kSecond, -10 * kSecond};
  Record record;
  run(clock, record, 100, 4);
  const std::vector<std::int64_t> expected = {
      kMidnight + 100 * kMs, kMidnight + 3601 * kSecond + 100 * kMs,
      kMidnight + 3592 * kSecond + 100 * kMs, kMidnight + 3593 * kSecond + 100 * kMs};
  EXPECT_EQ(record.sent, expected);
  EXPECT_TRUE(record.missed.empty());
}

TEST(Schedule, AClockSteppedBackIntoASecondSentForSendsNothingTwice) {
  // Sent for second 1 at 1.100; at the wake-up for 2.100 the clock steps
  // back to 1.100.
  FakeClock clock{kMidnight + 1 * kSecond + 50 * kMs};
  clock.steps = {0, -1000 * kMs};
  Record record;
  run(clock, record, 100, 2);
  ASSERT_EQ(record.sent.size(), 2U);
  EXPECT_EQ(record.sent[0], kMidnight + 1 * kSecond + 100 * kMs);
  EXPECT_EQ(record.sent[1], kMidnight + 2 * kSecond + 100 * kMs);
}

TEST(Schedule, AClockSteppedForwardIsFollowed) {
  FakeClock clock{kMidnight + 50 * kMs};
  clock.steps = {0, 3600 * kSecond};
  Record record;
  run(clock, record, 100, 3);
  const std::vector<std::int64_t> expected = {kMidnight + 100 * kMs,
                                              kMidnight + 3601 * kSecond + 100 * kMs,
                                              kMidnight + 3602 * kSecond + 100 * kMs};
  EXPECT_EQ(record.sent, expected);
}

TEST(Schedule, AStepOfAFractionOfASecondIsNeitherAPauseNorLate) {
  // At the wake-up for 1.100 the clock steps by whole seconds and a
  // fraction: it then reads 11.600 or, back, -9.150 (0.850 into its
  // second). The message waits for --at in the next second the clock
  // reads, 12.100 or -8.900, and nothing is said missed.
  struct Case {
    std::int64_t step, firstAfter;
  };
  for (const Case c : {Case{10500 * kMs, 12 * kSecond}, Case{-10250 * kMs, -9 * kSecond}}) {
    FakeClock clock{kMidnight + 50 * kMs};
    clock.steps = {0, c.step};
    Record record;
    run(clock, record, 100, 3);
    const std::vector<std::int64_t> expected = {kMidnight + 100 * kMs,
                                                kMidnight + c.firstAfter + 100 * kMs,
                                                kMidnight + c.firstAfter + kSecond + 100 * kMs};
    EXPECT_EQ(record.sent, expected) << "a step of " << c.step / kMs << " ms";
    EXPECT_TRUE(record.missed.empty()) << "a step of " << c.step / kMs << " ms";
  }
}

TEST(Schedule, AfterAStepOnlyTheFirstLateWakeUpIsHeldBack) {
  // The clock steps to 11.600 at the wake-up for 1.100, and that wake-up
  // waits for 12.100; the one after it, 300 ms late, is a late wake-up as
  // any other and sends at 12.400, without a second said missed.
  FakeClock clock{kMidnight + 50 * kMs};
  clock.steps = {0, 10500 * kMs};
  clock.lateness = {0, 0, 300 * kMs};
  Record record;
  run(clock, record, 100, 3);
  const std::vector<std::int64_t> expected = {kMidnight + 100 * kMs,
                                              kMidnight + 12 * kSecond + 400 * kMs,
                                              kMidnight + 13 * kSecond + 100 * kMs};
  EXPECT_EQ(record.sent, expected);
  EXPECT_TRUE(record.missed.empty());
}

TEST(Schedule, CrossesMidnight) {
  FakeClock clock{kMidnight - 2 * kSecond + 500 * kMs}; // 23:59:58.500
  Record record;
  run(clock, record, 100, 3);
  const std::vector<std::int64_t> expected = {
      kMidnight - kSecond + 100 * kMs, kMidnight + 100 * kMs, kMidnight + kSecond + 100 * kMs};
  EXPECT_EQ(record.sent, expected);
}

TEST(Schedule, AtEightHundredIsNotMissedByAWakeUpThatIsAMomentLate) {
  FakeClock clock{kMidnight};
  clock.lateness = {1 * kMs, 60 * kMs};
  Record record;
  run(clock, record, 800, 2);
  const std::vector<std::int64_t> expected = {kMidnight + 801 * kMs,
                                              kMidnight + 2 * kSecond + 800 * kMs};
  EXPECT_EQ(record.sent, expected);
  EXPECT_EQ(record.missed, (std::vector<Missed>{{kMidnight / kSecond + 1, 1}}));
}

TEST(Schedule, EndsWhenASendFailsOrAStopIsRequested) {
  FakeClock clock{kMidnight};
  Record failing;
  failing.failAfter = 2;
  EXPECT_EQ(run(clock, failing, 100, 0), Outcome::failed);
  EXPECT_EQ(failing.sent.size(), 2U);
  Record stopping;
  stopping.stopAfter = 3;
  EXPECT_EQ(run(clock, stopping, 100, 0), Outcome::stopped);
  EXPECT_EQ(stopping.sent.size(), 3U);
  // A stop in the last message of a count (during its wait for an answer)
  // is a stop, not the count's end.
  Record last;
  last.stopAfter = 3;
  EXPECT_EQ(run(clock, last, 100, 3), Outcome::stopped);
  EXPECT_EQ(last.sent.size(), 3U);
}

struct WakeCase {
  const char* name;
  std::int64_t atMs;
  std::int64_t lastSecond; // relative to the reading's second
  std::int64_t intoMs;
  WakeAction action;
};

class DecideOnWake : public testing::TestWithParam<WakeCase> {};

TEST_P(DecideOnWake, ByTheReadingAlone) {
  const WakeCase& c = GetParam();
  const std::int64_t second = kMidnight / kSecond + 7;
  Schedule schedule{c.atMs * kMs, second + c.lastSecond};
  // The elapsed time keeps the wall clock's offset from the last second's
  // (0): no step.
  const std::int64_t now = second * kSecond + c.intoMs * kMs;
  EXPECT_EQ(decideOnWake(schedule, now, now).action, c.action);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, DecideOnWake, testing::Values(
    WakeCase{"OnTime", 100, -1, 100, WakeAction::send},
    WakeCase{"Late", 100, -1, 700, WakeAction::send},
    WakeCase{"AtTheLimit", 100, -1, 800, WakeAction::send},
    WakeCase{"PastTheLimit", 100, -1, 801, WakeAction::missed},
    WakeCase{"Early", 100, -1, 99, WakeAction::keepWaiting},
    WakeCase{"AlreadySent", 100, 0, 150, WakeAction::keepWaiting},
    WakeCase{"AfterABackStepOfSeconds", 100, 5, 100, WakeAction::send},
    WakeCase{"AtZero", 0, -1, 0, WakeAction::send},
    WakeCase{"EightHundredWithinGrace", 800, -1, 850, WakeAction::send},
    WakeCase{"EightHundredPastGrace", 800, -1, 851, WakeAction::missed}),
    [](const testing::TestParamInfo<WakeCase>& param) { return param.param.name; });
// clang-format on

TEST(SingleInstant, AtOnceUnlessTheSecondIsNearlyOver) {
  EXPECT_EQ(tp5::send::singleInstant(kMidnight + 123 * kMs, 100 * kMs), kMidnight + 123 * kMs);
  EXPECT_EQ(tp5::send::singleInstant(kMidnight + 800 * kMs, 100 * kMs), kMidnight + 800 * kMs);
  EXPECT_EQ(tp5::send::singleInstant(kMidnight + 801 * kMs, 100 * kMs),
            kMidnight + kSecond + 100 * kMs);
  EXPECT_EQ(tp5::send::singleInstant(kMidnight + 999 * kMs, 0), kMidnight + kSecond);
}

TEST(NextDeadline, IsTheNextInstantOfASecondNotDealtWith) {
  const std::int64_t second = kMidnight / kSecond;
  Schedule fresh;
  fresh.atNs = 100 * kMs;
  EXPECT_EQ(nextDeadline(fresh, kMidnight + 100 * kMs), kMidnight + 100 * kMs);
  EXPECT_EQ(nextDeadline(fresh, kMidnight + 101 * kMs), kMidnight + kSecond + 100 * kMs);
  const Schedule sent{100 * kMs, second};
  EXPECT_EQ(nextDeadline(sent, kMidnight + 50 * kMs), kMidnight + kSecond + 100 * kMs);
}

} // namespace

namespace {

// A whole day on a fake clock: sleeps take no real time, and events strike
// once a set amount of elapsed time has gone by: a step of the wall clock
// (elapsed time stands still) or a pause (both clocks move on).
struct Event {
  std::int64_t atElapsed;
  std::int64_t step;
  std::int64_t pause;
};

struct DayClock {
  std::int64_t now = 0;
  std::int64_t elapsed = 0;
  std::vector<Event> events;
  std::size_t next = 0;
};

std::int64_t dayNow(void* context) { return static_cast<DayClock*>(context)->now; }

std::int64_t dayElapsed(void* context) { return static_cast<DayClock*>(context)->elapsed; }

bool daySleep(void* context, std::int64_t deadline) {
  DayClock& c = *static_cast<DayClock*>(context);
  if (c.now < deadline) {
    c.elapsed += deadline - c.now;
    c.now = deadline;
  }
  for (; c.next < c.events.size() && c.events[c.next].atElapsed <= c.elapsed; ++c.next) {
    c.now += c.events[c.next].step + c.events[c.next].pause;
    c.elapsed += c.events[c.next].pause;
  }
  return true;
}

struct DayRecord {
  DayClock* clock = nullptr;
  struct Sent {
    std::int64_t now, elapsed;
    std::int32_t secondOfDay;
  };
  std::vector<Sent> sent;
  std::vector<Missed> missed;
  std::vector<std::size_t> missedBefore; // how many had been sent when each pause was said
  std::size_t readingsDiffer = 0;
  tp5::timepulse::LocalDay day; // the run's reading of the zone
  std::size_t daysDiffer = 0;   // messages whose time of day was not the C library's
};

bool daySend(void* context, std::int64_t now) {
  DayRecord& r = *static_cast<DayRecord*>(context);
  // The message is for the clock as it reads at this moment.
  if (now != r.clock->now)
    ++r.readingsDiffer;
  const auto second = static_cast<std::time_t>(now / kSecond);
  r.sent.push_back({now, r.clock->elapsed, tp5::timepulse::secondsOfDayAt(second)});
  if (tp5::timepulse::secondsOfDayAt(r.day, second) != r.sent.back().secondOfDay)
    ++r.daysDiffer;
  return true;
}

void dayMissed(void* context, std::int64_t second, std::int64_t count) {
  DayRecord& r = *static_cast<DayRecord*>(context);
  r.missed.push_back({second, count});
  r.missedBefore.push_back(r.sent.size());
}

bool dayStop(void*) { return false; }

void setZone(const char* zone) {
#ifdef _WIN32
  (void)_putenv_s("TZ", zone); // "" takes it away
  _tzset();
#else
  if (*zone == '\0')
    (void)unsetenv("TZ");
  else
    (void)setenv("TZ", zone, 1);
  tzset();
#endif
}

// Sets TZ for the length of a test.
struct LocalZone {
  explicit LocalZone(const char* zone) {
    const char* old = std::getenv("TZ");
    had = old != nullptr;
    if (had)
      saved = old;
    setZone(zone);
  }
  ~LocalZone() { setZone(had ? saved.c_str() : ""); }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;
  bool had = false;
  std::string saved;
};

// Changes of a zone's offset, at whole minutes and off them, and the end of
// a day: where each falls, the C library's local time of day is not one
// second on from the one before.
struct ZoneChange {
  const char* zone;
  std::time_t change; // the first second of the new offset
  bool fromFile;      // the zone comes from the tz database, not a rule in TZ
};

constexpr const char* kOddRule = "<-03>3<-02>,J100/04:14:54,J300/23:59:59";
constexpr const char* kSouthernOddRule = "<+01>-1<+02>,J300/23:59:59,J100/04:14:54";
// Summer time for 30 s: from 02:14:54 on 2026-03-28 (01:14:54 UTC) to 03:15:24
// of its own clock (01:15:24 UTC), an offset that changes back within a minute.
constexpr const char* kHalfMinuteRule = "AAA-1BBB,J87/2:14:54,J87/3:15:24";
constexpr ZoneChange kZoneChanges[] = {
    {"UTC0", 1798761600, false}, // 2027-01-01 00:00:00
    // Lord Howe Island: half an hour on at local 02:00 (15:30 UTC).
    {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 1791041400, false},
    // A rule's summer time from 04:14:54 on 2026-04-10 (07:14:54 UTC) to
    // 23:59:59 on 2026-10-27 (01:59:59 UTC the next day).
    {kOddRule, 1775805294, false},
    {kOddRule, 1793152799, false},
    // The other way round: summer time from 23:59:59 on 2026-10-27 (22:59:59
    // UTC), on into the next day, to 04:14:54 on 2026-04-10 (02:14:54 UTC).
    {kSouthernOddRule, 1793141999, false},
    {kSouthernOddRule, 1775787294, false},
    {kHalfMinuteRule, 1774660494, false},
    {kHalfMinuteRule, 1774660524, false},
    // Central Europe in 2026: on to summer time and back, at 01:00 UTC.
    {"Europe/Berlin", 1774746000, true},
    {"Europe/Berlin", 1792890000, true},
    // A zone that counts leap seconds in its clock: the same change is 27 s
    // into a minute of the clock's seconds, and after its leap second
    // 00:59:60 of 2017-01-01 comes 01:00:00 with the same count.
    {"right/Europe/Berlin", 1774746000 + 27, true},
    {"right/Europe/Berlin", 1483228800 + 27, true},
};

TEST(LocalDay, IsTheCLibrarysAtEverySecondAroundAChangeOfOffset) {
  for (const ZoneChange& c : kZoneChanges) {
    SCOPED_TRACE(std::string(c.zone) + " at " + std::to_string(c.change));
#ifdef _WIN32
    if (c.fromFile)
      continue; // no tz database
#else
    if (c.fromFile && access((std::string("/usr/share/zoneinfo/") + c.zone).c_str(), R_OK) != 0)
      continue;
#endif
    const LocalZone zone(c.zone);
#ifndef _WIN32
    ASSERT_NE(tp5::timepulse::secondsOfDayAt(c.change),
              tp5::timepulse::secondsOfDayAt(c.change - 1) + 1);
#endif
    // Every second from minutes before the change to minutes after it,
    // then jumps back and forward across it.
    std::vector<std::time_t> seconds;
    for (std::time_t t = c.change - 150; t <= c.change + 150; ++t)
      seconds.push_back(t);
    for (const std::time_t t : {c.change + 59, c.change - 1, c.change + 1, c.change - 61, c.change,
                                c.change - 30, c.change + 30, c.change - 2})
      seconds.push_back(t);
    tp5::timepulse::LocalDay day;
    std::size_t differ = 0;
    for (const std::time_t t : seconds)
      if (tp5::timepulse::secondsOfDayAt(day, t) != tp5::timepulse::secondsOfDayAt(t))
        ++differ;
    EXPECT_EQ(differ, 0U);
    // Each second asked first, as a run that starts there does.
    for (std::time_t t = c.change - 70; t <= c.change + 10; ++t) {
      tp5::timepulse::LocalDay fresh;
      (void)tp5::timepulse::secondsOfDayAt(fresh, t);
      for (std::time_t u = t; u <= c.change + 10; ++u)
        if (tp5::timepulse::secondsOfDayAt(fresh, u) != tp5::timepulse::secondsOfDayAt(u))
          ++differ;
    }
    EXPECT_EQ(differ, 0U);
  }
}

TEST(LocalDay, TakesAZoneChangedDuringTheRunWithinAMinute) {
  const LocalZone zone("UTC0");
  constexpr std::time_t kStart = 1798761600; // 2027-01-01 00:00:00 UTC
  tp5::timepulse::LocalDay day;
  ASSERT_EQ(tp5::timepulse::secondsOfDayAt(day, kStart), 0);
  // A new zone that nothing has read yet, as a new /etc/localtime is for
  // the C library until the zone is read again.
#ifdef _WIN32
  (void)_putenv_s("TZ", "TPX-01");
#else
  (void)setenv("TZ", "TPX-01", 1);
#endif
  EXPECT_EQ(tp5::timepulse::secondsOfDayAt(day, kStart + 60), 3600 + 60);
  // A clock stepped back reads it again too.
  const LocalZone back("UTC0");
#ifdef _WIN32
  (void)_putenv_s("TZ", "TPX-02");
#else
  (void)setenv("TZ", "TPX-02", 1);
#endif
  EXPECT_EQ(tp5::timepulse::secondsOfDayAt(day, kStart + 30), 7200 + 30);
}

TEST(Schedule, AWholeDayOfStepsPausesAndASummerTimeChange) {
  // Central European time, on the day it goes to summer time: local
  // 02:00:00 follows 01:59:59 as 03:00:00 (at 01:00:00 UTC).
  const LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  constexpr std::int64_t kStart = 1774738800 * kSecond; // 2026-03-28 23:00:00 UTC
  DayClock clock;
  clock.now = kStart + 50 * kMs;
  constexpr std::int64_t kH = 3600 * kSecond;
  clock.events = {
      {1 * kH, 7 * kSecond, 0},              // a step forward
      {2 * kH, 0, 3 * kSecond + 200 * kMs},  // a pause of three seconds and a bit
      {3 * kH, -5 * kSecond, 0},             // a step back of five seconds
      {5 * kH, 3600 * kSecond, 0},           // an hour forward
      {7 * kH, 0, 40 * kSecond + 900 * kMs}, // a pause that ends too late in its second
      {9 * kH, -3600 * kSecond, 0},          // and an hour back
      {11 * kH, -600 * kMs, 0},              // back by less than a second
      {13 * kH, 0, 1 * kSecond},             // a pause of exactly a second
      {17 * kH, 30 * kSecond, 2 * kSecond},  // a pause and a step at once
      {20 * kH, -2 * kSecond, 9 * kSecond},  // a pause and a step back
  };
  DayRecord record;
  record.clock = &clock;
  const Clock c{&clock, dayNow, daySleep, dayElapsed};
  // As many messages as a day has seconds, less the ones the pauses take.
  const Outcome end = runEverySecond(c, 100 * kMs, 86400 - 3 - 41 - 1 - 2 - 9,
                                     Steps{&record, daySend, dayMissed, dayStop});
  ASSERT_EQ(end, Outcome::done);
  EXPECT_EQ(record.readingsDiffer, 0U);
  // The time of day a run counts on within each minute is the C library's
  // for every message, through the steps and the summer-time change.
  EXPECT_EQ(record.daysDiffer, 0U);

  // Every pause is said once, with the whole seconds it took, and nothing
  // else is: the steps are not pauses.
  const std::vector<std::int64_t> said = {3, 41, 1, 2, 9};
  ASSERT_EQ(record.missed.size(), said.size());
  for (std::size_t i = 0; i < said.size(); ++i)
    EXPECT_EQ(record.missed[i].count, said[i]) << "pause " << i;

  // Outside a pause every second of elapsed time has one message and none
  // has two: the next one comes a second later, back at 100 ms into its
  // second when the last was later into its own. After a pause, the gap is
  // the pause.
  std::size_t pause = 0;
  for (std::size_t i = 1; i < record.sent.size(); ++i) {
    const std::int64_t gap = record.sent[i].elapsed - record.sent[i - 1].elapsed;
    const std::int64_t lateBefore = record.sent[i - 1].now % kSecond - 100 * kMs;
    std::int64_t allowed = 0;
    if (pause < record.missedBefore.size() && record.missedBefore[pause] == i)
      allowed = record.missed[pause++].count * kSecond;
    EXPECT_GE(gap, allowed + kSecond - lateBefore) << "message " << i;
    EXPECT_LT(gap, allowed + 2 * kSecond) << "message " << i;
  }
  EXPECT_EQ(pause, record.missed.size());

  // The wall seconds sent for never repeat, except after a step back, and
  // the summer-time change is crossed without a gap: 01:59:59, then 03:00:00.
  std::size_t repeats = 0;
  bool crossed = false;
  for (std::size_t i = 1; i < record.sent.size(); ++i) {
    const std::int64_t from = record.sent[i - 1].now / kSecond;
    const std::int64_t to = record.sent[i].now / kSecond;
    if (to <= from)
      ++repeats;
    crossed = crossed || (record.sent[i - 1].secondOfDay == 7199 &&
                          record.sent[i].secondOfDay == 10800 && to == from + 1);
  }
  EXPECT_EQ(repeats, 2U); // back by five seconds, and by an hour
#ifndef _WIN32
  // Windows's C runtime takes no rule for the change from TZ: there the
  // day runs on standard time alone.
  EXPECT_TRUE(crossed);
#else
  (void)crossed;
#endif
}

} // namespace
