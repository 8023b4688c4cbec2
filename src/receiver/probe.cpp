#include "receiver/probe.hpp"

#include "io/elapsed.hpp"
#include "io/stop.hpp"
#include "io/write_all.hpp"
#include "receiver/exchange.hpp"
#include "receiver/link.hpp"
#include "receiver/readback.hpp"
#include "report/describe.hpp"
#include "serial/port.hpp"
#include "timepulse/clock.hpp"

#include <memory>
#include <string_view>

namespace tp5::receiver {
namespace {

// How long a port may take to open.
constexpr int kOpenLimitMs = 2000;

// The speed search on the port, which the caller opened and gives back.
Probed askAtEachSpeed(serial::Port& port, ProbeResult& result) {
  auto r = std::make_unique<Receiver>();
  r->clock = timepulse::systemClock(io::elapsedNs, io::stopRequested, io::stopWakeEvent());
  r->link = detail::portLink(port);
  const SpeedFound found = searchSpeed(*r);
  if (found.outcome == io::Outcome::stopped)
    return Probed::stopped;
  if (found.outcome == io::Outcome::failed) {
    // The line's reason, for the listing's line of the port.
    const std::string_view prefix = "tp5-send: ";
    result.reason =
        found.failure.starts_with(prefix) ? found.failure.substr(prefix.size()) : found.failure;
    return Probed::failed;
  }
  // Heard without an answer to MON-VER (NMEA only) is no answer to the probe.
  if (found.baud == 0 || !r->versionKnown)
    return Probed::silent;
  result.baud = found.baud;
  result.version = r->version;
  return Probed::answered;
}

} // namespace

std::string versionExtension(const ubx::ReceiverVersion& version, std::string_view key) {
  for (const std::string& e : version.extensions)
    if (e.size() > key.size() && e.compare(0, key.size(), key) == 0)
      return e.substr(key.size());
  return {};
}

ProbeResult probePort(const std::string& path) {
  ProbeResult result;
  if (io::stopRequested()) {
    result.end = Probed::stopped;
    return result;
  }
  serial::Port port;
  const serial::OpenResult opened = serial::openPortWithin(path, 0, port, kOpenLimitMs);
  if (!opened.open && io::stopRequested()) {
    result.end = Probed::stopped;
    return result;
  }
  if (!opened.open) {
    result.end = opened.inUse ? Probed::inUse : Probed::failed;
    result.reason = opened.reason;
    return result;
  }
  result.end = askAtEachSpeed(port, result);
  serial::restoreLine(port);
  serial::closePort(port);
  return result;
}

std::string probeText(const ProbeResult& r) {
  switch (r.end) {
  case Probed::answered:
    break;
  case Probed::silent:
    return "no answer";
  case Probed::inUse:
    return "in use, not probed";
  case Probed::failed:
    return io::printable(r.reason);
  case Probed::stopped:
    return "stopped";
  }
  const std::string model = versionExtension(r.version, "MOD=");
  std::string firmware = versionExtension(r.version, "FWVER=");
  if (firmware.empty())
    firmware = r.version.software;
  std::string text = model.empty() ? "hardware " + r.version.hardware : model;
  text += ", firmware " + firmware;
  if (r.version.protocolMajor >= 0)
    text += ", protocol " + report::protocolText(r.version);
  text += ", " + std::to_string(r.baud) + " baud";
  return io::printable(text);
}

} // namespace tp5::receiver
