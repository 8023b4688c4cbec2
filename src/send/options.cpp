#include "send/options.hpp"

#include "cli/check_text.hpp"
#include "cli/command_text.hpp"
#include "cli/options.hpp"
#include "cli/read_number.hpp"
#include "serial/port.hpp"
#ifndef _WIN32
#include "gpsd/client.hpp"
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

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
    // Checked before the step, which would otherwise overflow.
    if (n > (most - (c - '0')) / 10)
      return false;
    n = n * 10 + (c - '0');
  }
  out = n;
  return true;
}

// value as a decimal number with an optional fraction ("25", "12.5"), from
// 0 to most; false for signs, exponents, spaces and anything past most.
bool readDecimal(std::string_view value, double most, double& out) {
  const std::size_t point = value.find('.');
  std::string_view whole = value.substr(0, point);
  // Leading zeros say nothing, as in the other numbers.
  while (whole.size() > 1 && whole[0] == '0')
    whole.remove_prefix(1);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : value.substr(point + 1);
  std::int64_t ignored = 0;
  if (whole.empty() || whole.size() > 6 || !readWhole(whole, 999999, ignored))
    return false;
  if (point != std::string_view::npos &&
      (fraction.empty() || fraction.size() > 12 || !readWhole(fraction, 999999999999, ignored)))
    return false;
  // Only digits and a point are left, which strtod reads the same in every locale.
  out = std::strtod(std::string(whole).append(fraction.empty() ? "" : ".").append(fraction).c_str(),
                    nullptr);
  return out <= most;
}

// value as a whole number from least to most, with an optional "-".
bool readSigned(std::string_view value, std::int64_t least, std::int64_t most, std::int64_t& out) {
  const bool negative = !value.empty() && value[0] == '-';
  std::int64_t n = 0;
  if (!readWhole(negative ? value.substr(1) : value, -least, n))
    return false;
  out = negative ? -n : n;
  return out >= least && out <= most;
}

Command usageError(std::string error) { return {Action::usageError, {}, std::move(error)}; }

std::string quoted(std::string_view value) {
  std::string text(1, '\'');
  text.append(value);
  text += '\'';
  return text;
}

enum class Takes { nothing, value, valueIfGiven };

// One option: its name, whether it takes a value, and what it does with it;
// an error text when the value is wrong.
struct OptionRule {
  std::string_view name;
  Takes takes;
  std::string (*apply)(std::string_view value, SendOptions& options);
};

// Sets the mode of the run; of two given, the later in Mode stands.
void takeMode(SendOptions& o, Mode mode) { o.mode = std::max(o.mode, mode); }

std::string setEverySecond(std::string_view, SendOptions& o) {
  takeMode(o, Mode::everySecond);
  return {};
}
std::string setVerbose(std::string_view, SendOptions& o) {
  o.verbose = true;
  return {};
}
std::string setAck(std::string_view, SendOptions& o) {
  o.checks.ack = true;
  return {};
}
std::string setValset(std::string_view, SendOptions& o) {
  if (o.message == MessageKind::cfgTp5)
    return "--valset and --cfg-tp5 each force a message: give one of them";
  o.message = MessageKind::valset;
  return {};
}
std::string setCfgTp5(std::string_view, SendOptions& o) {
  if (o.message == MessageKind::valset)
    return "--valset and --cfg-tp5 each force a message: give one of them";
  o.message = MessageKind::cfgTp5;
  return {};
}
std::string setVerify(std::string_view, SendOptions& o) {
  o.checks.verify = true;
  o.checks.ack = true;
  return {};
}
std::string setShow(std::string_view, SendOptions& o) {
  takeMode(o, Mode::show);
  return {};
}
std::string setDecode(std::string_view, SendOptions& o) {
  takeMode(o, Mode::decode);
  return {};
}
std::string setSave(std::string_view, SendOptions& o) {
  o.checks.save = true;
  o.checks.ack = true;
  return {};
}
std::string setMeasure(std::string_view value, SendOptions& o) {
  o.checks.measure = true;
  o.checks.measureFile = value;
  o.checks.ack = true; // the time marks come after the answer
  return {};
}
std::string setList(std::string_view, SendOptions& o) {
  takeMode(o, Mode::list);
  return {};
}
std::string setProbe(std::string_view, SendOptions& o) {
  o.probe = true;
  return {};
}
std::string setStatus(std::string_view, SendOptions& o) {
  takeMode(o, Mode::status);
  return {};
}
std::string setJson(std::string_view, SendOptions& o) {
  o.json = true;
  return {};
}
std::string setNothing(std::string_view, SendOptions&) { return {}; } // --help, --version

std::string setAt(std::string_view value, SendOptions& o) {
  std::int64_t n = 0;
  if (!readWhole(value, kLatestAtMs, n))
    return "--at takes milliseconds from 0 to 800, not " + quoted(value);
  o.atMs = static_cast<int>(n);
  return {};
}

std::string setCount(std::string_view value, SendOptions& o) {
  std::int64_t n = 0;
  if (!readWhole(value, kMostMessages, n) || n < 1)
    return "--count takes a whole number of messages, at least 1, not " + quoted(value);
  o.count = n;
  return {};
}

std::string setBaud(std::string_view value, SendOptions& o) {
  std::int64_t n = 0;
  if (value == "auto") {
    o.autoBaud = true;
    o.link.baud = 0;
    return {};
  }
  if (!readWhole(value, 1 << 30, n) || !serial::isStandardBaud(static_cast<unsigned>(n)))
    return "--baud takes auto or one of 4800, 9600, 19200, 38400, 57600, 115200, 230400, "
           "460800 and 921600, not " +
           quoted(value);
  o.link.baud = static_cast<unsigned>(n);
  o.autoBaud = false;
  return {};
}

std::string setPort(std::string_view value, SendOptions& o) {
  if (value.empty())
    return "--port needs a device";
  o.link.port = value;
  return {};
}

std::string setGpsd(std::string_view value, SendOptions& o) {
  o.link.gpsd = true;
  o.link.gpsdSocket = value;
  return {};
}

std::string setGpsdServer(std::string_view value, SendOptions& o) {
  o.link.gpsdServer = value;
  return {};
}

std::string setDuty(std::string_view value, SendOptions& o) {
  if (!readDecimal(value, 100, o.dutyPercent))
    return "--duty takes a percentage from 0 to 100, not " + quoted(value);
  return {};
}

std::string setCableDelay(std::string_view value, SendOptions& o) {
  std::int64_t n = 0;
  if (!readSigned(value, -32768, 32767, n))
    return "--cable-delay takes nanoseconds from -32768 to 32767, not " + quoted(value);
  o.cableDelayNs = static_cast<int>(n);
  return {};
}

constexpr OptionRule kOptions[] = {
    {"--every-second", Takes::nothing, setEverySecond},
    {"--at", Takes::value, setAt},
    {"--count", Takes::value, setCount},
    {"--port", Takes::value, setPort},
    {"--baud", Takes::value, setBaud},
    {"--ack", Takes::nothing, setAck},
    {"--verify", Takes::nothing, setVerify},
    {"--valset", Takes::nothing, setValset},
    {"--cfg-tp5", Takes::nothing, setCfgTp5},
    {"--duty", Takes::value, setDuty},
    {"--cable-delay", Takes::value, setCableDelay},
    {"--save", Takes::nothing, setSave},
    {"--show", Takes::nothing, setShow},
    {"--decode", Takes::nothing, setDecode},
    {"--measure", Takes::valueIfGiven, setMeasure},
    {"--gpsd", Takes::valueIfGiven, setGpsd},
    {"--gpsd-server", Takes::value, setGpsdServer},
    {"--verbose", Takes::nothing, setVerbose},
    {"--list", Takes::nothing, setList},
    {"--probe", Takes::nothing, setProbe},
    {"--status", Takes::nothing, setStatus},
    {"--json", Takes::nothing, setJson},
    {"--help", Takes::nothing, setNothing},
    {"--version", Takes::nothing, setNothing},
};

const OptionRule* ruleFor(std::string_view name) {
  for (const OptionRule& rule : kOptions)
    if (rule.name == name)
      return &rule;
  return nullptr;
}

// The edits that make a into b: a letter put in, left out, changed, or two
// side by side swapped; up to kNearEdits, and one more for anything further.
constexpr std::size_t kNearEdits = 2;
std::size_t editsBetween(std::string_view a, std::string_view b) {
  constexpr std::size_t kLongest = 32; // longer than any option
  const std::size_t far = kNearEdits + 1;
  if (a.size() > b.size() + kNearEdits || b.size() > a.size() + kNearEdits || b.size() > kLongest)
    return far;
  // Three rows of the table of edits between the beginnings of a and b.
  using Row = std::array<std::size_t, kLongest + 1>;
  Row before{}, last{}, row{};
  for (std::size_t j = 0; j <= b.size(); ++j)
    last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    before = last;
    last = row;
  }
  return std::min(last[b.size()], far);
}

// The options name, unknown, was most likely meant to be: those it begins,
// else those fewest edits away (two at most).
std::vector<std::string_view> meantOptions(std::string_view name) {
  std::vector<std::string_view> meant;
  for (const OptionRule& rule : kOptions)
    if (name.size() > 3 && rule.name.starts_with(name))
      meant.push_back(rule.name);
  if (!meant.empty())
    return meant;
  std::size_t fewest = kNearEdits;
  for (const OptionRule& rule : kOptions) {
    const std::size_t edits = editsBetween(name, rule.name);
    if (edits > fewest)
      continue;
    if (edits < fewest)
      meant.clear();
    fewest = edits;
    meant.push_back(rule.name);
  }
  return meant;
}

// The line for an unknown option, with what it may have meant: "unknown
// option --evry-second (did you mean --every-second?)".
std::string unknownOption(std::string_view name) {
  const std::vector<std::string_view> meant = meantOptions(name);
  std::string line = "unknown option " + std::string(name);
  for (std::size_t i = 0; i < meant.size(); ++i)
    line.append(i == 0 ? " (did you mean " : (i + 1 == meant.size() ? " or " : ", "))
        .append(meant[i]);
  return meant.empty() ? line : line + "?)";
}

// The option named name, with value after its "=" (hasValue false when
// there was none), into options; an error text when it is wrong.
std::string applyOption(std::string_view name, bool hasValue, std::string_view value,
                        SendOptions& options) {
  const OptionRule* rule = ruleFor(name);
  const std::string option(name);
  if (rule == nullptr)
    return unknownOption(name);
  if (rule->takes == Takes::nothing && hasValue)
    return "option " + option + " takes no value";
  if (rule->takes == Takes::value && !hasValue)
    return "option " + option + " needs a value";
  if (rule->takes == Takes::valueIfGiven && hasValue && value.empty())
    return option + (name == "--measure" ? "= needs the file to write the figures to"
                                         : "= needs the path of gpsd's control socket");
  return rule->apply(value, options);
}

// What the frequency and phase of text ask for that no time pulse can run:
// a frequency the receiver's whole-hertz field turns into 0 with the output
// on or cannot hold, or a delay that would come out as -2147483648 ns.
std::string checkPulse(const std::string& text) {
  const timepulse::TimePulseOptions pulse = cli::readOptions(cli::trimSpaces(text));
  const double a = std::fabs(pulse.frequencyHz);
  const std::string hz = cli::shortestText(pulse.frequencyHz);
  if (std::isnan(pulse.frequencyHz) || std::isinf(pulse.frequencyHz))
    return std::string("the frequency ") + hz +
           " is not a number of hertz (0 switches the output off)";
  if (a > 0 && a < 0.5)
    return std::string("the frequency ") + hz +
           " Hz is below 0.5 Hz: the receiver would be told 0 Hz with its output on "
           "(0 switches the output off)";
  if (a >= 2147483647.5)
    return std::string("the frequency ") + hz +
           " Hz is more than the receiver's frequency field holds (2147483647 Hz)";
  if (a > 0 && (std::isnan(pulse.phaseCycles) || std::isinf(pulse.phaseCycles)))
    return "the phase is not a number of degrees";
  return {};
}

// --probe only with --list, and --list without a text.
std::string checkList(const SendOptions& options) {
  if (options.probe && options.mode != Mode::list)
    return "--probe goes with --list";
  if (options.mode == Mode::list && !options.text.empty())
    return "--list takes no text";
  return {};
}

// --status with --port and --json only, without a text; --json with it.
std::string checkStatus(const SendOptions& options) {
  if (options.mode != Mode::status)
    return options.json ? "--json goes with --status" : "";
#ifdef _WIN32
  return "--status is not available on Windows";
#else
  if (!options.text.empty())
    return "--status takes no text";
  if (options.link.port == "auto")
    return "--status asks the tp5-send that owns --port=DEVICE, or every one without --port: "
           "not --port=auto";
  return {};
#endif
}

// What the command line named that its options do not keep: a mode that
// gave way to another, a server given as it would be by default.
struct Given {
  bool everySecond = false;
  bool gpsdServer = false;
  bool shape = false; // --duty, --cable-delay or --at: what only a message has
};

// The combinations of the way to the receiver that cannot work.
std::string checkLink(const SendOptions& options, const Given& given) {
  const receiver::LinkOptions& link = options.link;
  if ((link.baud != 0 || options.autoBaud) && link.port.empty())
    return "--baud goes with --port";
  if (options.checks.measure && (options.mode != Mode::everySecond || link.port.empty()))
    return "--measure goes with --every-second and --port: the receiver times its pulse "
           "in every second and answers on the port";
  if (options.checks.ack && link.port.empty()) {
    // --verify and --save wait for answers too: the line names the one given.
    const char* named = options.checks.verify ? "--verify"
                        : options.checks.save ? "--save"
                                              : "--ack";
    return std::string(named) + " goes with --port: the answer comes back on the port";
  }
  if (given.gpsdServer && !link.gpsd)
    return "--gpsd-server goes with --gpsd";
  if (!link.gpsd)
    return {};
#ifdef _WIN32
  return "--gpsd is not available on Windows";
#else
  if (link.port.empty())
    return "--gpsd goes with --port, the device as gpsd knows it";
  if (link.baud != 0 || options.autoBaud)
    return "--baud does not go with --gpsd: gpsd sets the device up";
  // The name goes into a gpsd command, where these would change its meaning.
  if (!gpsd::isSafeDeviceName(link.port))
    return "--port with --gpsd takes a device name without spaces, control characters, '=', "
           "quotes or backslashes";
  if (!gpsd::isServerAddress(link.gpsdServer))
    return "--gpsd-server takes ADDRESS:PORT, a numeric address or localhost and a port from 1 "
           "to 65535, not " +
           quoted(link.gpsdServer);
  return {};
#endif
}

// The combinations that cannot work.
std::string checkCombination(const SendOptions& options, const Given& given) {
  std::string listing = checkList(options);
  if (!listing.empty() || options.mode == Mode::list)
    return listing;
  std::string status = checkStatus(options);
  if (!status.empty() || options.mode == Mode::status)
    return status;
  if (options.mode == Mode::decode) {
    if (!options.text.empty())
      return "--decode takes no text";
    return {};
  }
  if (options.mode == Mode::show && (given.everySecond || options.checks.ack || options.count != 0))
    return "--show only reads: it does not go with --every-second, --count, --ack, --verify "
           "or --save";
  if (options.mode == Mode::show && given.shape)
    return "--show only reads: --duty, --cable-delay and --at are for a message, which it "
           "does not send";
  if (options.mode == Mode::show && options.link.port.empty())
    return "--show goes with --port: the settings come back on the port";
  if (options.checks.save && options.mode == Mode::everySecond)
    return "--save does not go with --every-second: a message every second would wear the "
           "receiver's flash out (the service sets the pulse again after each boot)";
  return checkLink(options, given);
}

// Whether --decode makes use of the option name: it reads standard input
// and prints, so only what changes that.
bool usedByDecode(std::string_view name) {
  return name == "--decode" || name == "--verbose" || name == "--help" || name == "--version";
}

// Whether --list makes use of the option name.
bool usedByList(std::string_view name) {
  return name == "--list" || name == "--probe" || name == "--verbose" || name == "--help" ||
         name == "--version";
}

// Whether --status makes use of the option name.
bool usedByStatus(std::string_view name) {
  return name == "--status" || name == "--port" || name == "--json" || name == "--help" ||
         name == "--version";
}

// arg, or the long name of the short option it is ("-h", "-V").
std::string_view shortName(std::string_view arg) {
  if (arg == "-h")
    return "--help";
  if (arg == "-V")
    return "--version";
  return arg;
}

} // namespace

bool readsBack(const SendOptions& options) {
  // --verify, --save and --measure set ack.
  return options.checks.ack || options.mode == Mode::show || options.autoBaud;
}

Command readCommandLine(int argc, const char* const* argv) {
  Command command;
  bool help = false;
  bool version = false;
  Given given;
  std::string notForDecode; // the first option given that --decode has no use for
  std::string notForList;   // and --list
  std::string notForStatus; // and --status
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = shortName(argv[i]);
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
    bool hasValue = equals != std::string_view::npos;
    std::string_view value = hasValue ? arg.substr(equals + 1) : std::string_view{};
    if (name == "--port" && !hasValue) { // also "--port DEVICE"
      // "--port --every-second" names no device: an option is never one.
      if (i + 1 >= argc || argv[i + 1][0] == '-')
        return usageError("--port needs a device");
      value = argv[++i];
      hasValue = true;
    }
    const std::string error = applyOption(name, hasValue, value, command.options);
    if (!error.empty())
      return usageError(error);
    given.gpsdServer = given.gpsdServer || name == "--gpsd-server";
    given.everySecond = given.everySecond || name == "--every-second";
    given.shape = given.shape || name == "--duty" || name == "--cable-delay" || name == "--at";
    if (notForDecode.empty() && !usedByDecode(name))
      notForDecode = name;
    if (notForList.empty() && !usedByList(name))
      notForList = name;
    if (notForStatus.empty() && !usedByStatus(name))
      notForStatus = name;
    help = help || name == "--help";
    version = version || name == "--version";
  }
  if (help)
    return {Action::help, command.options, {}};
  if (version)
    return {Action::version, command.options, {}};
  const Mode mode = command.options.mode;
  if (mode == Mode::decode && !notForDecode.empty())
    return usageError("--decode reads standard input and goes with --verbose only, not " +
                      notForDecode);
  if (mode == Mode::list && !notForList.empty())
    return usageError("--list goes with --probe and --verbose only, not " + notForList);
  if (mode == Mode::status && !notForStatus.empty())
    return usageError("--status goes with --port and --json only, not " + notForStatus);
  command.options.text = cli::commandText(argc, argv, i);
  std::string error = checkCombination(command.options, given);
  // --show reads only which output the text names, and needs no frequency;
  // --decode and --list take no text at all.
  const bool sends = mode == Mode::once || mode == Mode::everySecond;
  if (error.empty() && mode != Mode::decode && mode != Mode::list && mode != Mode::status)
    error = io::printable(cli::checkText(command.options.text, sends)); // the words as typed
  if (error.empty() && sends)
    error = checkPulse(command.options.text);
  if (!error.empty())
    return usageError(error);
  return command;
}

std::string usage() {
  return "Usage: tp5-send [OPTION]... [--] TEXT...\n"
         "       tp5-send --show --port=DEVICE [OPTION]... [TEXT]\n"
         "       tp5-send --decode <FILE\n"
         "       tp5-send --list [--probe]\n"
         "       tp5-send --status [--port=DEVICE] [--json]\n"
         "Sends the UBX message that tp5 TEXT writes, to standard output or a serial port,\n"
         "once or at a fixed instant in every second; shows what the receiver holds; or\n"
         "decodes UBX messages.\n"
         "\n"
         "  --every-second   a message in every second of the clock, each with the delay\n"
         "                   for the second that follows it\n"
         "  --at=MS          milliseconds into the second to send at, 0 to 800 (100)\n"
         "  --count=N        stop after N messages\n"
         "  --port=DEVICE    the receiver's serial port (/dev/ttyACM0, COM3), opened and\n"
         "                   kept for this program alone, raw 8N1; auto: the one port\n"
         "                   where a u-blox receiver is, by USB id or by a probe\n"
         "  --baud=N         set the port's speed (4800 to 921600); auto: find the speed\n"
         "                   the receiver talks at; without it the port keeps its own\n"
         "  --ack            wait for the receiver's ACK-ACK to each message (with --port)\n"
         "  --verify         also read the settings back after each message and compare\n"
         "                   them with what was sent (implies --ack)\n"
         "  --valset         send CFG-VALSET (M9, F9, M10, X20) instead of CFG-TP5\n"
         "  --cfg-tp5        send CFG-TP5 whatever the receiver says it is\n"
         "                   (without either, a receiver that is read says which it takes)\n"
         "  --duty=PERCENT   the duty cycle of each pulse, 0 to 100 (50)\n"
         "  --cable-delay=NS the antenna cable's delay, -32768 to 32767 ns (50)\n"
         "  --save           also keep the settings across a power cycle (battery-backed\n"
         "                   RAM and flash; implies --ack; not with --every-second)\n"
         "  --show           print the settings the receiver holds for the output TEXT\n"
         "                   names, and send nothing\n"
         "  --decode         print the UBX messages found on standard input\n"
         "  --measure[=FILE] time the pulse with the receiver's time marks (TIMEPULSE\n"
         "                   wired to EXTINT; with --every-second, implies --ack), and\n"
         "                   with FILE write the figures there as CSV\n"
         "  --gpsd[=SOCKET]  through gpsd, which owns the port named by --port: its\n"
         "                   control socket (GPSD_SOCKET, or /run/gpsd.sock)\n"
         "  --gpsd-server=ADDRESS:PORT\n"
         "                   gpsd's JSON port, where the answers come back\n"
         "                   (localhost:2947)\n"
         "  --list           list the serial ports, most likely first, and send nothing\n"
         "  --probe          with --list, ask each port no other program holds what\n"
         "                   answers (writes only the MON-VER poll)\n"
         "  --status         ask the tp5-send that owns --port's receiver (without\n"
         "                   --port, every one on this machine) how its run goes\n"
         "  --json           with --status, one JSON object a receiver\n"
         "  --verbose        a line on standard error for each message\n"
         "  -h, --help       this text\n"
         "  -V, --version    the version and the licence\n"
         "\n"
         "TEXT is what tp5 reads, word by word: the frequency in Hz first (10e6 for\n"
         "10 MHz; 0 switches the output off), then \"tp\" for the first output and\n"
         "\"ph=\" and the phase in degrees, if wanted. A word that means nothing to tp5\n"
         "(a unit, \"TP2\"), a frequency that is not first, or an option after the text\n"
         "is a wrong command line, and nothing is sent. Exit status: 0 when every\n"
         "message got out, 1 when something failed on the way, 2 for a wrong command\n"
         "line.\n"
         "\n"
         "Report bugs to the tp5 project's issue tracker.\n";
}

std::string versionText(std::string_view version) {
  return "tp5-send (tp5) " + std::string(version) +
         "\n"
         "Copyright (C) 2026 The tp5 developers\n"
         "License MIT: <https://opensource.org/licenses/MIT>\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

} // namespace tp5::send
