#include "io/local_socket.hpp"

#include "io/elapsed.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

namespace tp5::io {
namespace {

// The longest a wait goes without looking at the caller's stop function.
constexpr int kSliceMs = 100;
// Connections waiting to be accepted: one owner has few askers.
constexpr int kQueue = 8;

// The address of path; false when it does not fit.
bool addressOf(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path)
    return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A socket for path, whose address is put in address; -1 with error when
// path does not fit one or no socket is to be had.
int socketFor(const std::string& path, sockaddr_un& address, int& error) {
  if (!addressOf(path, address)) {
    error = ENAMETOOLONG;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    error = errno;
  return fd;
}

// Waits until fd is ready for events, deadline (monotonic ms) passes or
// stop says so.
bool waitFor(int fd, short events, std::int64_t deadline, bool (*stop)()) {
  for (;;) {
    if (stop != nullptr && stop())
      return false;
    const std::int64_t left = deadline - elapsedMs();
    if (left <= 0)
      return false;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left < kSliceMs ? left : kSliceMs));
    if (ready > 0)
      return true;
    if (ready < 0 && errno != EINTR)
      return false;
  }
}

// Connects fd to address by deadline: 0, or the error. A full queue of a
// local socket says EAGAIN at once, with nothing to poll for, so it is
// tried again every few milliseconds.
int connectBy(int fd, const sockaddr_un& address, std::int64_t deadline, bool (*stop)()) {
  constexpr int kRetryMs = 10;
  const auto* to = reinterpret_cast<const sockaddr*>(&address);
  while (::connect(fd, to, sizeof address) != 0) {
    const int error = errno;
    if (error == EINPROGRESS) {
      if (!waitFor(fd, POLLOUT, deadline, stop))
        return stop != nullptr && stop() ? EINTR : ETIMEDOUT;
      int result = 0;
      socklen_t length = sizeof result;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0)
        return errno;
      return result;
    }
    if (error != EAGAIN && error != EINTR)
      return error;
    if (stop != nullptr && stop())
      return EINTR;
    if (elapsedMs() + kRetryMs > deadline)
      return ETIMEDOUT;
    (void)::poll(nullptr, 0, kRetryMs);
  }
  return 0;
}

} // namespace

int listenLocal(const std::string& path, long group, int& error) {
  sockaddr_un address{};
  const int fd = socketFor(path, address, error);
  if (fd < 0)
    return -1;
  // Only a socket stands to be replaced: nothing else is unlinked.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
    (void)::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, kQueue) != 0) {
    error = errno;
    (void)::close(fd);
    return -1;
  }
  // Who may connect is who may write the socket's file.
  if (group >= 0)
    (void)::chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(group));
  if (::chmod(path.c_str(), 0660) != 0) {
    error = errno;
    (void)::close(fd);
    (void)::unlink(path.c_str());
    return -1;
  }
  return fd;
}

int acceptLocal(int listener) {
  return ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

int connectLocal(const std::string& path, int timeoutMs, bool (*stop)(), int& error) {
  sockaddr_un address{};
  const int fd = socketFor(path, address, error);
  if (fd < 0)
    return -1;
  const std::int64_t deadline = elapsedMs() + timeoutMs;
  error = connectBy(fd, address, deadline, stop);
  if (error != 0) {
    (void)::close(fd);
    return -1;
  }
  return fd;
}

long sendNow(int fd, const std::string& text) {
  const ssize_t n = ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n >= 0)
    return static_cast<long>(n);
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

long receiveNow(int fd, char* data, std::size_t size, int& error) {
  const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
  error = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR ? errno : 0;
  return static_cast<long>(n);
}

bool waitReadable(int fd, int timeoutMs, bool (*stop)()) {
  return waitFor(fd, POLLIN, elapsedMs() + timeoutMs, stop);
}

void closeLocal(int fd) {
  if (fd >= 0)
    (void)::close(fd);
}

int newWakeSet() { return ::epoll_create1(EPOLL_CLOEXEC); }

bool addToWakeSet(int set, int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  return ::epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) == 0;
}

void removeFromWakeSet(int set, int fd) { (void)::epoll_ctl(set, EPOLL_CTL_DEL, fd, nullptr); }

int readyInWakeSet(int set, int* fds, int size) {
  constexpr int kMostReady = 16;
  epoll_event events[kMostReady];
  const int n = ::epoll_wait(set, events, size < kMostReady ? size : kMostReady, 0);
  for (int i = 0; i < n; ++i)
    fds[i] = events[i].data.fd;
  return n > 0 ? n : 0;
}

int newWakeTimer() { return ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC); }

void armWakeTimer(int timer, std::int64_t ms) {
  std::uint64_t expirations = 0;
  (void)::read(timer, &expirations, sizeof expirations);
  itimerspec at{};
  if (ms > 0) {
    at.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    at.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  }
  (void)::timerfd_settime(timer, 0, &at, nullptr);
}

} // namespace tp5::io
