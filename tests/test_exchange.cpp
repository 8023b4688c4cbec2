#include "receiver/exchange.hpp"
#include "receiver/link.hpp"
#include "send/session.hpp"
#include "timepulse/message.hpp"
#include "ubx/ubx.hpp"
#include "ubx_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using tp5::send::awaitReply;
using tp5::send::Got;
using tp5::send::ReceiveResult;
using tp5::send::Session;
using tp5::send::Wanted;
using tp5::testing::Bytes;
using tp5::testing::frame;

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kSecond = 1000 * kMs;

// A receiver behind a fake link, on a fake clock: each read takes the time
// it was given (or nothing, when it has bytes), and hands out the next of
// its reads; the wall clock steps by stepAfterFirstRead once read from.
// With flood, every read brings a chunk of noise and takes a millisecond,
// up to a million reads: past that the read fails.
struct Fake {
  std::int64_t wall = 1798070400 * kSecond;
  std::int64_t elapsed = 0;
  std::int64_t stepAfterFirstRead = 0;
  std::vector<Bytes> reads;
  std::size_t next = 0;
  bool flood = false;
};

Fake& fakeOf(void* context) { return *static_cast<Fake*>(context); }

std::int64_t fakeNow(void* context) { return fakeOf(context).wall; }
std::int64_t fakeElapsed(void* context) { return fakeOf(context).elapsed; }

ReceiveResult fakeReceive(void* context, std::uint8_t* data, std::size_t size, int timeoutMs) {
  Fake& fake = fakeOf(context);
  if (fake.next == 0)
    fake.wall += fake.stepAfterFirstRead;
  if (fake.flood) {
    if (++fake.next > 1000000)
      return {0, "the reads went on"};
    std::memset(data, 0x55, size);
    fake.wall += kMs;
    fake.elapsed += kMs;
    return {size, {}};
  }
  if (fake.next < fake.reads.size()) {
    const Bytes& r = fake.reads[fake.next++];
    const std::size_t n = std::min(size, r.size());
    std::memcpy(data, r.data(), n);
    return {n, {}};
  }
  ++fake.next;
  fake.wall += timeoutMs * kMs;
  fake.elapsed += timeoutMs * kMs;
  return {0, {}};
}

void forgetNothing(void*) {}

// A session on the fake.
std::unique_ptr<Session> fakeSession(Fake& f) {
  auto s = std::make_unique<Session>();
  s->clock = {&f, fakeNow, nullptr, fakeElapsed};
  s->link.context = &f;
  s->link.name = "fake";
  s->link.receive = fakeReceive;
  s->link.forget = forgetNothing;
  return s;
}

const Wanted kAckOfTp5{0x06, 0x31, true, 0, -1};

TEST(AwaitReply, AStepBackOfTheWallClockDoesNotStretchTheWait) {
  Fake f;
  f.stepAfterFirstRead = -3600 * kSecond;
  auto s = fakeSession(f);
  const tp5::send::Reply r = awaitReply(*s, kAckOfTp5, f.wall + kSecond);
  EXPECT_EQ(r.got, Got::none);
  EXPECT_LE(f.elapsed, kSecond + 100 * kMs); // not an hour and a second
}

TEST(AwaitReply, WhatFollowsAnAnswerInTheSameReadIsKeptForTheNextWait) {
  Fake f;
  const Bytes ack = frame(0x05, 0x01, {0x06, 0x31});
  Bytes settings(32, 0);
  settings[0] = 1; // output 2
  settings[1] = 1; // version
  Bytes both = ack;
  const Bytes answer = frame(0x06, 0x31, settings);
  both.insert(both.end(), answer.begin(), answer.end());
  f.reads = {both};
  auto s = fakeSession(f);
  EXPECT_EQ(awaitReply(*s, kAckOfTp5, f.wall + kSecond).got, Got::acked);
  const tp5::send::Reply second = awaitReply(*s, {0x06, 0x31, false, 32, 1}, f.wall + kSecond);
  EXPECT_EQ(second.got, Got::answer);
  EXPECT_EQ(second.payload, settings);
  EXPECT_EQ(f.next, 1U); // both from the one read
}

TEST(AwaitReply, WhatArrivedByTheDeadlineCountsThoughTheWaitBeganLate) {
  Fake f;
  f.reads = {frame(0x05, 0x01, {0x06, 0x31})};
  auto s = fakeSession(f);
  // The deadline is past already (a gpsd that said OK late): what is there
  // is read all the same.
  EXPECT_EQ(awaitReply(*s, kAckOfTp5, f.wall - 10 * kMs).got, Got::acked);
}

TEST(AwaitReply, AnAckOfAnotherClassOrNamingAnotherIsNotTheAnswer) {
  Fake f;
  f.reads = {frame(0x04, 0x01, {0x06, 0x31}), frame(0x05, 0x01, {0x0A, 0x31}),
             frame(0x05, 0x01, {0x06, 0x32})};
  auto s = fakeSession(f);
  EXPECT_EQ(awaitReply(*s, kAckOfTp5, f.wall + 300 * kMs).got, Got::none);
  EXPECT_GE(f.next, 3U);
}

TEST(AwaitReply, AReadThatNeverStopsGettingBytesEndsAtItsBound) {
  Fake f;
  f.flood = true;
  auto s = fakeSession(f);
  EXPECT_EQ(awaitReply(*s, kAckOfTp5, f.wall + 300 * kMs).got, Got::none);
  // The wait's 300 reads, then what had come by its end: 64 KiB at most.
  EXPECT_LE(f.next, 300U + 65536 / s->chunk.size() + 2);
}

// A port that takes the first ten bytes and then nothing; the stop request
// comes once they are out.
bool g_stopAsked = false;
bool stopAsked() { return g_stopAsked; }

tp5::send::detail::WriteTry takesTenBytes(void* context, const std::uint8_t*, std::size_t size,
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
  const tp5::send::SendResult r =
      tp5::send::detail::sendWithin(takesTenBytes, &calls, message, 1000, stopAsked);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.end, tp5::send::SendEnd::cut);
  EXPECT_EQ(r.taken, 10U);
  EXPECT_LT(took, std::chrono::milliseconds(tp5::send::kStopGraceMs + 150));
}

TEST(SendWithin, AStopBeforeAnyByteIsOutEndsAtOnce) {
  g_stopAsked = true;
  int calls = 1; // the port takes nothing
  const Bytes message(40, 0);
  const tp5::send::SendResult r =
      tp5::send::detail::sendWithin(takesTenBytes, &calls, message, 1000, stopAsked);
  EXPECT_EQ(r.end, tp5::send::SendEnd::stopped);
  EXPECT_EQ(calls, 1); // not even tried
}

} // namespace

// What tp5-send itself sends comes back on a line that echoes: each of its
// polls is its own, the receiver's answers to them are not.
TEST(OwnMessage, TellsTheEchoOfAPollFromItsAnswer) {
  using namespace tp5::timepulse;
  const std::uint8_t answer[28] = {1};
  const struct {
    std::size_t size;
    std::uint8_t cls, id;
    bool own;
  } cases[] = {
      {0, kClassMon, kIdMonVer, true},      {28, kClassMon, kIdMonVer, false},
      {0, kClassNav, kIdNavTimeUtc, true},  {20, kClassNav, kIdNavTimeUtc, false},
      {0, kClassNav, kIdNavTimeGps, true},  {16, kClassNav, kIdNavTimeGps, false},
      {0, kClassTim, kIdTimTm2, true},      {28, kClassTim, kIdTimTm2, false},
      {1, kClassCfg, kIdCfgTp5, true},      {28, kClassCfg, kIdCfgTp5, false},
      {12, kClassCfg, kIdCfgValget, false},
  };
  for (const auto& c : cases) {
    tp5::serial::UbxFrame frame;
    frame.messageClass = c.cls;
    frame.messageId = c.id;
    frame.payload = std::span<const std::uint8_t>(answer, c.size);
    EXPECT_EQ(tp5::send::ownMessage(frame), c.own)
        << int(c.cls) << "/" << int(c.id) << " of " << c.size << " bytes";
  }
}
