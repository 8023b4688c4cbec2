// One run of tp5-send: the way to the receiver, how each message is made
// and sent, how the receiver's answer is waited for, and what is said
// about it.
#pragma once

#include "measure/measure.hpp"
#include "receiver/link.hpp"
#include "send/options.hpp"
#include "serial/frame_reader.hpp"
#include "timepulse/clock.hpp"
#include "timepulse/settings.hpp"
#include "ubx/decode.hpp"
#include "ubx/shared_definitions.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tp5::send {

// Messages in a row without an answer before --every-second gives up.
inline constexpr int kMostUnanswered = 3;
// The wait for an answer ends this long before the next message is due.
inline constexpr std::int64_t kAnswerMarginNs = 50000000;

struct Session {
  SendOptions options;
  timepulse::TimePulseOptions pulse; // read from the text
  timepulse::PulseShape shape;       // from the options
  timepulse::Clock clock;
  Link link;
  serial::FrameReader frames;
  // The last read from the receiver, and what of it the frame reader has not
  // taken yet: an answer's frame may share a read with the next one.
  std::array<std::uint8_t, 1024> chunk{};
  std::span<const std::uint8_t> unread;
  // What the receiver said it is, in its answer to MON-VER.
  timepulse::ReceiverVersion version;
  bool versionKnown = false;
  // The message sent: CFG-TP5 or CFG-VALSET. CFG-TP5 chosen for want of an
  // answer to MON-VER gives way to CFG-VALSET once, if the receiver
  // rejects it.
  MessageKind kind = MessageKind::cfgTp5;
  bool mayTryValset = false;
  int unanswered = 0;           // messages in a row without an answer
  std::int64_t sent = 0;        // messages that got out whole
  std::int64_t unconfirmed = 0; // of them, not answered in full (--ack, --verify)
  std::int64_t nextTimeCheck{}; // elapsed time of the next look at the receiver's time
  std::string timeSaid;         // what was last said of it
  timepulse::LocalDay localDay; // the local time of day of the messages
  bool echoSaid = false;        // the line's echo of what was sent has been said
  Measurement measurement;      // --measure
  // A CFG-VALSET of the second output sets definitions the first output
  // shares: what the first held before the run, and how each message keeps
  // it (read once, before the first such message).
  bool planned = false;
  timepulse::HeldPulse firstHeld;
  timepulse::SharedPlan plan;
};

enum class Opened { ready, stopped, failed };

// Reads the text, opens the way to the receiver and, where it is read,
// finds its speed, chooses the message and looks at its time; on failure
// the line is already written.
Opened openSession(Session& session);

// Makes the message for the clock reading now and sends it whole; with
// --ack waits for the answer, with --verify reads the settings back, with
// --save has the receiver keep them. With --verbose says how it went on
// standard error. False, with the line already written, when the run must
// end as failed; a stop request is not a failure.
bool sendMessage(Session& session, std::int64_t now);

// With --ack, true when every message sent was answered in full (and, with
// --verify, read back the same); otherwise false, with the line that says
// how many of how many were not already written.
bool confirmedAll(const Session& session);

// Gives the port back.
void closeSession(Session& session);

// A clock reading as the local time of day, "12:00:05.100".
std::string localTimeText(std::int64_t ns);

// With --verbose, line on standard error.
void verbose(const Session& session, const std::string& line);

// The line that ends a run whose receiver does not answer.
std::string silenceLine(const Session& session);

// The line for a message the way did not take whole; empty when it did,
// or when a stop came before anything went.
std::string sendFailureLine(const Session& session, const SendResult& result, std::size_t size);

} // namespace tp5::send
