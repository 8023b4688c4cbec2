#include "serial/port.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace tp5::serial {
namespace {

int descriptor(const Port& port) { return static_cast<int>(port.handle); }

speed_t speedFor(unsigned baud) {
  switch (baud) {
  case 4800:
    return B4800;
  case 9600:
    return B9600;
  case 19200:
    return B19200;
  case 38400:
    return B38400;
  case 57600:
    return B57600;
  case 115200:
    return B115200;
  case 230400:
    return B230400;
  case 460800:
    return B460800;
  default:
    return B921600;
  }
}

std::string errorText(int error) { return std::strerror(error); }

} // namespace

std::string groupName(long gid) {
  std::FILE* file = std::fopen("/etc/group", "re");
  if (file == nullptr)
    return {};
  std::string name;
  char line[4096];
  while (name.empty() && std::fgets(line, sizeof line, file) != nullptr) {
    // name:password:gid:members
    const std::string text(line);
    const std::size_t first = text.find(':');
    const std::size_t second = text.find(':', first == std::string::npos ? first : first + 1);
    if (second != std::string::npos && std::strtol(line + second + 1, nullptr, 10) == gid &&
        line[second + 1] >= '0' && line[second + 1] <= '9')
      name = text.substr(0, first);
  }
  (void)std::fclose(file);
  return name;
}

namespace {

// Whether this process counts as a member of group gid.
bool inGroup(gid_t gid) {
  if (getegid() == gid)
    return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0)
    return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Why the user may not open device, where something can be done about it:
// the group to join where its members may read and write the device, or
// that only root may.
void whyDenied(const std::string& device, OpenResult& result) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0)
    return;
  constexpr mode_t kReadWrite = S_IRGRP | S_IWGRP;
  if ((st.st_mode & kReadWrite) == kReadWrite && !inGroup(st.st_gid)) {
    result.group = groupName(static_cast<long>(st.st_gid));
    if (!result.group.empty())
      result.fault = OpenFault::denied;
  } else if ((st.st_mode & kReadWrite) != kReadWrite && st.st_uid == 0 &&
             (st.st_mode & (S_IROTH | S_IWOTH)) != (S_IROTH | S_IWOTH)) {
    result.fault = OpenFault::rootOnly;
  }
}

// What a failed open says the user can do something about.
OpenResult failedOpen(const std::string& device, int error) {
  OpenResult result{false, "cannot open " + device + ": " + errorText(error)};
  if (error == EACCES)
    whyDenied(device, result);
  else if (error == ENOENT || error == ENODEV || error == ENXIO || error == ELOOP ||
           error == ENAMETOOLONG)
    // A loop of links or an overlong name leads to no device either.
    result.fault = OpenFault::missing;
  else if (error == EISDIR || error == ENOTDIR)
    result.fault = OpenFault::notSerial;
  return result;
}

OpenResult notSerial(const Port& port, int error) {
  return {false, port.device + " is not a serial port: " + errorText(error), false,
          OpenFault::notSerial};
}

// Takes the open descriptor for this process alone: the lock turns away a
// second tp5-send even when it runs as root, TIOCEXCL every other open but
// root's. The flag is set only once the lock is ours, so that a second
// instance never touches the first one's.
OpenResult lock(Port& port) {
  const int fd = descriptor(port);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return {false, port.device + " is in use by another program", true};
    return {false, "cannot lock " + port.device + ": " + errorText(errno)};
  }
#ifdef TIOCGEXCL
  // Another program holds the port for itself; root's open got past that,
  // but its hold is not ours to take or to end.
  int exclusive = 0;
  if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
    return {false, port.device + " is in use by another program", true};
#endif
  if (ioctl(fd, TIOCEXCL) != 0)
    return notSerial(port, errno);
  port.exclusive = true;
  return {true, {}};
}

// t made raw: 8N1, no flow control, no byte changed on the way, reads that
// never wait, at speed.
void makeRaw(termios& t, speed_t speed) {
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  (void)cfsetispeed(&t, speed);
  (void)cfsetospeed(&t, speed);
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME] &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Raw bytes at the speed asked for, or at the port's own.
OpenResult setUp(Port& port, unsigned baud) {
  const int fd = descriptor(port);
  termios t{};
  if (tcgetattr(fd, &t) != 0)
    return notSerial(port, errno);
  static_assert(sizeof t <= sizeof port.found.bytes);
  if (!port.found.saved) {
    std::memcpy(port.found.bytes.data(), &t, sizeof t);
    port.found.saved = true;
  }
  const speed_t speed = baud != 0 ? speedFor(baud) : cfgetospeed(&t);
  makeRaw(t, speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0)
    return {false, "cannot set up " + port.device + ": " + errorText(errno)};
  std::memcpy(port.set.bytes.data(), &t, sizeof t);
  port.set.saved = true;
  port.baud = baud;
  port.line = static_cast<std::uint32_t>(speed);
  return {true, {}};
}

} // namespace

OpenResult openPort(const std::string& device, unsigned baud, Port& port) {
  // Non-blocking, so that a modem line without carrier does not hang the
  // open, and kept so: every write and read waits in poll, with a limit.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EBUSY)
      return {false, device + " is in use by another program", true};
    return failedOpen(device, errno);
  }
  port = {fd, device};
  OpenResult result = lock(port);
  if (result.open)
    result = setUp(port, baud);
  if (!result.open)
    closePort(port);
  return result;
}

namespace {
volatile std::sig_atomic_t openTimedOut = 0;
void noteOpenTimeout(int) { openTimedOut = 1; }
} // namespace

OpenResult openPortWithin(const std::string& device, unsigned baud, Port& port, int timeoutMs) {
  // A timer signal without SA_RESTART ends an open that waits, with EINTR.
  struct sigaction action {};
  struct sigaction before {};
  action.sa_handler = noteOpenTimeout;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  if (sigaction(SIGALRM, &action, &before) != 0)
    return openPort(device, baud, port);
  openTimedOut = 0;
  itimerval timer{};
  timer.it_value.tv_sec = timeoutMs / 1000;
  timer.it_value.tv_usec = static_cast<suseconds_t>(timeoutMs % 1000) * 1000;
  (void)setitimer(ITIMER_REAL, &timer, nullptr);
  OpenResult result = openPort(device, baud, port);
  const itimerval off{};
  (void)setitimer(ITIMER_REAL, &off, nullptr);
  (void)sigaction(SIGALRM, &before, nullptr);
  if (!result.open && openTimedOut != 0)
    result.reason = device + " did not open within " + std::to_string(timeoutMs) + " ms";
  return result;
}

void closePort(Port& port) {
  if (port.handle < 0)
    return;
  // The exclusive flag outlives this descriptor while another holds the
  // port open, so give it up first; but only when it was ours to give.
  if (port.exclusive)
    (void)ioctl(descriptor(port), TIOCNXCL);
  (void)::close(descriptor(port));
  port.handle = -1;
  port.exclusive = false;
}

Transfer writePort(Port& port, const std::uint8_t* data, std::size_t size, int timeoutMs) {
  // The descriptor does not block: try first, and wait only when it is full.
  ssize_t n = ::write(descriptor(port), data, size);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    pollfd p{descriptor(port), POLLOUT, 0};
    const int ready = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (ready <= 0)
      return {0, ready < 0 && errno != EINTR ? errno : 0};
    // Bytes the other end can no longer take show up as the write's error.
    n = ::write(descriptor(port), data, size);
  }
  if (n >= 0)
    return {static_cast<std::size_t>(n), 0};
  // A signal (a terminal's write looks for one before each chunk) or a
  // full line takes nothing, and is not a failure.
  return {0, errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : errno};
}

Transfer readPort(Port& port, std::uint8_t* data, std::size_t size, int timeoutMs) {
  pollfd p{descriptor(port), POLLIN, 0};
  const int ready = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
  if (ready < 0)
    return {0, errno == EINTR ? 0 : errno};
  if (ready == 0)
    return {};
  const ssize_t n = ::read(descriptor(port), data, size);
  if (n > 0)
    return {static_cast<std::size_t>(n), 0};
  if (n == 0) // nothing to read though poll said so: the line hung up, or not
    return {0, (p.revents & (POLLHUP | POLLERR)) != 0 ? EIO : 0};
  return {0, errno == EINTR || errno == EAGAIN ? 0 : errno};
}

void restoreLine(Port& port) {
  if (port.handle < 0 || !port.found.saved)
    return;
  termios t{};
  std::memcpy(&t, port.found.bytes.data(), sizeof t);
  // Not after a drain: a port that stopped taking bytes would hold it up.
  (void)tcsetattr(descriptor(port), TCSANOW, &t);
}

void discardInput(const Port& port) { (void)tcflush(descriptor(port), TCIFLUSH); }

std::string setSpeed(Port& port, unsigned baud) {
  const OpenResult result = setUp(port, baud);
  return result.open ? std::string{} : result.reason;
}

Mend mendSettings(Port& port, std::string& reason) {
  termios now{};
  if (tcgetattr(descriptor(port), &now) != 0) {
    // A port that went away says so here first.
    reason = "cannot write to " + port.device + ": " + errorText(errno);
    return Mend::failed;
  }
  // As set, it is as raw as it gets (what makeRaw leaves it is all that is
  // compared, and made of that alone): the look each message costs.
  termios set{};
  std::memcpy(&set, port.set.bytes.data(), sizeof set);
  if (port.set.saved && sameSettings(now, set))
    return Mend::unchanged;
  termios wanted = now;
  makeRaw(wanted, static_cast<speed_t>(port.line));
  if (sameSettings(now, wanted))
    return Mend::unchanged;
  if (tcsetattr(descriptor(port), TCSANOW, &wanted) != 0) {
    reason = "cannot set up " + port.device + " again: " + errorText(errno);
    return Mend::failed;
  }
  return Mend::mended;
}

} // namespace tp5::serial
