// tp5-send: sends the message that tp5 writes, on the receiver's own serial
// port, through gpsd or on standard output, once or in every second of the
// wall clock.

#include "io/write_all.hpp"
#include "send/decode_input.hpp"
#include "send/options.hpp"
#include "send/readback.hpp"
#include "send/schedule.hpp"
#include "send/session.hpp"
#include "send/stop.hpp"
#include "timepulse/clock.hpp"

#include <cerrno>
#include <clocale>
#include <string>

namespace {

using namespace tp5;

// Puts text on standard output whole; 0, or 1 when it did not get out.
int print(const std::string& text) {
  const io::WriteResult result =
      io::closedAtStart(1)
          ? io::WriteResult{false, io::describeError(EBADF)}
          : io::writeStandardAll(1,
                                 {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                 -1, send::stopRequested);
  if (result.complete)
    return 0;
  io::reportError("tp5-send: cannot write to standard output: " + result.reason);
  return 1;
}

int usageError(const std::string& error) {
  io::reportError("tp5-send: " + error);
  io::reportError("Try 'tp5-send --help' for more.");
  return 2;
}

bool sendStep(void* context, std::int64_t now) {
  return send::sendMessage(*static_cast<send::Session*>(context), now);
}

void missedStep(void*, std::int64_t second, std::int64_t count) {
  const auto text = [](std::int64_t s) {
    return send::localTimeText(s * timepulse::kNanosecondsPerSecond).substr(0, 8);
  };
  std::string line = "tp5-send: missed " + std::to_string(count) +
                     (count == 1 ? " second, " : " seconds, ") + text(second);
  if (count > 1)
    line += " to " + text(second + count - 1);
  io::reportError(line);
}

bool stopStep(void*) { return send::stopRequested(); }

// Sends what options ask for, or shows what the receiver holds; the exit
// status.
int run(const send::SendOptions& options) {
  if (options.decode) {
    send::catchStopRequests();
    return send::decodeInput();
  }
  if (options.port.empty() && io::standardOutputIsTerminal())
    return usageError("standard output is a terminal: give --port=DEVICE");
  send::catchStopRequests();
  const timepulse::Clock clock = timepulse::systemClock(send::stopRequested, send::stopWakeEvent());
  send::Session session;
  session.options = options;
  session.clock = clock;
  const send::Opened opened = send::openSession(session);
  if (opened != send::Opened::ready) {
    // What did open (the port, before its speed was found) is given back.
    send::closeSession(session);
    return opened == send::Opened::stopped ? 0 : 1;
  }
  if (options.show) {
    const int status = send::showSettings(session);
    send::closeSession(session);
    return status;
  }
  bool ok = true;
  if (!options.everySecond) {
    // Standard output gets what tp5 writes at this moment; a receiver its
    // message in time for the second it is for.
    const std::int64_t now = clock.now(clock.context);
    const std::int64_t at =
        options.port.empty() ? now : send::singleInstant(now, std::int64_t{options.atMs} * 1000000);
    if (at == now || clock.sleepUntil(clock.context, at))
      ok = send::sendMessage(session, clock.now(clock.context));
  } else {
    const send::Steps steps{&session, sendStep, missedStep, stopStep};
    ok = send::runEverySecond(clock, std::int64_t{options.atMs} * 1000000, options.count, steps) !=
         send::RunEnd::failed;
  }
  send::closeSession(session);
  return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  using namespace tp5;
  // Before anything is opened: a port must never become standard error.
  io::openMissingStandardStreams();
  // Standard error that nobody reads must not hold up the run.
  io::boundReports(send::stopRequested);
  io::ignoreBrokenPipes();
  // Only character classes follow the environment, as in tp5.
  (void)std::setlocale(LC_CTYPE, "");
  const send::Command command = send::readCommandLine(argc, argv);
  switch (command.action) {
  case send::Action::help:
    return print(send::usage());
  case send::Action::version:
    return print("tp5-send " TP5_VERSION "\n");
  case send::Action::usageError:
    return usageError(command.error);
  case send::Action::run:
    break;
  }
  return run(command.options);
}
