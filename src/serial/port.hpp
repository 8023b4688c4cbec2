// The receiver's serial port: opened for this program alone, raw bytes at
// the speed asked for, written whole and read with a time limit.
#pragma once

#include "io/write_all.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tp5::serial {

// An open port. On POSIX handle is the descriptor, on Windows the HANDLE.
struct Port {
  std::intptr_t handle = -1;
  std::string device; // as the user named it, for messages
};

// How opening went; reason is one phrase for the error line when not.
struct OpenResult {
  bool open = false;
  std::string reason;
};

// Opens device ("/dev/ttyACM0"; on Windows "COM3" or "\\.\COM12")
// read-write, as no controlling terminal, locked against a second user,
// raw: 8 data bits, no parity, one stop bit, no flow control, no byte
// changed on the way. baud 0 keeps the port's speed.
OpenResult openPort(const std::string& device, unsigned baud, Port& port);

// Gives the port back: the lock and exclusive use end.
void closePort(Port& port);

// The port as a channel for io::writeAll.
io::Channel portChannel(const Port& port);

// What one read did: count bytes arrived, or error (the platform's code)
// when the port failed; neither after timeoutMs milliseconds of quiet or an
// interruption by a signal.
struct ReadStep {
  std::size_t count = 0;
  int error = 0;
};

// Waits at most timeoutMs for bytes and reads what there is, up to size.
ReadStep readPort(Port& port, std::uint8_t* data, std::size_t size, int timeoutMs);

// Throws away what arrived and was not read yet.
void discardInput(const Port& port);

// True for the rates --baud takes: 4800, 9600, ... 921600.
bool isStandardBaud(unsigned baud);

} // namespace tp5::serial
