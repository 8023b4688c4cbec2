#include "serial/ports.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tp5::serial {
namespace {

// How far up from a tty's device the USB device that carries it may be
// (interface, then device; a bridge's port adds one).
constexpr int kMostLevels = 6;

// The first line of a small file such as a sysfs attribute, without its
// line feed; empty when it does not read.
std::string readLine(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return {};
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  (void)::close(fd);
  if (n <= 0)
    return {};
  std::string text(buffer, static_cast<std::size_t>(n));
  const std::size_t end = text.find('\n');
  if (end != std::string::npos)
    text.resize(end);
  return text;
}

// The names in a directory, without "." and "..".
std::vector<std::string> namesIn(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr)
    return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..")
      names.emplace_back(name);
  }
  (void)::closedir(dir);
  return names;
}

// Where a symbolic link points, as written in it; empty for anything else.
std::string linkText(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer)
    return {};
  return {buffer, static_cast<std::size_t>(n)};
}

// path with every link followed; empty when that fails (a loop, a link to
// nothing).
std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr)
    return {};
  return buffer;
}

// path without "." and ".." steps and doubled slashes, read as text alone.
std::string tidied(const std::string& path) {
  std::vector<std::string> steps;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos)
      end = path.size();
    const std::string step = path.substr(at, end - at);
    if (step == "..") {
      if (!steps.empty())
        steps.pop_back();
    } else if (!step.empty() && step != ".") {
      steps.push_back(step);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string& step : steps)
    out += "/" + step;
  return out.empty() ? "/" : out;
}

// Where the link at dir/name leads, one step, below base; empty when it is
// no link.
std::string linkTarget(const std::string& base, const std::string& dir, const std::string& name) {
  const std::string target = linkText(dir + "/" + name);
  if (target.empty())
    return {};
  if (target[0] == '/')
    return tidied(base + target);
  return tidied(dir + "/" + target);
}

// The USB device above the sysfs directory of a tty's device: its ids and
// strings into port; false when there is none below base.
bool readUsb(const std::string& sys, std::string device, PortInfo& port) {
  for (int level = 0; level < kMostLevels; ++level) {
    if (device.size() <= sys.size() || device.compare(0, sys.size(), sys) != 0)
      return false;
    const std::string vendor = readLine(device + "/idVendor");
    const std::string product = readLine(device + "/idProduct");
    if (!vendor.empty() && !product.empty()) {
      char* end = nullptr;
      port.vendor = static_cast<int>(std::strtol(vendor.c_str(), &end, 16) & 0xFFFF);
      port.product = static_cast<int>(std::strtol(product.c_str(), &end, 16) & 0xFFFF);
      port.manufacturer = readLine(device + "/manufacturer");
      port.productName = readLine(device + "/product");
      return true;
    }
    device.resize(device.rfind('/'));
  }
  return false;
}

// Every device file that a program other than this one has open, and who:
// the open files in /proc that this user may see.
std::vector<std::pair<std::string, Holder>> openDevices() {
  std::vector<std::pair<std::string, Holder>> found;
  const std::string self = std::to_string(::getpid());
  for (const std::string& pid : namesIn("/proc")) {
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
      continue;
    const std::string fds = "/proc/" + pid + "/fd";
    std::string command;
    for (const std::string& fd : namesIn(fds)) {
      std::string link = fds;
      link += '/';
      link += fd;
      const std::string target = linkText(link);
      if (target.compare(0, 5, "/dev/") != 0)
        continue;
      if (command.empty())
        command = readLine("/proc/" + pid + "/comm");
      found.push_back({target, {static_cast<int>(std::strtol(pid.c_str(), nullptr, 10)), command}});
    }
  }
  return found;
}

void addHolders(const std::vector<std::pair<std::string, Holder>>& open, PortInfo& port) {
  const std::string node = resolved(port.path);
  if (node.empty())
    return;
  for (const auto& [target, holder] : open) {
    if (target != node)
      continue;
    bool seen = false;
    for (const Holder& h : port.holders)
      seen = seen || h.pid == holder.pid;
    if (!seen)
      port.holders.push_back(holder);
  }
}

// The port named name in sys/class/tty below base, if it is one to list.
bool readPort(const std::string& base, const std::string& name, PortInfo& port) {
  const std::string entry = base + "/sys/class/tty/" + name;
  // Virtual terminals, ptys and the console have no device behind them.
  const std::string device = resolved(entry + "/device");
  if (device.empty())
    return false;
  // A legacy port the kernel made without finding a UART.
  if (readLine(entry + "/type") == "0")
    return false;
  std::string node = name;
  for (char& c : node)
    if (c == '!') // sysfs's stand-in for a '/' in the device's name
      c = '/';
  port.device = "/dev/" + node;
  port.path = base + port.device;
  struct stat st {};
  if (::stat(port.path.c_str(), &st) != 0)
    return false;
  port.kind = readUsb(resolved(base + "/sys"), device, port) ? kindOfUsb(port.vendor, port.product)
                                                             : PortKind::builtin;
  return true;
}

// The stable names of dev/serial/by-id, and the board's dev/serial0 and
// serial1, onto the ports they lead to. Each link is read one step: a loop
// or a chain leads nowhere.
void addStableNames(const std::string& base, std::vector<PortInfo>& ports) {
  const std::string byId = base + "/dev/serial/by-id";
  std::vector<std::string> links = namesIn(byId);
  // A device with several names (one per interface) keeps the first.
  std::sort(links.begin(), links.end());
  for (const std::string& link : links) {
    const std::string target = linkTarget(base, byId, link);
    for (PortInfo& port : ports)
      if (!target.empty() && target == port.path && port.stable.empty())
        port.stable = "/dev/serial/by-id/" + link;
  }
  for (const char* board : {"serial1", "serial0"}) {
    const std::string target = linkTarget(base, base + "/dev", board);
    for (PortInfo& port : ports) {
      if (target.empty() || target != port.path)
        continue;
      port.stable = std::string("/dev/") + board;
      if (port.kind == PortKind::builtin)
        port.kind = PortKind::board;
    }
  }
}

} // namespace

std::vector<PortInfo> listPortsUnder(const std::string& root) {
  std::string base = root;
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  std::vector<PortInfo> ports;
  for (const std::string& name : namesIn(base + "/sys/class/tty")) {
    PortInfo port;
    if (readPort(base, name, port))
      ports.push_back(port);
  }
  addStableNames(base, ports);
  const auto open = openDevices();
  for (PortInfo& port : ports)
    addHolders(open, port);
  sortPorts(ports);
  return ports;
}

bool namesPort(const PortInfo& port, const std::string& name) {
  if (name.empty())
    return false;
  if (name == port.device || name == port.stable)
    return true;
  const std::string node = resolved(port.path);
  if (node.empty())
    return false;
  if (resolved(name) == node)
    return true;
  // Listed below a tree of its own: path is the tree, then the device.
  const std::size_t tree = port.path.size() - port.device.size();
  const bool below = port.path.size() > port.device.size() && name[0] == '/' &&
                     port.path.compare(tree, std::string::npos, port.device) == 0;
  return below && resolved(port.path.substr(0, tree) + name) == node;
}

std::vector<Holder> holdersOf(const std::string& path) {
  PortInfo port;
  port.path = path;
  addHolders(openDevices(), port);
  return port.holders;
}

std::vector<PortInfo> listPorts() { return listPortsUnder("/"); }

} // namespace tp5::serial
