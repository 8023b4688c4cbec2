#include "io/line_file.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tp5::io::detail {

int openFile(const std::string& path, LineFile& file) {
  // A file past a size limit fails the write with EFBIG instead of
  // killing the process without a word.
  (void)std::signal(SIGXFSZ, SIG_IGN);
  // Non-blocking: a FIFO without a reader fails at once (ENXIO) instead of
  // waiting for one, and a pipe that is full takes nothing.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0)
    return errno == ENXIO ? kNoReader : errno;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    (void)::close(fd);
    return error;
  }
  file.handle = fd;
  file.regular = S_ISREG(st.st_mode);
  file.pipe = S_ISFIFO(st.st_mode);
  return 0;
}

Written writeSome(const LineFile& file, const char* data, std::size_t size, int waitMs) {
  const int fd = static_cast<int>(file.handle);
  if (waitMs > 0 && !file.regular) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, waitMs) <= 0)
      return {};
  }
  const ssize_t n = ::write(fd, data, size);
  if (n >= 0)
    return {static_cast<std::size_t>(n), 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
    return {};
  return {0, errno};
}

void cutFile(const LineFile& file, std::int64_t size) {
  (void)::ftruncate(static_cast<int>(file.handle), static_cast<off_t>(size));
}

int closeFile(const LineFile& file) {
  return ::close(static_cast<int>(file.handle)) == 0 || errno == EINTR ? 0 : errno;
}

std::size_t atomicPipeBytes() { return PIPE_BUF; }

} // namespace tp5::io::detail

namespace tp5::io {

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0)
    return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace tp5::io
