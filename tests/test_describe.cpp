#include "report/describe.hpp"
#include "ubx/polls.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using tp5::report::describeFrame;
using Bytes = std::vector<std::uint8_t>;

// A key-value payload: the 4-byte head, then each key with its value in as
// many bytes as the key's size code says (a double for an 8-byte one).
struct Pair {
  std::uint32_t key;
  double value;
};

Bytes keyValues(std::uint8_t version, std::uint8_t layers, std::uint8_t third,
                std::initializer_list<Pair> pairs) {
  Bytes p = {version, layers, third, 0};
  for (const Pair& pair : pairs) {
    for (int i = 0; i < 4; ++i)
      p.push_back(static_cast<std::uint8_t>(pair.key >> (8 * i)));
    const unsigned code = pair.key >> 28 & 7U;
    const int size = code <= 2 ? 1 : code == 3 ? 2 : code == 4 ? 4 : 8;
    const std::uint64_t raw =
        size == 8 ? std::bit_cast<std::uint64_t>(pair.value)
                  : static_cast<std::uint64_t>(static_cast<std::int64_t>(pair.value));
    for (int i = 0; i < size; ++i)
      p.push_back(static_cast<std::uint8_t>(raw >> (8 * i)));
  }
  return p;
}

Bytes payloadOf(const tp5::ubx::UbxMessage& m) {
  return {m.bytes.begin() + 6, m.bytes.begin() + static_cast<std::ptrdiff_t>(m.size) - 2};
}

Bytes monVer(const std::string& protver) {
  Bytes p(70, 0);
  const std::string sw = "ROM SPG 5.10";
  std::copy(sw.begin(), sw.end(), p.begin());
  std::copy(protver.begin(), protver.end(), p.begin() + 40);
  return p;
}

// Keys of the time pulse (CFG-TP) a real ZED-F9P holds, and others.
constexpr std::uint32_t kPeriod1 = 0x40050002, kPeriodLock1 = 0x40050003, kLen1 = 0x40050004,
                        kLenLock1 = 0x40050005, kUserDelay1 = 0x40050006, kCable = 0x30050001,
                        kPulseDef = 0x20050023, kFreq1 = 0x40050024, kDuty1 = 0x5005002A,
                        kFreq2 = 0x40050026, kDrive1 = 0x20050035, kUartBaud = 0x40520001;

// Little-endian fields, one after the other: {value, size}.
Bytes laidOut(std::initializer_list<std::pair<std::int64_t, int>> fields) {
  Bytes p;
  for (const auto& [value, size] : fields)
    for (int i = 0; i < size; ++i)
      p.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
  return p;
}

// What --decode prints of each message tp5-send sends or reads, whole: the
// settings in --show's words, every other field as the protocol names it.
TEST(DescribeFrame, EachMessageInWords) {
  const struct {
    const char* name;
    std::uint8_t cls, id;
    Bytes payload;
    const char* text;
  } cases[] = {
      {"a VALGET answer of a pulse set by period and length: every key, none dropped", 0x06, 0x8B,
       keyValues(1, 0, 0,
                 {{kPeriod1, 1000000},
                  {kPeriodLock1, 1000000},
                  {kLen1, 0},
                  {kLenLock1, 100000},
                  {kUserDelay1, 0},
                  {kCable, 50},
                  {kPulseDef, 0}}),
       "CFG-VALGET (06 8B), 55 bytes\n"
       "  version: 1\n"
       "  layer: 0 (RAM)\n"
       "  position: 0\n"
       "  output: 1 (TIMEPULSE, \"tp\")\n"
       "  period: 1000000 us\n"
       "  locked period: 1000000 us\n"
       "  pulse length: 0 us\n"
       "  locked pulse length: 100000 us\n"
       "  cable delay: 50 ns\n"
       "  user delay: 0 ns\n"
       "  pulses set by: period\n"},
      {"a VALSET of frequency and duty alone, no definition keys", 0x06, 0x8A,
       keyValues(0, 1, 0, {{kFreq1, 10}, {kDuty1, 25.5}}),
       "CFG-VALSET (06 8A), 24 bytes\n"
       "  version: 0\n"
       "  layers: 0x01 (RAM)\n"
       "  output: 1 (TIMEPULSE, \"tp\")\n"
       "  frequency: 10 Hz\n"
       "  duty cycle: 25.5 %\n"},
      {"a VALGET answer without a time-pulse key says no output", 0x06, 0x8B,
       keyValues(1, 7, 0, {{kUartBaud, 38400}}),
       "CFG-VALGET (06 8B), 12 bytes\n"
       "  version: 1\n"
       "  layer: 7 (default)\n"
       "  position: 0\n"
       "  other keys: 1\n"},
      {"shared keys alone say no output", 0x06, 0x8A, keyValues(0, 1, 0, {{kCable, -20}}),
       "CFG-VALSET (06 8A), 10 bytes\n"
       "  version: 0\n"
       "  layers: 0x01 (RAM)\n"
       "  cable delay: -20 ns\n"},
      {"a VALSET's layers past the three named are said by their bits", 0x06, 0x8A,
       keyValues(0, 0x8C, 0, {{kCable, -20}}),
       "CFG-VALSET (06 8A), 10 bytes\n"
       "  version: 0\n"
       "  layers: 0x8C (flash, bit 3, bit 7)\n"
       "  cable delay: -20 ns\n"},
      {"a version 1 VALSET's layers are bits: RAM, not the battery-backed RAM", 0x06, 0x8A,
       keyValues(1, 1, 0, {{kFreq1, 10}}),
       "CFG-VALSET (06 8A), 12 bytes\n"
       "  version: 1\n"
       "  layers: 0x01 (RAM)\n"
       "  transaction: 0 (none)\n"
       "  output: 1 (TIMEPULSE, \"tp\")\n"
       "  frequency: 10 Hz\n"},
      {"a version 1 VALSET: its layers are bits, its transaction said; both outputs and an "
       "unnamed CFG-TP key",
       0x06, 0x8A, keyValues(1, 1, 1, {{kFreq1, 10}, {kFreq2, 5}, {kDrive1, 1}, {kPulseDef, 1}}),
       "CFG-VALSET (06 8A), 30 bytes\n"
       "  version: 1\n"
       "  layers: 0x01 (RAM)\n"
       "  transaction: 1 (begins)\n"
       "  output: 1 (TIMEPULSE, \"tp\")\n"
       "  frequency: 10 Hz\n"
       "  pulses set by: frequency\n"
       "  output: 2 (TIMEPULSE2)\n"
       "  frequency: 5 Hz\n"
       "  pulses set by: frequency\n"
       "  CFG-TP key 0x20050035: 1\n"},
      {"a VALGET poll: the keys asked for, each with what it reads", 0x06, 0x8B,
       laidOut({{0, 1},
                {2, 1},
                {3, 2},
                {kPulseDef, 4},
                {kLenLock1, 4},
                {kFreq2, 4},
                {kDrive1, 4},
                {kUartBaud, 4}}),
       "CFG-VALGET (06 8B), 24 bytes\n"
       "  version: 0\n"
       "  layer: 2 (flash)\n"
       "  position: 3\n"
       "  key: 0x20050023 (pulses set by)\n"
       "  key: 0x40050005 (output 1: locked pulse length)\n"
       "  key: 0x40050026 (output 2: frequency)\n"
       "  key: 0x20050035 (CFG-TP)\n"
       "  key: 0x40520001\n"},
      {"the CFG-CFG --save sends (13 bytes)", 0x06, 0x09, payloadOf(tp5::ubx::buildCfgCfgSave()),
       "CFG-CFG (06 09), 13 bytes\n"
       "  clearMask: 0x00000000 (none)\n"
       "  saveMask: 0x00001F1F (ioPort, msgConf, infMsg, navConf, rxmConf, senConf, rinvConf, "
       "antConf, logConf, ftsConf)\n"
       "  loadMask: 0x00000000 (none)\n"
       "  deviceMask: 0x03 (devBBR, devFlash)\n"},
      {"CFG-CFG without its device mask (12 bytes)",
       0x06,
       0x09,
       {0, 0, 0, 0, 0x01, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0, 0},
       "CFG-CFG (06 09), 12 bytes\n"
       "  clearMask: 0x00000000 (none)\n"
       "  saveMask: 0x80000001 (ioPort, bit 31)\n"
       "  loadMask: 0x0000FFFF (ioPort, msgConf, infMsg, navConf, rxmConf, senConf, rinvConf, "
       "antConf, logConf, ftsConf, bit 5, bit 6, bit 7, bit 13, bit 14, bit 15)\n"},
      {"CFG-CFG of another length", 0x06, 0x09, Bytes(14, 0),
       "CFG-CFG (06 09), 14 bytes\n"
       "  (not laid out as this message)\n"},
      {"the empty CFG-TP5 poll", 0x06, 0x31, {}, "CFG-TP5 (06 31), 0 bytes\n  poll of output 1\n"},
      {"the CFG-TP5 poll of output 2",
       0x06,
       0x31,
       {1},
       "CFG-TP5 (06 31), 1 bytes\n  tpIdx: 1 (poll of output 2)\n"},
      {"a CFG-TP5 answer: its version too", 0x06, 0x31,
       laidOut({{0, 1},
                {1, 1},
                {0, 2},
                {-5, 2},
                {820, 2},
                {1000000, 4},
                {500000, 4},
                {100000, 4},
                {50000, 4},
                {-7, 4},
                {0x1 | 0x10 | 4 << 7 | 5 << 11, 4}}),
       "CFG-TP5 (06 31), 32 bytes\n"
       "  output: 1 (TIMEPULSE, \"tp\")\n"
       "  version: 1\n"
       "  active: yes\n"
       "  period: 1000000 us\n"
       "  locked period: 500000 us\n"
       "  pulse length: 100000 us\n"
       "  locked pulse length: 50000 us\n"
       "  cable delay: -5 ns\n"
       "  RF group delay: 820 ns\n"
       "  user delay: -7 ns\n"
       "  locked to GNSS: no\n"
       "  locked values in use: no\n"
       "  aligned to the second: no\n"
       "  polarity: falling edge at the top of the second\n"
       "  time grid: Galileo\n"
       "  sync mode: 5\n"
       "  pulses set by: period\n"
       "  pulse width set by: length\n"},
      {"TIM-TM2: its flags by their names, the channel by its input", 0x0D, 0x03,
       laidOut({{1, 1},
                {0xEB, 1},
                {0xFFFE, 2},
                {2400, 2},
                {2401, 2},
                {604799999, 4},
                {999999, 4},
                {5, 4},
                {6, 4},
                {21, 4}}),
       "TIM-TM2 (0D 03), 28 bytes\n"
       "  ch: 1 (EXTINT1)\n"
       "  flags: 0xEB (mode running, run stopped, timeBase GNSS, utc available, time valid, "
       "newRisingEdge)\n"
       "  count: 65534\n"
       "  wnR: 2400\n"
       "  wnF: 2401\n"
       "  towMsR: 604799999 ms\n"
       "  towSubMsR: 999999 ns\n"
       "  towMsF: 5 ms\n"
       "  towSubMsF: 6 ns\n"
       "  accEst: 21 ns\n"},
      {"the TIM-TM2 poll", 0x0D, 0x03, {}, "TIM-TM2 (0D 03), 0 bytes\n  poll\n"},
      {"TIM-TM2 cut short", 0x0D, 0x03, Bytes(27, 0),
       "TIM-TM2 (0D 03), 27 bytes\n  (not laid out as this message)\n"},
      {"NAV-TIMEGPS: signed where the protocol says so", 0x01, 0x20,
       laidOut({{345600000, 4}, {-250, 4}, {-1, 2}, {-128, 1}, {0x0B, 1}, {20, 4}}),
       "NAV-TIMEGPS (01 20), 16 bytes\n"
       "  iTOW: 345600000 ms\n"
       "  fTOW: -250 ns\n"
       "  week: -1\n"
       "  leapS: -128 s\n"
       "  valid: 0x0B (towValid, weekValid, bit 3)\n"
       "  tAcc: 20 ns\n"},
      {"NAV-TIMELS: the reserved bytes passed over, sources by name", 0x01, 0x26,
       laidOut({{345600000, 4},
                {0, 1},
                {0xFFFFFF, 3},
                {2, 1},
                {18, 1},
                {6, 1},
                {-1, 1},
                {-86400, 4},
                {2500, 2},
                {3, 2},
                {0, 3},
                {0x02, 1}}),
       "NAV-TIMELS (01 26), 24 bytes\n"
       "  iTOW: 345600000 ms\n"
       "  version: 0\n"
       "  srcOfCurrLs: 2 (GPS)\n"
       "  currLs: 18 s\n"
       "  srcOfLsChange: 6 (GLONASS)\n"
       "  lsChange: -1 s\n"
       "  timeToLsEvent: -86400 s\n"
       "  dateOfLsGpsWn: 2500\n"
       "  dateOfLsGpsDn: 3\n"
       "  valid: 0x02 (validTimeToLsEvent)\n"},
      {"NAV-TIMEUTC: every field, then the time in one line", 0x01, 0x21,
       laidOut({{345600000, 4},
                {25, 4},
                {-250, 4},
                {2026, 2},
                {12, 1},
                {24, 1},
                {12, 1},
                {0, 1},
                {5, 1},
                {0xF3, 1}}),
       "NAV-TIMEUTC (01 21), 20 bytes\n"
       "  iTOW: 345600000 ms\n"
       "  tAcc: 25 ns\n"
       "  nano: -250 ns\n"
       "  year: 2026\n"
       "  month: 12\n"
       "  day: 24\n"
       "  hour: 12\n"
       "  min: 0\n"
       "  sec: 5\n"
       "  valid: 0xF3 (validTOW, validWKN, utcStandard unknown)\n"
       "  time: 2026-12-24 12:00:05 UTC -250 ns, not valid yet\n"},
      {"ACK-NAK: the message it answers",
       0x05,
       0x00,
       {0x06, 0x8A},
       "ACK-NAK (05 00), 2 bytes\n"
       "  clsID: 0x06\n"
       "  msgID: 0x8A\n"
       "  answers: CFG-VALSET (06 8A)\n"},
      {"ACK-ACK of a message without a name here",
       0x05,
       0x01,
       {0x06, 0x00},
       "ACK-ACK (05 01), 2 bytes\n"
       "  clsID: 0x06\n"
       "  msgID: 0x00\n"
       "  answers: UBX (06 00)\n"},
      {"MON-VER: each extension", 0x0A, 0x04, monVer("PROTVER=34.10"),
       "MON-VER (0A 04), 70 bytes\n"
       "  swVersion: ROM SPG 5.10\n"
       "  hwVersion: \n"
       "  extension: PROTVER=34.10\n"
       "  protocol: 34.10\n"},
      {"another message", 0x01, 0x07, Bytes(92, 0), "UBX (01 07), 92 bytes\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describeFrame(c.cls, c.id, c.payload), c.text) << c.name;
}

TEST(DescribeFrame, TheProtocolVersionAsTheReceiverWroteIt) {
  const struct {
    const char* extension;
    const char* shown;
  } cases[] = {
      {"PROTVER=27.5", "27.5"},
      {"PROTVER=27.50", "27.50"},
      {"PROTVER 14.00", "14.00"},
      {"PROTVER=27", "27"},
  };
  for (const auto& c : cases) {
    const std::string text = describeFrame(0x0A, 0x04, monVer(c.extension));
    EXPECT_NE(text.find(std::string("\n  protocol: ") + c.shown + "\n"), std::string::npos)
        << c.extension << ":\n"
        << text;
  }
}

} // namespace
