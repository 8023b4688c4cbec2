#include "gpsd/client.hpp"

#include "io/write_all.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tp5::gpsd {
namespace {

// gpsd answers a command only between its other work, which right after it
// starts (probing the device) takes it about two seconds.
constexpr int kAnswerTimeoutMs = 5000;

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0)
      (void)::close(fd);
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

// Sends text whole on the socket; empty, or the reason it did not go.
std::string sendAll(int fd, const std::string& text) {
  // A peer that went away is a failed write: the caller ignores SIGPIPE.
  const std::intptr_t handle = fd;
  const io::WriteResult r = io::writeAll(
      io::handleChannel(handle), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return r.complete ? std::string{} : r.reason;
}

// The first line gpsd answers on the control connection, without its end.
std::string readAnswerLine(int fd, std::string& reason) {
  std::string line;
  char c = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, kAnswerTimeoutMs);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0) {
      reason = ready == 0 ? "no answer" : io::describeError(errno);
      return line;
    }
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0 || c == '\n')
      return line;
    if (c != '\r')
      line += c;
  }
}

std::string hexOf(std::span<const std::uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  return hex;
}

// The socket address of a numeric IPv4 or IPv6 address; false for a name.
// Names are not looked up: a static binary cannot use the system's resolver
// safely, and gpsd's JSON port is nearly always on this host.
bool numericAddress(const std::string& host, std::uint16_t port, sockaddr_storage& out,
                    socklen_t& size) {
  out = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    size = sizeof *v4;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    size = sizeof *v6;
    return true;
  }
  return false;
}

// A connected TCP socket to host ("localhost" or a numeric address) and port.
int connectTo(const std::string& host, const std::string& port, std::string& reason) {
  char* end = nullptr;
  const unsigned long number = std::strtoul(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || number == 0 || number > 65535) {
    reason = "not a port number";
    return -1;
  }
  // localhost: gpsd listens on the IPv4 loopback unless told otherwise.
  const char* const candidates[] = {host == "localhost" ? "127.0.0.1" : host.c_str(),
                                    host == "localhost" ? "::1" : nullptr};
  reason = "not a numeric address, nor localhost";
  for (const char* candidate : candidates) {
    sockaddr_storage address{};
    socklen_t size = 0;
    if (candidate == nullptr ||
        !numericAddress(candidate, static_cast<std::uint16_t>(number), address, size))
      continue;
    Descriptor s(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd >= 0 && ::connect(s.fd, reinterpret_cast<const sockaddr*>(&address), size) == 0)
      return s.release();
    reason = io::describeError(errno);
  }
  return -1;
}

} // namespace

std::string defaultControlSocket() {
  const char* fromEnvironment = std::getenv("GPSD_SOCKET");
  return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment
                                                                : "/run/gpsd.sock";
}

bool isSafeDeviceName(const std::string& device) {
  if (device.empty())
    return false;
  for (const char c : device) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F || c == '=' || c == '"' || c == '\\')
      return false;
  }
  return true;
}

std::string writeToDevice(const std::string& controlSocket, const std::string& device,
                          std::span<const std::uint8_t> bytes) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (controlSocket.size() >= sizeof address.sun_path)
    return "cannot reach gpsd's control socket " + controlSocket + ": the path is too long";
  std::memcpy(address.sun_path, controlSocket.c_str(), controlSocket.size() + 1);
  Descriptor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0 || ::connect(s.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return "cannot reach gpsd's control socket " + controlSocket + ": " + io::describeError(errno);
  std::string reason = sendAll(s.fd, "&" + device + "=" + hexOf(bytes) + "\r\n");
  if (!reason.empty())
    return "cannot write to gpsd's control socket " + controlSocket + ": " + reason;
  const std::string answer = readAnswerLine(s.fd, reason);
  if (answer == "OK")
    return {};
  if (answer == "ERROR")
    return "gpsd could not write to " + device + " (ERROR): is it a device gpsd has?";
  return "gpsd did not confirm the write to " + device + ": " +
         (reason.empty() ? "'" + answer + "'" : reason);
}

std::string openWatch(const std::string& server, const std::string& device, Watch& watch) {
  const std::size_t colon = server.rfind(':');
  std::string host = colon == std::string::npos ? server : server.substr(0, colon);
  const std::string port = colon == std::string::npos ? "2947" : server.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  std::string reason;
  Descriptor s(connectTo(host, port, reason));
  if (s.fd < 0)
    return "cannot reach gpsd at " + server + ": " + reason;
  reason = sendAll(s.fd, "?WATCH={\"enable\":true,\"raw\":2,\"device\":\"" + device + "\"}\n");
  if (!reason.empty())
    return "cannot write to gpsd at " + server + ": " + reason;
  watch = {s.release(), server};
  return {};
}

WatchRead readWatch(const Watch& watch, std::uint8_t* data, std::size_t size, int timeoutMs) {
  pollfd p{watch.fd, POLLIN, 0};
  const int ready = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
  if (ready < 0)
    return {0, false, errno == EINTR ? 0 : errno};
  if (ready == 0)
    return {};
  const ssize_t n = ::read(watch.fd, data, size);
  if (n > 0)
    return {static_cast<std::size_t>(n), false, 0};
  if (n == 0)
    return {0, true, 0};
  return {0, false, errno == EINTR || errno == EAGAIN ? 0 : errno};
}

void drainWatch(const Watch& watch) {
  std::uint8_t chunk[512];
  for (int i = 0; i < 64; ++i) {
    const WatchRead r = readWatch(watch, chunk, sizeof chunk, 0);
    if (r.count == 0)
      return;
  }
}

void closeWatch(Watch& watch) {
  if (watch.fd >= 0)
    (void)::close(watch.fd);
  watch.fd = -1;
}

} // namespace tp5::gpsd
