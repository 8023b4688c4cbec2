#include "fake_link.hpp"
#include "receiver/exchange.hpp"
#include "receiver/link.hpp"
#include "receiver/readback.hpp"
#include "ubx/ubx.hpp"
#include "ubx_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using tp5::receiver::await;
using tp5::receiver::expect;
using tp5::receiver::Got;
using tp5::receiver::Receiver;
using tp5::receiver::Reply;
using tp5::receiver::Wanted;
using tp5::testing::Bytes;
using tp5::testing::frame;

using tp5::testing::FakeLink;
using tp5::testing::kMs;
using tp5::testing::kSecond;
using tp5::testing::receiverOn;

const Wanted kAckOfTp5{0x06, 0x31, true, 0, -1};

Reply awaitReply(Receiver& r, const Wanted& wanted, std::int64_t deadline) {
  return await(r, expect(r, wanted, deadline));
}

TEST(AwaitReply, AStepBackOfTheWallClockDoesNotStretchTheWaitNorMakeItBusy) {
  FakeLink f;
  f.stepAfterFirstRead = -3600 * kSecond;
  auto r = receiverOn(f);
  const Reply reply = awaitReply(*r, kAckOfTp5, f.wall + kSecond);
  EXPECT_EQ(reply.got, Got::none);
  EXPECT_LE(f.next, 12U);                    // slices of 100 ms
  EXPECT_LE(f.elapsed, kSecond + 100 * kMs); // not an hour and a second
  EXPECT_GE(f.elapsed, kSecond);             // nor cut short
}

TEST(AwaitReply, WhatFollowsAnAnswerInTheSameReadIsKeptForTheNextWait) {
  FakeLink f;
  const Bytes ack = frame(0x05, 0x01, {0x06, 0x31});
  Bytes settings(32, 0);
  settings[0] = 1; // output 2
  settings[1] = 1; // version
  Bytes both = ack;
  const Bytes answer = frame(0x06, 0x31, settings);
  both.insert(both.end(), answer.begin(), answer.end());
  f.reads = {both};
  auto r = receiverOn(f);
  EXPECT_EQ(awaitReply(*r, kAckOfTp5, f.wall + kSecond).got, Got::acked);
  const Reply second = awaitReply(*r, {0x06, 0x31, false, 32, 1}, f.wall + kSecond);
  EXPECT_EQ(second.got, Got::answer);
  EXPECT_EQ(second.payload, settings);
  EXPECT_EQ(f.next, 1U); // both from the one read
}

TEST(AwaitReply, WhatArrivedByTheDeadlineCountsThoughTheWaitBeganLate) {
  FakeLink f;
  f.reads = {frame(0x05, 0x01, {0x06, 0x31})};
  auto r = receiverOn(f);
  // The deadline is past already (a gpsd that said OK late): what is there
  // is read all the same.
  EXPECT_EQ(awaitReply(*r, kAckOfTp5, f.wall - 10 * kMs).got, Got::acked);
}

TEST(AwaitReply, AnAckOfAnotherClassOrNamingAnotherIsNotTheAnswer) {
  FakeLink f;
  f.reads = {frame(0x04, 0x01, {0x06, 0x31}), frame(0x05, 0x01, {0x0A, 0x31}),
             frame(0x05, 0x01, {0x06, 0x32})};
  auto r = receiverOn(f);
  EXPECT_EQ(awaitReply(*r, kAckOfTp5, f.wall + 300 * kMs).got, Got::none);
  EXPECT_GE(f.next, 3U);
}

TEST(AwaitReply, AReadThatNeverStopsGettingBytesEndsAtItsBound) {
  FakeLink f;
  f.flood = true;
  auto r = receiverOn(f);
  EXPECT_EQ(awaitReply(*r, kAckOfTp5, f.wall + 300 * kMs).got, Got::none);
  // The wait's 300 reads, then what had come by its end: 64 KiB at most.
  EXPECT_LE(f.next, 300U + 65536 / r->reading.chunk.size() + 2);
}

// The answers to a VALGET poll and to a TIM-TM2 poll sent together, as the
// receiver gives them.
const Wanted kValgetAnswer{0x06, 0x8B, false, 4, -1};
const Wanted kMarkAnswer{0x0D, 0x03, false, 28, -1};

Bytes valgetAnswer() { return frame(0x06, 0x8B, {1, 0, 0, 0, 0x01, 0x00, 0x05, 0x40, 7, 0, 0, 0}); }

Bytes markAnswer() {
  Bytes payload(28, 0);
  payload[1] = 0xEB;
  payload[27] = 21;
  return frame(0x0D, 0x03, payload);
}

// Two features waiting at once (--verify and --measure): neither wait
// throws away the other's answer, whichever comes first, in one read or
// in pieces, and whichever wait looks first.
TEST(Requests, TwoWaitingAtOnceLoseNeitherAnswer) {
  const struct {
    const char* name;
    std::size_t cut; // the bytes come in reads of this many (0: one read)
    bool markFirst;  // the receiver's answer to TIM-TM2 comes first
    bool awaitMark;  // the wait for TIM-TM2's answer looks first
  } cases[] = {
      {"VALGET, TIM-TM2 in one read", 0, false, false},
      {"TIM-TM2, VALGET in one read", 0, true, false},
      {"VALGET, TIM-TM2 in one read, the second awaited first", 0, false, true},
      {"TIM-TM2, VALGET in one read, the second awaited first", 0, true, true},
      {"VALGET, TIM-TM2 each cut in pieces", 7, false, false},
      {"TIM-TM2, VALGET each cut in pieces", 7, true, true},
      {"VALGET, TIM-TM2 a byte a read", 1, false, true},
  };
  for (const auto& c : cases) {
    FakeLink f;
    Bytes both = c.markFirst ? markAnswer() : valgetAnswer();
    const Bytes then = c.markFirst ? valgetAnswer() : markAnswer();
    both.insert(both.end(), then.begin(), then.end());
    if (c.cut == 0)
      f.reads = {both};
    for (std::size_t at = 0; c.cut != 0 && at < both.size(); at += c.cut)
      f.reads.emplace_back(both.begin() + static_cast<std::ptrdiff_t>(at),
                           both.begin() +
                               static_cast<std::ptrdiff_t>(std::min(both.size(), at + c.cut)));
    auto r = receiverOn(f);
    const auto valget = expect(*r, kValgetAnswer, f.wall + 900 * kMs);
    const auto mark = expect(*r, kMarkAnswer, f.wall + 400 * kMs);
    Reply valgetReply;
    Reply markReply;
    if (c.awaitMark) {
      markReply = await(*r, mark);
      valgetReply = await(*r, valget);
    } else {
      valgetReply = await(*r, valget);
      markReply = await(*r, mark);
    }
    EXPECT_EQ(valgetReply.got, Got::answer) << c.name;
    EXPECT_EQ(markReply.got, Got::answer) << c.name;
    EXPECT_EQ(markReply.payload.size(), 28U) << c.name;
    EXPECT_LT(f.elapsed, 100 * kMs) << c.name; // neither waited for its deadline
  }
}

// Each request has its own deadline: one that ends early does not wait for
// the other's, nor cut the other's short.
TEST(Requests, EachWaitEndsAtItsOwnDeadline) {
  FakeLink f;
  f.reads = {{}, {}, {}, valgetAnswer()}; // three empty reads of 100 ms, then the answer
  auto r = receiverOn(f);
  const auto mark = expect(*r, kMarkAnswer, f.wall + 200 * kMs);
  const auto valget = expect(*r, kValgetAnswer, f.wall + 900 * kMs);
  EXPECT_EQ(await(*r, mark).got, Got::none);
  EXPECT_LE(f.elapsed, 200 * kMs);
  EXPECT_EQ(await(*r, valget).got, Got::answer);
}

// A VALGET answer is told by its id and version from the other CFG frames
// that come back: a CFG-TP5 answer, the echo of the VALGET poll.
TEST(Requests, AValgetAnswerIsToldFromOtherCfgFramesByItsId) {
  FakeLink f;
  Bytes tp5(32, 0);
  tp5[0] = 1;
  const Bytes valgetPoll = frame(0x06, 0x8B, {0, 0, 0, 0, 0x01, 0x00, 0x05, 0x40});
  f.reads = {frame(0x06, 0x31, tp5), valgetPoll, valgetAnswer()};
  auto r = receiverOn(f);
  const Reply got = awaitReply(*r, kValgetAnswer, f.wall + kSecond);
  ASSERT_EQ(got.got, Got::answer);
  EXPECT_EQ(got.payload[0], 1); // the version of an answer
  EXPECT_EQ(got.payload.size(), 12U);
  EXPECT_EQ(f.next, 3U);
}

// What a receiver sends back for a CFG-TP5 message with the poll of its
// settings behind it, which share class and id and so the ACK-ACKs that
// name them: frame by frame, E the line's echo of the message, P that of the
// poll, A an ACK-ACK and N an ACK-NAK naming 06 31, D the settings held. The
// message counts as acknowledged only with an ACK-ACK besides the poll's
// own: counted, wherever the receiver puts that, until an ACK-ACK after the
// poll's data shows that it answers in turn (learned); then one before the
// data is the message's (inTurn: a receiver seen so before). What comes
// before the echo of the poll is not its answer.
TEST(Requests, AMessageAndItsPollOfOneClassAndIdShareTheirAcks) {
  const struct {
    const char* frames;
    bool inTurn;
    Got message, poll;
    bool learned;
  } cases[] = {
      {"ADA", false, Got::acked, Got::answer, true},
      {"DA", false, Got::none, Got::answer, true},
      {"AAD", false, Got::acked, Got::answer, false},
      {"AD", false, Got::none, Got::answer, false},
      {"EPADA", false, Got::acked, Got::answer, true},
      {"EPDA", false, Got::none, Got::answer, true},
      {"EPAAD", false, Got::acked, Got::answer, false},
      {"EPAD", false, Got::none, Got::answer, false},
      {"NDA", false, Got::rejected, Got::answer, false},
      {"AN", false, Got::acked, Got::rejected, false},
      {"A", false, Got::acked, Got::none, false},
      {"", false, Got::none, Got::none, false},
      {"ADA", true, Got::acked, Got::answer, true},
      {"DA", true, Got::none, Got::answer, true},
      {"EPADA", true, Got::acked, Got::answer, true},
      {"EPDA", true, Got::none, Got::answer, true},
  };
  Bytes sent(32, 0);
  sent[1] = 1;  // version
  sent[8] = 10; // 10 Hz
  Bytes held = sent;
  held[8] = 1; // 1 Hz
  for (const auto& c : cases) {
    Bytes read;
    for (const char* token = c.frames; *token != 0; ++token) {
      const Bytes b = *token == 'E'   ? frame(0x06, 0x31, sent)
                      : *token == 'P' ? frame(0x06, 0x31, {0})
                      : *token == 'A' ? frame(0x05, 0x01, {0x06, 0x31})
                      : *token == 'N' ? frame(0x05, 0x00, {0x06, 0x31})
                                      : frame(0x06, 0x31, held);
      read.insert(read.end(), b.begin(), b.end());
    }
    FakeLink f;
    f.reads = {read};
    auto r = receiverOn(f);
    r->requests.pollsInTurn = c.inTurn;
    const auto answer = expect(*r, kAckOfTp5, f.wall + kSecond);
    const auto settings = expect(*r, {0x06, 0x31, false, 32, 0}, f.wall + kSecond);
    EXPECT_EQ(await(*r, answer).got, c.message) << c.frames << (c.inTurn ? ", in turn" : "");
    const Reply readBack = await(*r, settings);
    EXPECT_EQ(readBack.got, c.poll) << c.frames << (c.inTurn ? ", in turn" : "");
    if (c.poll == Got::answer) {
      EXPECT_EQ(readBack.payload, held) << c.frames;
    }
    EXPECT_EQ(r->requests.pollsInTurn, c.learned) << c.frames << (c.inTurn ? ", in turn" : "");
  }
}

// The answer to the poll of another output's pulse that came a second late
// reads before this second's ACK: it is not taken for this second's poll,
// whose own answer follows the ACK.
TEST(Requests, AnAnswerBeforeTheMessagesAckIsNotThePollsBehindIt) {
  FakeLink f;
  const std::uint32_t period = 0x40050002;
  const auto pulse = [period](std::uint8_t value) {
    return frame(0x06, 0x8B,
                 {1, 0, 0, 0, static_cast<std::uint8_t>(period), 0, 0x05, 0x40, value, 0, 0, 0});
  };
  Bytes read;
  for (const Bytes& b : {pulse(1), frame(0x05, 0x01, {0x06, 0x8A}), pulse(2)})
    read.insert(read.end(), b.begin(), b.end());
  f.reads = {read};
  auto r = receiverOn(f);
  const auto answer = expect(*r, {0x06, 0x8A, true, 0, -1}, f.wall + kSecond);
  const auto held = expect(*r, {0x06, 0x8B, false, 4, -1, period}, f.wall + kSecond);
  EXPECT_EQ(await(*r, answer).got, Got::acked);
  const Reply readBack = await(*r, held);
  ASSERT_EQ(readBack.got, Got::answer);
  EXPECT_EQ(readBack.payload[8], 2);
}

// Several frames in one read: what the receiver sends unasked (NMEA,
// NAV-PVT), an ACK for another message and the echo of the poll come before
// the answer in the same read, while reading back and while finding the
// speed.
TEST(Requests, SeveralFramesInOneReadBeforeTheAnswer) {
  FakeLink f;
  Bytes read = frame(0x01, 0x07, Bytes(92, 0));
  const std::string nmea = "$GPGGA,,,,,,0,,,,,,,,*66\r\n";
  read.insert(read.end(), nmea.begin(), nmea.end());
  for (const Bytes& b : {frame(0x05, 0x01, {0x06, 0x8A}), frame(0x0D, 0x03, {}), valgetAnswer()})
    read.insert(read.end(), b.begin(), b.end());
  f.reads = {read};
  auto r = receiverOn(f);
  EXPECT_EQ(awaitReply(*r, kValgetAnswer, f.wall + kSecond).got, Got::answer);
  EXPECT_EQ(f.next, 1U);
}

TEST(Requests, TheSpeedSearchTakesTheAnswerBehindTheEchoInOneRead) {
  FakeLink f;
  Bytes version(40, 0);
  std::memcpy(version.data(), "ROM SPG 5.10", 12);
  // The echo of the MON-VER poll and the answer in one read.
  f.reads = {frame(0x0A, 0x04, {})};
  const Bytes answer = frame(0x0A, 0x04, version);
  f.reads[0].insert(f.reads[0].end(), answer.begin(), answer.end());
  auto r = receiverOn(f);
  ASSERT_EQ(tp5::receiver::findSpeed(*r), tp5::io::Outcome::done);
  EXPECT_TRUE(r->versionKnown);
}

// A port that takes the first ten bytes and then nothing; the stop request
// comes once they are out.
bool g_stopAsked = false;
bool stopAsked() { return g_stopAsked; }

tp5::receiver::detail::WriteTry takesTenBytes(void* context, const std::uint8_t*, std::size_t size,
                                              int timeoutMs) {
  auto& calls = *static_cast<int*>(context);
  if (calls++ == 0) {
    g_stopAsked = true;
    return {std::min<std::size_t>(size, 10), {}};
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  return {0, {}};
}

TEST(SendWithin, AStopWhileAMessageIsHalfOutEndsAfterTheGrace) {
  g_stopAsked = false;
  int calls = 0;
  const Bytes message(40, 0);
  const auto t0 = std::chrono::steady_clock::now();
  const tp5::receiver::SendResult r =
      tp5::receiver::detail::sendWithin(takesTenBytes, &calls, message, 1000, stopAsked);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.end, tp5::receiver::SendEnd::cut);
  EXPECT_EQ(r.taken, 10U);
  EXPECT_LT(took, std::chrono::milliseconds(tp5::receiver::kStopGraceMs + 150));
}

TEST(SendWithin, AStopBeforeAnyByteIsOutEndsAtOnce) {
  g_stopAsked = true;
  int calls = 1; // the port takes nothing
  const Bytes message(40, 0);
  const tp5::receiver::SendResult r =
      tp5::receiver::detail::sendWithin(takesTenBytes, &calls, message, 1000, stopAsked);
  EXPECT_EQ(r.end, tp5::receiver::SendEnd::stopped);
  EXPECT_EQ(calls, 1); // not even tried
}

} // namespace
