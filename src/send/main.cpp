// tp5-send: sends the message that tp5 writes, on the receiver's own serial
// port, through gpsd or on standard output, once or in every second of the
// wall clock.

#include "io/elapsed.hpp"
#include "io/figures.hpp"
#include "io/stop.hpp"
#include "io/write_all.hpp"
#include "send/decode.hpp"
#include "send/list.hpp"
#include "send/options.hpp"
#include "send/owner.hpp"
#include "send/print_out.hpp"
#include "send/schedule.hpp"
#include "send/session.hpp"
#include "send/status.hpp"
#include "timepulse/clock.hpp"

#include <clocale>
#include <string>

namespace {

using namespace tp5;

int usageError(const std::string& error) {
  io::reportError("tp5-send: " + error);
  io::reportError("Try 'tp5-send --help' for more.");
  return 2;
}

// What the steps of a run of every second work on.
struct Work {
  send::Session& session;
  send::Owner& owner;
};

bool sendHook(void* context, std::int64_t now) {
  return send::sendMessage(static_cast<Work*>(context)->session, now);
}

void missedHook(void* context, std::int64_t second, std::int64_t count) {
  static_cast<Work*>(context)->session.tally.missedSeconds += count;
  std::string line = "tp5-send: missed " + std::to_string(count) +
                     (count == 1 ? " second, " : " seconds, ") + io::localSecondText(second);
  if (count > 1)
    line += " to " + io::localSecondText(second + count - 1);
  io::reportError(line);
}

bool stopHook(void*) { return io::stopRequested(); }

// Those who ask the run are answered in the wait before the next message,
// each step without waiting; then standard error's lines held back get the
// rest of it, less a margin for the wake-up, and no more than a report gets
// elsewhere.
void idleHook(void* context, std::int64_t ns) {
  Work& work = *static_cast<Work*>(context);
  send::answerAskers(work.owner, work.session, ns, timepulse::sleepWasWoken());
  constexpr std::int64_t kMarginMs = 5;
  constexpr std::int64_t kMostMs = 100;
  const std::int64_t ms = ns / timepulse::kNanosecondsPerMillisecond - kMarginMs;
  if (ms > 0)
    (void)io::flushReports(static_cast<int>(ms < kMostMs ? ms : kMostMs));
}

// The messages of the run, once or every second; true when all went as
// asked.
bool sendMessages(send::Session& session, send::Owner& owner, const timepulse::Clock& clock) {
  const send::SendOptions& options = session.options;
  const std::int64_t atNs = std::int64_t{options.atMs} * timepulse::kNanosecondsPerMillisecond;
  if (options.mode != send::Mode::everySecond) {
    // Standard output gets what tp5 writes at this moment; a receiver its
    // message in time for the second it is for.
    const std::int64_t now = clock.now(clock.context);
    const std::int64_t at = options.link.port.empty() ? now : send::singleInstant(now, atNs);
    return (at != now && !clock.sleepUntil(clock.context, at)) ||
           send::sendMessage(session, clock.now(clock.context));
  }
  send::listenForAskers(owner);
  Work work{session, owner};
  const send::RunHooks hooks{&work, sendHook, missedHook, stopHook, idleHook};
  // A run that ends by its count has been asked to prove every message;
  // one ended by a stop only what it got to.
  const io::Outcome end = send::runEverySecond(clock, atNs, options.count, hooks);
  bool ok = end == io::Outcome::done ? send::confirmedAll(session) : end != io::Outcome::failed;
  if (options.checks.measure)
    ok = send::finishMeasurement(session) && ok;
  return ok;
}

// Opens the way to the receiver the run owns, and sends or shows what the
// options ask for; the exit status.
int openAndRun(send::Session& session, send::Owner& owner, const timepulse::Clock& clock) {
  const io::Outcome opened = send::openSession(session);
  if (opened != io::Outcome::done) {
    // What did open (the port, before its speed was found) is given back.
    send::closeSession(session);
    return opened == io::Outcome::stopped ? 0 : 1;
  }
  if (session.options.mode == send::Mode::show) {
    const int status = send::showSettings(session);
    send::closeSession(session);
    return status;
  }
  // From here on no line waits for standard error: it is written after
  // the message, in the waits between messages, and at the end.
  io::deferReports(true);
  const bool ok = sendMessages(session, owner, clock);
  send::closeSession(session);
  constexpr int kLastReportsMs = 200;
  (void)io::flushReports(kLastReportsMs);
  return ok ? 0 : 1;
}

// --gpsd with the port the user named: gpsd's name for it; -1 to go on,
// else the exit status.
int nameForGpsd(send::SendOptions& options) {
#ifndef _WIN32
  const send::Chosen named = send::nameGivenPortForGpsd(options);
  if (named == send::Chosen::stopped)
    return 0;
  if (named == send::Chosen::failed)
    return 1;
#else
  (void)options;
#endif
  return -1;
}

// Takes the receiver for this run, then (toName: by the name gpsd has it
// by) opens the way to it and sends or shows what options ask for; the
// exit status.
int sendOrShow(send::SendOptions options, bool toName) {
  io::catchStopRequests();
  const timepulse::Clock clock =
      timepulse::systemClock(io::elapsedNs, io::stopRequested, io::stopWakeEvent());
  // The receiver is this run's before anything opens it or asks gpsd of it,
  // so that a second run on it is told who has it.
  send::Owner owner;
  const send::Owning owning = send::takeOwnership(
      options, clock.now(clock.context) / timepulse::kNanosecondsPerSecond, owner);
  if (owning == send::Owning::askOwner)
    return send::showThroughOwner(options, owner.record);
  if (owning != send::Owning::owner)
    return 1;
  int status = toName ? nameForGpsd(options) : -1;
  if (status < 0) {
    send::Session session;
    session.options = options;
    session.clock = clock;
    status = openAndRun(session, owner, clock);
  }
  send::releaseOwnership(owner);
  return status;
}

// Sends what options ask for, or shows what the receiver holds, lists the
// ports or decodes standard input; the exit status.
int run(send::SendOptions options) {
  io::beVerbose(options.verbose);
  if (options.mode == send::Mode::decode) {
    io::catchStopRequests();
    return send::decodeInput();
  }
  if (options.mode == send::Mode::list) {
    io::catchStopRequests();
    return send::listPorts(options);
  }
  if (options.mode == send::Mode::status) {
    io::catchStopRequests();
    return send::askStatus(options);
  }
  bool toName = options.link.gpsd; // gpsd's name for the port, which auto finds itself
  if (options.link.port == "auto") {
    io::catchStopRequests();
    const send::Chosen chosen = send::choosePort(options);
    if (chosen == send::Chosen::stopped)
      return 0;
    if (chosen == send::Chosen::usageError)
      return 2;
    if (chosen == send::Chosen::inUse || chosen == send::Chosen::failed)
      return 1;
    // auto named the port for gpsd itself, but not one a tp5-send owns:
    // should the owner end before its lock is taken, gpsd is asked as for
    // a port named.
    toName = chosen == send::Chosen::owned && options.link.gpsd;
  }
  if (options.link.port.empty() && io::standardOutputIsTerminal())
    return usageError("standard output is a terminal: give --port=DEVICE");
  return sendOrShow(options, toName);
}

} // namespace

int main(int argc, char** argv) {
  using namespace tp5;
  // Before anything is opened: a port must never become standard error.
  io::openMissingStandardStreams();
  // Standard error that nobody reads must not hold up the run.
  io::boundReports(io::stopRequested);
  io::ignoreBrokenPipes();
  // Only character classes follow the environment, as in tp5.
  (void)std::setlocale(LC_CTYPE, "");
  const send::Command command = send::readCommandLine(argc, argv);
  switch (command.action) {
  case send::Action::help:
    return send::printOut(send::usage()) ? 0 : 1;
  case send::Action::version:
    return send::printOut(send::versionText(TP5_VERSION)) ? 0 : 1;
  case send::Action::usageError:
    return usageError(command.error);
  case send::Action::run:
    break;
  }
  return run(command.options);
}
