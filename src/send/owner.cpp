/*
 * Takes a receiver for this run and, when another run already holds it, works out who that is and
 * what to tell the user. takeOwnership builds this run's record, hands it as text to the device
 * lock, and on a held lock parses the holder's text back into a record. That record becomes either
 * the answer for a --show run or the error line with a command that stops the holder. Record text
 * is "key value" lines, so the writer and the parser have to agree on the keys.
 */
#include "send/owner.hpp"

#include "io/figures.hpp"
#include "io/write_all.hpp"
#include "send/list.hpp"
#include "send/status.hpp"
#include "timepulse/clock.hpp"

#include <cctype>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace tp5::send {
namespace {

using timepulse::kNanosecondsPerSecond;

// The value of the line "key value" in text; empty without one.
std::string valueOf(const std::string& text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    const std::string_view line(text.data() + at, end - at);
    // The space must follow the key at once, so "unit" does not match a line such as "units x".
    // The first matching line wins.
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
        line[key.size()] == ' ')
      return std::string(line.substr(key.size() + 1));
    at = end + 1;
  }
  return {};
}

// A unit's name as systemctl takes it from a shell: without ".service",
// quoted where systemd's escaping put a backslash in it.
std::string unitWord(const std::string& unit) {
  std::string name = unit;
  const std::string suffix = ".service";
  // Strictly longer, so a name that is nothing but ".service" is kept rather than cut to nothing.
  if (name.size() > suffix.size() &&
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    name.resize(name.size() - suffix.size());
  for (const char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '@' || c == '-' || c == '_' ||
          c == '.' || c == ':'))
      return "'" + name + "'";
  return name;
}

// The service this process runs as, where systemd started it as one.
std::string ownUnit() {
#ifdef _WIN32
  return {};
#else
  // systemd sets this variable for the services it starts. Without it the cgroup is not consulted,
  // and the record carries no unit.
  if (std::getenv("INVOCATION_ID") == nullptr)
    return {};
  std::ifstream file("/proc/self/cgroup");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return unitOfCgroup(text);
#endif
}

long ownPid() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

bool runAsRoot() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() == 0;
#endif
}

// How to end the owner: its service stopped, or the process.
std::string stopCommand(const OwnerRecord& owner, bool asRoot) {
  // The unit goes before the pid: a service set to restart could come back after a plain kill.
  if (!owner.unit.empty())
    return std::string(asRoot ? "" : "sudo ") + "systemctl stop " + unitWord(owner.unit);
#ifdef _WIN32
  return "taskkill /PID " + std::to_string(owner.pid);
#else
  return "kill " + std::to_string(owner.pid);
#endif
}

} // namespace

std::string recordText(const OwnerRecord& r) {
  std::string text = "since " + std::to_string(r.since) + "\n";
  if (!r.unit.empty())
    text += "unit " + io::printable(r.unit) + "\n";
  text += std::string("via ") + (r.throughGpsd ? "gpsd" : "port") + "\n";
  text += "device " + io::printable(r.device) + "\n";
  text += "text " + io::printable(r.text) + "\n";
  // Empty when the lock is first taken; listenForAskers fills it in and rewrites the record once
  // the socket exists.
  if (!r.socket.empty())
    text += "socket " + r.socket + "\n";
  return text;
}

OwnerRecord parseRecord(const std::string& text) {
  OwnerRecord r;
  r.pid = serial::recordPid(text);
  // A missing or unreadable number gives 0, and ownerWords then leaves the start time out.
  r.since = std::strtoll(valueOf(text, "since").c_str(), nullptr, 10);
  r.unit = valueOf(text, "unit");
  r.throughGpsd = valueOf(text, "via") == "gpsd";
  r.device = valueOf(text, "device");
  r.text = valueOf(text, "text");
  r.socket = valueOf(text, "socket");
  return r;
}

std::string ownerWords(const OwnerRecord& r) {
  if (r.pid == 0)
    return "another tp5-send (it has not said who it is yet)";
  std::string words = std::string("tp5-send") + (r.throughGpsd ? " through gpsd" : "") + " (pid " +
                      std::to_string(r.pid);
  if (!r.unit.empty())
    words += ", " + io::printable(r.unit);
  if (r.since > 0)
    words += ", since " + io::localDayTimeText(r.since * kNanosecondsPerSecond, false);
  return words + ", sending \"" + io::printable(r.text) + "\")";
}

std::string ownedLine(const std::string& device, const OwnerRecord& owner, bool asRoot) {
  std::string line = "tp5-send: " + io::printable(device) + " is owned by " + ownerWords(owner);
  // Without a pid there is no process to name, and "kill 0" would signal the caller's own process
  // group.
  if (owner.pid == 0)
    return line + ": try again in a moment";
  line += ": stop it first (" + stopCommand(owner, asRoot) + ")";
  if (!owner.socket.empty()) {
    serial::PortInfo port;
    port.device = device;
    line += ", or ask it (tp5-send --status " + portOption(port) + ")";
  }
  return line;
}

std::string unitOfCgroup(std::string_view cgroup) {
  std::string unit;
  std::size_t at = 0;
  while (at < cgroup.size()) {
    std::size_t end = cgroup.find('\n', at);
    if (end == std::string_view::npos)
      end = cgroup.size();
    const std::string_view line = cgroup.substr(at, end - at);
    // Moved on before the checks below, since their continue would otherwise read the same line
    // for ever.
    at = end + 1;
    // "0::/system.slice/..." (the unified hierarchy) or "1:name=systemd:/...".
    const bool systemd = line.rfind("0::", 0) == 0 || line.find(":name=systemd:") != line.npos;
    const std::size_t slash = line.rfind('/');
    if (!systemd || slash == std::string_view::npos)
      continue;
    const std::string_view last = line.substr(slash + 1);
    const std::string_view suffix = ".service";
    if (last.size() > suffix.size() && last.substr(last.size() - suffix.size()) == suffix)
      unit = last;
  }
  return unit;
}

Owning takeOwnership(const SendOptions& options, std::int64_t since, Owner& owner) {
  owner = {};
  if (options.link.port.empty())
    return Owning::owner;
  // Filled in before the lock is tried, because lockDevice is given the record's text along with
  // the device.
  owner.record = {.pid = ownPid(),
                  .since = since,
                  .unit = ownUnit(),
                  .throughGpsd = options.link.gpsd,
                  .device = options.link.port,
                  .text = options.text,
                  .socket = {}};
  const serial::LockResult lock = serial::lockDevice(options.link.port, options.link.gpsd,
                                                     recordText(owner.record), owner.lock);
  switch (lock.locked) {
  case serial::Locked::taken:
  case serial::Locked::skipped:
    return Owning::owner;
  case serial::Locked::held:
    break;
  case serial::Locked::failed:
    io::reportError("tp5-send: " + lock.reason);
    return Owning::failed;
  }
  const OwnerRecord holder = parseRecord(lock.record);
  // The holder's record replaces this run's own, so that the caller finds the holder's socket in
  // it. A holder without a pid cannot be asked, so --show is refused like any other run.
  if (options.mode == Mode::show && holder.pid != 0) {
    owner.record = holder;
    return Owning::askOwner;
  }
  io::reportError(ownedLine(options.link.port, holder, runAsRoot()));
  return Owning::refused;
}

} // namespace tp5::send
