// Asking a port what answers on it: the MON-VER poll at each speed that
// --baud=auto tries, and nothing else.
#pragma once

#include "ubx/decode.hpp"

#include <string>
#include <string_view>

namespace tp5::receiver {

enum class Probed {
  answered, // a receiver answered MON-VER: version and baud say what and how fast
  silent,   // nothing answered at any speed
  inUse,    // another program holds the port: it was not written to
  failed,   // the port did not open or failed: reason says why
  stopped   // a stop request came first
};

struct ProbeResult {
  Probed end = Probed::silent;
  unsigned baud = 0;
  ubx::ReceiverVersion version;
  std::string reason;
};

// Opens path as a port for sending is opened (for this program alone, never
// one that another program holds), writes the MON-VER poll at each speed in
// turn until a receiver answers, and puts the line back as it was.
ProbeResult probePort(const std::string& path);

// The value of an extension "KEY=value" of a MON-VER answer
// (versionExtension(v, "MOD=") is "MAX-M10S"); empty without it.
std::string versionExtension(const ubx::ReceiverVersion& version, std::string_view key);

// What a probe found, for --list: "MAX-M10S, firmware SPG 5.10, protocol
// 34.10, 38400 baud", "no answer", "in use, not probed".
std::string probeText(const ProbeResult& result);

} // namespace tp5::receiver
