#include "send/list.hpp"

#include "io/stop.hpp"
#include "io/write_all.hpp"
#include "receiver/probe.hpp"
#include "send/owner.hpp"
#include "send/print_out.hpp"

#include <cstdio>
#include <cstdlib>
#ifndef _WIN32
#include "gpsd/client.hpp"
#endif

namespace tp5::send {

using receiver::Probed;
using receiver::probePort;
using receiver::ProbeResult;
using receiver::probeText;
namespace {

std::string kindText(serial::PortKind kind) {
  switch (kind) {
  case serial::PortKind::ublox:
    return "u-blox USB";
  case serial::PortKind::bridge:
    return "USB-serial bridge";
  case serial::PortKind::board:
    return "board UART";
  case serial::PortKind::usb:
    return "USB";
  case serial::PortKind::builtin:
    break;
  }
  return "serial port";
}

std::string hex4(int value) {
  char text[8];
  (void)std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value) & 0xFFFFU);
  return text;
}

std::string quotedString(const std::string& text) { return " \"" + io::printable(text) + "\""; }

// True for a name a shell takes as it stands.
bool plainName(const std::string& name) {
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("/._+:,=@%-\\").find(c) != std::string_view::npos;
    if (!plain)
      return false;
  }
  return !name.empty();
}

std::string shellWord(const std::string& name) {
  if (plainName(name))
    return name;
  std::string word = "'";
  for (const char c : name)
    word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return io::printable(word + "'");
}

// Where to look when no serial port is found at all: the receiver, and what
// the system made of it when it came.
#ifdef _WIN32
constexpr const char* kNoPortCure = "is the receiver plugged in? Device Manager shows it under "
                                    "Ports (COM & LPT) once Windows has a driver for it";
#else
constexpr const char* kNoPortCure =
    "is the receiver plugged in? sudo dmesg says what the kernel made of it";
#endif

// The ports --port=auto may choose among, and why they are the ones.
struct Candidates {
  std::vector<std::size_t> chosen;
  std::vector<std::string> probes; // what each port's probe found, "" where none ran
  std::string why;
  unsigned baud = 0; // the speed the one that answered a probe talks at
  bool stopped = false;
};

// Probes every port no other program holds, and takes those that answer.
void probeAll(const std::vector<serial::PortInfo>& ports, Candidates& c) {
  io::sayVerbose(
      "tp5-send: --port=auto: no port has the USB id of a u-blox receiver; asking each port "
      "that no other program holds for MON-VER");
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (io::stopRequested()) {
      c.stopped = true;
      return;
    }
    if (!ports[i].holders.empty())
      continue;
    const ProbeResult r = probePort(ports[i].path);
    if (r.end == Probed::stopped) {
      c.stopped = true;
      return;
    }
    c.probes[i] = probeText(r);
    if (r.end != Probed::answered)
      continue;
    c.chosen.push_back(i);
    c.baud = r.baud;
    c.why = "the one port where a receiver answered MON-VER (" + c.probes[i] + ")";
  }
}

// The lines of a --port=auto that found none or more than one.
void reportChoice(const std::vector<serial::PortInfo>& ports, const Candidates& c,
                  const SendOptions& options) {
  if (c.chosen.empty())
    io::reportError(std::string("tp5-send: --port=auto found no u-blox receiver") +
                    (options.link.gpsd ? " by USB id (with --gpsd nothing is probed)" : "") +
                    (ports.empty() ? std::string(" and no serial port: ") + kNoPortCure
                                   : std::string("; the serial ports:")));
  else
    io::reportError("tp5-send: --port=auto found a u-blox receiver on " +
                    std::to_string(c.chosen.size()) + " ports:");
  for (std::size_t i = 0; i < ports.size(); ++i) {
    // A port a tp5-send owns is not probed; the line says whose it is.
    std::string owner;
    (void)serial::heldLockRecord(ports[i].path, false, owner);
    io::reportError("  " + portLine(ports[i], c.probes[i], owner));
  }
  if (c.chosen.empty()) {
    io::reportError("tp5-send: give the receiver's port: --port=DEVICE");
    return;
  }
  std::string hint = "tp5-send: give one of them: ";
  for (std::size_t k = 0; k < c.chosen.size(); ++k)
    hint += (k == 0 ? "" : " or ") + portOption(ports[c.chosen[k]]);
  io::reportError(hint);
}

#ifndef _WIN32
// The devices gpsd has, for a line: "it has /dev/ttyACM0, /dev/ttyS0".
std::string gpsdHas(const std::vector<std::string>& paths) {
  std::string has;
  for (const std::string& name : paths)
    has += (has.empty() ? "" : ", ") + io::printable(name);
  return has.empty() ? "it has no device" : "it has " + has;
}

// What hands device to gpsd, which then has it by that name.
std::string gpsdAdd(const std::string& device) {
  return "have gpsd take it (sudo gpsdctl add " + shellWord(device) + ")";
}

// Names port to gpsd as gpsd knows it (the kernel's name, a by-id one,
// another link): gpsd takes a device's commands and watches only by the
// name in its list of devices.
Chosen nameForGpsd(const serial::PortInfo& port, const std::string& why, SendOptions& options) {
  const std::string found =
      "tp5-send: --port=auto found " + io::printable(port.device) + " (" + why + ")";
  const gpsd::DevicesOutcome listed = gpsd::listDevices(options.link.gpsdServer, io::stopRequested);
  if (listed.outcome == io::Outcome::stopped)
    return Chosen::stopped;
  if (listed.outcome != io::Outcome::done) {
    io::reportError(found + ", but " + io::printable(listed.reason));
    return Chosen::failed;
  }
  for (const std::string& name : listed.paths) {
    if (!serial::namesPort(port, name))
      continue;
    // The name goes into a gpsd command, where these would change its meaning.
    if (!gpsd::isSafeDeviceName(name)) {
      io::reportError(found + ", which gpsd has as " + io::printable(name) +
                      ", a name that cannot go to gpsd: give --port with a name gpsd takes");
      return Chosen::usageError;
    }
    options.link.port = name;
    io::sayVerbose("tp5-send: --port=auto: " + io::printable(port.device) + ", " + why +
                   "; gpsd has it as " + io::printable(name));
    return Chosen::one;
  }
  io::reportError(found + ", which gpsd at " + options.link.gpsdServer + " does not have (" +
                  gpsdHas(listed.paths) + "): " + gpsdAdd(port.device));
  return Chosen::failed;
}
#endif

} // namespace

std::vector<serial::PortInfo> machinePorts() {
#ifndef _WIN32
  // For the tests: a tree of their own, whose device entries lead to ptys.
  const char* root = std::getenv(kPortsRootVariable);
  if (root != nullptr && root[0] != '\0')
    return serial::listPortsUnder(root);
#endif
  return serial::listPorts();
}

std::string portLine(const serial::PortInfo& port, const std::string& probe,
                     const std::string& owner) {
  std::string line = io::printable(port.device);
  if (!port.stable.empty())
    line += " (" + io::printable(port.stable) + ")";
  line += ": " + kindText(port.kind);
  if (port.vendor >= 0)
    line.append(" ").append(hex4(port.vendor)).append(":").append(hex4(port.product));
  if (!port.manufacturer.empty())
    line += quotedString(port.manufacturer);
  if (!port.productName.empty())
    line += quotedString(port.productName);
  // The owner is said once, as the owner: not again as a program that holds the port.
  const OwnerRecord owning = parseRecord(owner);
  std::size_t said = 0;
  for (const serial::Holder& holder : port.holders) {
    if (!owner.empty() && !owning.throughGpsd && holder.pid == owning.pid)
      continue;
    line += (said++ == 0 ? "; in use by " : ", ") + io::printable(holder.command) + " (pid " +
            std::to_string(holder.pid) + ")";
  }
  if (!owner.empty())
    line += "; owned by " + ownerWords(owning);
  if (!probe.empty())
    line += "; " + probe;
  return line;
}

#ifndef _WIN32
Chosen nameGivenPortForGpsd(SendOptions& options) {
  const gpsd::DevicesOutcome listed = gpsd::listDevices(options.link.gpsdServer, io::stopRequested);
  if (listed.outcome == io::Outcome::stopped)
    return Chosen::stopped;
  if (listed.outcome != io::Outcome::done)
    return Chosen::one;
  serial::PortInfo port;
  port.device = options.link.port;
  port.path = options.link.port;
  for (const std::string& name : listed.paths)
    if (name == options.link.port)
      return Chosen::one;
  bool named = false;
  for (const std::string& name : listed.paths) {
    if (!serial::namesPort(port, name))
      continue;
    named = true;
    // The name goes into a gpsd command, where these would change its meaning.
    if (!gpsd::isSafeDeviceName(name))
      continue;
    io::sayVerbose("tp5-send: gpsd has " + io::printable(options.link.port) + " as " +
                   io::printable(name));
    options.link.port = name;
    return Chosen::one;
  }
  if (named)
    return Chosen::one;
  io::reportError("tp5-send: gpsd at " + options.link.gpsdServer + " does not have " +
                  io::printable(options.link.port) + " (" + gpsdHas(listed.paths) +
                  "): " + (listed.paths.empty() ? "" : "give --port one of those, or ") +
                  gpsdAdd(options.link.port));
  return Chosen::failed;
}
#endif

std::string portOption(const serial::PortInfo& port) {
  return "--port=" + shellWord(port.stable.empty() ? port.device : port.stable);
}

int listPorts(const SendOptions& options) {
  const std::vector<serial::PortInfo> ports = machinePorts();
  if (ports.empty()) {
    io::reportError(std::string("tp5-send: no serial port found: ") + kNoPortCure +
                    "; a port this list cannot see can still be given as --port=DEVICE");
    return 0;
  }
  for (const serial::PortInfo& port : ports) {
    std::string probe;
    std::string owner;
    // A port that a tp5-send owns is not probed: the probe's open would
    // fail, and its MON-VER poll would not be the owner's.
    const bool owned = serial::heldLockRecord(port.path, false, owner);
    if (options.probe && (!port.holders.empty() || owned)) {
      probe = "not probed";
    } else if (options.probe) {
      const ProbeResult r = probePort(port.path);
      if (r.end == Probed::stopped)
        return 0;
      probe = probeText(r);
    }
    if (!printOut(portLine(port, probe, owner) + "\n"))
      return 1;
  }
  return 0;
}

Chosen choosePort(SendOptions& options) {
  const std::vector<serial::PortInfo> ports = machinePorts();
  Candidates c;
  c.probes.resize(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i)
    if (ports[i].kind == serial::PortKind::ublox)
      c.chosen.push_back(i);
  if (!c.chosen.empty())
    c.why = "a u-blox receiver's USB id " + hex4(ports[c.chosen[0]].vendor) + ":" +
            hex4(ports[c.chosen[0]].product);
  else if (!options.link.gpsd)
    probeAll(ports, c);
  if (c.stopped)
    return Chosen::stopped;
  if (c.chosen.size() != 1) {
    reportChoice(ports, c, options);
    return Chosen::usageError;
  }
  const serial::PortInfo& port = ports[c.chosen[0]];
  // The owner holds the port, or gpsd does for it: its lock names it better
  // than the holder does, and gpsd need not be asked of it.
  std::string record;
  if (serial::heldLockRecord(port.path, false, record)) {
    options.link.port = port.path;
    return Chosen::owned;
  }
  if (!options.link.gpsd && !port.holders.empty()) {
    io::reportError("tp5-send: --port=auto found " + io::printable(port.device) + " (" + c.why +
                    "), which is in use by " + io::printable(port.holders[0].command) + " (pid " +
                    std::to_string(port.holders[0].pid) + ")" +
                    (port.holders[0].command == "gpsd" ? ": give --gpsd to go through it" : ""));
    return Chosen::inUse;
  }
#ifndef _WIN32
  if (options.link.gpsd)
    return nameForGpsd(port, c.why, options);
#endif
  options.link.port = port.path;
  io::sayVerbose("tp5-send: --port=auto: " + io::printable(port.device) + ", " + c.why);
  // The receiver was heard at this speed: without --baud the run talks at it.
  if (c.baud != 0 && options.link.baud == 0 && !options.autoBaud)
    options.link.baud = c.baud;
  return Chosen::one;
}

} // namespace tp5::send
