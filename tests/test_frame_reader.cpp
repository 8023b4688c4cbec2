#include "serial/frame_reader.hpp"
#include "timepulse/message.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using tp5::serial::FrameReader;
using tp5::serial::readFrame;
using tp5::serial::UbxFrame;
using Bytes = std::vector<std::uint8_t>;

// A whole frame with a correct checksum.
Bytes frame(std::uint8_t cls, std::uint8_t id, const Bytes& payload) {
  Bytes f = {0xB5,
             0x62,
             cls,
             id,
             static_cast<std::uint8_t>(payload.size()),
             static_cast<std::uint8_t>(payload.size() >> 8)};
  f.insert(f.end(), payload.begin(), payload.end());
  const auto sum = tp5::timepulse::ubxChecksum(std::span(f).subspan(2));
  f.push_back(sum.ckA);
  f.push_back(sum.ckB);
  return f;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes text(const std::string& s) { return {s.begin(), s.end()}; }

// Every frame found when bytes arrive in chunks of chunk bytes (0: at once),
// each as its whole bytes.
std::vector<Bytes> framesIn(const Bytes& bytes, std::size_t chunk = 0) {
  FrameReader reader;
  std::vector<Bytes> found;
  for (std::size_t at = 0; at < bytes.size() || (at == 0 && bytes.empty());) {
    const std::size_t n = chunk == 0 ? bytes.size() : std::min(chunk, bytes.size() - at);
    std::span<const std::uint8_t> input(bytes.data() + at, n);
    UbxFrame f;
    while (readFrame(reader, input, f)) {
      EXPECT_EQ(f.bytes.size(), f.payload.size() + 8);
      found.emplace_back(f.bytes.begin(), f.bytes.end());
    }
    EXPECT_TRUE(input.empty());
    at += n;
    if (n == 0)
      break;
  }
  return found;
}

const Bytes kAck = frame(0x05, 0x01, {0x06, 0x31});
const Bytes kNak = frame(0x05, 0x00, {0x06, 0x8A});

Bytes withBadChecksum(Bytes f) {
  f.back() ^= 0x01;
  return f;
}

struct FrameCase {
  const char* name;
  Bytes input;
  std::vector<Bytes> frames;
};

class ReadFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(ReadFrame, FindsExactlyTheValidFrames) {
  EXPECT_EQ(framesIn(GetParam().input), GetParam().frames);
}

TEST_P(ReadFrame, WhateverTheChunks) {
  for (const std::size_t chunk : {1U, 2U, 3U, 7U})
    EXPECT_EQ(framesIn(GetParam().input, chunk), GetParam().frames) << "chunks of " << chunk;
}

const Bytes kSyncInPayload = frame(0x0A, 0x04, {0xB5, 0x62, 0x05, 0x01, 0x02, 0x00, 0x06});
const Bytes kLong = frame(0x01, 0x35, Bytes(4096, 0xB5));

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, ReadFrame, testing::Values(
    FrameCase{"Nothing", {}, {}},
    FrameCase{"OneFrame", kAck, {kAck}},
    FrameCase{"TwoFramesInOneRead", join({kAck, kNak}), {kAck, kNak}},
    FrameCase{"AmongNmea", join({text("$GNGGA,1*4A\r\n"), kAck, text("$GNRMC*00\r\n")}), {kAck}},
    FrameCase{"EmptyPayload", frame(0x0A, 0x04, {}), {frame(0x0A, 0x04, {})}},
    FrameCase{"BadChecksumIsSkipped", join({withBadChecksum(kAck), kNak}), {kNak}},
    FrameCase{"SyncBytesInsideAPayload", kSyncInPayload, {kSyncInPayload}},
    FrameCase{"ALengthOf65535", join({{0xB5, 0x62, 0x05, 0x01, 0xFF, 0xFF}, kAck}), {kAck}},
    FrameCase{"TheLongestPayload", kLong, {kLong}},
    FrameCase{"OnePastTheLongest", join({frame(0x01, 0x35, Bytes(4097, 0)), kAck}), {kAck}},
    FrameCase{"ATruncatedFrameThenAValidOne", join({{0xB5, 0x62, 0x05}, kAck}), {kAck}},
    FrameCase{"ATruncatedHeaderWithALengthThenAValidOne",
              join({{0xB5, 0x62, 0x05, 0x01, 0x40, 0x00, 0x06}, kAck, kNak}), {kAck, kNak}},
    FrameCase{"DoubledFirstSyncByte", join({{0xB5}, kAck}), {kAck}},
    FrameCase{"SecondSyncByteAlone", join({{0x62, 0xB5, 0x00}, kAck}), {kAck}}),
    [](const testing::TestParamInfo<FrameCase>& param) { return param.param.name; });
// clang-format on

TEST(ReadFrame, AFrameSplitAtEveryByteComesWholeOnce) {
  const Bytes all = join({text("$GP*00\r\n"), kAck});
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    FrameReader reader;
    std::vector<Bytes> found;
    UbxFrame f;
    std::span<const std::uint8_t> first(all.data(), cut);
    while (readFrame(reader, first, f))
      found.emplace_back(f.bytes.begin(), f.bytes.end());
    std::span<const std::uint8_t> rest(all.data() + cut, all.size() - cut);
    while (readFrame(reader, rest, f))
      found.emplace_back(f.bytes.begin(), f.bytes.end());
    EXPECT_EQ(found, std::vector<Bytes>{kAck}) << "cut at " << cut;
  }
}

TEST(ReadFrame, GivesClassIdAndPayload) {
  FrameReader reader;
  std::span<const std::uint8_t> input(kNak);
  UbxFrame f;
  ASSERT_TRUE(readFrame(reader, input, f));
  EXPECT_EQ(f.messageClass, 0x05);
  EXPECT_EQ(f.messageId, 0x00);
  EXPECT_EQ(Bytes(f.payload.begin(), f.payload.end()), (Bytes{0x06, 0x8A}));
}

} // namespace
