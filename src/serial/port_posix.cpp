#include "serial/port.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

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

// What the errno of a failed open says the user can do something about.
OpenFault faultOf(int error) {
  if (error == EACCES || error == EPERM)
    return OpenFault::denied;
  if (error == ENOENT || error == ENODEV || error == ENXIO)
    return OpenFault::missing;
  return OpenFault::other;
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
  int held = 0;
  if (ioctl(fd, TIOCGEXCL, &held) == 0 && held != 0)
    return {false, port.device + " is in use by another program", true};
#endif
  if (ioctl(fd, TIOCEXCL) != 0)
    return {false, port.device + " is not a serial port: " + errorText(errno)};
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
    return {false, port.device + " is not a serial port: " + errorText(errno)};
  static_assert(sizeof t <= sizeof port.found.bytes);
  if (!port.found.saved) {
    std::memcpy(port.found.bytes.data(), &t, sizeof t);
    port.found.saved = true;
  }
  const speed_t speed = baud != 0 ? speedFor(baud) : cfgetospeed(&t);
  makeRaw(t, speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0)
    return {false, "cannot set up " + port.device + ": " + errorText(errno)};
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
    return {false, "cannot open " + device + ": " + errorText(errno), false, faultOf(errno)};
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

Step writePort(Port& port, const std::uint8_t* data, std::size_t size, int timeoutMs) {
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

Step readPort(Port& port, std::uint8_t* data, std::size_t size, int timeoutMs) {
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
