// The one way to the receiver: its own serial port, gpsd, or standard
// output, behind one small interface. The session sends, reads and forgets
// through it and never asks which one it has.
#pragma once

#include "io/stop.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tp5::serial {
struct Port;
} // namespace tp5::serial

namespace tp5::receiver {

// The longest the port may take to take one message whole.
inline constexpr int kSendTimeoutMs = 1000;
// How long a message that is partly out is still given after a stop request.
inline constexpr int kStopGraceMs = 300;

enum class SendEnd {
  sent,    // every byte got out
  stopped, // a stop request came before any byte got out, or (taken all of
           // them) after, before the way said it had them
  stalled, // the port stopped taking bytes: taken of them got out
  cut,     // a stop request came with taken bytes out, and the rest did not follow in time
  failed   // the way failed; reason is the error line
};

struct SendResult {
  SendEnd end = SendEnd::sent;
  std::size_t taken = 0;
  std::string reason;
};

// What one read did: count bytes, or the error line when the way back failed.
struct ReceiveResult {
  std::size_t count = 0;
  std::string failure;
};

struct Link {
  void* context = nullptr;
  std::string name;        // for messages: "/dev/ttyACM0", "standard output"
  bool toReceiver = false; // the bytes reach a receiver, in the seconds they are for
  bool reads = false;      // what the receiver sends comes back this way
  // Sends bytes whole, or says how far it got.
  SendResult (*send)(void* context, std::span<const std::uint8_t> bytes) = nullptr;
  // Waits at most timeoutMs for bytes from the receiver and reads what there is.
  ReceiveResult (*receive)(void* context, std::uint8_t* data, std::size_t size,
                           int timeoutMs) = nullptr;
  // Throws away what arrived and was not read yet.
  void (*forget)(void* context) = nullptr;
  // Sets the line back as it was set up if another program changed it:
  // line says what was set back (empty when nothing was), or why it failed.
  // Never stopped.
  io::Outcome (*mend)(void* context, std::string& line) = nullptr;
  // Sets the line to baud; empty, or why it could not. Null where the speed
  // is not the link's to set.
  std::string (*setSpeed)(void* context, unsigned baud) = nullptr;
  void (*close)(void* context) = nullptr;
};

// What the way to the receiver is.
struct LinkOptions {
  std::string port{};                        // empty: standard output
  unsigned baud = 0;                         // 0: the port's own speed
  bool gpsd = false;                         // through gpsd, which owns the port
  std::string gpsdSocket{};                  // its control socket; empty: the default
  std::string gpsdServer = "localhost:2947"; // its JSON port
  bool reads = false; // the run reads what the receiver sends (gpsd watches it raw)
};

struct LinkOpened {
  io::Outcome outcome = io::Outcome::failed; // stopped: a stop request came while opening
  std::string error;                         // the error line when failed
  std::string note;                          // for --verbose, when there is something to say
};

// Opens what options ask for: the receiver's port, gpsd, or standard output.
LinkOpened openLink(const LinkOptions& options, Link& link);

// Gives the way back: the port, gpsd's watch.
void closeLink(Link& link);

namespace detail {
// One bounded attempt at a write: count bytes taken within timeoutMs, or
// the error line.
struct WriteTry {
  std::size_t count = 0;
  std::string failure;
};
using WriteStepFn = WriteTry (*)(void* context, const std::uint8_t* data, std::size_t size,
                                 int timeoutMs);
// Sends bytes whole through step, in slices of at most 100 ms: gives up
// after timeoutMs, and once stop says so, at once when nothing is out yet,
// otherwise after kStopGraceMs.
SendResult sendWithin(WriteStepFn step, void* context, std::span<const std::uint8_t> bytes,
                      int timeoutMs, bool (*stop)());

// The link over port, which the caller opened and gives back itself (a
// probe's): closing the link leaves the port open.
Link portLink(serial::Port& port);

// For a way whose line is not the link's to set: nothing to mend.
io::Outcome mendNothing(void* context, std::string& line);

#ifndef _WIN32
// The way through gpsd: its control socket out, a watch of its JSON port in.
LinkOpened openGpsdLink(const LinkOptions& options, Link& link);
#endif
} // namespace detail

} // namespace tp5::receiver
