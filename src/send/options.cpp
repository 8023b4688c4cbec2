#include "send/options.hpp"

#include "cli/command_text.hpp"
#include "serial/port.hpp"
#ifndef _WIN32
#include "gpsd/client.hpp"
#endif

#include <string_view>

namespace tp5::send {
namespace {

constexpr int kLatestAtMs = 800;
constexpr std::int64_t kMostMessages = std::int64_t{1} << 62;

// value as a whole decimal number from 0 to most; false for anything else
// ("", "+5", "1e3", " 5", "5x", a number past most).
bool readWhole(std::string_view value, std::int64_t most, std::int64_t& out) {
  if (value.empty())
    return false;
  std::int64_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9')
      return false;
    n = n * 10 + (c - '0');
    if (n > most)
      return false;
  }
  out = n;
  return true;
}

Command usageError(std::string error) { return {Action::usageError, {}, std::move(error)}; }

// The option named name, with value after its "=" (empty when there was
// none, and hasValue false), into options; an error text when it is wrong.
std::string applyOption(std::string_view name, bool hasValue, std::string_view value,
                        SendOptions& options) {
  std::int64_t n = 0;
  const std::string option(name);
  const bool flag = name == "--every-second" || name == "--verbose" || name == "--ack" ||
                    name == "--valset" || name == "--help" || name == "--version";
  const bool valued = name == "--at" || name == "--count" || name == "--baud" || name == "--port" ||
                      name == "--gpsd-server";
  if (name == "--gpsd") { // a flag with a value if one is given
    if (hasValue && value.empty())
      return "--gpsd= needs the path of gpsd's control socket";
    options.gpsd = true;
    options.gpsdSocket = value;
    return {};
  }
  if (!flag && !valued)
    return "unknown option " + option;
  if (flag && hasValue)
    return "option " + option + " takes no value";
  if (!flag && !hasValue)
    return "option " + option + " needs a value";
  if (name == "--every-second")
    options.everySecond = true;
  else if (name == "--verbose")
    options.verbose = true;
  else if (name == "--ack")
    options.ack = true;
  else if (name == "--valset")
    options.valset = true;
  else if (name == "--at") {
    if (!readWhole(value, kLatestAtMs, n))
      return "--at takes milliseconds from 0 to 800, not '" + std::string(value) + "'";
    options.atMs = static_cast<int>(n);
  } else if (name == "--count") {
    if (!readWhole(value, kMostMessages, n) || n < 1)
      return "--count takes a whole number of messages, at least 1, not '" + std::string(value) +
             "'";
    options.count = n;
  } else if (name == "--baud") {
    if (!readWhole(value, 1 << 30, n) || !serial::isStandardBaud(static_cast<unsigned>(n)))
      return "--baud takes one of 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800 "
             "and 921600, not '" +
             std::string(value) + "'";
    options.baud = static_cast<unsigned>(n);
  } else if (name == "--port") {
    if (value.empty())
      return "--port needs a device";
    options.port = value;
  } else if (name == "--gpsd-server") {
    if (value.empty() || value.find(':') == std::string_view::npos)
      return "--gpsd-server takes HOST:PORT, not '" + std::string(value) + "'";
    options.gpsdServer = value;
  }
  return {};
}

// The combinations that cannot work.
std::string checkCombination(const SendOptions& options, bool gpsdServerGiven) {
  if (options.baud != 0 && options.port.empty())
    return "--baud goes with --port";
  if (options.ack && options.port.empty())
    return "--ack goes with --port: the answer comes back on the port";
  if (gpsdServerGiven && !options.gpsd)
    return "--gpsd-server goes with --gpsd";
  if (!options.gpsd)
    return {};
#ifdef _WIN32
  return "--gpsd is not available on Windows";
#else
  if (options.port.empty())
    return "--gpsd goes with --port, the device as gpsd knows it";
  if (options.baud != 0)
    return "--baud does not go with --gpsd: gpsd sets the device up";
  // The name goes into a gpsd command, where these would change its meaning.
  if (!gpsd::isSafeDeviceName(options.port))
    return "--port with --gpsd takes a device name without spaces, control characters or '='";
  return {};
#endif
}

} // namespace

Command readCommandLine(int argc, const char* const* argv) {
  Command command;
  bool help = false;
  bool version = false;
  bool serverGiven = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-')
      break; // the text starts here
    if (arg[1] != '-')
      return usageError("unknown option " + std::string(arg) +
                        " (a negative frequency goes after --: tp5-send -- -5 tp)");
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const bool hasValue = equals != std::string_view::npos;
    std::string_view value = hasValue ? arg.substr(equals + 1) : std::string_view{};
    if (name == "--port" && !hasValue) { // also "--port DEVICE"
      if (i + 1 >= argc)
        return usageError("--port needs a device");
      value = argv[++i];
      const std::string error = applyOption(name, true, value, command.options);
      if (!error.empty())
        return usageError(error);
      continue;
    }
    const std::string error = applyOption(name, hasValue, value, command.options);
    if (!error.empty())
      return usageError(error);
    serverGiven = serverGiven || name == "--gpsd-server";
    help = help || name == "--help";
    version = version || name == "--version";
  }
  if (help)
    return {Action::help, command.options, {}};
  if (version)
    return {Action::version, command.options, {}};
  const std::string error = checkCombination(command.options, serverGiven);
  if (!error.empty())
    return usageError(error);
  command.options.text = cli::commandText(argc, argv, i);
  return command;
}

std::string usage() {
  return "Usage: tp5-send [OPTION]... [--] TEXT...\n"
         "Sends the UBX message that tp5 TEXT writes, to standard output or a serial port,\n"
         "once or at a fixed instant in every second.\n"
         "\n"
         "  --every-second   a message in every second of the clock, each for that second\n"
         "  --at=MS          milliseconds into the second to send at, 0 to 800 (100)\n"
         "  --count=N        stop after N messages\n"
         "  --port=DEVICE    the receiver's serial port (/dev/ttyACM0, COM3), opened and\n"
         "                   kept for this program alone, raw 8N1\n"
         "  --baud=N         set the port's speed (4800 to 921600); without it the port\n"
         "                   keeps its own\n"
         "  --ack            wait for the receiver's ACK-ACK to each message (with --port)\n"
         "  --valset         send CFG-VALSET (M9, F9, M10, X20) instead of CFG-TP5\n"
         "  --gpsd[=SOCKET]  through gpsd, which owns the port named by --port: its\n"
         "                   control socket (GPSD_SOCKET, or /run/gpsd.sock)\n"
         "  --gpsd-server=HOST:PORT\n"
         "                   gpsd's JSON port, where --ack reads the answers\n"
         "                   (localhost:2947)\n"
         "  --verbose        a line on standard error for each message\n"
         "  --help           this text\n"
         "  --version        the version\n"
         "\n"
         "TEXT is read as tp5 reads it: the frequency in Hz first, \"tp\" for the first\n"
         "output, \"ph=\" and the phase in degrees. Exit status: 0 when every message got\n"
         "out, 1 when something failed on the way, 2 for a wrong command line.\n";
}

} // namespace tp5::send
