#include "send/session.hpp"

#include "cli/command_text.hpp"
#include "cli/options.hpp"
#include "io/write_all.hpp"
#include "timepulse/clock.hpp"
#include "timepulse/message.hpp"

#include <cstdio>
#include <ctime>

namespace tp5::send {
namespace {

using timepulse::kNanosecondsPerSecond;

} // namespace

std::string openSession(Session& session) {
  session.pulse = cli::readOptions(cli::trimSpaces(session.options.text));
  if (session.options.port.empty()) {
    session.out = io::standardOutput();
    session.outName = "standard output";
    return {};
  }
  const serial::OpenResult opened =
      serial::openPort(session.options.port, session.options.baud, session.port);
  if (!opened.open)
    return "tp5-send: " + opened.reason;
  session.out = serial::portChannel(session.port);
  session.outName = session.options.port;
  return {};
}

bool sendMessage(Session& session, std::int64_t now) {
  const auto second = static_cast<std::time_t>(now / kNanosecondsPerSecond);
  const timepulse::TimePulseSettings settings =
      timepulse::computeSettings(session.pulse, timepulse::secondsOfDayAt(second));
  const timepulse::CfgTp5Message message = timepulse::buildCfgTp5(settings);
  const io::WriteResult result = io::writeAll(session.out, message);
  if (!result.complete) {
    io::reportError("tp5-send: cannot write to " + session.outName + ": " + result.reason);
    return false;
  }
  if (session.options.verbose)
    io::reportError("tp5-send: " + localTimeText(now) + " sent " +
                    std::to_string(settings.wholeHz) + " Hz, delay " +
                    std::to_string(settings.delayNs) + " ns, output " +
                    std::to_string(settings.outputIndex + 1));
  return true;
}

void closeSession(Session& session) { serial::closePort(session.port); }

std::string localTimeText(std::int64_t ns) {
  const auto second = static_cast<std::time_t>(ns / kNanosecondsPerSecond);
  const std::tm* local = std::localtime(&second);
  if (local == nullptr)
    return "??:??:??";
  char text[32];
  (void)std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local->tm_hour, local->tm_min,
                      local->tm_sec, static_cast<int>(ns % kNanosecondsPerSecond / 1000000));
  return text;
}

} // namespace tp5::send
