// One run of tp5-send: where the messages go, how each is made and sent,
// and what is said about it.
#pragma once

#include "send/options.hpp"
#include "serial/port.hpp"
#include "timepulse/settings.hpp"

#include <cstdint>
#include <string>

namespace tp5::send {

struct Session {
  SendOptions options;
  timepulse::TimePulseOptions pulse; // read from the text
  serial::Port port;                 // open when options.port is given
  io::Channel out;                   // the port, or standard output
  std::string outName;               // for messages: the device, or "standard output"
  std::int64_t nextSendNs = 0;       // when the next message is due, 0 for none
};

// Reads the text and opens what the messages go to. The error line when
// that fails, empty when it went well.
std::string openSession(Session& session);

// Makes the message for the clock reading now and sends it whole; with
// --verbose says so on standard error. False, with the line already
// written, when it did not get out.
bool sendMessage(Session& session, std::int64_t now);

// Gives the port back.
void closeSession(Session& session);

// A clock reading as the local time of day, "12:00:05.100".
std::string localTimeText(std::int64_t ns);

} // namespace tp5::send
