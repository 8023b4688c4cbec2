#include "timepulse/message.hpp"
#include "ubx/frame_reader.hpp"
#include "ubx_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using tp5::testing::Bytes;
using tp5::testing::frame;
using tp5::ubx::FrameReader;
using tp5::ubx::readFrame;
using tp5::ubx::UbxFrame;

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes text(const std::string& s) { return {s.begin(), s.end()}; }

// Every frame found when bytes arrive in chunks of chunk bytes (0: at once),
// each as its whole bytes; the reader's positions begin at start. broken,
// where given, gets the count of frames with a wrong checksum.
std::vector<Bytes> framesIn(const Bytes& bytes, std::size_t chunk = 0, std::uint32_t start = 0,
                            std::uint32_t* broken = nullptr) {
  FrameReader reader;
  reader.start = start;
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
  if (broken != nullptr)
    *broken = reader.broken;
  return found;
}

const Bytes kAck = frame(0x05, 0x01, {0x06, 0x31});
const Bytes kNak = frame(0x05, 0x00, {0x06, 0x8A});

Bytes withBadChecksum(Bytes f) {
  f.back() ^= 0x01;
  return f;
}

// The checksum leaves out the sync bytes, so it stays right.
Bytes withSecondSyncByte(Bytes f, std::uint8_t sync) {
  f[1] = sync;
  return f;
}

// n headers of frames cut short, each claiming a payload (up to the longest)
// that never comes: each is still arriving when the next starts.
Bytes cutShortHeaders(std::size_t n) {
  const std::uint8_t lengths[5][2] = {
      {0x40, 0x00}, {0x00, 0x10}, {0xFF, 0x0F}, {0x00, 0x08}, {0x40, 0x01}};
  Bytes all;
  for (std::size_t i = 0; i < n; ++i)
    for (const std::uint8_t b : {std::uint8_t{0xB5}, std::uint8_t{0x62}, std::uint8_t{0x05},
                                 std::uint8_t{0x01}, lengths[i % 5][0], lengths[i % 5][1]})
      all.push_back(b);
  return all;
}

// A valid frame with inner whole at its end, so that inner ends early bytes
// before it (0: both end at the same byte): two filler bytes before inner
// make the outer checksum take inner's last bytes.
Bytes endingWith(const Bytes& inner, std::ptrdiff_t early = 0) {
  const std::ptrdiff_t shared = 2 - early; // of inner's bytes, in the outer checksum
  Bytes outer = frame(0x0A, 0x04, join({{0x00, 0x00}, Bytes(inner.begin(), inner.end() - shared)}));
  const std::size_t ckA = outer.size() - 2;
  std::copy(inner.end() - shared, inner.end(), outer.end() - 2);
  const std::span<const std::uint8_t> summed = std::span(outer).subspan(2, ckA - 2);
  for (unsigned u = 0; u < 256; ++u) {
    for (unsigned v = 0; v < 256; ++v) {
      outer[6] = static_cast<std::uint8_t>(u);
      outer[7] = static_cast<std::uint8_t>(v);
      const auto sum = tp5::timepulse::ubxChecksum(summed);
      if (sum.ckA == outer[ckA] && (shared == 1 || sum.ckB == outer[ckA + 1])) {
        outer[ckA + 1] = sum.ckB;
        return outer;
      }
    }
  }
  return {};
}

struct FrameCase {
  const char* name;
  Bytes input;
  std::vector<Bytes> frames;
  std::uint32_t broken = 0; // frames that came whole with a wrong checksum
};

class ReadFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(ReadFrame, FindsExactlyTheValidFrames) {
  EXPECT_EQ(framesIn(GetParam().input), GetParam().frames);
}

TEST_P(ReadFrame, WhateverTheChunks) {
  for (const std::size_t chunk : {1U, 2U, 3U, 7U})
    EXPECT_EQ(framesIn(GetParam().input, chunk), GetParam().frames) << "chunks of " << chunk;
}

// A frame whose bytes came, by its header's length, with a wrong checksum is
// counted once, however it came in: one garbled, or one cut short whose
// length the bytes after it filled (the first of the cut headers, 64 bytes
// long). Sync bytes inside a valid frame are not, nor a start whose length
// nothing filled before valid frames came.
TEST_P(ReadFrame, CountsTheFramesWithAWrongChecksum) {
  for (const std::size_t chunk : {0U, 1U, 7U}) {
    std::uint32_t broken = 0;
    (void)framesIn(GetParam().input, chunk, 0, &broken);
    EXPECT_EQ(broken, GetParam().broken) << "chunks of " << chunk;
  }
}

// Positions wrap around 2^32 after 4 GiB, within a frame or between two.
TEST_P(ReadFrame, AcrossThePositionWrap) {
  for (const std::uint32_t before : {1U, 2U, 5U, 6U, 7U, 9U, 4100U}) {
    for (const std::size_t chunk : {0U, 1U})
      EXPECT_EQ(framesIn(GetParam().input, chunk, 0U - before), GetParam().frames)
          << before << " bytes before the wrap, chunks of " << chunk;
  }
}

const Bytes kSyncInPayload = frame(0x0A, 0x04, {0xB5, 0x62, 0x05, 0x01, 0x02, 0x00, 0x06});
const Bytes kLong = frame(0x01, 0x35, Bytes(4096, 0xB5));
const Bytes kAroundAck = endingWith(kAck);
// The shortest frame, ending one byte before the valid frame around it.
const Bytes kEmpty = frame(0x0A, 0x04, {});
const Bytes kAroundEmptyOneLonger = endingWith(kEmpty, 1);
const Bytes kAroundAckBroken = [] {
  Bytes outer = kAroundAck;
  outer[6] ^= 0x01; // a filler byte: only the outer checksum goes wrong
  return outer;
}();

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, ReadFrame, testing::Values(
    FrameCase{"Nothing", {}, {}},
    FrameCase{"OneFrame", kAck, {kAck}},
    FrameCase{"TwoFramesInOneRead", join({kAck, kNak}), {kAck, kNak}},
    FrameCase{"AmongNmea", join({text("$GNGGA,1*4A\r\n"), kAck, text("$GNRMC*00\r\n")}), {kAck}},
    FrameCase{"EmptyPayload", frame(0x0A, 0x04, {}), {frame(0x0A, 0x04, {})}},
    FrameCase{"BadChecksumIsSkipped", join({withBadChecksum(kAck), kNak}), {kNak}, 1},
    FrameCase{"TwoBadChecksumsAmongValidOnes",
              join({kAck, withBadChecksum(kNak), withBadChecksum(kAck), kNak}), {kAck, kNak}, 2},
    FrameCase{"SyncBytesInsideAPayload", kSyncInPayload, {kSyncInPayload}},
    FrameCase{"ALengthOf65535", join({{0xB5, 0x62, 0x05, 0x01, 0xFF, 0xFF}, kAck}), {kAck}},
    FrameCase{"TheLongestPayload", kLong, {kLong}},
    FrameCase{"OnePastTheLongest", join({frame(0x01, 0x35, Bytes(4097, 0)), kAck}), {kAck}},
    FrameCase{"ATruncatedFrameThenAValidOne", join({{0xB5, 0x62, 0x05}, kAck}), {kAck}},
    FrameCase{"ATruncatedHeaderWithALengthThenAValidOne",
              join({{0xB5, 0x62, 0x05, 0x01, 0x40, 0x00, 0x06}, kAck, kNak}), {kAck, kNak}},
    FrameCase{"DoubledFirstSyncByte", join({{0xB5}, kAck}), {kAck}},
    FrameCase{"SecondSyncByteAlone", join({{0x62, 0xB5, 0x00}, kAck}), {kAck}},
    FrameCase{"AWrongSecondSyncByte", join({withSecondSyncByte(kAck, 0x63), kNak}), {kNak}},
    FrameCase{"AWrongSecondSyncByteInsideAFrameStillArriving",
              join({cutShortHeaders(1), withSecondSyncByte(kAck, 0x63)}), {}},
    FrameCase{"TwentyCutShortHeadersThenAValidOne", join({cutShortHeaders(20), kAck}), {kAck}, 1},
    FrameCase{"TwoHundredCutShortHeadersThenValidOnes",
              join({cutShortHeaders(200), kAck, cutShortHeaders(200), kNak}), {kAck, kNak}, 2},
    FrameCase{"EndingTogetherTheOuterWins", kAroundAck, {kAroundAck}},
    FrameCase{"EndingTogetherTheInnerWinsWhenTheOuterFails", kAroundAckBroken, {kAck}},
    FrameCase{"EndingOneByteEarlierTheInnerWins", kAroundEmptyOneLonger, {kEmpty}}),
    [](const testing::TestParamInfo<FrameCase>& param) { return param.param.name; });
// clang-format on

// The frames of bytes by brute force: after each byte, the earliest start
// since the last frame found whose frame, with the right checksum, ends at
// that byte.
std::vector<Bytes> framesByBruteForce(const Bytes& bytes) {
  std::vector<Bytes> found;
  std::size_t from = 0;
  for (std::size_t end = 8; end <= bytes.size(); ++end) {
    for (std::size_t s = std::max(from, end > 4104 ? end - 4104 : 0); s + 8 <= end; ++s) {
      const std::size_t length = bytes[s + 4] | static_cast<std::size_t>(bytes[s + 5]) << 8;
      if (bytes[s] != 0xB5 || bytes[s + 1] != 0x62 || s + length + 8 != end)
        continue;
      const auto sum = tp5::timepulse::ubxChecksum(std::span(bytes).subspan(s + 2, length + 4));
      if (sum.ckA != bytes[end - 2] || sum.ckB != bytes[end - 1])
        continue;
      found.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(s),
                         bytes.begin() + static_cast<std::ptrdiff_t>(end));
      from = end;
      break;
    }
  }
  return found;
}

// A stream of valid frames, frames with a wrong checksum or cut short,
// frames inside others, sync bytes and noise, many of them in payloads.
Bytes randomStream(std::mt19937& random) {
  const auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const auto noise = [&](std::size_t n) {
    Bytes b(n);
    const bool syncs = pick(3) == 0;
    for (std::uint8_t& x : b)
      x = syncs && pick(5) == 0 ? (pick(2) == 0 ? 0xB5 : 0x62)
                                : static_cast<std::uint8_t>(random());
    return b;
  };
  Bytes all;
  for (std::size_t part = pick(40); part > 0; --part) {
    Bytes piece;
    switch (pick(6)) {
    case 0:
    case 1:
      piece = frame(0x06, 0x8B, noise(pick(4) == 0 ? pick(1200) : pick(60)));
      break;
    case 2:
      piece = withBadChecksum(frame(0x05, 0x01, noise(pick(30))));
      break;
    case 3:
      piece = frame(0x0D, 0x03, noise(pick(300)));
      piece.resize(pick(piece.size()));
      break;
    case 4:
      piece = frame(0x0A, 0x04, join({noise(pick(9)), frame(0x05, 0x01, noise(pick(6)))}));
      if (pick(2) == 0)
        piece.back() ^= 0x01;
      break;
    default:
      piece = noise(pick(40));
    }
    all.insert(all.end(), piece.begin(), piece.end());
  }
  return all;
}

// Whatever the stream and the chunks, the reader finds what the brute
// force does: its shortcuts through the bytes inside a frame skip nothing.
TEST(ReadFrame, FindsWhatABruteForceSearchFinds) {
  std::mt19937 random(20261225);
  for (int run = 0; run < 300; ++run) {
    const Bytes stream = randomStream(random);
    const std::size_t chunk = run % 3 == 0 ? 1 + random() % 7 : 1 + random() % 1500;
    const std::uint32_t start = run % 2 == 0 ? 0U - static_cast<std::uint32_t>(random() % 9000)
                                             : static_cast<std::uint32_t>(random());
    ASSERT_EQ(framesIn(stream, chunk, start), framesByBruteForce(stream))
        << "run " << run << ", chunks of " << chunk << ", from " << start;
  }
}

// How many bytes the reader should keep once it has taken bytes up to end,
// the last frame found ending at from: those from the earliest start since
// then that may still become a frame (a first sync byte, the second, a
// length the reader takes, and not yet all its bytes) to the newest byte.
std::size_t keptByBruteForce(const Bytes& bytes, std::size_t from, std::size_t end) {
  const std::size_t longest = tp5::ubx::kMaxUbxFrame;
  for (std::size_t s = std::max(from, end > longest ? end - longest : 0); s < end; ++s) {
    const std::size_t seen = end - s;
    if (bytes[s] != 0xB5 || (seen >= 2 && bytes[s + 1] != 0x62))
      continue;
    if (seen < 6)
      return seen;
    const std::size_t length = bytes[s + 4] | static_cast<std::size_t>(bytes[s + 5]) << 8;
    if (length <= tp5::ubx::kMaxUbxPayload && seen < length + 8)
      return seen;
  }
  return 0;
}

// Noise longer than the ring, with sync bytes and headers of frames cut
// short in it, around a frame that comes whole and one whose checksum is
// wrong.
Bytes longNoise(std::mt19937& random) {
  Bytes all;
  while (all.size() < 3 * tp5::ubx::kFrameRing) {
    const Bytes piece =
        random() % 4 == 0   ? cutShortHeaders(1 + random() % 3)
        : random() % 4 == 0 ? withBadChecksum(frame(0x06, 0x8B, Bytes(random() % 9, 0xB5)))
        : random() % 8 == 0 ? kAck
                            : Bytes(random() % 700, static_cast<std::uint8_t>(random()));
    all.insert(all.end(), piece.begin(), piece.end());
  }
  return all;
}

// After every read the reader keeps exactly the bytes from the earliest
// start still possible: a start is let go as soon as it cannot become a
// frame, one complete with a wrong checksum included, so that what is kept
// stays within the ring however long the noise.
TEST(ReadFrame, KeepsOnlyFromTheEarliestStartStillPossible) {
  std::mt19937 random(20270104);
  for (int run = 0; run < 60; ++run) {
    const Bytes stream = run % 2 == 0 ? randomStream(random) : longNoise(random);
    const std::size_t chunk = run % 3 == 0 ? 1 : 1 + random() % 1500;
    FrameReader reader;
    std::size_t from = 0;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::min(chunk, stream.size() - at);
      std::span<const std::uint8_t> input(stream.data() + at, n);
      UbxFrame f;
      for (bool found = true; found;) {
        found = readFrame(reader, input, f);
        const std::size_t end = at + n - input.size();
        if (found)
          from = end;
        ASSERT_EQ(reader.size, keptByBruteForce(stream, from, end))
            << "run " << run << ", chunks of " << chunk << ", after " << end << " bytes";
      }
      at += n;
    }
  }
}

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

TEST(ReadFrame, PositionsWrapAround) {
  const Bytes round = join({cutShortHeaders(20), kAck, kNak});
  Bytes all;
  std::vector<Bytes> expected;
  for (int i = 0; i < 20; ++i) {
    all.insert(all.end(), round.begin(), round.end());
    expected.insert(expected.end(), {kAck, kNak});
  }
  FrameReader reader;
  const std::uint32_t start = 0U - 1000;
  reader.start = start;
  std::vector<Bytes> found;
  std::span<const std::uint8_t> input(all);
  UbxFrame f;
  while (readFrame(reader, input, f))
    found.emplace_back(f.bytes.begin(), f.bytes.end());
  EXPECT_EQ(found, expected);
  EXPECT_LT(reader.start, start) << "the positions did not wrap";
}

// Every frame found in parts fed one after the other, the reader reset
// between each two (as before each message), with positions from start.
std::vector<Bytes> framesAcrossResets(const std::vector<Bytes>& parts, std::uint32_t start) {
  FrameReader reader;
  reader.start = start;
  std::vector<Bytes> found;
  for (const Bytes& part : parts) {
    std::span<const std::uint8_t> input(part);
    UbxFrame f;
    while (readFrame(reader, input, f))
      found.emplace_back(f.bytes.begin(), f.bytes.end());
    tp5::ubx::resetFrameReader(reader);
  }
  return found;
}

// What was pending at a reset is gone for good: a start listed before it
// neither comes back as a loop in the list of its end (the same frame again
// lands on the same slots) nor, its checksum matching, hides the real frame
// that ends where it would have.
TEST(ReadFrame, AfterAReset) {
  const Bytes ackHeader(kAck.begin(), kAck.begin() + 7);
  const Bytes aroundAckStart(kAroundAck.begin(), kAroundAck.begin() + 8);
  for (const std::uint32_t start : {0U, 0U - 7, 0U - 12}) {
    EXPECT_EQ(framesAcrossResets({ackHeader, kAck}, start), std::vector<Bytes>{kAck})
        << "the same frame again, from " << start;
    EXPECT_EQ(framesAcrossResets({aroundAckStart, kAck}, start), std::vector<Bytes>{kAck})
        << "a stale start whose checksum matches, from " << start;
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
