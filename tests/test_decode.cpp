#include "timepulse/message.hpp"
#include "ubx/decode.hpp"
#include "ubx/polls.hpp"
#include "ubx/valset.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace {

using tp5::timepulse::buildCfgTp5;
using tp5::timepulse::dutyRatio;
using tp5::timepulse::PulseShape;
using tp5::timepulse::TimePulseSettings;
using tp5::ubx::buildCfgValgetPoll;
using tp5::ubx::buildCfgValset;
using tp5::ubx::decodeAck;
using tp5::ubx::decodeCfgTp5;
using tp5::ubx::decodeCfgValgetPoll;
using tp5::ubx::decodeCfgValues;
using tp5::ubx::decodeMonVer;
using tp5::ubx::decodeNavTimeGps;
using tp5::ubx::decodeNavTimeUtc;
using tp5::ubx::decodeTimTm2;
using tp5::ubx::GpsTime;
using tp5::ubx::kPulseFieldCount;
using tp5::ubx::PulseConfig;
using tp5::ubx::PulseField;
using tp5::ubx::ReceiverVersion;
using tp5::ubx::TimeMark;
using tp5::ubx::TimeUtc;
using tp5::ubx::unixNanoseconds;
using F = PulseField;
using Bytes = std::vector<std::uint8_t>;

// The payload of a whole frame: after sync, class, id and length, before
// the checksum.
template <typename Frame> Bytes payloadOf(const Frame& frame) {
  return Bytes(frame.begin() + 6, frame.end() - 2);
}

// Appends value little-endian in size bytes.
void put(Bytes& b, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Appends a key and its value.
void pair(Bytes& b, std::uint32_t key, std::uint64_t value, std::size_t size) {
  put(b, key, 4);
  put(b, value, size);
}

std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }

struct Expected {
  PulseField field;
  double value;
};

// Every field of want is present with its value, and no other field is.
void expectFields(const PulseConfig& c, const std::vector<Expected>& want) {
  std::vector<bool> wanted(kPulseFieldCount, false);
  for (const Expected& e : want) {
    const auto i = static_cast<std::size_t>(e.field);
    wanted[i] = true;
    EXPECT_TRUE(c.has(e.field)) << "field " << i;
    EXPECT_EQ(c.get(e.field), e.value) << "field " << i;
  }
  for (std::size_t i = 0; i < kPulseFieldCount; ++i) {
    if (!wanted[i]) {
      EXPECT_FALSE(c.has(static_cast<PulseField>(i))) << "field " << i << " should be absent";
    }
  }
}

TEST(DecodeCfgTp5, ReadsWhatBuildCfgTp5Wrote) {
  const Bytes payload = payloadOf(buildCfgTp5({1, 10, -24390244, 0xEB}, PulseShape{25, -100}));
  PulseConfig c;
  ASSERT_TRUE(decodeCfgTp5(payload, c));
  EXPECT_EQ(c.outputIndex, 1);
  expectFields(c, {{F::byFrequency, 1},
                   {F::byLength, 0},
                   {F::frequency, 10},
                   {F::frequencyLocked, 1},
                   {F::duty, 25},
                   {F::dutyLocked, 0},
                   {F::cableDelay, -100},
                   {F::rfGroupDelay, 0},
                   {F::userDelay, -24390244},
                   {F::active, 1},
                   {F::lockToGnss, 1},
                   {F::useLocked, 0},
                   {F::alignToSecond, 1},
                   {F::polarity, 1},
                   {F::timeGrid, 1},
                   {F::syncMode, 0}});
}

TEST(DecodeCfgTp5, AReceiversAnswerWithLengthAndPeriod) {
  // Version 0, output 0; a period of 1 s (500 ms locked), a length of
  // 100 ms (50 ms locked); flags: active, isLength, time grid 4 (bits
  // 7..10), sync mode 5 (bits 11..13).
  Bytes p;
  put(p, 0, 1);
  put(p, 0, 1);
  put(p, 0, 2);
  put(p, static_cast<std::uint16_t>(-5), 2);
  put(p, 820, 2);
  put(p, 1000000, 4);
  put(p, 500000, 4);
  put(p, 100000, 4);
  put(p, 50000, 4);
  put(p, static_cast<std::uint32_t>(-7), 4);
  put(p, 0x1 | 0x10 | 4U << 7 | 5U << 11, 4);
  ASSERT_EQ(p.size(), 32U);
  PulseConfig c;
  ASSERT_TRUE(decodeCfgTp5(p, c));
  EXPECT_EQ(c.outputIndex, 0);
  expectFields(c, {{F::byFrequency, 0},
                   {F::byLength, 1},
                   {F::frequency, 1000000},
                   {F::frequencyLocked, 500000},
                   {F::duty, 100000},
                   {F::dutyLocked, 50000},
                   {F::cableDelay, -5},
                   {F::rfGroupDelay, 820},
                   {F::userDelay, -7},
                   {F::active, 1},
                   {F::lockToGnss, 0},
                   {F::useLocked, 0},
                   {F::alignToSecond, 0},
                   {F::polarity, 0},
                   {F::timeGrid, 4},
                   {F::syncMode, 5}});
}

TEST(DecodeCfgTp5, DutyIsTheRatioAsPercentExactly) {
  // ratio * 100 / 2^32 written as an exact scaling of an integer; and back
  // through dutyRatio to the very ratio.
  const struct {
    std::uint32_t ratio;
    double percent;
  } cases[] = {
      {1, std::ldexp(100.0, -32)},
      {0x4147AE14U, std::ldexp(109521666000.0, -32)},
      {0x80000000U, 50},
      {0xFFFFFFFFU, std::ldexp(429496729500.0, -32)},
  };
  for (const auto& c : cases) {
    Bytes p = payloadOf(buildCfgTp5({1, 10, 0, 0xEB}));
    for (std::size_t i = 0; i < 4; ++i)
      p[16 + i] = static_cast<std::uint8_t>(c.ratio >> (8 * i));
    PulseConfig config;
    ASSERT_TRUE(decodeCfgTp5(p, config));
    EXPECT_EQ(config.get(F::duty), c.percent) << c.ratio;
    EXPECT_EQ(dutyRatio(config.get(F::duty)), c.ratio);
  }
}

TEST(DecodeCfgValues, ReadsWhatBuildCfgValsetWroteAsCfgTp5ReadsIt) {
  const struct {
    TimePulseSettings settings;
    PulseShape shape;
  } cases[] = {
      {{1, 10, -24390244, 0xEB}, {25, -100}},
      {{0, 1, 123456789, 0xAB}, {50, 32767}},
      {{1, 0, std::numeric_limits<std::int32_t>::min(), 0xEA}, {0, -32768}},
  };
  for (const auto& c : cases) {
    PulseConfig fromValset;
    PulseConfig fromTp5;
    std::uint8_t layers = 0;
    ASSERT_TRUE(
        decodeCfgValues(payloadOf(buildCfgValset(c.settings, c.shape, 0x07)), fromValset, layers));
    ASSERT_TRUE(decodeCfgTp5(payloadOf(buildCfgTp5(c.settings, c.shape)), fromTp5));
    EXPECT_EQ(layers, 0x07);
    EXPECT_EQ(fromValset.outputIndex, c.settings.outputIndex);
    EXPECT_EQ(fromValset.otherKeys, 0U);
    // CFG-TP5's fields but the two it alone has.
    std::vector<Expected> want;
    for (std::size_t i = 0; i < kPulseFieldCount; ++i) {
      const auto f = static_cast<PulseField>(i);
      if (f != F::rfGroupDelay && f != F::syncMode)
        want.push_back({f, fromTp5.get(f)});
    }
    expectFields(fromValset, want);
  }
}

TEST(DecodeCfgValues, DutyStaysInPercent) {
  PulseConfig c;
  std::uint8_t layers = 0;
  ASSERT_TRUE(decodeCfgValues(payloadOf(buildCfgValset({0, 1, 0, 0xEB}, {25.5, 50})), c, layers));
  EXPECT_EQ(c.get(F::duty), 25.5);
  EXPECT_EQ(layers, 0x01);
}

TEST(DecodeCfgValues, AValgetAnswerInItsOwnOrder) {
  // Version 1, layer 2 (flash), position 0; the second output's keys, the
  // definitions last: a period and a length, not the frequency and duty
  // that are there too; two keys of another group.
  Bytes p = {0x01, 0x02, 0x00, 0x00};
  pair(p, 0x20050017, 1, 1);                               // TIMEGRID_TP2: GPS
  pair(p, 0x40050011, 0xFFFFFF9C, 4);                      // USER_DELAY_TP2: -100
  pair(p, 0x10A20001, 1, 1);                               // CFG-TXREADY-ENABLED
  pair(p, 0x40050026, 10, 4);                              // FREQ_TP2
  pair(p, 0x4005000D, 250000, 4);                          // PERIOD_TP2
  pair(p, 0x5005002C, bitsOf(12.5), 8);                    // DUTY_TP2
  pair(p, 0x4005000F, 125000, 4);                          // LEN_TP2
  pair(p, 0x40050010, 1000, 4);                            // LEN_LOCK_TP2
  pair(p, 0x4005000E, 100000, 4);                          // PERIOD_LOCK_TP2
  pair(p, 0x30A20004, 0x1234, 2);                          // CFG-TXREADY-THRESHOLD
  pair(p, 0x10050012, 1, 1);                               // TP2_ENA
  pair(p, 0x30050001, static_cast<std::uint16_t>(-20), 2); // ANT_CABLEDELAY
  pair(p, 0x20050030, 1, 1);                               // PULSE_LENGTH_DEF: length
  pair(p, 0x20050023, 0, 1);                               // PULSE_DEF: period
  PulseConfig c;
  std::uint8_t layer = 0xFF;
  ASSERT_TRUE(decodeCfgValues(p, c, layer));
  EXPECT_EQ(layer, 2);
  EXPECT_EQ(c.outputIndex, 1);
  EXPECT_EQ(c.otherKeys, 2U);
  expectFields(c, {{F::byFrequency, 0},
                   {F::byLength, 1},
                   {F::frequency, 250000},
                   {F::frequencyLocked, 100000},
                   {F::duty, 125000},
                   {F::dutyLocked, 1000},
                   {F::cableDelay, -20},
                   {F::userDelay, -100},
                   {F::active, 1},
                   {F::timeGrid, 1}});
}

TEST(DecodeCfgValues, WithoutTheDefinitionsFrequencyAndDutyStayAbsent) {
  Bytes p = {0x01, 0x00, 0x00, 0x00};
  pair(p, 0x40050024, 10, 4);           // FREQ_TP1
  pair(p, 0x5005002A, bitsOf(50.0), 8); // DUTY_TP1
  pair(p, 0x40050006, 5, 4);            // USER_DELAY_TP1
  PulseConfig c;
  std::uint8_t layer = 0;
  ASSERT_TRUE(decodeCfgValues(p, c, layer));
  EXPECT_EQ(c.outputIndex, 0);
  expectFields(c, {{F::userDelay, 5}});
}

TEST(DecodeCfgValgetPoll, ReadsTheLayerAndTheKeysAskedFor) {
  std::uint8_t layer = 0xFF;
  std::size_t keys = 0;
  ASSERT_TRUE(decodeCfgValgetPoll(payloadOf(buildCfgValgetPoll(1).view()), layer, keys));
  EXPECT_EQ(layer, 0);
  EXPECT_EQ(keys, 18U);
  const Bytes bbr = {0x00, 0x01, 0x00, 0x00, 0x23, 0x00, 0x05, 0x20};
  ASSERT_TRUE(decodeCfgValgetPoll(bbr, layer, keys));
  EXPECT_EQ(layer, 1);
  EXPECT_EQ(keys, 1U);
}

// A key-value payload of version 0 with these bytes after its header.
Bytes valuesWith(const Bytes& pairs) {
  Bytes p(4 + pairs.size());
  p[1] = 0x01;
  std::copy(pairs.begin(), pairs.end(), p.begin() + 4);
  return p;
}

// A payload a decoder must refuse, and why.
struct Refused {
  const char* name;
  Bytes payload;
};

TEST(Decoders, RefuseWhatIsNotTheirMessage) {
  const Bytes tp5 = payloadOf(buildCfgTp5({1, 10, 0, 0xEB}));
  Bytes tp5Version2 = tp5;
  tp5Version2[1] = 2;
  Bytes freqBoth;
  pair(freqBoth, 0x40050024, 10, 4); // FREQ_TP1
  pair(freqBoth, 0x40050026, 10, 4); // FREQ_TP2
  Bytes valuesVersion2 = valuesWith({});
  valuesVersion2[0] = 2;
  Bytes tp5Longer = tp5;
  tp5Longer.push_back(0);
  Bytes tp5ThirdOutput = tp5;
  tp5ThirdOutput[0] = 2;
  const Refused cfgTp5Payloads[] = {
      {"short", Bytes(tp5.begin(), tp5.end() - 1)},
      {"long", tp5Longer},
      {"a poll", {1}},
      {"version 2", tp5Version2},
      {"a third output", tp5ThirdOutput},
  };
  const Refused valuesPayloads[] = {
      {"no header", {0x00, 0x01, 0x00}},
      {"version 2", valuesVersion2},
      {"key cut short", valuesWith({0x24, 0x00, 0x05})},
      {"value cut short", valuesWith({0x24, 0x00, 0x05, 0x40, 0x0A, 0x00, 0x00})},
      {"size code 0", valuesWith({0x01, 0x00, 0x05, 0x00, 0x00})},
      {"size code 6", valuesWith({0x01, 0x00, 0x05, 0x60, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"size code 7", valuesWith({0x01, 0x00, 0x05, 0x70, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"both outputs", valuesWith(freqBoth)},
  };
  const Refused timeUtcPayloads[] = {{"short", Bytes(19)}, {"long", Bytes(21)}};
  const Refused monVerPayloads[] = {{"short", Bytes(39)},
                                    {"a piece of an extension", Bytes(41)},
                                    {"an extension cut short", Bytes(69)},
                                    {"empty", {}}};
  const Refused ackPayloads[] = {{"short", {0x06}}, {"long", {0x06, 0x31, 0x00}}};
  const Refused valgetPollPayloads[] = {
      {"no key", {0x00, 0x00, 0x00, 0x00}},
      {"key cut short", {0x00, 0x00, 0x00, 0x00, 0x23, 0x00}},
      {"version 1, an answer", {0x01, 0x00, 0x00, 0x00, 0x23, 0x00, 0x05, 0x20}},
  };
  for (const auto& c : cfgTp5Payloads) {
    PulseConfig out;
    out.outputIndex = 7;
    EXPECT_FALSE(decodeCfgTp5(c.payload, out)) << c.name;
    EXPECT_EQ(out.outputIndex, 7) << c.name;
  }
  for (const auto& c : valuesPayloads) {
    PulseConfig out;
    out.outputIndex = 7;
    std::uint8_t layers = 0xEE;
    EXPECT_FALSE(decodeCfgValues(c.payload, out, layers)) << c.name;
    EXPECT_EQ(out.outputIndex, 7) << c.name;
    EXPECT_EQ(layers, 0xEE) << c.name;
  }
  for (const auto& c : timeUtcPayloads) {
    TimeUtc out;
    out.year = 1999;
    EXPECT_FALSE(decodeNavTimeUtc(c.payload, out)) << c.name;
    EXPECT_EQ(out.year, 1999) << c.name;
  }
  for (const auto& c : monVerPayloads) {
    ReceiverVersion out;
    out.software = "before";
    EXPECT_FALSE(decodeMonVer(c.payload, out)) << c.name;
    EXPECT_EQ(out.software, "before") << c.name;
  }
  for (const auto& c : ackPayloads) {
    std::uint8_t messageClass = 0xEE;
    std::uint8_t id = 0xEE;
    EXPECT_FALSE(decodeAck(c.payload, messageClass, id)) << c.name;
    EXPECT_EQ(messageClass, 0xEE) << c.name;
  }
  for (const auto& c : valgetPollPayloads) {
    std::uint8_t layer = 0xEE;
    std::size_t keys = 99;
    EXPECT_FALSE(decodeCfgValgetPoll(c.payload, layer, keys)) << c.name;
    EXPECT_EQ(keys, 99U) << c.name;
  }
}

// A MON-VER payload: the software and hardware fields, then the extensions.
Bytes monVer(const std::string& software, const std::string& hardware,
             const std::vector<std::string>& extensions) {
  Bytes p;
  const auto field = [&p](const std::string& text, std::size_t size) {
    Bytes f(size, 0);
    std::copy(text.begin(), text.end(), f.begin());
    p.insert(p.end(), f.begin(), f.end());
  };
  field(software, 30);
  field(hardware, 10);
  for (const std::string& e : extensions)
    field(e, 30);
  return p;
}

TEST(DecodeMonVer, FieldsAndTheProtocolVersion) {
  const struct {
    std::vector<std::string> extensions;
    int major;
    int minor;
  } cases[] = {
      {{"ROM BASE 3.01 (107888)", "FWVER=SPG 3.01", "PROTVER=18.00", "GPS;GLO;GAL;BDS"}, 18, 0},
      {{"ROM BASE 0x118B2060", "FWVER=HPG 1.32", "PROTVER=34.10", "MOD=ZED-F9P"}, 34, 10},
      {{"PROTVER 14.00", "GPS;SBAS;GLO;QZSS"}, 14, 0},
      {{"FWVER=SPG 3.01", "GPS;GLO;GAL;BDS"}, -1, 0},
      {{"PROTVER=", "PROTVER=18.", "PROTVERX18.00"}, -1, 0},
      {{"PROTVER=27"}, 27, 0},
      {{}, -1, 0},
  };
  for (const auto& c : cases) {
    ReceiverVersion v;
    ASSERT_TRUE(decodeMonVer(monVer("ROM CORE 3.01 (107888)", "00080000", c.extensions), v));
    EXPECT_EQ(v.software, "ROM CORE 3.01 (107888)");
    EXPECT_EQ(v.hardware, "00080000");
    EXPECT_EQ(v.extensions, c.extensions);
    EXPECT_EQ(v.protocolMajor, c.major) << (c.extensions.empty() ? "" : c.extensions[0]);
    EXPECT_EQ(v.protocolMinor, c.minor);
  }
}

TEST(DecodeMonVer, AFieldWithoutItsNulEndsAtItsSize) {
  const std::string thirty(30, 'S');
  ReceiverVersion v;
  ASSERT_TRUE(decodeMonVer(monVer(thirty, "0123456789", {thirty}), v));
  EXPECT_EQ(v.software, thirty);
  EXPECT_EQ(v.hardware, "0123456789");
  EXPECT_EQ(v.extensions, std::vector<std::string>{thirty});
}

// A NAV-TIMEUTC payload.
Bytes timeUtc(std::int32_t nano, std::uint16_t year, std::uint8_t month, std::uint8_t day,
              std::uint8_t hour, std::uint8_t minute, std::uint8_t second, std::uint8_t valid) {
  Bytes p;
  put(p, 0x12345678, 4); // iTOW
  put(p, 25, 4);         // tAcc
  put(p, static_cast<std::uint32_t>(nano), 4);
  put(p, year, 2);
  for (const std::uint8_t b : {month, day, hour, minute, second, valid})
    p.push_back(b);
  return p;
}

TEST(DecodeNavTimeUtc, FieldsAndTheValidFlags) {
  TimeUtc t;
  // validTOW, validWKN, validUTC, utcStandard 3.
  ASSERT_TRUE(decodeNavTimeUtc(timeUtc(-250, 2026, 12, 24, 12, 0, 5, 0x37), t));
  EXPECT_EQ(t.iTowMs, 0x12345678U);
  EXPECT_EQ(t.accuracyNs, 25U);
  EXPECT_EQ(t.nanoseconds, -250);
  EXPECT_EQ(t.year, 2026);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 24);
  EXPECT_EQ(t.hour, 12);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 5);
  EXPECT_EQ(t.valid, 0x37);
  EXPECT_TRUE(t.utcValid());
  // Time of week and week known, UTC not yet.
  ASSERT_TRUE(decodeNavTimeUtc(timeUtc(0, 2026, 12, 24, 12, 0, 5, 0x03), t));
  EXPECT_FALSE(t.utcValid());
  ASSERT_TRUE(decodeNavTimeUtc(timeUtc(0, 2026, 12, 24, 12, 0, 5, 0xF3), t));
  EXPECT_FALSE(t.utcValid());
}

TEST(UnixNanoseconds, ByTheCalendar) {
  constexpr std::int64_t s = 1000000000;
  const struct {
    TimeUtc t;
    std::int64_t want;
  } cases[] = {
      {{0, 0, 0, 1970, 1, 1, 0, 0, 0, 0x07}, 0},
      {{0, 0, 0, 1969, 12, 31, 23, 59, 59, 0x07}, -1 * s},
      {{0, 0, -1, 1970, 1, 1, 0, 0, 0, 0x07}, -1},
      // 20811 days (56 years of 365, 14 leap days, 357 days into 2026),
      // then 12:00:05, less 250 ns.
      {{0, 0, -250, 2026, 12, 24, 12, 0, 5, 0x07}, 1798113604999999750},
      {{0, 0, 999999999, 2026, 12, 31, 23, 59, 59, 0x07}, 1798761599999999999},
      {{0, 0, 0, 2027, 1, 1, 0, 0, 0, 0x07}, 1798761600 * s},
      // A leap second reads as the start of the next.
      {{0, 0, 0, 2016, 12, 31, 23, 59, 60, 0x07}, 1483228800 * s},
      {{0, 0, 0, 2017, 1, 1, 0, 0, 0, 0x07}, 1483228800 * s},
      // 2000 is a leap year, 2100 is not.
      {{0, 0, 0, 2000, 2, 29, 0, 0, 0, 0x07}, 951782400 * s},
      {{0, 0, 0, 2000, 3, 1, 0, 0, 0, 0x07}, 951868800 * s},
      {{0, 0, 0, 2100, 2, 28, 0, 0, 0, 0x07}, 4107456000 * s},
      {{0, 0, 0, 2100, 3, 1, 0, 0, 0, 0x07}, 4107542400 * s},
      // Outside what the type holds.
      {{0, 0, 0, 2263, 1, 1, 0, 0, 0, 0x07}, std::numeric_limits<std::int64_t>::max()},
      {{0, 0, 0, 0, 1, 1, 0, 0, 0, 0x00}, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unixNanoseconds(c.t), c.want)
        << c.t.year << "-" << int{c.t.month} << "-" << int{c.t.day} << " " << int{c.t.hour} << ":"
        << int{c.t.minute} << ":" << int{c.t.second} << " " << c.t.nanoseconds;
}

TEST(DecodeTimTm2, FieldsInTheirPlaces) {
  Bytes p;
  put(p, 1, 1);         // ch
  put(p, 0xEF, 1);      // new rising, valid, UTC available, GNSS, new falling, run, running
  put(p, 0xFFFE, 2);    // count
  put(p, 2400, 2);      // wnR
  put(p, 2401, 2);      // wnF
  put(p, 604799999, 4); // towMsR
  put(p, 999999, 4);    // towSubMsR
  put(p, 5, 4);         // towMsF
  put(p, 6, 4);         // towSubMsF
  put(p, 21, 4);        // accEst
  TimeMark m;
  ASSERT_TRUE(decodeTimTm2(p, m));
  EXPECT_EQ(m.channel, 1);
  EXPECT_EQ(m.count, 0xFFFE);
  EXPECT_EQ(m.weekRising, 2400);
  EXPECT_EQ(m.weekFalling, 2401);
  EXPECT_EQ(m.towMsRising, 604799999U);
  EXPECT_EQ(m.towSubMsRising, 999999U);
  EXPECT_EQ(m.towMsFalling, 5U);
  EXPECT_EQ(m.towSubMsFalling, 6U);
  EXPECT_EQ(m.accuracyNs, 21U);
  EXPECT_TRUE(m.newRising());
  EXPECT_TRUE(m.newFalling());
  EXPECT_TRUE(m.valid());
  EXPECT_EQ(m.base(), TimeMark::Base::gnss);
  for (const int flags : {0x00, 0x10}) {
    p[1] = static_cast<std::uint8_t>(flags);
    ASSERT_TRUE(decodeTimTm2(p, m));
    EXPECT_FALSE(m.newRising());
    EXPECT_FALSE(m.valid());
    EXPECT_EQ(m.base(), flags == 0 ? TimeMark::Base::receiver : TimeMark::Base::utc);
  }
  p.push_back(0);
  EXPECT_FALSE(decodeTimTm2(p, m)) << "29 bytes";
  p.resize(27);
  EXPECT_FALSE(decodeTimTm2(p, m)) << "27 bytes";
}

TEST(DecodeNavTimeGps, LeapSecondsAndTheirFlag) {
  Bytes p;
  put(p, 345600000, 4);
  put(p, static_cast<std::uint32_t>(-250), 4);
  put(p, 2400, 2);
  put(p, 18, 1);
  put(p, 0x07, 1);
  put(p, 20, 4);
  GpsTime t;
  ASSERT_TRUE(decodeNavTimeGps(p, t));
  EXPECT_EQ(t.iTowMs, 345600000U);
  EXPECT_EQ(t.fTowNs, -250);
  EXPECT_EQ(t.week, 2400);
  EXPECT_EQ(t.leapSeconds, 18);
  EXPECT_TRUE(t.leapValid());
  EXPECT_EQ(t.accuracyNs, 20U);
  p[10] = 0xFF; // I1
  p[11] = 0x03;
  ASSERT_TRUE(decodeNavTimeGps(p, t));
  EXPECT_EQ(t.leapSeconds, -1);
  EXPECT_FALSE(t.leapValid());
  p.pop_back();
  EXPECT_FALSE(decodeNavTimeGps(p, t));
}

TEST(DecodeAck, TheClassAndIdItAnswers) {
  std::uint8_t messageClass = 0;
  std::uint8_t id = 0;
  const Bytes payload = {0x06, 0x8A};
  ASSERT_TRUE(decodeAck(payload, messageClass, id));
  EXPECT_EQ(messageClass, 0x06);
  EXPECT_EQ(id, 0x8A);
}

} // namespace
