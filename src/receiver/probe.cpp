#include "receiver/probe.hpp"

#include "io/stop.hpp"
#include "io/write_all.hpp"
#include "receiver/readback.hpp"
#include "report/describe.hpp"
#include "serial/port.hpp"
#include "ubx/frame_reader.hpp"
#include "ubx/polls.hpp"
#include "ubx/ubx.hpp"

#include <chrono>
#include <cstdint>
#include <span>

namespace tp5::receiver {
namespace {

constexpr int kSliceMs = 100;
// How long a port may take to open.
constexpr int kOpenLimitMs = 2000;

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Writes bytes whole within timeoutMs; false, with reason, when the port
// failed or did not take them.
bool writeWithin(serial::Port& port, std::span<const std::uint8_t> bytes, int timeoutMs,
                 std::string& reason) {
  const std::int64_t end = nowMs() + timeoutMs;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::int64_t left = end - nowMs();
    if (left <= 0) {
      reason = "cannot write to " + port.device + ": it takes no bytes";
      return false;
    }
    const serial::Step step =
        serial::writePort(port, bytes.data() + done, bytes.size() - done,
                          static_cast<int>(left < kSliceMs ? left : kSliceMs));
    if (step.error != 0) {
      reason = "cannot write to " + port.device + ": " + io::describeError(step.error);
      return false;
    }
    done += step.count;
  }
  return true;
}

// Listens for the answer to MON-VER until waitMs have passed.
Probed listen(serial::Port& port, ubx::FrameReader& frames, std::int64_t waitMs,
              ProbeResult& result) {
  const std::int64_t end = nowMs() + waitMs;
  std::uint8_t chunk[1024];
  for (;;) {
    if (io::stopRequested())
      return Probed::stopped;
    const std::int64_t left = end - nowMs();
    if (left <= 0)
      return Probed::silent;
    const serial::Step step = serial::readPort(port, chunk, sizeof chunk,
                                               static_cast<int>(left < kSliceMs ? left : kSliceMs));
    if (step.error != 0) {
      result.reason = "cannot read from " + port.device + ": " + io::describeError(step.error);
      return Probed::failed;
    }
    std::span<const std::uint8_t> input(chunk, step.count);
    ubx::UbxFrame frame;
    while (ubx::readFrame(frames, input, frame))
      if (frame.messageClass == ubx::kClassMon && frame.messageId == ubx::kIdMonVer &&
          ubx::decodeMonVer(frame.payload, result.version))
        return Probed::answered;
  }
}

// The speeds in turn, until one is answered.
Probed askAtEachSpeed(serial::Port& port, ProbeResult& result) {
  const ubx::UbxMessage poll = ubx::buildMonVerPoll();
  ubx::FrameReader frames;
  for (const unsigned baud : kSpeedsTried) {
    if (io::stopRequested())
      return Probed::stopped;
    result.reason = serial::setSpeed(port, baud);
    if (!result.reason.empty())
      return Probed::failed;
    serial::discardInput(port);
    ubx::resetFrameReader(frames);
    if (!writeWithin(port, poll.view(), 1000, result.reason))
      return Probed::failed;
    const Probed heard =
        listen(port, frames, answerTimeNs(baud) / timepulse::kNanosecondsPerMillisecond, result);
    if (heard == Probed::answered)
      result.baud = baud;
    if (heard != Probed::silent)
      return heard;
  }
  return Probed::silent;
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
