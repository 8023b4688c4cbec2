// The shared definitions: how a VALSET of one output is planned so that the
// other output keeps its pulse, the message that carries the plan, and the
// other output's pulse read back.
#include "ubx/shared_definitions.hpp"

#include "timepulse/settings.hpp"
#include "ubx/config_keys.hpp"
#include "ubx/valset.hpp"
#include "ubx_bytes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>

namespace {

using namespace tp5::timepulse;
using namespace tp5::ubx;
using tp5::testing::Bytes;

// The key-value pairs of a VALSET, by key, as raw values.
std::map<std::uint32_t, std::uint64_t> pairsOf(const UbxMessage& m) {
  std::map<std::uint32_t, std::uint64_t> pairs;
  std::size_t at = 6 + 4;
  while (at < m.size - 2) {
    const std::uint32_t key = tp5::testing::u32At(m.view(), at);
    std::uint64_t value = 0;
    for (std::size_t b = 0; b < valueSize(key); ++b)
      value |= std::uint64_t{m.bytes[at + 4 + b]} << (8 * b);
    EXPECT_EQ(pairs.count(key), 0U) << std::hex << key;
    pairs[key] = value;
    at += 4 + valueSize(key);
  }
  EXPECT_EQ(at, m.size - 2);
  return pairs;
}

// Settings for whole hertz on the second output (or the first), pulses on.
TimePulseSettings secondOutputAt(std::int32_t hz, std::int32_t delayNs = 0,
                                 std::uint8_t output = 1) {
  TimePulseSettings s;
  s.outputIndex = output;
  s.wholeHz = hz;
  s.delayNs = delayNs;
  s.flagsWord = hz == 0 ? 0xEA : 0xEB;
  return s;
}

// The factory setting of the receivers with two outputs: period 1 s, pulses
// of 100 ms when locked, none before.
HeldPulse factory() {
  HeldPulse p;
  p.byFrequency = false;
  p.byLength = true;
  p.period = p.periodLock = 1000000;
  p.freq = p.freqLock = 1;
  p.length = 0;
  p.lengthLock = 100000;
  p.duty = 0;
  p.dutyLock = 10;
  return p;
}

TEST(SharedDefinitions, TheDefaultPlanIsTheMessageOfBefore) {
  for (const std::int32_t hz : {0, 1, 10, 3, 2000000}) {
    const TimePulseSettings s = secondOutputAt(hz, -24390244);
    const PulseShape shape{12.5, -100};
    const CfgValsetMessage plain = buildCfgValset(s, shape, kLayerRam | kLayerFlash);
    const UbxMessage planned = buildCfgValsetWithPlan(s, shape, kLayerRam | kLayerFlash, {});
    EXPECT_EQ(tp5::testing::hex(planned.view()), tp5::testing::hex(plain)) << hz << " Hz";
  }
}

TEST(SharedDefinitions, PlansEachDefinitionToKeepBothPulses) {
  HeldPulse byFrequencyAndRatio; // what the first output of the fake starts with
  byFrequencyAndRatio.freq = byFrequencyAndRatio.freqLock = 1;
  byFrequencyAndRatio.duty = byFrequencyAndRatio.dutyLock = 10;
  HeldPulse oddPeriod = factory();
  oddPeriod.period = 1500000;
  HeldPulse shortPulse = factory();
  shortPulse.length = 1;              // 1 us in 1 s: 10^-4 %, no double
  HeldPulse lockedFaster = factory(); // 2 Hz with 100 ms pulses once locked
  lockedFaster.periodLock = 500000;
  HeldPulse byPeriodAndRatio = factory();
  byPeriodAndRatio.byLength = false;
  HeldPulse byFrequencyAndLength = factory();
  byFrequencyAndLength.byFrequency = true;
  byFrequencyAndLength.freq = byFrequencyAndLength.freqLock = 4;
  byFrequencyAndLength.length = 3125; // 1.25 % of 250 ms
  byFrequencyAndLength.lengthLock = 125000;
  const struct {
    const char* name;
    HeldPulse first;
    SharedPlan plan;
    double duty;
    std::int32_t hz;
    bool planned;
  } cases[] = {
      {"frequency and ratio stay", byFrequencyAndRatio, {}, 50, 3, true},
      {"10 Hz in the factory's own terms",
       factory(),
       {false, true, 100000, 1000000, 50000, 0, false, false, 0, 0, 0, 0},
       50,
       10,
       true},
      {"12.5 % of 8 Hz",
       factory(),
       {false, true, 125000, 1000000, 15625, 0, false, false, 0, 0, 0, 0},
       12.5,
       8,
       true},
      {"3 Hz: the first output carried over",
       factory(),
       {true, false, 0, 0, 0, 0, true, true, 1, 1, 0, 10},
       50,
       3,
       true},
      {"0.1 % is no whole microsecond: ratio carried",
       factory(),
       {false, false, 1000000, 1000000, 0, 0, false, true, 0, 0, 0, 10},
       0.1,
       1,
       true},
      {"off: no period needed",
       factory(),
       {false, true, 0, 0, 0, 0, false, false, 0, 0, 0, 0},
       50,
       0,
       true},
      {"the locked frequency from the locked period",
       lockedFaster,
       {true, false, 0, 0, 0, 0, true, true, 1, 2, 0, 20},
       50,
       3,
       true},
      {"frequency carried, ratio kept",
       byPeriodAndRatio,
       {true, false, 0, 0, 0, 0, true, false, 1, 1, 0, 0},
       50,
       3,
       true},
      {"frequency kept, length carried",
       byFrequencyAndLength,
       {true, false, 0, 0, 0, 0, false, true, 0, 0, 1.25, 50},
       50,
       7,
       true},
      {"a period of no whole hertz", oddPeriod, {}, 50, 3, false},
      {"a length of no exact duty cycle", shortPulse, {}, 50, 3, false},
  };
  for (const auto& c : cases) {
    SharedPlan plan;
    std::string why;
    const bool planned =
        planSharedDefinitions(c.first, secondOutputAt(c.hz), {c.duty, 50}, plan, why);
    ASSERT_EQ(planned, c.planned) << c.name << ": " << why;
    if (!planned) {
      EXPECT_NE(why.find("nothing set"), std::string::npos) << c.name << ": " << why;
      continue;
    }
    EXPECT_TRUE(why.empty()) << c.name;
    const SharedPlan& e = c.plan;
    EXPECT_EQ(plan.byFrequency, e.byFrequency) << c.name;
    EXPECT_EQ(plan.byLength, e.byLength) << c.name;
    EXPECT_EQ(plan.period, e.period) << c.name;
    EXPECT_EQ(plan.periodLock, e.periodLock) << c.name;
    EXPECT_EQ(plan.length, e.length) << c.name;
    EXPECT_EQ(plan.lengthLock, e.lengthLock) << c.name;
    EXPECT_EQ(plan.carryFrequency, e.carryFrequency) << c.name;
    EXPECT_EQ(plan.carryRatio, e.carryRatio) << c.name;
    EXPECT_EQ(plan.freq, e.freq) << c.name;
    EXPECT_EQ(plan.freqLock, e.freqLock) << c.name;
    EXPECT_EQ(plan.duty, e.duty) << c.name;
    EXPECT_EQ(plan.dutyLock, e.dutyLock) << c.name;
    // What the first output runs on afterwards is what it ran on before.
    const HeldPulse after = pulseAfter(c.first, plan);
    EXPECT_EQ(pulseText(after).empty(), false);
    if (plan.carryFrequency) {
      EXPECT_EQ(std::uint64_t{after.freq} * c.first.period, 1000000U) << c.name;
    }
  }
}

TEST(SharedDefinitions, TheMessageSetsThePlan) {
  SharedPlan plan;
  std::string why;
  ASSERT_TRUE(planSharedDefinitions(factory(), secondOutputAt(10, 25000000), {50, 50}, plan, why));
  auto pairs = pairsOf(buildCfgValsetWithPlan(secondOutputAt(10, 25000000), {50, 50}, 1, plan));
  EXPECT_EQ(pairs.size(), 14U);
  EXPECT_EQ(pairs.at(0x20050023), 0U);       // PULSE_DEF: period
  EXPECT_EQ(pairs.at(0x20050030), 1U);       // PULSE_LENGTH_DEF: length
  EXPECT_EQ(pairs.at(0x4005000D), 100000U);  // PERIOD_TP2
  EXPECT_EQ(pairs.at(0x4005000E), 1000000U); // PERIOD_LOCK_TP2
  EXPECT_EQ(pairs.at(0x4005000F), 50000U);   // LEN_TP2
  EXPECT_EQ(pairs.at(0x40050010), 0U);       // LEN_LOCK_TP2
  EXPECT_EQ(pairs.at(0x40050011), 25000000U);
  EXPECT_EQ(pairs.count(0x40050026), 0U); // no FREQ_TP2

  ASSERT_TRUE(planSharedDefinitions(factory(), secondOutputAt(3), {50, 50}, plan, why));
  const UbxMessage carried = buildCfgValsetWithPlan(secondOutputAt(3), {50, 50}, 1, plan);
  EXPECT_LE(carried.size, kMaxUbxMessage);
  pairs = pairsOf(carried);
  EXPECT_EQ(pairs.size(), 18U);
  EXPECT_EQ(pairs.at(0x20050023), 1U);
  EXPECT_EQ(pairs.at(0x20050030), 0U);
  EXPECT_EQ(pairs.at(0x40050026), 3U);                                 // FREQ_TP2
  EXPECT_EQ(pairs.at(0x40050024), 1U);                                 // FREQ_TP1
  EXPECT_EQ(pairs.at(0x40050025), 1U);                                 // FREQ_LOCK_TP1
  EXPECT_EQ(pairs.at(0x5005002A), std::bit_cast<std::uint64_t>(0.0));  // DUTY_TP1
  EXPECT_EQ(pairs.at(0x5005002B), std::bit_cast<std::uint64_t>(10.0)); // DUTY_LOCK_TP1
  // Without the carried keys: the second output's alone.
  EXPECT_EQ(pairsOf(buildCfgValsetWithPlan(secondOutputAt(3), {50, 50}, 1, plan, false)).size(),
            14U);
}

// Second after second, the message remade from the last is the one made
// anew: the delay's bytes and the checksum follow it, and a change of
// anything else (the plan, the output, the shape, -0.0 for 0.0) makes it
// anew.
TEST(SharedDefinitions, TheMessageRemadeForEachSecondIsTheOneMadeAnew) {
  SharedPlan carrying;
  std::string why;
  ASSERT_TRUE(planSharedDefinitions(factory(), secondOutputAt(3), {50, 50}, carrying, why));
  ASSERT_TRUE(carrying.carryFrequency);
  SharedPlan byPeriod;
  ASSERT_TRUE(planSharedDefinitions(factory(), secondOutputAt(10), {50, 50}, byPeriod, why));
  ASSERT_FALSE(byPeriod.byFrequency);
  SharedPlan negativeZero = carrying;
  negativeZero.duty = -0.0;
  const struct {
    TimePulseSettings settings;
    PulseShape shape;
    std::uint8_t layers;
    SharedPlan plan;
  } seconds[] = {
      {secondOutputAt(3, 0), {50, 50}, 1, carrying},
      {secondOutputAt(3, -24390244), {50, 50}, 1, carrying},
      {secondOutputAt(3, 255), {50, 50}, 1, carrying},
      {secondOutputAt(3, 256), {50, 50}, 1, carrying},
      {secondOutputAt(3, -1), {50, 50}, 1, carrying},
      {secondOutputAt(3, 2147483647), {50, 50}, 1, carrying},
      {secondOutputAt(3, -2147483647 - 1), {50, 50}, 1, carrying},
      {secondOutputAt(3, 7), {50, 50}, 1, negativeZero},
      {secondOutputAt(3, 8), {50, 50}, 1, carrying},
      {secondOutputAt(3, 8), {50, 51}, 1, carrying},
      {secondOutputAt(3, 9), {25, 51}, 1, carrying},
      {secondOutputAt(3, 9), {25, 51}, 7, carrying},
      {secondOutputAt(10, 25000000), {50, 50}, 1, byPeriod},
      {secondOutputAt(10, -25000000), {50, 50}, 1, byPeriod},
      {secondOutputAt(10, -25000000, 0), {50, 50}, 1, byPeriod},
      {secondOutputAt(10, 1234, 0), {50, 50}, 1, byPeriod},
      {secondOutputAt(0, 1234, 0), {50, 50}, 1, byPeriod},
      {secondOutputAt(0, 99, 0), {50, 50}, 1, {}},
  };
  ValsetMade made;
  for (const auto& c : seconds) {
    const UbxMessage anew = buildCfgValsetWithPlan(c.settings, c.shape, c.layers, c.plan);
    const UbxMessage remade = remadeCfgValsetWithPlan(made, c.settings, c.shape, c.layers, c.plan);
    EXPECT_EQ(tp5::testing::hex(remade.view()), tp5::testing::hex(anew.view()))
        << c.settings.delayNs << " ns, output " << int{c.settings.outputIndex} << ", "
        << c.settings.wholeHz << " Hz";
  }
}

TEST(SharedDefinitions, TheMessageCarriesWhatThePlanCarriesAndNoMore) {
  // The keys of either output's message, by what each plan carries; an
  // output that is off is given no period and no length.
  SharedPlan frequencyOnly{true, false, 0, 0, 0, 0, true, false, 1, 2, 0, 0};
  SharedPlan ratioOnly{false, false, 1000000, 1000000, 0, 0, false, true, 0, 0, 0, 10};
  SharedPlan byPeriodAndLength{false, true, 100000, 1000000, 50000, 0, false, false, 0, 0, 0, 0};
  const struct {
    const char* name;
    SharedPlan plan;
    std::int32_t hz;
    std::size_t pairs;
    bool own[4];   // PERIOD, LEN, FREQ, DUTY of its own output
    bool other[4]; // FREQ, FREQ_LOCK, DUTY, DUTY_LOCK of the other
  } cases[] = {
      {"frequency carried alone",
       frequencyOnly,
       3,
       16,
       {false, false, true, true},
       {true, true, false, false}},
      {"ratio carried alone",
       ratioOnly,
       1,
       16,
       {true, false, false, true},
       {false, false, true, true}},
      {"off, by period and length",
       byPeriodAndLength,
       0,
       10,
       {false, false, false, false},
       {false, false, false, false}},
      {"on, by period and length",
       byPeriodAndLength,
       10,
       14,
       {true, true, false, false},
       {false, false, false, false}},
  };
  for (const auto& c : cases)
    for (const std::uint8_t output : {std::uint8_t{0}, std::uint8_t{1}}) {
      const OutputKeys& own = kOutputKeys[output];
      const OutputKeys& other = kOutputKeys[1 - output];
      const auto pairs =
          pairsOf(buildCfgValsetWithPlan(secondOutputAt(c.hz, 0, output), {50, 50}, 1, c.plan));
      const std::string name = std::string(c.name) + ", output " + std::to_string(output + 1);
      EXPECT_EQ(pairs.size(), c.pairs) << name;
      const std::uint32_t ownKeys[] = {own.period, own.length, own.freq, own.duty};
      for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(pairs.count(ownKeys[i]), c.own[i] ? 1U : 0U) << name << " own key " << i;
      const std::uint32_t otherKeys[] = {other.freq, other.freqLock, other.duty, other.dutyLock};
      for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(pairs.count(otherKeys[i]), c.other[i] ? 1U : 0U) << name << " other key " << i;
      if (c.other[1]) {
        EXPECT_EQ(pairs.at(other.freqLock), 2U) << name;
      }
      if (c.other[3]) {
        EXPECT_EQ(pairs.at(other.dutyLock), std::bit_cast<std::uint64_t>(10.0)) << name;
      }
    }
  // What the other output runs on after: only what is carried changes.
  HeldPulse held = factory();
  held.duty = 7;
  const HeldPulse afterFrequency = pulseAfter(held, frequencyOnly);
  EXPECT_EQ(afterFrequency.freqLock, 2U);
  EXPECT_EQ(afterFrequency.duty, 7.0);
  const HeldPulse afterRatio = pulseAfter(held, ratioOnly);
  EXPECT_EQ(afterRatio.freq, 1U);
  EXPECT_EQ(afterRatio.freqLock, 1U);
  EXPECT_EQ(afterRatio.dutyLock, 10.0);
  EXPECT_EQ(afterRatio.duty, 0.0);
}

// A VALGET answer's payload: version 1, layer, position 0, the pairs.
Bytes answer(std::uint8_t layer, const std::map<std::uint32_t, std::uint64_t>& pairs) {
  Bytes p = {1, layer, 0, 0};
  for (const auto& [key, value] : pairs) {
    for (std::size_t b = 0; b < 4; ++b)
      p.push_back(static_cast<std::uint8_t>(key >> (8 * b)));
    for (std::size_t b = 0; b < valueSize(key); ++b)
      p.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
  }
  return p;
}

TEST(SharedDefinitions, ReadsTheFirstPulseAnswerAndNothingElse) {
  std::map<std::uint32_t, std::uint64_t> pairs = {{0x20050023, 0},
                                                  {0x20050030, 1},
                                                  {0x40050002, 1000000},
                                                  {0x40050003, 2000000},
                                                  {0x40050024, 1},
                                                  {0x40050025, 1},
                                                  {0x40050004, 10000},
                                                  {0x40050005, 100000},
                                                  {0x5005002A, std::bit_cast<std::uint64_t>(1.0)},
                                                  {0x5005002B, std::bit_cast<std::uint64_t>(10.0)}};
  HeldPulse held;
  ASSERT_TRUE(decodePulse(answer(0, pairs), 0, held));
  EXPECT_FALSE(held.byFrequency);
  EXPECT_TRUE(held.byLength);
  EXPECT_EQ(held.periodLock, 2000000U);
  EXPECT_EQ(held.length, 10000U);
  EXPECT_EQ(held.dutyLock, 10.0);
  EXPECT_EQ(pulseText(held), "period 1000000 us, pulse length 10000 us; locked: period 2000000 us, "
                             "pulse length 100000 us");
  EXPECT_FALSE(decodePulse(answer(7, pairs), 0, held)) << "the default layer";
  auto missing = pairs;
  missing.erase(0x40050005);
  EXPECT_FALSE(decodePulse(answer(0, missing), 0, held)) << "a key missing";
  auto other = pairs;
  other[0x4005000D] = 1000000; // PERIOD_TP2
  EXPECT_FALSE(decodePulse(answer(0, other), 0, held)) << "another output's key";
  Bytes cut = answer(0, pairs);
  cut.pop_back();
  EXPECT_FALSE(decodePulse(cut, 0, held)) << "cut short";
  EXPECT_FALSE(decodePulse(answer(0, pairs), 1, held)) << "output 1's keys for output 2";
  // Output 2's keys, as its poll asks for them.
  std::map<std::uint32_t, std::uint64_t> second;
  for (const std::uint32_t key : pulseKeys(1))
    second[key] = key == 0x4005000E ? 200000 : 1; // PERIOD_LOCK_TP2
  ASSERT_TRUE(decodePulse(answer(0, second), 1, held));
  EXPECT_EQ(held.periodLock, 200000U);
  EXPECT_FALSE(decodePulse(answer(0, second), 0, held)) << "output 2's keys for output 1";
  const UbxMessage poll = buildPulsePoll(1);
  ASSERT_EQ(poll.size, kUbxOverhead + 4 + 4 * pulseKeys(1).size());
  for (std::size_t i = 0; i < pulseKeys(1).size(); ++i)
    EXPECT_EQ(tp5::testing::u32At(poll.view(), 6 + 4 + 4 * i), pulseKeys(1)[i]) << i;
}

TEST(SharedDefinitions, TheSamePulseByFrequencyAndRatio) {
  HeldPulse byFrequencyAndRatio;
  byFrequencyAndRatio.freq = 7;
  byFrequencyAndRatio.duty = 33; // whatever its period and length keys say
  HeldPulse lockedFaster = factory();
  lockedFaster.periodLock = 500000; // 2 Hz, 100 ms: 20 %
  lockedFaster.freqLock = 2;
  lockedFaster.dutyLock = 20;
  HeldPulse otherFrequency = lockedFaster;
  otherFrequency.freqLock = 1; // the unlocked one right
  HeldPulse otherDuty = lockedFaster;
  otherDuty.dutyLock = 10;
  HeldPulse noWholeHz = factory();
  noWholeHz.period = 3000000;
  const struct {
    const char* name;
    HeldPulse pulse;
    bool same;
  } cases[] = {
      {"by frequency and ratio already", byFrequencyAndRatio, true},
      {"the factory's, 1 Hz with 0 and 10 %", factory(), true},
      {"locked 2 Hz and 20 %", lockedFaster, true},
      {"a locked frequency of another period", otherFrequency, false},
      {"a locked duty cycle of another length", otherDuty, false},
      {"a period of no whole hertz", noWholeHz, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sameByFrequencyAndRatio(c.pulse), c.same) << c.name;
}

TEST(SharedDefinitions, SamePulseComparesOnlyTheKeysInEffect) {
  HeldPulse a = factory();
  HeldPulse b = a;
  b.freq = 7;
  b.duty = 33; // neither in effect by period and length
  EXPECT_TRUE(samePulse(a, b));
  b.lengthLock = 1;
  EXPECT_FALSE(samePulse(a, b));
  b = a;
  b.periodLock = 2000000;
  EXPECT_FALSE(samePulse(a, b));
  b = a;
  b.byLength = false;
  EXPECT_FALSE(samePulse(a, b));
}

} // namespace
