#include "gpsd/client.hpp"

#include "io/elapsed.hpp"
#include "io/figures.hpp"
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

// The longest a wait goes without looking at the caller's stop function.
constexpr int kSliceMs = 100;
// How often a full listen queue is tried again.
constexpr int kRetryMs = 50;
// The longest line of gpsd's notes that the activation wait reads.
constexpr std::size_t kMostNotes = 65536;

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

enum class Wait { ready, timedOut, stopped, failed };

// Waits until fd is ready for events, the monotonic clock passes deadline
// or stop says so; error gets the reason of a failure.
Wait waitFor(int fd, short events, std::int64_t deadline, bool (*stop)(), int& error) {
  for (;;) {
    if (stop != nullptr && stop())
      return Wait::stopped;
    const std::int64_t left = deadline - io::elapsedMs();
    if (left <= 0)
      return Wait::timedOut;
    pollfd p{fd, events, 0};
    const int ready = poll(&p, 1, static_cast<int>(left < kSliceMs ? left : kSliceMs));
    if (ready > 0)
      return Wait::ready;
    if (ready < 0 && errno != EINTR) {
      error = errno;
      return Wait::failed;
    }
  }
}

// Connects the non-blocking socket fd within timeoutMs; a full listen queue
// is tried again until then.
Wait connectWithin(int fd, const sockaddr* address, socklen_t size, int timeoutMs, bool (*stop)(),
                   int& error) {
  const std::int64_t deadline = io::elapsedMs() + timeoutMs;
  for (;;) {
    if (::connect(fd, address, size) == 0)
      return Wait::ready;
    if (errno == EINPROGRESS || errno == EINTR)
      break;
    if (errno != EAGAIN) {
      error = errno;
      return Wait::failed;
    }
    // A full queue of a local socket: nothing to poll for, so look again.
    if (stop != nullptr && stop())
      return Wait::stopped;
    if (io::elapsedMs() + kRetryMs > deadline)
      return Wait::timedOut;
    (void)poll(nullptr, 0, kRetryMs);
  }
  const Wait w = waitFor(fd, POLLOUT, deadline, stop, error);
  if (w != Wait::ready)
    return w;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    error = errno;
  return error == 0 ? Wait::ready : Wait::failed;
}

// Sends text whole within timeoutMs.
Wait sendWithin(int fd, const std::string& text, int timeoutMs, bool (*stop)(), int& error) {
  const std::int64_t deadline = io::elapsedMs() + timeoutMs;
  std::size_t sent = 0;
  while (sent < text.size()) {
    const Wait w = waitFor(fd, POLLOUT, deadline, stop, error);
    if (w != Wait::ready)
      return w;
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0)
      sent += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      error = errno;
      return Wait::failed;
    }
  }
  return Wait::ready;
}

std::string reasonFor(Wait w, int error, const std::string& timedOut) {
  if (w == Wait::timedOut)
    return timedOut;
  return io::describeError(error);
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

// server split at its last colon, the brackets of an IPv6 address taken
// off; the port 0 when it is not a number from 1 to 65535.
void splitServer(std::string_view server, std::string& host, std::uint16_t& port) {
  const std::size_t colon = server.rfind(':');
  host = std::string(server.substr(0, colon == std::string_view::npos ? server.size() : colon));
  port = 0;
  if (colon == std::string_view::npos)
    return;
  const std::string_view digits = server.substr(colon + 1);
  unsigned long number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9' || number > 65535)
      return;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!digits.empty() && number >= 1 && number <= 65535)
    port = static_cast<std::uint16_t>(number);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string::npos)
    host.clear(); // an IPv6 address without brackets: its port cannot be told
}

// A connected TCP socket to host ("localhost" or a numeric address) and port.
int connectTo(const std::string& host, std::uint16_t port, bool (*stop)(), bool& stopped,
              std::string& reason) {
  // localhost: gpsd listens on the IPv4 loopback unless told otherwise.
  const char* const candidates[] = {host == "localhost" ? "127.0.0.1" : host.c_str(),
                                    host == "localhost" ? "::1" : nullptr};
  reason = "not a numeric address, nor localhost";
  for (const char* candidate : candidates) {
    sockaddr_storage address{};
    socklen_t size = 0;
    if (candidate == nullptr || !numericAddress(candidate, port, address, size))
      continue;
    Descriptor s(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd < 0) {
      reason = io::describeError(errno);
      continue;
    }
    int error = 0;
    const Wait w = connectWithin(s.fd, reinterpret_cast<const sockaddr*>(&address), size,
                                 kConnectTimeoutMs, stop, error);
    if (w == Wait::ready)
      return s.release();
    if (w == Wait::stopped) {
      stopped = true;
      return -1;
    }
    reason = reasonFor(w, error, "no connection within " + io::limitText(kConnectTimeoutMs));
  }
  return -1;
}

// What gpsd sent on a connection after its last whole line, kept for the next.
struct Lines {
  std::string held;
};

enum class LineEnd { line, timedOut, stopped, closed, tooLong, failed };

// The one reader of gpsd's lines: reads from fd until a whole line has come
// (into line, without its CR LF), the monotonic clock passes deadline, stop
// says so, gpsd closes the connection, the line grows past longest bytes,
// or reading fails (error gets the reason).
LineEnd readLine(int fd, Lines& lines, std::size_t longest, std::int64_t deadline, bool (*stop)(),
                 std::string& line, int& error) {
  char chunk[512];
  for (;;) {
    const std::size_t end = lines.held.find('\n');
    std::size_t size = end == std::string::npos ? lines.held.size() : end;
    if (size > 0 && lines.held[size - 1] == '\r')
      --size; // gpsd ends its lines with CR LF
    if (size > longest)
      return LineEnd::tooLong;
    if (end != std::string::npos) {
      line.assign(lines.held, 0, size);
      lines.held.erase(0, end + 1);
      return LineEnd::line;
    }
    switch (waitFor(fd, POLLIN, deadline, stop, error)) {
    case Wait::ready:
      break;
    case Wait::timedOut:
      return LineEnd::timedOut;
    case Wait::stopped:
      return LineEnd::stopped;
    case Wait::failed:
      return LineEnd::failed;
    }
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n == 0)
      return LineEnd::closed;
    if (n < 0) {
      error = errno;
      return LineEnd::failed;
    }
    lines.held.append(chunk, static_cast<std::size_t>(n));
  }
}

// Reads gpsd's answer to a control command: a line of at most kLongestAnswer
// bytes, within kAnswerTimeoutMs.
Wait readAnswer(int fd, bool (*stop)(), std::string& line, std::string& reason) {
  Lines lines;
  int error = 0;
  switch (
      readLine(fd, lines, kLongestAnswer, io::elapsedMs() + kAnswerTimeoutMs, stop, line, error)) {
  case LineEnd::line:
    return Wait::ready;
  case LineEnd::stopped:
    return Wait::stopped;
  case LineEnd::timedOut:
    reason = "no answer line within " + io::limitText(kAnswerTimeoutMs);
    return Wait::timedOut;
  case LineEnd::closed:
    reason = "it closed the connection without an answer";
    break;
  case LineEnd::tooLong:
    reason = "its answer is longer than any of gpsd's, so it is not gpsd or it misbehaves";
    break;
  case LineEnd::failed:
    reason = io::describeError(error);
    break;
  }
  return Wait::failed;
}

// True when a line of gpsd's notes says that it has device open: a DEVICE
// object, alone or in a DEVICES list, with its path and a time it was
// activated.
bool saysActivated(const std::string& line, const std::string& device) {
  const std::string path = "\"path\":\"" + device + "\"";
  for (std::size_t at = line.find(path); at != std::string::npos; at = line.find(path, at + 1)) {
    const std::size_t end = line.find('}', at);
    const std::size_t activated = line.find("\"activated\":", at);
    if (activated == std::string::npos || activated > end)
      continue;
    const std::size_t value = activated + std::strlen("\"activated\":");
    if (value < line.size() && line[value] != '0' && line.compare(value, 2, "\"\"") != 0)
      return true;
  }
  return false;
}

// The message of one of gpsd's ERROR notes, or empty.
std::string errorIn(const std::string& line) {
  if (line.find("\"class\":\"ERROR\"") == std::string::npos)
    return {};
  const std::string key = "\"message\":\"";
  const std::size_t at = line.find(key);
  if (at == std::string::npos)
    return "an error";
  const std::size_t end = line.find('"', at + key.size());
  return line.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
}

// The reason for a watch that gpsd refused with the message failure.
std::string cannotWatch(const std::string& device, const std::string& failure) {
  std::string reason = "gpsd cannot watch " + device + ": ";
  reason += failure;
  reason += " (is it a device gpsd has, and may gpsd open it?)";
  return reason;
}

// The "path" values of the DEVICE objects in a line of gpsd's notes, their
// escapes undone.
std::vector<std::string> pathsIn(const std::string& line) {
  std::vector<std::string> paths;
  const std::string key = "\"path\":\"";
  for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key, at)) {
    std::string path;
    for (at += key.size(); at < line.size() && line[at] != '"'; ++at) {
      if (line[at] == '\\' && at + 1 < line.size())
        ++at;
      path += line[at];
    }
    paths.push_back(path);
  }
  return paths;
}

// Reads lines from fd until one that holds want, within deadline; the
// line, or empty with reason (gpsd's own ERROR, too much else, silence).
std::string readNoteWith(int fd, const std::string& want, std::int64_t deadline, bool (*stop)(),
                         bool& stopped, std::string& reason) {
  Lines lines;
  std::string line;
  int error = 0;
  for (;;) {
    const LineEnd end = readLine(fd, lines, kMostNotes, deadline, stop, line, error);
    stopped = end == LineEnd::stopped;
    switch (end) {
    case LineEnd::line:
      if (line.find(want) != std::string::npos)
        return line;
      reason = errorIn(line);
      if (!reason.empty())
        return {};
      continue;
    case LineEnd::stopped:
      return {};
    case LineEnd::timedOut:
      reason = "no answer within " + io::limitText(kAnswerTimeoutMs);
      return {};
    case LineEnd::closed:
      reason = "it closed the connection";
      return {};
    case LineEnd::tooLong:
      reason = "a line longer than any of gpsd's";
      return {};
    case LineEnd::failed:
      reason = io::describeError(error);
      return {};
    }
  }
}

// A connection to the control socket at path in fd, within
// kConnectTimeoutMs; reason gets the error line's reason when there is none.
Wait connectControl(const std::string& path, bool (*stop)(), int& fd, std::string& reason) {
  const std::string unreachable = "cannot reach gpsd's control socket " + path + ": ";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    reason = unreachable + "the path is too long";
    return Wait::failed;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    reason = unreachable + io::describeError(errno);
    return Wait::failed;
  }
  int error = 0;
  const Wait w = connectWithin(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address,
                               kConnectTimeoutMs, stop, error);
  if (w != Wait::ready && w != Wait::stopped)
    reason = unreachable +
             reasonFor(w, error, "no connection within " + io::limitText(kConnectTimeoutMs));
  // gpsd makes its control socket for root alone.
  if (w == Wait::failed && error == EACCES)
    reason += "; gpsd lets only root use it: run tp5-send as root (sudo)";
  return w;
}

// A watch that did not open: stopped, or failed for reason.
WatchOutcome watchEnded(io::Outcome outcome, std::string reason = {}) {
  return {.outcome = outcome, .activated = false, .reason = std::move(reason)};
}

// A list of devices not had: stopped, or failed for reason.
DevicesOutcome listEnded(io::Outcome outcome, std::string reason = {}) {
  return {.outcome = outcome, .paths = {}, .reason = std::move(reason)};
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

bool isServerAddress(std::string_view server) {
  std::string host;
  std::uint16_t port = 0;
  splitServer(server, host, port);
  sockaddr_storage address{};
  socklen_t size = 0;
  return port != 0 && (host == "localhost" || numericAddress(host, port, address, size));
}

WriteOutcome writeToDevice(const std::string& controlSocket, const std::string& device,
                           std::span<const std::uint8_t> bytes, bool (*stop)()) {
  int error = 0;
  std::string reason;
  Descriptor s;
  Wait w = connectControl(controlSocket, stop, s.fd, reason);
  if (w == Wait::stopped)
    return {Written::stoppedEarly, {}};
  if (w != Wait::ready)
    return {Written::failed, reason};
  // An unfinished line when the connection closes is not a command to gpsd.
  w = sendWithin(s.fd, "&" + device + "=" + hexOf(bytes) + "\r\n", kConnectTimeoutMs, stop, error);
  if (w == Wait::stopped)
    return {Written::stoppedEarly, {}};
  if (w != Wait::ready)
    return {Written::failed,
            "cannot write to gpsd's control socket " + controlSocket + ": " +
                reasonFor(w, error, "it took nothing for " + io::limitText(kConnectTimeoutMs))};
  std::string answer;
  w = readAnswer(s.fd, stop, answer, reason);
  if (w == Wait::stopped)
    return {Written::stoppedLate, {}};
  if (w != Wait::ready)
    return {Written::failed,
            "gpsd did not confirm the write to " + device + " on " + controlSocket + ": " + reason};
  if (answer == "OK")
    return {Written::ok, {}};
  if (answer == "ERROR")
    return {Written::failed,
            "gpsd could not write to " + device + " (ERROR): is it a device gpsd has?"};
  return {Written::failed,
          "gpsd did not confirm the write to " + device + ": it answered '" + answer + "'"};
}

io::Outcome reachControlSocket(const std::string& controlSocket, bool (*stop)(),
                               std::string& reason) {
  Descriptor s;
  const Wait w = connectControl(controlSocket, stop, s.fd, reason);
  if (w == Wait::ready)
    return io::Outcome::done;
  return w == Wait::stopped ? io::Outcome::stopped : io::Outcome::failed;
}

WatchOutcome openWatch(const std::string& server, const std::string& device, bool raw, Watch& watch,
                       bool (*stop)()) {
  std::string host;
  std::uint16_t port = 0;
  splitServer(server, host, port);
  if (port == 0)
    return watchEnded(io::Outcome::failed,
                      "cannot reach gpsd at " + server + ": not a port number");
  bool stopped = false;
  std::string reason;
  Descriptor s(connectTo(host, port, stop, stopped, reason));
  if (stopped)
    return watchEnded(io::Outcome::stopped);
  if (s.fd < 0)
    return watchEnded(io::Outcome::failed, "cannot reach gpsd at " + server + ": " + reason);
  const std::string request = std::string("?WATCH={\"enable\":true,") + (raw ? "\"raw\":2," : "") +
                              "\"device\":\"" + device + "\"}\n";
  int error = 0;
  Wait w = sendWithin(s.fd, request, kConnectTimeoutMs, stop, error);
  if (w == Wait::stopped)
    return watchEnded(io::Outcome::stopped);
  if (w != Wait::ready)
    return watchEnded(
        io::Outcome::failed,
        "cannot write to gpsd at " + server + ": " +
            reasonFor(w, error, "it took nothing for " + io::limitText(kConnectTimeoutMs)));

  // gpsd answers the watch once the device is open; before that it may be
  // hunting for the device's speed for some seconds. Its notes are read for
  // as long as the wait lasts, but for a line of more than kMostNotes.
  const std::int64_t deadline = io::elapsedMs() + kActivationTimeoutMs;
  Lines lines;
  std::string line;
  for (;;) {
    const LineEnd end = readLine(s.fd, lines, kMostNotes, deadline, stop, line, error);
    if (end == LineEnd::stopped)
      return watchEnded(io::Outcome::stopped);
    if (end == LineEnd::timedOut || end == LineEnd::tooLong)
      break;
    if (end == LineEnd::closed)
      return watchEnded(io::Outcome::failed, "gpsd at " + server + " closed the connection");
    if (end == LineEnd::failed)
      return watchEnded(io::Outcome::failed,
                        "cannot read from gpsd at " + server + ": " + io::describeError(error));
    const std::string failure = errorIn(line);
    if (!failure.empty())
      return watchEnded(io::Outcome::failed, cannotWatch(device, failure));
    if (saysActivated(line, device)) {
      watch = {s.release(), server};
      return {.outcome = io::Outcome::done, .activated = true, .reason = {}};
    }
  }
  watch = {s.release(), server};
  return {.outcome = io::Outcome::done, .activated = false, .reason = {}};
}

DevicesOutcome listDevices(const std::string& server, bool (*stop)()) {
  std::string host;
  std::uint16_t port = 0;
  splitServer(server, host, port);
  const std::string unreachable = "cannot reach gpsd at " + server + ": ";
  if (port == 0)
    return listEnded(io::Outcome::failed, unreachable + "not a port number");
  bool stopped = false;
  std::string reason;
  Descriptor s(connectTo(host, port, stop, stopped, reason));
  if (stopped)
    return listEnded(io::Outcome::stopped);
  if (s.fd < 0)
    return listEnded(io::Outcome::failed, unreachable + reason);
  int error = 0;
  const Wait w = sendWithin(s.fd, "?DEVICES;\n", kConnectTimeoutMs, stop, error);
  if (w == Wait::stopped)
    return listEnded(io::Outcome::stopped);
  if (w != Wait::ready)
    return listEnded(
        io::Outcome::failed,
        "cannot write to gpsd at " + server + ": " +
            reasonFor(w, error, "it took nothing for " + io::limitText(kConnectTimeoutMs)));
  const std::string line = readNoteWith(s.fd, "\"class\":\"DEVICES\"",
                                        io::elapsedMs() + kAnswerTimeoutMs, stop, stopped, reason);
  if (stopped)
    return listEnded(io::Outcome::stopped);
  if (line.empty())
    return listEnded(io::Outcome::failed,
                     "gpsd at " + server + " did not list its devices: " + reason);
  return {.outcome = io::Outcome::done, .paths = pathsIn(line), .reason = {}};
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
  // Up to a megabyte, what the fastest receiver sends in ten seconds.
  std::uint8_t chunk[4096];
  for (int i = 0; i < 256; ++i) {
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
