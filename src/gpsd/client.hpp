// gpsd as the way to the receiver, for when gpsd owns its port: bytes go to
// the device through gpsd's control socket, and what the device sends comes
// back on a watch of gpsd's JSON port. Every wait here has a limit and ends
// early once the caller's stop function says so.
#pragma once

#include "io/stop.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tp5::gpsd {

// The longest gpsd may take to answer a control command: right after it
// opens a device it hunts for the speed first, which takes it about two
// seconds.
inline constexpr int kAnswerTimeoutMs = 5000;
// The longest a connection to gpsd may take to be accepted.
inline constexpr int kConnectTimeoutMs = 2000;
// The longest gpsd may take to open the device for a watch.
inline constexpr int kActivationTimeoutMs = 10000;
// An answer line longer than this is not gpsd's.
inline constexpr std::size_t kLongestAnswer = 80;

// The control socket gpsdctl uses: GPSD_SOCKET from the environment, or
// /run/gpsd.sock.
std::string defaultControlSocket();

// True when device can stand in a control command and a watch request as it
// is: no control characters, spaces, "=", quotes or backslashes, which would
// change what they say.
bool isSafeDeviceName(const std::string& device);

// True for "ADDRESS:PORT" with a numeric IPv4 address, an IPv6 address in
// brackets ("[::1]:2947") or "localhost", and a port from 1 to 65535.
bool isServerAddress(std::string_view server);

enum class Written {
  ok,           // gpsd answered OK: it wrote the bytes to the device
  stoppedEarly, // a stop came before the command was out: nothing was written
  stoppedLate,  // a stop came while gpsd had the command: it writes it whole, if at all
  failed        // reason says why
};

struct WriteOutcome {
  Written written = Written::ok;
  std::string reason;
};

// Has gpsd write bytes to device: one "&DEVICE=HEX" line on a connection of
// its own, closed after gpsd's answer (gpsd stops reading the device while a
// control connection stays open).
WriteOutcome writeToDevice(const std::string& controlSocket, const std::string& device,
                           std::span<const std::uint8_t> bytes, bool (*stop)());

// Connects to the control socket and leaves at once, sending nothing, to
// see that it is there; failed with reason when it is not.
io::Outcome reachControlSocket(const std::string& controlSocket, bool (*stop)(),
                               std::string& reason);

// A watch on gpsd's JSON port for one device, kept for the run: while it is
// open, a gpsd started without -n keeps the device open too.
struct Watch {
  int fd = -1;
  std::string server; // "localhost:2947", for messages
};

struct WatchOutcome {
  io::Outcome outcome = io::Outcome::failed; // done: the watch is open
  bool activated = false;                    // gpsd said it has the device open
  std::string reason;                        // when failed
};

// Connects to server and watches device: with raw, the device's bytes come
// unchanged on the watch; without, only gpsd's own notes. Then waits, at
// most kActivationTimeoutMs, until gpsd says it has the device open; a
// watch that does not say so in time stays open, with activated false.
WatchOutcome openWatch(const std::string& server, const std::string& device, bool raw, Watch& watch,
                       bool (*stop)());

struct DevicesOutcome {
  io::Outcome outcome = io::Outcome::failed; // done: gpsd gave its list
  std::vector<std::string> paths;            // the devices gpsd has, by the names it knows them by
  std::string reason;                        // when failed
};

// Asks gpsd at server for the devices it has (?DEVICES) and waits at most
// kAnswerTimeoutMs for the list.
DevicesOutcome listDevices(const std::string& server, bool (*stop)());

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
