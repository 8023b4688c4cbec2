// tp5-send's command line: options first, then the text that tp5 reads.
#pragma once

#include "receiver/message_kind.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tp5::send {

using receiver::MessageKind;

// What the options ask for.
struct SendOptions {
  bool everySecond = false;
  int atMs = 100;         // into each second, 0 to 800
  std::int64_t count = 0; // messages before the end; 0: no end
  std::string port;       // empty: standard output
  unsigned baud = 0;      // 0: the port's own speed
  bool autoBaud = false;  // --baud=auto: find the receiver's speed
  bool verbose = false;
  bool ack = false; // wait for the receiver's answer to each message
  MessageKind message = MessageKind::chosen;
  bool verify = false;                       // poll the settings back after each message
  bool show = false;                         // print what the receiver holds, send nothing
  bool decode = false;                       // print the UBX frames on standard input
  bool save = false;                         // keep the settings across a power cycle
  bool measure = false;                      // time the pulse by the receiver's time marks
  std::string measureFile;                   // --measure=FILE: the figures as CSV; empty: none
  double dutyPercent = 50;                   // of each pulse
  int cableDelayNs = 50;                     // the antenna cable's delay
  bool gpsd = false;                         // through gpsd, which owns the port
  std::string gpsdSocket;                    // its control socket; empty: the default
  std::string gpsdServer = "localhost:2947"; // its JSON port, for --ack
  std::string text;                          // the arguments after the options, joined
  bool list = false;                         // list the serial ports, send nothing
  bool probe = false;                        // with list: ask each port what answers
  bool status = false;                       // ask the running tp5-send that owns --port, or all
  bool json = false;                         // with status: one JSON object an owner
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
