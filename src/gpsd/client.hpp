// gpsd as the way to the receiver, for when gpsd owns its port: bytes go to
// the device through gpsd's control socket, and what the device sends comes
// back on a raw watch of gpsd's JSON port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tp5::gpsd {

// The control socket gpsdctl uses: GPSD_SOCKET from the environment, or
// /run/gpsd.sock.
std::string defaultControlSocket();

// True when device can stand in a control command and a watch request as it
// is: no control characters, spaces, "=", quotes or backslashes, which would
// change what they say.
bool isSafeDeviceName(const std::string& device);

// Has gpsd write bytes to device: one "&DEVICE=HEX" line on a connection of
// its own, closed after gpsd's answer (gpsd stops reading the device while a
// control connection stays open). Empty when gpsd answered OK; otherwise
// the reason, for an error line.
std::string writeToDevice(const std::string& controlSocket, const std::string& device,
                          std::span<const std::uint8_t> bytes);

// A watch on gpsd's JSON port that streams the device's bytes unchanged.
struct Watch {
  int fd = -1;
  std::string server; // "localhost:2947", for messages
};

// Connects to server ("HOST:PORT") and asks for the raw bytes of device.
// Empty when the watch is open; otherwise the reason.
std::string openWatch(const std::string& server, const std::string& device, Watch& watch);

// What one read of the watch did: count bytes, or closed (gpsd went away, or
// error, the platform's code); neither after timeoutMs of quiet or a signal.
struct WatchRead {
  std::size_t count = 0;
  bool closed = false;
  int error = 0;
};

// Waits at most timeoutMs for bytes of the watch and reads what there is.
WatchRead readWatch(const Watch& watch, std::uint8_t* data, std::size_t size, int timeoutMs);

// Throws away what already arrived on the watch.
void drainWatch(const Watch& watch);

void closeWatch(Watch& watch);

} // namespace tp5::gpsd
