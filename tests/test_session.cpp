#include "cli/options.hpp"
#include "fake_link.hpp"
#include "send/session.hpp"
#include "timepulse/message.hpp"
#include "ubx/ubx.hpp"
#include "ubx_bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace {

using tp5::send::Session;
using tp5::testing::Bytes;
using tp5::testing::FakeLink;
using tp5::testing::frame;
using tp5::testing::kMs;
using tp5::testing::kSecond;

// A session with --every-second --ack on the fake, as it stands after its
// start, whose look at the receiver's time is a minute away.
std::unique_ptr<Session> sessionOn(FakeLink& f, const char* text) {
  auto s = std::make_unique<Session>();
  s->options.mode = tp5::send::Mode::everySecond;
  s->options.checks.ack = true;
  s->pulse = tp5::cli::readOptions(text);
  s->basis = tp5::timepulse::settingsBasis(s->pulse);
  s->shape = {s->options.dutyPercent, static_cast<std::int16_t>(s->options.cableDelayNs)};
  s->clock = tp5::testing::clockOf(f);
  s->receiver.clock = s->clock;
  s->receiver.link = tp5::testing::linkOf(f);
  s->timeCheck.next = 60 * kSecond;
  return s;
}

// How a receiver answers a CFG-TP5 message and the poll of its settings
// behind it: in turn (the message's ACK-ACK or ACK-NAK, then the poll's
// data and its own ACK-ACK), with the poll's ACK-ACK before its data, late
// (after the wait), or not at all; on a line that echoes or not.
enum class Order { inTurn, pollAckFirst, late, silent };

struct Model {
  Order order = Order::inTurn;
  bool echo = false;
  bool acks = true;  // the message has an ACK-ACK of its own
  bool naks = false; // ... or an ACK-NAK
  bool takes = true; // the receiver holds what the message set (or its old settings)
  Bytes held{};      // the output's CFG-TP5 payload
};

// Output 2 at 1 Hz, else as "10" sets it: what the receiver holds before.
Bytes heldBefore() {
  const tp5::timepulse::CfgTp5Message m = tp5::timepulse::buildCfgTp5({1, 1, 0, 0xEB}, {50, 50});
  return {m.begin() + 6, m.end() - 2};
}

void answerAsModel(Model& m, FakeLink& f, const Bytes& written) {
  if (m.echo)
    tp5::testing::arrive(f, written);
  if (m.order == Order::silent || written[2] != 0x06 || written[3] != 0x31)
    return;
  const std::int64_t after = m.order == Order::late ? 1200 * kMs : 5 * kMs;
  const Bytes ack = frame(0x05, 0x01, {0x06, 0x31});
  if (written.size() == 8 + 32) { // the message
    if (m.takes)
      m.held.assign(written.begin() + 6, written.end() - 2);
    if (m.acks || m.naks)
      tp5::testing::arrive(f, m.naks ? frame(0x05, 0x00, {0x06, 0x31}) : ack, after);
    return;
  }
  Bytes answer = frame(0x06, 0x31, m.held);
  if (m.order == Order::pollAckFirst)
    answer.insert(answer.begin(), ack.begin(), ack.end());
  else
    answer.insert(answer.end(), ack.begin(), ack.end());
  tp5::testing::arrive(f, answer, after);
}

// One second's work with CFG-TP5 and --verify, in every order the receiver
// may answer in: the message and its poll share class and id, and a message
// without an ACK-ACK of its own is unanswered whatever the poll's answer is
// (the run goes on: three in a row end it), however the poll's is placed.
// Which ACK-ACK the exchange takes for the message's, frame by frame, is
// Requests.AMessageAndItsPollOfOneClassAndIdShareTheirAcks.
TEST(SendMessage, WithCfgTp5AndVerifyAMessageWithoutItsOwnAckIsUnanswered) {
  const struct {
    const char* name;
    Model model;
    bool goesOn;    // sendMessage's answer
    int unanswered; // the tally after it
  } cases[] = {
      {"in turn", {}, true, 0},
      {"in turn, taken without an ACK", {.acks = false}, true, 1},
      {"in turn, neither taken nor answered", {.acks = false, .takes = false}, true, 1},
      {"the poll's ACK first", {.order = Order::pollAckFirst}, true, 0},
      {"the poll's ACK first, taken without an ACK",
       {.order = Order::pollAckFirst, .acks = false},
       true,
       1},
      {"the poll's ACK first, neither taken nor answered",
       {.order = Order::pollAckFirst, .acks = false, .takes = false},
       true,
       1},
      {"echoed", {.echo = true}, true, 0},
      {"echoed, taken without an ACK", {.echo = true, .acks = false}, true, 1},
      {"echoed, the poll's ACK first, taken without an ACK",
       {.order = Order::pollAckFirst, .echo = true, .acks = false},
       true,
       1},
      // Read back and found other: the end of the run (the echo of the
      // message is not taken for what the receiver holds).
      {"echoed, the old settings kept", {.echo = true, .takes = false}, false, 0},
      {"the old settings kept", {.takes = false}, false, 0},
      {"rejected", {.acks = false, .naks = true, .takes = false}, false, 0},
      {"late", {.order = Order::late}, true, 1},
      {"silent", {.order = Order::silent}, true, 1},
  };
  for (const auto& c : cases) {
    FakeLink f;
    Model model = c.model;
    model.held = heldBefore();
    f.answer = [&model](FakeLink& link, const Bytes& written) {
      answerAsModel(model, link, written);
    };
    auto s = sessionOn(f, "10");
    s->options.checks.verify = true;
    EXPECT_EQ(tp5::send::sendMessage(*s, f.wall), c.goesOn) << c.name;
    EXPECT_EQ(s->tally.unanswered, c.unanswered) << c.name;
    EXPECT_EQ(s->tally.unconfirmed, c.unanswered) << c.name;
    EXPECT_EQ(s->tally.sent, 1) << c.name;
    // The poll went out behind the message, in one write with it.
    ASSERT_EQ(f.written.size(), 2U) << c.name;
    EXPECT_EQ(f.written[0].size(), 40U) << c.name;
    EXPECT_EQ(f.written[1], frame(0x06, 0x31, {1})) << c.name;
  }
}

// A receiver that acknowledges every CFG message and answers NAV-TIMEUTC
// polls with a valid time of a year out of reach (so nothing is said of
// it); it counts those polls.
TEST(SendMessage, TheReceiversTimeIsLookedAtOnceAMinuteDuringTheRun) {
  FakeLink f;
  int timePolls = 0;
  f.answer = [&timePolls](FakeLink& link, const Bytes& written) {
    if (written[2] == tp5::ubx::kClassNav && written[3] == tp5::ubx::kIdNavTimeUtc) {
      ++timePolls;
      Bytes time(20, 0);
      time[19] = 0x37;
      tp5::testing::arrive(link, frame(0x01, 0x21, time), 5 * kMs);
    } else if (written[2] == tp5::ubx::kClassCfg) {
      tp5::testing::arrive(link, frame(0x05, 0x01, {written[2], written[3]}), 5 * kMs);
    }
  };
  auto s = sessionOn(f, "10");
  const auto pass = [&f](std::int64_t ns) {
    f.wall += ns;
    f.elapsed += ns;
  };
  for (int second = 0; second < 3; ++second) {
    pass(kSecond);
    ASSERT_TRUE(tp5::send::sendMessage(*s, f.wall));
  }
  EXPECT_EQ(timePolls, 0); // not every second
  pass(58 * kSecond);
  ASSERT_TRUE(tp5::send::sendMessage(*s, f.wall));
  EXPECT_EQ(timePolls, 1); // a minute on
  pass(kSecond);
  ASSERT_TRUE(tp5::send::sendMessage(*s, f.wall));
  EXPECT_EQ(timePolls, 1);
}

} // namespace
