#include "cli/options.hpp"
#include "receiver/readback.hpp"
#include "send/session.hpp"
#include "ubx/ubx.hpp"
#include "ubx_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

using tp5::receiver::ReceiveResult;
using tp5::receiver::SendResult;
using tp5::send::Session;
using tp5::testing::Bytes;
using tp5::testing::frame;

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kSecond = 1000 * kMs;

// A receiver that acknowledges every CFG message and answers NAV-TIMEUTC
// polls, on a fake clock whose reads take the time they are given; it
// counts the NAV-TIMEUTC polls.
struct Receiver {
  std::int64_t wall = 1798070400 * kSecond;
  std::int64_t elapsed = 0;
  Bytes waiting;
  int timePolls = 0;
  bool answersTime = true;
  std::int64_t stepAfterFirstRead = 0; // of the wall clock
  int reads = 0;
};

Receiver& receiverOf(void* context) { return *static_cast<Receiver*>(context); }

std::int64_t receiverNow(void* context) { return receiverOf(context).wall; }
std::int64_t receiverElapsed(void* context) { return receiverOf(context).elapsed; }

// The size of the frame that bytes begin with, from its length field.
std::size_t frameSize(std::span<const std::uint8_t> bytes) {
  return 8 + std::size_t{bytes[4]} + std::size_t{bytes[5]} * 256;
}

SendResult receiverTakes(void* context, std::span<const std::uint8_t> bytes) {
  Receiver& r = receiverOf(context);
  for (std::span<const std::uint8_t> rest = bytes; rest.size() >= 8;
       rest = rest.subspan(std::min(rest.size(), frameSize(rest)))) {
    const std::uint8_t cls = rest[2];
    const std::uint8_t id = rest[3];
    if (cls == tp5::ubx::kClassNav && id == tp5::ubx::kIdNavTimeUtc) {
      ++r.timePolls;
      // Valid, of a year out of reach: nothing is said of it.
      Bytes time(20, 0);
      time[19] = 0x37;
      const Bytes utc = frame(0x01, 0x21, time);
      if (r.answersTime)
        r.waiting.insert(r.waiting.end(), utc.begin(), utc.end());
    } else if (cls == tp5::ubx::kClassCfg) {
      const Bytes ack = frame(0x05, 0x01, {cls, id});
      r.waiting.insert(r.waiting.end(), ack.begin(), ack.end());
    }
  }
  return {tp5::receiver::SendEnd::sent, bytes.size(), {}};
}

ReceiveResult receiverSends(void* context, std::uint8_t* data, std::size_t size, int timeoutMs) {
  Receiver& r = receiverOf(context);
  if (r.reads++ == 0)
    r.wall += r.stepAfterFirstRead;
  // A loop that reads without waiting would never end here: end it.
  if (r.reads > 1000)
    return {0, "busy"};
  if (!r.waiting.empty()) {
    const std::size_t n = std::min(size, r.waiting.size());
    std::memcpy(data, r.waiting.data(), n);
    r.waiting.erase(r.waiting.begin(), r.waiting.begin() + static_cast<std::ptrdiff_t>(n));
    return {n, {}};
  }
  r.wall += timeoutMs * kMs;
  r.elapsed += timeoutMs * kMs;
  return {0, {}};
}

void receiverForgets(void* context) { receiverOf(context).waiting.clear(); }

// A session with --every-second --ack on the receiver, as it stands after
// its start, whose look at the receiver's time is a minute away.
std::unique_ptr<Session> ackedSession(Receiver& r) {
  auto s = std::make_unique<Session>();
  s->options.mode = tp5::send::Mode::everySecond;
  s->options.checks.ack = true;
  s->pulse = tp5::cli::readOptions("10");
  s->shape = {s->options.dutyPercent, static_cast<std::int16_t>(s->options.cableDelayNs)};
  s->clock = {&r, receiverNow, nullptr, receiverElapsed};
  s->receiver.clock = s->clock;
  s->receiver.link = {&r,
                      "fake",
                      false,
                      true,
                      receiverTakes,
                      receiverSends,
                      receiverForgets,
                      tp5::receiver::detail::mendNothing,
                      nullptr,
                      nullptr};
  s->timeCheck.next = 60 * kSecond;
  return s;
}

// Time goes by on both clocks.
void pass(Receiver& r, std::int64_t ns) {
  r.wall += ns;
  r.elapsed += ns;
}

TEST(SendMessage, TheReceiversTimeIsLookedAtOnceAMinuteDuringTheRun) {
  Receiver r;
  auto s = ackedSession(r);
  for (int second = 0; second < 3; ++second) {
    pass(r, kSecond);
    ASSERT_TRUE(tp5::send::sendMessage(*s, r.wall));
  }
  EXPECT_EQ(r.timePolls, 0); // not every second
  pass(r, 58 * kSecond);
  ASSERT_TRUE(tp5::send::sendMessage(*s, r.wall));
  EXPECT_EQ(r.timePolls, 1); // a minute on
  pass(r, kSecond);
  ASSERT_TRUE(tp5::send::sendMessage(*s, r.wall));
  EXPECT_EQ(r.timePolls, 1);
}

TEST(CheckReceiverTime, AStepBackOfTheWallClockDuringTheWaitCostsNoBusyLoop) {
  Receiver r;
  r.answersTime = false;
  r.stepAfterFirstRead = -3600 * kSecond;
  auto s = ackedSession(r);
  EXPECT_EQ(tp5::receiver::checkReceiverTime(s->receiver, s->timeCheck, r.wall + kSecond),
            tp5::io::Outcome::done);
  EXPECT_EQ(r.timePolls, 1);
  EXPECT_LE(r.reads, 12);                    // slices of 100 ms
  EXPECT_LE(r.elapsed, kSecond + 100 * kMs); // not an hour and a second
  EXPECT_GE(r.elapsed, kSecond);             // nor cut short
}

} // namespace
