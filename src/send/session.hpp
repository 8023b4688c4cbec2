// One run of tp5-send: the receiver it talks to, how each message is made
// and sent, how its answers are waited for, and what is said about them.
#pragma once

#include "io/stop.hpp"
#include "measure/measure.hpp"
#include "receiver/exchange.hpp"
#include "receiver/other_output.hpp"
#include "receiver/readback.hpp"
#include "send/options.hpp"
#include "timepulse/clock.hpp"
#include "timepulse/settings.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tp5::send {

// Messages in a row without an answer before --every-second gives up.
inline constexpr int kMostUnanswered = 3;
// The wait for an answer ends this long before the next message is due.
inline constexpr std::int64_t kAnswerMarginNs = 50000000;

// How the messages of the run fared.
struct Tally {
  int unanswered = 0;             // messages in a row without an answer
  std::int64_t sent = 0;          // messages that got out whole
  std::int64_t unconfirmed = 0;   // of them, not answered in full (--ack, --verify)
  std::int64_t acknowledged = 0;  // ... answered ACK-ACK (--ack)
  std::int64_t readBack = 0;      // ... and read back as sent (--verify)
  std::int64_t missedSeconds = 0; // seconds of --every-second without a message
  std::int64_t lastSentAt = 0;    // wall clock of the last message out; 0: none yet
  std::int64_t lastAnswerAt = 0;  // ... and of the last ACK-ACK
};

// A question another asks of the run (--show of the receiver it owns): the
// poll of an output's settings behind the next message, and its answer.
struct Question {
  int output = -1;       // asked of; -1: nothing asked
  bool answered = false; // reply holds the answer, to a poll of kind
  MessageKind kind = MessageKind::cfgTp5;
  receiver::Reply reply;
};

struct Session {
  SendOptions options;
  timepulse::TimePulseOptions pulse; // read from the text
  timepulse::SettingsBasis basis;    // of the settings, from pulse
  timepulse::PulseShape shape;       // from the options
  timepulse::Clock clock;
  timepulse::LocalDay localDay; // the local time of day of the messages
  receiver::Receiver receiver;
  receiver::MessageChoice message; // CFG-TP5 or CFG-VALSET
  receiver::TimeCheck timeCheck;
  receiver::OtherOutput other; // the output the text does not name, kept
  Tally tally;
  // The settings of the last message that got out, before this second's:
  // what an answer a second late holds.
  std::optional<timepulse::TimePulseSettings> lastSent;
  measure::Measurement measurement; // --measure
  Question asked;                   // by another, behind the next message
};

// Reads the text, opens the way to the receiver and, where it is read,
// finds its speed, chooses the message and looks at its time; on failure
// the line is already written.
io::Outcome openSession(Session& session);

// Makes the message for the clock reading now and sends it whole; with
// --ack waits for the answer, with --verify reads the settings back, with
// --save has the receiver keep them, with --measure takes the time mark.
// With --verbose says how it went on standard error. False, with the line
// already written, when the run must end as failed; a stop request is not a
// failure.
bool sendMessage(Session& session, std::int64_t now);

// With --ack, true when every message sent was answered in full (and, with
// --verify, read back the same); otherwise false, with the line that says
// how many of how many were not already written.
bool confirmedAll(const Session& session);

// --show: prints what the receiver holds for the output the text names;
// the exit status.
int showSettings(Session& session);

// At the end of a run with --measure: its summary; false, with the line
// written, when the figures' file did not take them all.
bool finishMeasurement(Session& session);

// Gives the port back.
void closeSession(Session& session);

} // namespace tp5::send
