#include "send/schedule.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using tp5::send::decideOnWake;
using tp5::send::nextDeadline;
using tp5::send::RunEnd;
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
// reading would.
struct FakeClock {
  explicit FakeClock(std::int64_t start) : now(start) {}
  std::int64_t now;
  std::vector<std::int64_t> lateness;
  std::vector<std::int64_t> steps;
  std::size_t sleeps = 0;
};

std::int64_t fakeNow(void* context) { return static_cast<FakeClock*>(context)->now; }

bool fakeSleep(void* context, std::int64_t deadline) {
  FakeClock& c = *static_cast<FakeClock*>(context);
  const std::size_t i = c.sleeps++;
  if (c.now < deadline)
    c.now = deadline;
  c.now += i < c.lateness.size() ? c.lateness[i] : 0;
  c.now += i < c.steps.size() ? c.steps[i] : 0;
  return true;
}

// What the run did: the readings it sent at and the seconds it missed.
struct Record {
  std::vector<std::int64_t> sent;
  std::vector<std::int64_t> missed;
  std::size_t failAfter = 0; // the send that fails, counted from 1; 0: none
  std::size_t stopAfter = 0; // sends before a stop is requested; 0: never
};

bool recordSend(void* context, std::int64_t now) {
  Record& r = *static_cast<Record*>(context);
  r.sent.push_back(now);
  return r.sent.size() != r.failAfter;
}

void recordMissed(void* context, std::int64_t second, std::int64_t) {
  static_cast<Record*>(context)->missed.push_back(second);
}

bool recordStop(void* context) {
  const Record& r = *static_cast<Record*>(context);
  return r.stopAfter != 0 && r.sent.size() >= r.stopAfter;
}

RunEnd run(FakeClock& clock, Record& record, std::int64_t atMs, std::int64_t count) {
  const Clock c{&clock, fakeNow, fakeSleep};
  return runEverySecond(c, atMs * kMs, count, Steps{&record, recordSend, recordMissed, recordStop});
}

TEST(Schedule, SendsAtTheInstantOfEachSecondWithoutDrift) {
  FakeClock clock{kMidnight + 450 * kMs};
  clock.lateness = {1 * kMs, 3 * kMs, 0, 2 * kMs};
  Record record;
  EXPECT_EQ(run(clock, record, 100, 4), RunEnd::counted);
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
  EXPECT_EQ(run(clock, record, 100, 2), RunEnd::counted);
  EXPECT_EQ(record.missed, std::vector<std::int64_t>{kMidnight / kSecond + 1});
  const std::vector<std::int64_t> expected = {kMidnight + 100 * kMs,
                                              kMidnight + 2 * kSecond + 100 * kMs};
  EXPECT_EQ(record.sent, expected);
}

TEST(Schedule, AWakeUpInALaterSecondSendsForTheSecondItReads) {
  // A suspend: the sleep for 00:00:01.100 ends at 00:00:05.300.
  FakeClock clock{kMidnight + 500 * kMs};
  clock.lateness = {4 * kSecond + 200 * kMs};
  Record record;
  run(clock, record, 100, 2);
  const std::vector<std::int64_t> expected = {kMidnight + 5 * kSecond + 300 * kMs,
                                              kMidnight + 6 * kSecond + 100 * kMs};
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
  EXPECT_EQ(record.missed, std::vector<std::int64_t>{kMidnight / kSecond + 1});
}

TEST(Schedule, EndsWhenASendFailsOrAStopIsRequested) {
  FakeClock clock{kMidnight};
  Record failing;
  failing.failAfter = 2;
  EXPECT_EQ(run(clock, failing, 100, 0), RunEnd::failed);
  EXPECT_EQ(failing.sent.size(), 2U);
  Record stopping;
  stopping.stopAfter = 3;
  EXPECT_EQ(run(clock, stopping, 100, 0), RunEnd::stopped);
  EXPECT_EQ(stopping.sent.size(), 3U);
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
  EXPECT_EQ(decideOnWake(schedule, second * kSecond + c.intoMs * kMs).action, c.action);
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
