// The receiver's serial port: opened for this program alone, raw bytes at
// the speed asked for, written and read with time limits.
#pragma once

#include "io/write_all.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tp5::serial {

// A line's settings in the platform's own form (termios, DCB).
struct LineSettings {
  std::array<std::uint8_t, 128> bytes{};
  bool saved = false;
};

// An open port. On POSIX handle is the descriptor, on Windows the HANDLE.
struct Port {
  std::intptr_t handle = -1;
  std::string device;     // as the user named it, for messages
  unsigned baud = 0;      // the speed set; 0: the one the port had
  std::uint32_t line = 0; // the platform's own code of the speed in force
  bool exclusive = false; // this process turned other opens away (POSIX)
  LineSettings found{};   // the line as the open found it
  LineSettings set{};     // the line as this program set it (POSIX)
};

// What stopped an open, where the user can do something about it.
enum class OpenFault {
  other,
  denied,   // the user may not open the device, but group's members may
  rootOnly, // only root may open the device
  missing,  // no such device
  notSerial // a file, a folder or a device that is not a serial port
};

// How opening went; reason is one phrase for the error line when not.
struct OpenResult {
  bool open = false;
  std::string reason;
  bool inUse = false; // another program holds the port
  OpenFault fault = OpenFault::other;
  std::string group{}; // denied: the group whose members may open the device
};

// Opens device ("/dev/ttyACM0"; on Windows "COM3" or "\\.\COM12")
// read-write, as no controlling terminal, locked against a second user,
// raw: 8 data bits, no parity, one stop bit, no flow control, no byte
// changed on the way. baud 0 keeps the port's speed.
OpenResult openPort(const std::string& device, unsigned baud, Port& port);

// openPort, but an open that the driver holds up (one that waits for a
// connection) gives up after timeoutMs with reason "... did not open
// within N ms"; on Windows the same as openPort.
OpenResult openPortWithin(const std::string& device, unsigned baud, Port& port, int timeoutMs);

// Gives the port back: the lock and exclusive use end. A port whose open
// failed leaves another holder's exclusive use as it was.
void closePort(Port& port);

// What one write or read did: count bytes went, or error (the platform's
// code) when the port failed; neither when the time ran out or a signal
// came first.
struct Transfer {
  std::size_t count = 0;
  int error = 0;
};

// Waits at most timeoutMs for the port to take bytes and hands it up to
// size of them.
Transfer writePort(Port& port, const std::uint8_t* data, std::size_t size, int timeoutMs);

// Waits at most timeoutMs for bytes and reads what there is, up to size.
Transfer readPort(Port& port, std::uint8_t* data, std::size_t size, int timeoutMs);

// Throws away what arrived and was not read yet.
void discardInput(const Port& port);

// Sets the port to baud (one of the standard rates) and keeps it for the
// run; empty, or the reason it could not.
std::string setSpeed(Port& port, unsigned baud);

enum class Mend { unchanged, mended, failed };

// Puts the port back to raw 8N1 at its speed without flow control when
// another program changed its settings since; reason says why it failed.
Mend mendSettings(Port& port, std::string& reason);

// Puts the line back as the open found it (a probe leaves a port as it was).
void restoreLine(Port& port);

// The name of group gid in the group file, empty where it has none (POSIX).
// The file is read as it is, so that a static build needs no name service.
std::string groupName(long gid);

// True for the rates --baud takes: 4800, 9600, ... 921600.
bool isStandardBaud(unsigned baud);

} // namespace tp5::serial
