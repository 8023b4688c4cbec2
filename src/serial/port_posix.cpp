#include "serial/port.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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

// Takes the open descriptor for this process alone: TIOCEXCL turns away
// other opens, except root's; the lock turns away a second tp5-send even
// when it runs as root.
OpenResult lock(int fd, const std::string& device) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return {false, device + " is in use by another program"};
    return {false, "cannot lock " + device + ": " + errorText(errno)};
  }
  if (ioctl(fd, TIOCEXCL) != 0)
    return {false, device + " is not a serial port: " + errorText(errno)};
  return {true, {}};
}

// Raw bytes, 8N1, no flow control, and the speed when one is asked for.
OpenResult makeRaw(int fd, const std::string& device, unsigned baud) {
  termios t{};
  if (tcgetattr(fd, &t) != 0)
    return {false, device + " is not a serial port: " + errorText(errno)};
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (baud != 0 && (cfsetispeed(&t, speedFor(baud)) != 0 || cfsetospeed(&t, speedFor(baud)) != 0))
    return {false, "cannot set " + device + " to " + std::to_string(baud) + " baud"};
  if (tcsetattr(fd, TCSANOW, &t) != 0)
    return {false, "cannot set up " + device + ": " + errorText(errno)};
  return {true, {}};
}

} // namespace

OpenResult openPort(const std::string& device, unsigned baud, Port& port) {
  // Non-blocking, so that a modem line without carrier does not hang the open.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EBUSY)
      return {false, device + " is in use by another program"};
    return {false, "cannot open " + device + ": " + errorText(errno)};
  }
  port = {fd, device};
  OpenResult result = lock(fd, device);
  if (result.open)
    result = makeRaw(fd, device, baud);
  if (result.open && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    result = {false, "cannot set up " + device + ": " + errorText(errno)};
  if (!result.open)
    closePort(port);
  return result;
}

void closePort(Port& port) {
  if (port.handle < 0)
    return;
  // The exclusive flag outlives this descriptor while another holds the
  // port open, so give it up first.
  (void)ioctl(descriptor(port), TIOCNXCL);
  (void)::close(descriptor(port));
  port.handle = -1;
}

io::Channel portChannel(const Port& port) { return io::handleChannel(port.handle); }

void discardInput(const Port& port) { (void)tcflush(descriptor(port), TCIFLUSH); }

ReadStep readPort(Port& port, std::uint8_t* data, std::size_t size, int timeoutMs) {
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

} // namespace tp5::serial
