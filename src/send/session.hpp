// One run of tp5-send: where the messages go, how each is made and sent,
// how the receiver's answer is waited for, and what is said about it.
#pragma once

#include "send/options.hpp"
#ifndef _WIN32
#include "gpsd/client.hpp"
#endif
#include "serial/frame_reader.hpp"
#include "serial/port.hpp"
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
  serial::Port port;   // open when options.port is given
  io::Channel out;     // the port, or standard output
  std::string outName; // for messages: the device, or "standard output"
  serial::FrameReader frames;
  int unanswered = 0; // messages in a row without an answer
#ifndef _WIN32
  std::string gpsdSocket; // with --gpsd: the control socket
  gpsd::Watch watch;      // with --gpsd --ack: where the answers come
#endif
};

// Reads the text and opens what the messages go to. The error line when
// that fails, empty when it went well.
std::string openSession(Session& session);

// Makes the message for the clock reading now and sends it whole; with
// --ack waits for the answer. With --verbose says how it went on standard
// error. False, with the line already written, when the run must end as
// failed.
bool sendMessage(Session& session, std::int64_t now);

// Gives the port back.
void closeSession(Session& session);

// A clock reading as the local time of day, "12:00:05.100".
std::string localTimeText(std::int64_t ns);

} // namespace tp5::send
