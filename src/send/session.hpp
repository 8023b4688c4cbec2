// One run of tp5-send: the way to the receiver, how each message is made
// and sent, how the receiver's answer is waited for, and what is said
// about it.
#pragma once

#include "send/link.hpp"
#include "send/options.hpp"
#include "serial/frame_reader.hpp"
#include "timepulse/clock.hpp"
#include "timepulse/settings.hpp"

#include <cstdint>
#include <string>

namespace tp5::send {

// Messages in a row without an answer before --every-second gives up.
inline constexpr int kMostUnanswered = 3;
// The wait for an answer ends this long before the next message is due.
inline constexpr std::int64_t kAnswerMarginNs = 50000000;

struct Session {
  SendOptions options;
  timepulse::TimePulseOptions pulse; // read from the text
  timepulse::Clock clock;
  Link link;
  serial::FrameReader frames;
  int unanswered = 0; // messages in a row without an answer
};

enum class Opened { ready, stopped, failed };

// Reads the text and opens the way to the receiver; on failure the line is
// already written.
Opened openSession(Session& session);

// Makes the message for the clock reading now and sends it whole; with
// --ack waits for the answer. With --verbose says how it went on standard
// error. False, with the line already written, when the run must end as
// failed; a stop request is not a failure.
bool sendMessage(Session& session, std::int64_t now);

// Gives the port back.
void closeSession(Session& session);

// A clock reading as the local time of day, "12:00:05.100".
std::string localTimeText(std::int64_t ns);

} // namespace tp5::send
