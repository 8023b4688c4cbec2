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

// What --decode prints of each message, whole.
TEST(DescribeFrame, EachMessageInWords) {
  const struct {
    const char* name;
    std::uint8_t id;
    Bytes payload;
    const char* text;
  } cases[] = {
      {"a VALGET answer of a pulse set by period and length: every key, none dropped", 0x8B,
       keyValues(1, 0, 0,
                 {{kPeriod1, 1000000},
                  {kPeriodLock1, 1000000},
                  {kLen1, 0},
                  {kLenLock1, 100000},
                  {kUserDelay1, 0},
                  {kCable, 50},
                  {kPulseDef, 0}}),
       "CFG-VALGET (06 8B), 55 bytes\n"
       "  layer: RAM\n"
       "  output: 1 (TIMEPULSE, \"tp\")\n"
       "  period: 1000000 us\n"
       "  locked period: 1000000 us\n"
       "  pulse length: 0 us\n"
       "  locked pulse length: 100000 us\n"
       "  cable delay: 50 ns\n"
       "  user delay: 0 ns\n"
       "  pulses set by: period\n"},
      {"a VALSET of frequency and duty alone, no definition keys", 0x8A,
       keyValues(0, 1, 0, {{kFreq1, 10}, {kDuty1, 25.5}}),
       "CFG-VALSET (06 8A), 24 bytes\n"
       "  layers: RAM\n"
       "  output: 1 (TIMEPULSE, \"tp\")\n"
       "  frequency: 10 Hz\n"
       "  duty cycle: 25.5 %\n"},
      {"a VALGET answer without a time-pulse key says no output", 0x8B,
       keyValues(1, 7, 0, {{kUartBaud, 38400}}),
       "CFG-VALGET (06 8B), 12 bytes\n"
       "  layer: default\n"
       "  other keys: 1\n"},
      {"shared keys alone say no output", 0x8A, keyValues(0, 1, 0, {{kCable, -20}}),
       "CFG-VALSET (06 8A), 10 bytes\n"
       "  layers: RAM\n"
       "  cable delay: -20 ns\n"},
      {"a VALSET's layers past the three named are said by their bits", 0x8A,
       keyValues(0, 0x8C, 0, {{kCable, -20}}),
       "CFG-VALSET (06 8A), 10 bytes\n"
       "  layers: flash, bit 3, bit 7\n"
       "  cable delay: -20 ns\n"},
      {"a version 1 VALSET's layers are bits: RAM, not the battery-backed RAM", 0x8A,
       keyValues(1, 1, 0, {{kFreq1, 10}}),
       "CFG-VALSET (06 8A), 12 bytes\n"
       "  layers: RAM\n"
       "  transaction: none\n"
       "  output: 1 (TIMEPULSE, \"tp\")\n"
       "  frequency: 10 Hz\n"},
      {"a version 1 VALSET: its layers are bits, its transaction said; both outputs and an "
       "unnamed CFG-TP key",
       0x8A, keyValues(1, 1, 1, {{kFreq1, 10}, {kFreq2, 5}, {kDrive1, 1}, {kPulseDef, 1}}),
       "CFG-VALSET (06 8A), 30 bytes\n"
       "  layers: RAM\n"
       "  transaction: begins\n"
       "  output: 1 (TIMEPULSE, \"tp\")\n"
       "  frequency: 10 Hz\n"
       "  pulses set by: frequency\n"
       "  output: 2 (TIMEPULSE2)\n"
       "  frequency: 5 Hz\n"
       "  pulses set by: frequency\n"
       "  CFG-TP key 0x20050035: 1\n"},
      {"the CFG-CFG --save sends (13 bytes)", 0x09, payloadOf(tp5::ubx::buildCfgCfgSave()),
       "CFG-CFG (06 09), 13 bytes\n"
       "  clear: none\n"
       "  save: ports, messages, INF messages, navigation, receiver manager, sensors, remote "
       "inventory, antenna, logging, FTS\n"
       "  load: none\n"
       "  devices: battery-backed RAM, flash\n"},
      {"CFG-CFG without its device mask (12 bytes)",
       0x09,
       {0, 0, 0, 0, 0x01, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0, 0},
       "CFG-CFG (06 09), 12 bytes\n"
       "  clear: none\n"
       "  save: ports, bit 31\n"
       "  load: ports, messages, INF messages, navigation, receiver manager, bit 5, bit 6, bit 7, "
       "sensors, remote inventory, antenna, logging, FTS, bit 13, bit 14, bit 15\n"
       "  devices: not named (the receiver's own)\n"},
      {"CFG-CFG of another length", 0x09, Bytes(14, 0),
       "CFG-CFG (06 09), 14 bytes\n"
       "  (not laid out as this message)\n"},
      {"the empty CFG-TP5 poll", 0x31, {}, "CFG-TP5 (06 31), 0 bytes\n  poll of output 1\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describeFrame(0x06, c.id, c.payload), c.text) << c.name;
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
