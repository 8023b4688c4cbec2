#include "cli/options.hpp"
#include "fake_link.hpp"
#include "receiver/other_output.hpp"
#include "send/session.hpp"
#include "timepulse/message.hpp"
#include "ubx/config_keys.hpp"
#include "ubx/ubx.hpp"
#include "ubx_bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// The class and id of each frame written, "06 31" and so on.
std::vector<std::string> idsOf(const std::vector<Bytes>& written) {
  std::vector<std::string> ids;
  ids.reserve(written.size());
  for (const Bytes& w : written)
    ids.push_back(tp5::testing::hex(std::span(w).subspan(2, 2)));
  return ids;
}

// One second's message written as the link takes it: a stop that cuts the
// write once the message is whole is a quiet stop and no message sent, one
// that cuts the message a failure said as such; a message that reaches the
// receiver at the top of the second it was for, or later, is said late.
TEST(SendMessage, AsTheLinkTakesIt) {
  const struct {
    const char* name;
    std::size_t cutAfter;
    std::int64_t sendNs; // from 10 ms before the second's end
    bool goesOn;
    std::int64_t sent;
    const char* said; // on standard error, in part
  } cases[] = {
      {"whole", SIZE_MAX, 0, true, 1, ""},
      {"cut right after the message", 40, 0, true, 0, ""},
      {"cut in the poll behind it", 44, 0, true, 0, ""},
      {"cut in the message", 39, 0, false, 0,
       "tp5-send: stopped while fake was taking the message: 39 of 40 bytes"},
      {"out just before the second", SIZE_MAX, 10 * kMs - 1, true, 1, ""},
      {"out at the top of the second", SIZE_MAX, 10 * kMs, true, 1,
       " reached fake 0.0 ms after that second began"},
  };
  for (const auto& c : cases) {
    FakeLink f;
    f.wall += kSecond - 10 * kMs;
    f.cutAfter = c.cutAfter;
    f.sendNs = c.sendNs;
    Model model;
    model.held = heldBefore();
    f.answer = [&model](FakeLink& link, const Bytes& written) {
      answerAsModel(model, link, written);
    };
    auto s = sessionOn(f, "10");
    s->options.checks.verify = true;
    s->receiver.link.toReceiver = true;
    std::string said;
    {
      const tp5::testing::Said lines;
      EXPECT_EQ(tp5::send::sendMessage(*s, f.wall), c.goesOn) << c.name;
      said = lines.text;
    }
    EXPECT_EQ(s->tally.sent, c.sent) << c.name;
    if (*c.said == 0) {
      EXPECT_EQ(said, "") << c.name;
    } else {
      EXPECT_NE(said.find(c.said), std::string::npos) << c.name << ": " << said;
    }
  }
}

// A receiver that reads its settings by key, on the fake: it keeps the
// values of every CFG-VALSET (but for alter, which it holds one more than
// sent), answers each CFG-VALGET poll with the keys asked in the reverse
// order (an order the quick look leaves to the full comparison), and
// answers CFG-VALSET and CFG-CFG with ACK-ACK and CFG-TP5 with ACK-NAK,
// each 5 ms on.
struct KeyModel {
  std::map<std::uint32_t, std::uint64_t> held;
  std::uint32_t alter = 0;
};

void answerByKeys(KeyModel& m, FakeLink& f, const Bytes& written) {
  if (written.size() < 8 || written[2] != 0x06)
    return;
  const auto after = 5 * kMs;
  const std::size_t end = written.size() - 2;
  if (written[3] == 0x31 && written.size() == 8 + 32) {
    tp5::testing::arrive(f, frame(0x05, 0x00, {0x06, 0x31}), after);
  } else if (written[3] == 0x8A) {
    for (std::size_t at = 10; at + 4 <= end;) {
      const std::uint32_t key = tp5::testing::u32At(written, at);
      const std::size_t size = tp5::ubx::valueSize(key);
      std::uint64_t value = 0;
      for (std::size_t b = 0; b < size; ++b)
        value |= std::uint64_t{written[at + 4 + b]} << (8 * b);
      m.held[key] = key == m.alter ? value + 1 : value;
      at += 4 + size;
    }
    tp5::testing::arrive(f, frame(0x05, 0x01, {0x06, 0x8A}), after);
  } else if (written[3] == 0x8B) {
    Bytes answer = {1, 0, 0, 0};
    for (std::size_t at = end - 4; at >= 10; at -= 4) {
      const std::uint32_t key = tp5::testing::u32At(written, at);
      for (std::size_t b = 0; b < 4; ++b)
        answer.push_back(static_cast<std::uint8_t>(key >> (8 * b)));
      for (std::size_t b = 0; b < tp5::ubx::valueSize(key); ++b)
        answer.push_back(static_cast<std::uint8_t>(m.held[key] >> (8 * b)));
    }
    tp5::testing::arrive(f, frame(0x06, 0x8B, answer), after);
  } else if (written[3] == 0x09) {
    tp5::testing::arrive(f, frame(0x05, 0x01, {0x06, 0x09}), after);
  }
}

// Output 1 by frequency (10 Hz) and length (50 ms), as a receiver with two
// outputs may hold it: a message of output 2 by ratio that its length
// cannot give exactly carries output 1 over to ratio.
KeyModel byLength() {
  KeyModel m;
  const tp5::ubx::OutputKeys& k = tp5::ubx::kOutputKeys[0];
  m.held = {{tp5::ubx::kKeyPulseDef, 1},
            {tp5::ubx::kKeyPulseLengthDef, 1},
            {k.freq, 10},
            {k.freqLock, 10},
            {k.length, 50000},
            {k.lengthLock, 50000}};
  return m;
}

// One second's work with a receiver that reads its settings by key, output
// 2 at 3 Hz, with --verify and --save: the message, what goes behind it and after it, and
// how the second ends.
TEST(SendMessage, ByKeys) {
  const tp5::ubx::OutputKeys& own = tp5::ubx::kOutputKeys[1];
  const struct {
    const char* name;
    std::uint32_t alter;
    bool cfgTp5; // CFG-TP5 first, which may give way to CFG-VALSET
    bool save;
    bool goesOn;
    std::vector<std::string> written;
  } cases[] = {
      {"CFG-VALSET carrying output 1 over to ratio",
       0,
       false,
       false,
       true,
       {"06 8A", "06 8B", "06 8B"}},
      {"its own settings differ, output 1 as it was",
       own.freq,
       false,
       false,
       false,
       {"06 8A", "06 8B", "06 8B"}},
      {"--save: CFG-VALSET to every layer, no CFG-CFG",
       0,
       false,
       true,
       true,
       {"06 8A", "06 8B", "06 8B"}},
      {"CFG-TP5 rejected, then CFG-VALSET: no poll went behind CFG-TP5",
       0,
       true,
       false,
       true,
       {"06 31", "06 8B", "06 8A", "06 8B", "06 8B"}},
  };
  for (const auto& c : cases) {
    FakeLink f;
    KeyModel model = byLength();
    model.alter = c.alter;
    f.answer = [&model](FakeLink& link, const Bytes& written) {
      answerByKeys(model, link, written);
    };
    auto s = sessionOn(f, "3");
    s->options.checks.verify = true;
    s->options.checks.save = c.save;
    s->receiver.versionKnown = true;
    s->receiver.version.protocolMajor = 27;
    s->message.kind =
        c.cfgTp5 ? tp5::receiver::MessageKind::cfgTp5 : tp5::receiver::MessageKind::valset;
    s->message.mayTryValset = c.cfgTp5;
    if (!c.cfgTp5) {
      ASSERT_EQ(tp5::receiver::planOtherOutput(s->receiver, s->message, s->pulse, s->shape,
                                               s->other, f.wall + kSecond, true),
                tp5::io::Outcome::done)
          << c.name;
      ASSERT_TRUE(s->other.plan.carryRatio && !s->other.plan.carryFrequency) << c.name;
      f.written.clear();
    }
    EXPECT_EQ(tp5::send::sendMessage(*s, f.wall), c.goesOn) << c.name;
    EXPECT_EQ(idsOf(f.written), c.written) << c.name;
  }
}

} // namespace
