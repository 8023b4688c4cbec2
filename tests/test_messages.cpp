#include "ubx/messages.hpp"
#include "ubx/ubx.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace {

using namespace tp5::ubx;

// What tp5-send itself sends comes back on a line that echoes: each of its
// polls and commands is its own, the receiver's answers to them are not.
TEST(OwnFrame, TellsTheEchoOfAPollFromItsAnswer) {
  const std::uint8_t payload[28] = {1};
  const std::uint8_t poll[4] = {0};
  const struct {
    std::size_t size;
    std::uint8_t cls, id;
    bool own;
  } cases[] = {
      {0, kClassMon, kIdMonVer, true},     {28, kClassMon, kIdMonVer, false},
      {0, kClassNav, kIdNavTimeUtc, true}, {20, kClassNav, kIdNavTimeUtc, false},
      {0, kClassNav, kIdNavTimeGps, true}, {16, kClassNav, kIdNavTimeGps, false},
      {0, kClassTim, kIdTimTm2, true},     {28, kClassTim, kIdTimTm2, false},
      {0, kClassCfg, kIdCfgTp5, true},     {1, kClassCfg, kIdCfgTp5, true},
      {28, kClassCfg, kIdCfgTp5, false},   {12, kClassCfg, kIdCfgValget, false},
      {13, kClassCfg, kIdCfgCfg, true},    {20, kClassCfg, kIdCfgValset, true},
      {2, kClassAck, kIdAckAck, false},    {0, 0x01, 0x07, false}, // NAV-PVT: not in the table
  };
  for (const auto& c : cases) {
    UbxFrame frame;
    frame.messageClass = c.cls;
    frame.messageId = c.id;
    frame.payload = std::span<const std::uint8_t>(payload, c.size);
    EXPECT_EQ(ownFrame(frame), c.own)
        << int(c.cls) << "/" << int(c.id) << " of " << c.size << " bytes";
  }
  // A VALGET poll is version 0; the answer, which begins with 1 above, 1.
  UbxFrame valgetPoll{kClassCfg, kIdCfgValget, poll, {}};
  EXPECT_TRUE(ownFrame(valgetPoll));
}

// Each row is found by its class and id and by nothing else, and each
// layout lies field after field, in order, none over another, up to the
// size of what a receiver sends.
TEST(KnownMessages, EachRowIsFoundAndLaidOutInOrder) {
  std::set<std::string> names;
  for (const KnownMessage& m : knownMessages()) {
    EXPECT_EQ(knownMessage(m.messageClass, m.id), &m) << m.name;
    EXPECT_TRUE(names.insert(m.name).second) << m.name << " twice";
    std::size_t end = 0;
    for (const Field& f : m.fields) {
      EXPECT_GE(f.at, end) << m.name << " " << f.name << " overlaps the field before";
      end = f.at + fieldSize(f);
    }
    if (m.fields.empty() || m.least == 0)
      continue;
    // The size of a receiver's frame of it, with the repeated group (or
    // the optional field) left out.
    const Field& last = m.fields.back();
    EXPECT_EQ(m.repeat != 0 || last.optional ? std::size_t{last.at} : end, m.least) << m.name;
  }
  EXPECT_EQ(knownMessage(kClassNav, 0x07), nullptr); // NAV-PVT
  EXPECT_EQ(knownMessage(kClassCfg, 0x00), nullptr); // CFG-PRT
}

TEST(KnownMessages, LaidOutTakesTheSizesItsFieldsAddUpTo) {
  const struct {
    std::size_t size;
    std::uint8_t cls, id;
    bool laidOut;
  } cases[] = {
      {28, kClassTim, kIdTimTm2, true},  {27, kClassTim, kIdTimTm2, false},
      {29, kClassTim, kIdTimTm2, false}, {40, kClassMon, kIdMonVer, true},
      {100, kClassMon, kIdMonVer, true}, {69, kClassMon, kIdMonVer, false},
      {12, kClassCfg, kIdCfgCfg, true},  {13, kClassCfg, kIdCfgCfg, true},
      {14, kClassCfg, kIdCfgCfg, false}, {24, kClassNav, kIdNavTimeLs, true},
      {3, kClassAck, kIdAckAck, false},
  };
  const std::uint8_t bytes[128] = {};
  for (const auto& c : cases)
    EXPECT_EQ(laidOut(*knownMessage(c.cls, c.id), std::span<const std::uint8_t>(bytes, c.size)),
              c.laidOut)
        << knownMessage(c.cls, c.id)->name << " of " << c.size << " bytes";
}

} // namespace
