// The quick look at the answer to the poll of the settings (heldAsSent)
// against the full comparison (compareSettings): whatever the quick look
// takes as held, the comparison finds the same; every value changed that
// the message set is left to the comparison, which finds it.

#include "receiver/readback.hpp"

#include "fake_link.hpp"
#include "io/stop.hpp"
#include "receiver/exchange.hpp"
#include "receiver/link.hpp"
#include "receiver/other_output.hpp"
#include "timepulse/message.hpp"
#include "ubx/config_keys.hpp"
#include "ubx/polls.hpp"
#include "ubx/shared_definitions.hpp"
#include "ubx/valset.hpp"
#include "ubx_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tp5;
using receiver::Got;
using receiver::Held;
using receiver::MessageKind;
using tp5::testing::Bytes;

// The values a VALSET payload sets, by key.
std::map<std::uint32_t, Bytes> valuesOf(std::span<const std::uint8_t> payload) {
  std::map<std::uint32_t, Bytes> values;
  for (std::size_t at = 4; at + 4 <= payload.size();) {
    const std::uint32_t key = tp5::testing::u32At(payload, at);
    const std::size_t size = ubx::valueSize(key);
    values[key] = Bytes(payload.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        payload.begin() + static_cast<std::ptrdiff_t>(at + 4 + size));
    at += 4 + size;
  }
  return values;
}

// A receiver's answer to the poll of output's settings that holds what
// message set, and 7 in each byte of every key asked that it did not set;
// with sent, whether each byte is of a value the message set.
Bytes answerHolding(std::span<const std::uint8_t> message, std::uint8_t output,
                    std::vector<bool>* sent = nullptr) {
  const auto values = valuesOf(message.subspan(6, message.size() - ubx::kUbxOverhead));
  Bytes answer = {1, 0, 0, 0};
  std::vector<bool> ofSent(4, false);
  for (const std::uint32_t key : ubx::valgetKeys(output)) {
    for (std::size_t b = 0; b < 4; ++b)
      answer.push_back(static_cast<std::uint8_t>(key >> (8 * b)));
    const auto it = values.find(key);
    const Bytes value = it != values.end() ? it->second : Bytes(ubx::valueSize(key), 7);
    answer.insert(answer.end(), value.begin(), value.end());
    ofSent.insert(ofSent.end(), 4, false);
    ofSent.insert(ofSent.end(), value.size(), it != values.end());
  }
  if (sent != nullptr)
    *sent = ofSent;
  return answer;
}

receiver::Reply answered(const Bytes& payload) { return {Got::answer, payload, 0, {}}; }

// Each message to output 2 (an own message, or one planned around output 1
// that carries it over or sets period and length), then each byte of each
// value in its answer changed in turn.
TEST(Readback, TheQuickLookTakesOnlyWhatTheComparisonFindsTheSame) {
  timepulse::TimePulseSettings settings;
  settings.outputIndex = 1;
  settings.wholeHz = 10;
  settings.delayNs = -12345;
  settings.flagsWord = 0xEB;
  const timepulse::PulseShape shape;
  ubx::SharedPlan carrying;
  carrying.carryFrequency = carrying.carryRatio = true;
  carrying.freq = carrying.freqLock = 4;
  carrying.duty = 25;
  ubx::SharedPlan byPeriod;
  byPeriod.byFrequency = false;
  byPeriod.byLength = true;
  byPeriod.period = byPeriod.periodLock = 100000;
  byPeriod.length = byPeriod.lengthLock = 50000;
  const struct {
    const char* name;
    ubx::SharedPlan plan;
  } plans[] = {{"the default plan", {}}, {"carrying output 1", carrying}, {"by period", byPeriod}};
  for (const auto& p : plans) {
    const ubx::UbxMessage message =
        ubx::buildCfgValsetWithPlan(settings, shape, ubx::kLayerRam, p.plan, true);
    const ubx::UbxMessage own =
        ubx::buildCfgValsetWithPlan(settings, shape, ubx::kLayerRam, p.plan, false);
    std::vector<bool> sent;
    const Bytes held = answerHolding(message.view(), 1, &sent);
    EXPECT_TRUE(receiver::heldAsSent(MessageKind::valset, 1, message.view(), answered(held)))
        << p.name;
    EXPECT_EQ(receiver::compareSettings(MessageKind::valset, own.view(), answered(held)),
              Held::same)
        << p.name;
    for (std::size_t at = 4; at < held.size(); ++at) {
      Bytes changed = held;
      changed[at] ^= 0x10;
      const bool quick =
          receiver::heldAsSent(MessageKind::valset, 1, message.view(), answered(changed));
      const Held full =
          receiver::compareSettings(MessageKind::valset, own.view(), answered(changed));
      if (quick) {
        EXPECT_EQ(full, Held::same) << p.name << ", byte " << at;
      }
      if (sent[at]) {
        EXPECT_FALSE(quick) << p.name << ", byte " << at;
        EXPECT_EQ(full, Held::differs) << p.name << ", byte " << at;
      }
    }
  }
}

// The answers the quick look leaves to the comparison, and those it takes.
TEST(Readback, TheQuickLookLeavesWhatItCannotTell) {
  timepulse::TimePulseSettings settings;
  settings.outputIndex = 0;
  settings.wholeHz = 1;
  settings.flagsWord = 0xEB;
  const ubx::UbxMessage message = ubx::buildCfgValsetWithPlan(settings, {}, ubx::kLayerRam, {});
  const Bytes held = answerHolding(message.view(), 0);
  Bytes otherLayer = held;
  otherLayer[1] = 7;
  Bytes lastLeftOut = held;
  lastLeftOut.resize(held.size() - 5); // LEN_LOCK_TP1, 4 bytes, is not sent
  Bytes delayLeftOut = held;
  const std::size_t delayAt =
      4 + (4 + 1) + (4 + 1) + (4 + 2) + (4 + 4) + (4 + 4) + (4 + 8) + (4 + 8);
  ASSERT_EQ(tp5::testing::u32At(held, delayAt), ubx::kOutputKeys[0].userDelay);
  delayLeftOut.erase(delayLeftOut.begin() + static_cast<std::ptrdiff_t>(delayAt),
                     delayLeftOut.begin() + static_cast<std::ptrdiff_t>(delayAt + 8));
  Bytes alternativeChanged = held;
  alternativeChanged.back() ^= 1; // LEN_LOCK_TP1 again, which nothing sets
  const struct {
    const char* name;
    receiver::Reply reply;
    bool taken;
  } cases[] = {
      {"as sent", answered(held), true},
      {"a key not sent changed", answered(alternativeChanged), true},
      {"another layer", answered(otherLayer), false},
      {"a key left out that was not sent", answered(lastLeftOut), false},
      {"a key left out that was sent", answered(delayLeftOut), false},
      {"the poll rejected", {Got::rejected, {}, 0, {}}, false},
      {"no answer", {Got::none, {}, 0, {}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(receiver::heldAsSent(MessageKind::valset, 0, message.view(), c.reply), c.taken)
        << c.name;

  // CFG-TP5: the answer taken is the message's payload, byte for byte.
  const timepulse::CfgTp5Message tp5 = timepulse::buildCfgTp5(settings, {});
  const Bytes payload(tp5.begin() + 6, tp5.end() - 2);
  Bytes otherDelay = payload;
  otherDelay[24] ^= 1;
  EXPECT_TRUE(receiver::heldAsSent(MessageKind::cfgTp5, 0, tp5, answered(payload)));
  EXPECT_FALSE(receiver::heldAsSent(MessageKind::cfgTp5, 0, tp5, answered(otherDelay)));
  EXPECT_FALSE(receiver::heldAsSent(MessageKind::cfgTp5, 1, tp5, answered(payload)));
}

// The other output's pulse: an answer found as it should be is kept, and
// the verdict on each answer after it is the one without it: a byte changed
// anywhere is read in full again.
TEST(Readback, TheOtherOutputIsReadAgainWhenItsAnswerChanges) {
  receiver::OtherOutput other;
  other.planned = true;
  other.output = 0;
  other.held.byFrequency = true;
  other.held.freq = other.held.freqLock = 10;
  other.held.duty = other.held.dutyLock = 50;
  Bytes answer = {1, 0, 0, 0};
  for (const std::uint32_t key : ubx::pulseKeys(0)) {
    const std::size_t size = ubx::valueSize(key);
    std::uint64_t value = 0;
    if (key == ubx::kKeyPulseDef)
      value = 1;
    else if (key == ubx::kOutputKeys[0].freq || key == ubx::kOutputKeys[0].freqLock)
      value = 10;
    else if (key == ubx::kOutputKeys[0].duty || key == ubx::kOutputKeys[0].dutyLock)
      value = std::bit_cast<std::uint64_t>(50.0);
    for (std::size_t b = 0; b < 4; ++b)
      answer.push_back(static_cast<std::uint8_t>(key >> (8 * b)));
    for (std::size_t b = 0; b < size; ++b)
      answer.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
  }
  EXPECT_EQ(receiver::verifyOtherOutput(other, answered(answer)), Held::same);
  EXPECT_EQ(other.keptAnswer, answer);
  EXPECT_EQ(receiver::verifyOtherOutput(other, answered(answer)), Held::same);
  std::size_t differing = 0;
  for (std::size_t at = 4; at < answer.size(); ++at) {
    Bytes changed = answer;
    changed[at] ^= 0x01;
    receiver::OtherOutput kept = other;
    receiver::OtherOutput fresh = other;
    fresh.keptAnswer.clear();
    const Held verdict = receiver::verifyOtherOutput(kept, answered(changed));
    EXPECT_EQ(verdict, receiver::verifyOtherOutput(fresh, answered(changed))) << "byte " << at;
    differing += verdict == Held::differs ? 1 : 0;
  }
  // Every byte of the keys and of the values in effect (definitions,
  // frequencies, duties) at least.
  EXPECT_GE(differing, 10 * 4 + 2 + 2 * 4 + 2 * 8);
}

// The receiver's time against the system clock: what arrived when, and
// what it says. The receiver's time is 2026-12-24 12:00:05 UTC unless the
// row says otherwise; asked and arrived are ms from it on the system clock.
struct ClockCase {
  const char* name;
  std::uint16_t year;
  std::uint8_t month, day, second;
  std::int32_t nanoseconds;
  std::uint8_t valid;
  std::int64_t askedMs, arrivedMs;
  receiver::ClockJudged::Verdict verdict;
  std::int64_t earliestMs, latestMs, whole;
};

class JudgeClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(JudgeClock, BoundsTheSystemClockByTheAnswersRoundTrip) {
  const ClockCase& c = GetParam();
  ubx::TimeUtc time;
  time.year = c.year;
  time.month = c.month;
  time.day = c.day;
  time.hour = 12;
  time.minute = 0;
  time.second = c.second;
  time.nanoseconds = c.nanoseconds;
  time.valid = c.valid;
  constexpr std::int64_t kMs = 1000000;
  constexpr std::int64_t kAt = std::int64_t{1798113605} * 1000 * kMs; // 2026-12-24 12:00:05
  const receiver::ClockJudged j =
      receiver::judgeClock(time, kAt + c.askedMs * kMs, kAt + c.arrivedMs * kMs);
  EXPECT_EQ(j.verdict, c.verdict);
  if (c.verdict != receiver::ClockJudged::Verdict::inStep &&
      c.verdict != receiver::ClockJudged::Verdict::off)
    return;
  EXPECT_EQ(j.earliest, c.earliestMs * kMs);
  EXPECT_EQ(j.latest, c.latestMs * kMs);
  EXPECT_EQ(j.middle, (c.earliestMs + c.latestMs) / 2 * kMs);
  EXPECT_EQ(j.whole, c.whole);
}

using enum receiver::ClockJudged::Verdict;
constexpr std::uint8_t kValidUtc = 0x07;

INSTANTIATE_TEST_SUITE_P(
    Readback, JudgeClock,
    ::testing::Values(
        // The answer came 150 ms after the epoch it is of, 50 ms after the poll.
        ClockCase{"InStep", 2026, 12, 24, 5, 0, kValidUtc, 100, 150, inStep, -900, 150, 0},
        // A slow answer widens the bounds, and still says nothing against the clock.
        ClockCase{"SlowAnswer", 2026, 12, 24, 5, 0, kValidUtc, 0, 900, inStep, -1000, 900, 0},
        ClockCase{"EarliestJustUnderASecond", 2026, 12, 24, 5, 0, kValidUtc, 1948, 1998, inStep,
                  948, 1998, 0},
        ClockCase{"EarliestASecond", 2026, 12, 24, 5, 0, kValidUtc, 2000, 2050, off, 1000, 2050, 2},
        ClockCase{"AheadByTwo", 2026, 12, 24, 5, 0, kValidUtc, 2100, 2150, off, 1100, 2150, 2},
        ClockCase{"LatestJustOverMinusASecond", 2026, 12, 24, 5, 0, kValidUtc, -1050, -998, inStep,
                  -2050, -998, 0},
        ClockCase{"LatestMinusASecond", 2026, 12, 24, 5, 0, kValidUtc, -1050, -1000, off, -2050,
                  -1000, -2},
        ClockCase{"BehindByAnHour", 2026, 12, 24, 5, 0, kValidUtc, -3600000, -3599950, off,
                  -3601000, -3599950, -3600},
        // The nanoseconds field counts: the epoch was 250 ms later.
        ClockCase{"NanosecondsField", 2026, 12, 24, 5, 250000000, kValidUtc, 100, 150, inStep,
                  -1150, -100, 0},
        // :60 counts as the next minute's start, 55 s on.
        ClockCase{"LeapSecond", 2026, 12, 24, 60, 0, kValidUtc, 100, 150, off, -55900, -54850, -55},
        // 432 days on: a date that can be, far from the clock.
        ClockCase{"LeapDay", 2028, 2, 29, 5, 0, kValidUtc, 100, 150, off, -37324800900,
                  -37324799850, -37324800},
        ClockCase{"NotValid", 2026, 12, 24, 5, 0, 0x03, 100, 150, notValid, 0, 0, 0},
        ClockCase{"BeforeGnss", 1979, 12, 24, 5, 0, kValidUtc, 100, 150, outOfReach, 0, 0, 0},
        ClockCase{"NoFebruary29", 2027, 2, 29, 5, 0, kValidUtc, 100, 150, outOfReach, 0, 0, 0},
        ClockCase{"SecondPast60", 2026, 12, 24, 61, 0, kValidUtc, 100, 150, outOfReach, 0, 0, 0},
        ClockCase{"FractionPastASecond", 2026, 12, 24, 5, 1000000001, kValidUtc, 100, 150,
                  outOfReach, 0, 0, 0}),
    [](const ::testing::TestParamInfo<ClockCase>& param) { return std::string(param.param.name); });

// A receiver that talks at one speed, on the fake link: at every other,
// what it sends (NMEA, then 20 ms on the answer to MON-VER) is noise with no
// sync byte in it; an echoing line brings the poll back at once, at any
// speed.
struct SpeedLine {
  unsigned talksAt = 0; // 0: at none
  bool nmea = false;
  bool answers = false;
  bool echoes = false;
  const char* speedError = ""; // setting a speed fails so
  bool readFails = false;
};

receiver::ReceiveResult readFails(void*, std::uint8_t*, std::size_t, int) {
  return {0, "tp5-send: cannot read from fake: Input/output error"};
}

struct SpeedCase {
  const char* name;
  SpeedLine line;
  io::Outcome outcome;
  unsigned baud;
  bool versionKnown;
  std::size_t polls;
  std::string failure;
};

class SearchSpeed : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(SearchSpeed, KeepsTheFirstSpeedTheReceiverIsHeardAt) {
  const SpeedCase& c = GetParam();
  tp5::testing::FakeLink f;
  f.speedError = c.line.speedError;
  f.answer = [line = c.line](tp5::testing::FakeLink& l, const Bytes& poll) {
    if (line.echoes)
      tp5::testing::arrive(l, poll);
    const auto heard = [&](Bytes bytes, std::int64_t afterNs) {
      if (l.speed != line.talksAt)
        std::fill(bytes.begin(), bytes.end(), std::uint8_t{0x55});
      tp5::testing::arrive(l, std::move(bytes), afterNs);
    };
    if (line.nmea) {
      const std::string sentence = "$GPGGA,,,,,,0,,,,,,,,*66\r\n";
      heard(Bytes(sentence.begin(), sentence.end()), 0);
    }
    if (line.answers) {
      Bytes version(40, 0);
      std::memcpy(version.data(), "ROM SPG 5.10", 12);
      heard(tp5::testing::frame(0x0A, 0x04, version), 20 * tp5::testing::kMs);
    }
  };
  auto r = tp5::testing::receiverOn(f);
  if (c.line.readFails)
    r->link.receive = readFails;
  const receiver::SpeedFound found = receiver::searchSpeed(*r);
  EXPECT_EQ(found.outcome, c.outcome);
  EXPECT_EQ(found.baud, c.baud);
  EXPECT_EQ(found.failure, c.failure);
  EXPECT_EQ(r->versionKnown, c.versionKnown);
  EXPECT_EQ(f.written.size(), c.polls);
  if (c.baud != 0 && !c.versionKnown) { // the answer was waited for all the same
    EXPECT_GE(f.elapsed, receiver::answerTimeNs(c.baud));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Readback, SearchSpeed,
    ::testing::Values(SpeedCase{"TheAnswer",
                                {.talksAt = 38400, .answers = true},
                                io::Outcome::done,
                                38400,
                                true,
                                2,
                                ""},
                      SpeedCase{"NmeaWithoutAnAnswer",
                                {.talksAt = 9600, .nmea = true},
                                io::Outcome::done,
                                9600,
                                false,
                                1,
                                ""},
                      SpeedCase{"NmeaThenTheAnswer",
                                {.talksAt = 115200, .nmea = true, .answers = true},
                                io::Outcome::done,
                                115200,
                                true,
                                3,
                                ""},
                      SpeedCase{"TheAnswerBehindTheEcho",
                                {.talksAt = 4800, .answers = true, .echoes = true},
                                io::Outcome::done,
                                4800,
                                true,
                                4,
                                ""},
                      SpeedCase{
                          "OnlyTheEcho", {.echoes = true}, io::Outcome::done, 0, false, 9, ""},
                      SpeedCase{"Silence", {}, io::Outcome::done, 0, false, 9, ""},
                      SpeedCase{"TheSpeedCannotBeSet",
                                {.speedError = "cannot set fake to 9600 baud"},
                                io::Outcome::failed,
                                0,
                                false,
                                0,
                                "tp5-send: cannot set fake to 9600 baud"},
                      SpeedCase{"TheReadFails",
                                {.readFails = true},
                                io::Outcome::failed,
                                0,
                                false,
                                1,
                                "tp5-send: cannot read from fake: Input/output error"}),
    [](const ::testing::TestParamInfo<SpeedCase>& param) { return std::string(param.param.name); });

} // namespace
