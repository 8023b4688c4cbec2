// tp5-send's command line: options first, then the text that tp5 reads.
#pragma once

#include "receiver/link.hpp"
#include "receiver/message_kind.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tp5::send {

using receiver::MessageKind;

// What the run does: one of the modes that exclude each other. Given
// together, the later one here wins, so that the check of the command line
// names what it does not go with.
enum class Mode {
  once,        // one message (the default)
  everySecond, // --every-second: a message in every second
  show,        // --show: print what the receiver holds, send nothing
  status,      // --status: ask the tp5-send that owns --port's receiver, or every one
  list,        // --list: list the serial ports, send nothing
  decode       // --decode: print the UBX frames on standard input
};

// What the run checks of each message; each waits for its answer.
struct Checks {
  bool ack = false;          // wait for the receiver's answer to each message
  bool verify = false;       // poll the settings back after each message
  bool save = false;         // keep the settings across a power cycle
  bool measure = false;      // time the pulse by the receiver's time marks
  std::string measureFile{}; // --measure=FILE: the figures as CSV; empty: none
};

// What the options ask for.
struct SendOptions {
  Mode mode = Mode::once;
  // The way to the receiver, as openLink takes it. The run reads what comes
  // back whatever it checks: every message is planned around the other
  // output, whose poll's answer comes this way (through gpsd, the raw watch).
  receiver::LinkOptions link{.reads = true};
  bool autoBaud = false;  // --baud=auto: find the receiver's speed
  int atMs = 100;         // into each second, 0 to 800
  std::int64_t count = 0; // messages before the end; 0: no end
  bool verbose = false;
  MessageKind message = MessageKind::chosen;
  Checks checks;
  double dutyPercent = 50; // of each pulse
  int cableDelayNs = 50;   // the antenna cable's delay
  std::string text;        // the arguments after the options, joined
  bool probe = false;      // with --list: ask each port what answers
  bool json = false;       // with --status: one JSON object an owner
};

// True when the run reads what the receiver sends: its answers, polls,
// the speed search.
bool readsBack(const SendOptions& options);

enum class Action { run, help, version, usageError };

// The command line read: what to do, and for a usage error the line that
// says what is wrong.
struct Command {
  Action action = Action::run;
  SendOptions options;
  std::string error;
};

// Reads {"tp5-send", "--every-second", "--port=/dev/ttyACM0", "10.25",
// "ph=90"}: options until the first argument that is not one, or "--"; every
// argument from there on is the text, which checkText reads. What no time
// pulse can run (0.4 Hz, inf) is a usage error too.
Command readCommandLine(int argc, const char* const* argv);

// The text of --help.
std::string usage();

// The text of --version for version ("1.0.0"): the name, the copyright and
// the licence.
std::string versionText(std::string_view version);

} // namespace tp5::send
