// --list and --port=auto: the machine's serial ports, what they are, who
// holds them and, when asked, what answers on them.
#pragma once

#include "send/options.hpp"
#include "serial/ports.hpp"

#include <string>
#include <vector>

namespace tp5::send {

// The name of the variable that, for the tests only, makes the listing read
// sys/class/tty and dev/ below another directory than "/" (POSIX).
inline constexpr const char* kPortsRootVariable = "TP5_SEND_PORTS_ROOT";

// The machine's serial ports, most likely first.
std::vector<serial::PortInfo> machinePorts();

// One port as --list shows it: "/dev/ttyACM0 (/dev/serial/by-id/...): u-blox
// USB 1546:01a9 "u-blox AG" "u-blox GNSS receiver"", then "; in use by gpsd
// (pid 812)", "; owned by tp5-send (...)" where a tp5-send owns it (owner,
// its lock's record), and "; PROBE" when probe is not empty.
std::string portLine(const serial::PortInfo& port, const std::string& probe,
                     const std::string& owner = {});

// --list [--probe]: a line for each port on standard output; the exit status.
int listPorts(const SendOptions& options);

// What --port=auto came to.
enum class Chosen {
  one,
  owned, // a tp5-send owns the port found: options.port is it, for the lock to name the owner
  usageError,
  inUse,
  failed,
  stopped
};

// --port=auto: sets options.port to the one port where a u-blox receiver
// is: by its USB id, or where none has it, by its answer to MON-VER on the
// ports no other program holds (with --gpsd by USB id alone: gpsd holds the
// port, and it is named as gpsd's list of devices names it). Otherwise says
// so on standard error with the ports and the --port to give. A port found
// by its USB id that another program holds is not shared with it (inUse,
// with the line written), but through --gpsd; a gpsd that does not have
// it, or cannot be asked, is failed, with the line written. A port that a
// tp5-send owns, either way, is owned: its lock says who, and --show asks it.
Chosen choosePort(SendOptions& options);

#ifndef _WIN32
// --gpsd with the port the user named: where gpsd has it by another name (a
// by-id name for /dev/ttyACM0, or the other way round), options.port
// becomes gpsd's name for it, which gpsd's commands and watches take (one);
// stopped when a stop came first; failed, with the line and the devices
// gpsd has written, when gpsd has it by no name. Where gpsd gives no list,
// the name stays and the watch says what is wrong.
Chosen nameGivenPortForGpsd(SendOptions& options);
#endif

// The option that names port, as a shell takes it: --port=/dev/ttyACM0,
// --port='/dev/tty odd'.
std::string portOption(const serial::PortInfo& port);

} // namespace tp5::send
