// What a running tp5-send says of itself when asked (--status), for a
// person and for a monitor, and the asking: the client side of --status and
// of --show on a receiver another run owns.
#pragma once

#include "send/options.hpp"
#include "send/owner.hpp"

#include <cstdint>
#include <string>

namespace tp5::send {

struct Session;

// The owner's figures, read from the run's records in one place
// (figuresOf), so that what a record is called elsewhere touches only that.
struct Figures {
  bool ack = false, verify = false, measure = false, gpsd = false;
  std::int64_t sent = 0;
  std::int64_t acknowledged = 0;
  std::int64_t readBack = 0;
  std::int64_t missedSeconds = 0;
  std::int64_t lastSentNs = 0;   // wall clock; 0: none yet
  std::int64_t lastAnswerNs = 0; // the last ACK-ACK; 0: none yet
  bool versionKnown = false;     // the receiver answered MON-VER
  std::string model, firmware, protocol;
  unsigned baud = 0;   // set or found by the run; 0: the port's own, or gpsd's
  std::string message; // "CFG-TP5", "CFG-VALSET"
  // --measure: the marks taken, the last and the worst distance from where
  // the pulse belongs under the reading they follow, and which that is.
  std::int64_t marks = 0;
  std::int64_t lastNs = 0, worstNs = 0;
  std::uint32_t accuracyNs = 0;
  std::string reading; // "earlier", "later", "either", "neither"; empty: too few marks
};

// The figures of the run in session.
Figures figuresOf(const Session& session);

// The answer to "status": one screen for a person, a line a field.
std::string statusText(const OwnerRecord& owner, const Figures& figures);

// The answer to "status json": one JSON object on one line, for a monitor.
std::string statusJson(const OwnerRecord& owner, const Figures& figures);

// The answer to "show N" once session took the answer to its poll: "shown"
// and what --show prints, or "error: " and the line --show says.
std::string shownAnswer(const Session& session);

// text as a JSON string, quotes included.
std::string jsonString(const std::string& text);

// --status [--port=DEVICE] [--json]: asks the owner of DEVICE, or every
// owner on this machine, and prints what each says; never waits longer
// than a second in all. The exit status: 0 when every owner asked answered.
int askStatus(const SendOptions& options);

// --show on a receiver that owner runs: asks it to poll what the receiver
// holds behind its next message, and prints that as --show on a free port
// does; the exit status.
int showThroughOwner(const SendOptions& options, const OwnerRecord& owner);

} // namespace tp5::send
