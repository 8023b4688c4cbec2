// The way through gpsd, for when gpsd owns the receiver's port: messages go
// to its control socket, what the receiver sends comes on a watch of its
// JSON port.
#include "gpsd/client.hpp"
#include "io/figures.hpp"
#include "io/stop.hpp"
#include "io/write_all.hpp"
#include "receiver/link.hpp"

namespace tp5::receiver {
namespace {

struct GpsdWay {
  std::string controlSocket;
  std::string device;
  gpsd::Watch watch;
};

GpsdWay& wayOf(void* context) { return *static_cast<GpsdWay*>(context); }

SendResult sendThroughGpsd(void* context, std::span<const std::uint8_t> bytes) {
  const GpsdWay& way = wayOf(context);
  // The watch is not read without answers to wait for; keep it from filling.
  gpsd::drainWatch(way.watch);
  const gpsd::WriteOutcome w =
      gpsd::writeToDevice(way.controlSocket, way.device, bytes, io::stopRequested);
  switch (w.written) {
  case gpsd::Written::ok:
    return {SendEnd::sent, bytes.size(), {}};
  case gpsd::Written::stoppedLate: // gpsd has it whole: it writes all of it, if anything
    return {SendEnd::stopped, bytes.size(), {}};
  case gpsd::Written::stoppedEarly:
    return {SendEnd::stopped, 0, {}};
  case gpsd::Written::failed:
    break;
  }
  return {SendEnd::failed, 0, "tp5-send: " + w.reason};
}

ReceiveResult receiveFromGpsd(void* context, std::uint8_t* data, std::size_t size, int timeoutMs) {
  const GpsdWay& way = wayOf(context);
  const gpsd::WatchRead r = gpsd::readWatch(way.watch, data, size, timeoutMs);
  if (r.closed)
    return {0, "tp5-send: gpsd at " + way.watch.server + " closed the connection"};
  if (r.error != 0)
    return {0, "tp5-send: cannot read from gpsd at " + way.watch.server + ": " +
                   io::describeError(r.error)};
  return {r.count, {}};
}

void forgetWatch(void* context) { gpsd::drainWatch(wayOf(context).watch); }

void closeGpsd(void* context) {
  gpsd::closeWatch(wayOf(context).watch);
  delete static_cast<GpsdWay*>(context);
}

} // namespace

namespace detail {

LinkOpened openGpsdLink(const LinkOptions& options, Link& link) {
  auto* way = new GpsdWay{.controlSocket = options.gpsdSocket.empty() ? gpsd::defaultControlSocket()
                                                                      : options.gpsdSocket,
                          .device = options.port,
                          .watch = {}};
  // A control socket that is not there is said at once, not after the
  // watch has waited for the device.
  std::string unreachable;
  const io::Outcome reached =
      gpsd::reachControlSocket(way->controlSocket, io::stopRequested, unreachable);
  if (reached != io::Outcome::done) {
    delete way;
    return {.outcome = reached,
            .error = reached == io::Outcome::failed ? "tp5-send: " + unreachable : "",
            .note = {}};
  }
  // One watch for the whole run: it also makes a gpsd started without -n
  // open the device, and keep it open. Only answers need the raw bytes.
  const bool raw = options.reads;
  const gpsd::WatchOutcome watched =
      gpsd::openWatch(options.gpsdServer, options.port, raw, way->watch, io::stopRequested);
  if (watched.outcome != io::Outcome::done) {
    delete way;
    return {.outcome = watched.outcome,
            .error = watched.outcome == io::Outcome::failed ? "tp5-send: " + watched.reason : "",
            .note = {}};
  }
  link = {.context = way,
          .name = options.port + " through gpsd",
          .toReceiver = true,
          .reads = raw,
          .send = sendThroughGpsd,
          .receive = receiveFromGpsd,
          .forget = forgetWatch,
          .mend = mendNothing, // gpsd keeps the port
          .setSpeed = nullptr,
          .close = closeGpsd};
  return {.outcome = io::Outcome::done,
          .error = {},
          .note = watched.activated
                      ? "tp5-send: gpsd has " + options.port + " open"
                      : "tp5-send: gpsd did not say within " +
                            io::limitText(gpsd::kActivationTimeoutMs) + " that it has " +
                            options.port + " open; sending all the same"};
}

} // namespace detail

} // namespace tp5::receiver
