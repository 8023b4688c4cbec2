#include "receiver/link.hpp"

#include "io/elapsed.hpp"
#include "io/stop.hpp"
#include "io/write_all.hpp"
#include "serial/port.hpp"

#include <cerrno>

namespace tp5::receiver {
namespace {

constexpr int kSliceMs = 100;

// --- The receiver's own serial port.

serial::Port& portOf(void* context) { return *static_cast<serial::Port*>(context); }

detail::WriteTry writePortStep(void* context, const std::uint8_t* data, std::size_t size,
                               int timeoutMs) {
  serial::Port& port = portOf(context);
  const serial::Step step = serial::writePort(port, data, size, timeoutMs);
  if (step.error != 0)
    return {0, "tp5-send: cannot write to " + port.device + ": " + io::describeError(step.error)};
  return {step.count, {}};
}

SendResult sendToPort(void* context, std::span<const std::uint8_t> bytes) {
  return detail::sendWithin(writePortStep, context, bytes, kSendTimeoutMs, io::stopRequested);
}

ReceiveResult receiveFromPort(void* context, std::uint8_t* data, std::size_t size, int timeoutMs) {
  serial::Port& port = portOf(context);
  const serial::Step step = serial::readPort(port, data, size, timeoutMs);
  if (step.error != 0)
    return {0, "tp5-send: cannot read from " + port.device + ": " + io::describeError(step.error)};
  return {step.count, {}};
}

void forgetPortInput(void* context) { serial::discardInput(portOf(context)); }

io::Outcome mendPort(void* context, std::string& line) {
  serial::Port& port = portOf(context);
  std::string reason;
  switch (serial::mendSettings(port, reason)) {
  case serial::Mend::unchanged:
    return io::Outcome::done;
  case serial::Mend::mended:
    line = "tp5-send: another program had changed the settings of " + port.device +
           "; set them back to raw 8N1 without flow control";
    return io::Outcome::done;
  case serial::Mend::failed:
    break;
  }
  line = "tp5-send: " + reason;
  return io::Outcome::failed;
}

std::string setPortSpeed(void* context, unsigned baud) {
  return serial::setSpeed(portOf(context), baud);
}

void closePort(void* context) {
  serial::closePort(portOf(context));
  delete static_cast<serial::Port*>(context);
}

// --- Standard output, which only ever takes messages.

detail::WriteTry writeOutputStep(void*, const std::uint8_t* data, std::size_t size, int timeoutMs) {
  const io::WriteStep step = io::writeStandardWithin(1, data, size, timeoutMs);
  if (step.error != 0)
    return {0, "tp5-send: cannot write to standard output: " + io::describeError(step.error)};
  return {step.accepted, {}};
}

SendResult sendToOutput(void* context, std::span<const std::uint8_t> bytes) {
  return detail::sendWithin(writeOutputStep, context, bytes, kSendTimeoutMs, io::stopRequested);
}

ReceiveResult receiveNothing(void*, std::uint8_t*, std::size_t, int) {
  return {0, "tp5-send: nothing comes back on standard output"};
}

void forgetNothing(void*) {}

void closeNothing(void*) {}

// What the user can do about a port that did not open, for the end of the
// line that says so.
std::string cureFor(const serial::OpenResult& opened) {
  switch (opened.fault) {
  case serial::OpenFault::denied:
    return "; to use serial ports, join the " + opened.group + " group (sudo usermod -aG " +
           opened.group + " $USER) and log in again";
  case serial::OpenFault::rootOnly:
    return "; only root may open it";
  case serial::OpenFault::missing:
  case serial::OpenFault::notSerial:
    return "; tp5-send --list shows the serial ports";
  case serial::OpenFault::other:
    break;
  }
  return {};
}

} // namespace

namespace detail {

Link portLink(serial::Port& port) {
  return {.context = &port,
          .name = port.device,
          .toReceiver = true,
          .reads = true,
          .send = sendToPort,
          .receive = receiveFromPort,
          .forget = forgetPortInput,
          .mend = mendPort,
          .setSpeed = setPortSpeed,
          .close = closeNothing};
}

io::Outcome mendNothing(void*, std::string&) { return io::Outcome::done; }

SendResult sendWithin(WriteStepFn step, void* context, std::span<const std::uint8_t> bytes,
                      int timeoutMs, bool (*stop)()) {
  // The clock is read once a slice: a message that goes out at once costs
  // one reading.
  std::int64_t now = io::elapsedMs();
  std::int64_t deadline = now + timeoutMs;
  bool graceGiven = false;
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    if (stop != nullptr && stop()) {
      if (taken == 0)
        return {SendEnd::stopped, 0, {}};
      // A message half out is given a moment to finish.
      if (!graceGiven && now + kStopGraceMs < deadline)
        deadline = now + kStopGraceMs;
      graceGiven = true;
    }
    const std::int64_t left = deadline - now;
    if (left <= 0)
      return {graceGiven ? SendEnd::cut : SendEnd::stalled, taken, {}};
    const WriteTry t = step(context, bytes.data() + taken, bytes.size() - taken,
                            static_cast<int>(left < kSliceMs ? left : kSliceMs));
    if (!t.failure.empty())
      return {SendEnd::failed, taken, t.failure};
    taken += t.count < bytes.size() - taken ? t.count : bytes.size() - taken;
    if (taken < bytes.size())
      now = io::elapsedMs();
  }
  return {SendEnd::sent, taken, {}};
}

} // namespace detail

LinkOpened openLink(const LinkOptions& options, Link& link) {
#ifndef _WIN32
  if (options.gpsd)
    return detail::openGpsdLink(options, link);
#endif
  if (options.port.empty()) {
    // Closed when the run began: the message would go nowhere.
    if (io::closedAtStart(1))
      return {.outcome = io::Outcome::failed,
              .error = "tp5-send: cannot write to standard output: " + io::describeError(EBADF),
              .note = {}};
    link = {.context = nullptr,
            .name = "standard output",
            .toReceiver = false,
            .reads = false,
            .send = sendToOutput,
            .receive = receiveNothing,
            .forget = forgetNothing,
            .mend = detail::mendNothing,
            .setSpeed = nullptr,
            .close = closeNothing};
    return {.outcome = io::Outcome::done, .error = {}, .note = {}};
  }
  auto* port = new serial::Port;
  const serial::OpenResult opened = serial::openPort(options.port, options.baud, *port);
  if (!opened.open) {
    delete port;
    return {.outcome = io::Outcome::failed,
            .error = "tp5-send: " + opened.reason + cureFor(opened),
            .note = {}};
  }
  link = detail::portLink(*port);
  link.name = options.port;
  link.close = closePort; // the link's own port
  return {.outcome = io::Outcome::done, .error = {}, .note = {}};
}

void closeLink(Link& link) {
  if (link.close != nullptr)
    link.close(link.context);
  link = {};
}

} // namespace tp5::receiver
