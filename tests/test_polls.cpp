#include "timepulse/message.hpp"
#include "ubx/polls.hpp"
#include "ubx/valset.hpp"
#include "ubx_bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using namespace tp5::timepulse;
using namespace tp5::ubx;

std::string hex(const UbxMessage& m) { return tp5::testing::hex(m.view()); }

// Laid out by hand from each message's fields; the checksums worked by hand
// (A: the byte sum; B: each byte times the number of bytes from it to the
// last), mod 256.
TEST(Polls, GoldenBytes) {
  const struct {
    const char* name;
    UbxMessage message;
    const char* bytes;
  } cases[] = {
      {"CFG-TP5 first output", buildCfgTp5Poll(0), "B5 62 06 31 01 00 00 38 E5"},
      {"CFG-TP5 second output", buildCfgTp5Poll(1), "B5 62 06 31 01 00 01 39 E6"},
      {"NAV-TIMEUTC", buildNavTimeUtcPoll(), "B5 62 01 21 00 00 22 67"},
      {"MON-VER", buildMonVerPoll(), "B5 62 0A 04 00 00 0E 34"},
      {"TIM-TM2", buildTimTm2Poll(), "B5 62 0D 03 00 00 10 3D"},
      {"NAV-TIMEGPS", buildNavTimeGpsPoll(), "B5 62 01 20 00 00 21 64"},
      // clearMask 0, saveMask 0x1F1F, loadMask 0, deviceMask BBR | flash.
      {"CFG-CFG save", buildCfgCfgSave(),
       "B5 62 06 09 0D 00 00 00 00 00 1F 1F 00 00 00 00 00 00 03 5D CB"},
      // Version 0, layer 0 (RAM), position 0, then the first output's keys:
      // those a VALSET sets, then PERIOD, PERIOD_LOCK, LEN and LEN_LOCK.
      {"CFG-VALGET first output", buildCfgValgetPoll(0),
       "B5 62 06 8B 4C 00 00 00 00 00 23 00 05 20 30 00 05 20 01 00 05 30 24 00 05 40 25 00 05 40 "
       "2A 00 05 50 2B 00 05 50 06 00 05 40 07 00 05 10 08 00 05 10 09 00 05 10 0A 00 05 10 0B 00 "
       "05 10 0C 00 05 20 02 00 05 40 03 00 05 40 04 00 05 40 05 00 05 40 B6 F5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex(c.message), c.bytes) << c.name;
}

TEST(Polls, ValgetAsksForTheKeysOfTheOutput) {
  const UbxMessage m = buildCfgValgetPoll(1);
  ASSERT_EQ(m.size, 8 + 4 + 4 * kValgetKeyCount);
  const auto keys = valsetKeys(1);
  for (std::size_t i = 0; i < kValsetKeyCount; ++i) {
    EXPECT_EQ(tp5::testing::u32At(m.view(), 10 + 4 * i), keys[i]) << "key " << i;
  }
  // PERIOD_TP2, PERIOD_LOCK_TP2, LEN_TP2, LEN_LOCK_TP2.
  const std::uint32_t periodAndLength[] = {0x4005000D, 0x4005000E, 0x4005000F, 0x40050010};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(tp5::testing::u32At(m.view(), 10 + 4 * (kValsetKeyCount + i)), periodAndLength[i]);
  const UbxChecksum sum = ubxChecksum(m.view().subspan(2, m.size - 4));
  EXPECT_EQ(m.bytes[m.size - 2], sum.ckA);
  EXPECT_EQ(m.bytes[m.size - 1], sum.ckB);
}

// Only the answer to the poll asked: the layer asked, the keys asked, pairs
// whole; the poll itself (version 0, as an echo brings it back) is none.
TEST(Polls, ValgetAnswerOnlyForTheLayerAndKeysAsked) {
  // A poll of PULSE_DEF (20050023) and FREQ_TP1 (40050024) in the RAM.
  const tp5::testing::Bytes poll = {0, 0, 0, 0, 0x23, 0, 0x05, 0x20, 0x24, 0, 0x05, 0x40};
  const struct {
    const char* name;
    tp5::testing::Bytes answer;
    bool answers;
  } cases[] = {
      {"both keys", {1, 0, 0, 0, 0x23, 0, 0x05, 0x20, 1, 0x24, 0, 0x05, 0x40, 10, 0, 0, 0}, true},
      {"one left out", {1, 0, 0, 0, 0x24, 0, 0x05, 0x40, 10, 0, 0, 0}, true},
      {"both keys, then the first again",
       {1,    0,    0,  0, 0x23, 0, 0x05, 0x20, 1,    0x24, 0,
        0x05, 0x40, 10, 0, 0,    0, 0x23, 0,    0x05, 0x20, 1},
       false},
      {"a key asked, then FREQ_TP2",
       {1, 0, 0, 0, 0x23, 0, 0x05, 0x20, 1, 0x26, 0, 0x05, 0x40, 10, 0, 0, 0},
       false},
      {"no keys", {1, 0, 0, 0}, true},
      {"in another order",
       {1, 0, 0, 0, 0x24, 0, 0x05, 0x40, 10, 0, 0, 0, 0x23, 0, 0x05, 0x20, 1},
       true},
      {"a key twice",
       {1, 0, 0, 0, 0x24, 0, 0x05, 0x40, 1, 0, 0, 0, 0x24, 0, 0x05, 0x40, 10, 0, 0, 0},
       false},
      {"the poll's echo", poll, false},
      {"layer 7", {1, 7, 0, 0, 0x24, 0, 0x05, 0x40, 10, 0, 0, 0}, false},
      {"FREQ_TP2", {1, 0, 0, 0, 0x26, 0, 0x05, 0x40, 10, 0, 0, 0}, false},
      {"a value cut short", {1, 0, 0, 0, 0x24, 0, 0x05, 0x40, 10, 0, 0}, false},
      {"a key cut short", {1, 0, 0, 0, 0x24, 0, 0x05}, false},
      {"too short", {1, 0}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answersCfgValget(poll, c.answer), c.answers) << c.name;
}

} // namespace

namespace {

// The keys given are counted a bit each up to 64 keys, in a list past that:
// a key given twice is found at the last of either, the 64th or the 65th.
TEST(Polls, ValgetAnswerOfALongPollGivesEachKeyOnce) {
  for (const std::size_t keys : {64U, 65U}) {
    tp5::testing::Bytes poll = {0, 0, 0, 0};
    tp5::testing::Bytes once = {1, 0, 0, 0};
    for (std::size_t i = 0; i < keys; ++i) {
      const tp5::testing::Bytes key = {static_cast<std::uint8_t>(i), 0, 0x05, 0x10}; // 1 byte each
      poll.insert(poll.end(), key.begin(), key.end());
      once.insert(once.end(), key.begin(), key.end());
      once.push_back(1);
    }
    tp5::testing::Bytes lastTwice = once;
    lastTwice.insert(lastTwice.end(), once.end() - 5, once.end());
    EXPECT_TRUE(answersCfgValget(poll, once)) << keys << " keys";
    EXPECT_FALSE(answersCfgValget(poll, lastTwice)) << keys << " keys, the last twice";
  }
}

} // namespace
