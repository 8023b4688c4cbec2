#include "io/held_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tp5::io::HeldFile;
using tp5::io::Outcome;

// A FIFO in a folder of its own, and its reader, which reads only when told.
struct Fifo {
  std::string dir;
  std::string path;
  int reader = -1;
  Fifo() {
    char name[] = "/tmp/held_file_XXXXXX";
    dir = mkdtemp(name);
    path = dir + "/figures";
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
#ifdef F_SETPIPE_SZ
    // Less than is held: a write of all that is held would cut a line.
    (void)fcntl(reader, F_SETPIPE_SZ, 4096);
#endif
  }
  ~Fifo() {
    if (reader >= 0)
      (void)::close(reader);
    (void)::unlink(path.c_str());
    (void)::rmdir(dir.c_str());
  }
  std::string readAll() const {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
      got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }
};

bool noStop() { return false; }

TEST(HeldFile, AFifoNobodyReadsHoldsThenLosesWholeLines) {
  Fifo fifo;
  HeldFile file;
  std::string reason;
  ASSERT_EQ(tp5::io::openHeldFile(file, fifo.path, 0, noStop, reason), Outcome::done) << reason;
  const std::string line = std::string(99, 'x') + "\n";
  constexpr int kLines = 3000; // more than the pipe and the 64 KiB held take
  for (int i = 0; i < kLines; ++i)
    ASSERT_TRUE(tp5::io::putLine(file, line)) << i;
  EXPECT_GT(file.lost, 0);
  EXPECT_LE(file.held.size(), 65536U);
  // The reader reads again: the held lines go, the lost ones do not.
  std::string got = fifo.readAll();
  EXPECT_TRUE(tp5::io::flushHeldFile(file, 100, noStop));
  got += fifo.readAll();
  ASSERT_EQ(got.size() % line.size(), 0U) << "a line cut";
  EXPECT_EQ(got.find_first_not_of(line.substr(0, 99) + "\n"), std::string::npos);
  EXPECT_EQ(static_cast<std::int64_t>(got.size() / line.size()) + file.lost, kLines);
  EXPECT_TRUE(tp5::io::closeHeldFile(file));
}

TEST(HeldFile, AFifoWithoutAReaderIsWaitedForAndSaid) {
  Fifo fifo;
  (void)::close(fifo.reader);
  fifo.reader = -1;
  HeldFile file;
  std::string reason;
  EXPECT_EQ(tp5::io::openHeldFile(file, fifo.path, 50, noStop, reason), Outcome::failed);
  EXPECT_EQ(reason, "it is a FIFO that nothing reads");
}

TEST(HeldFile, AReaderGoneFailsTheWritingOnce) {
  // As tp5-send does: a reader gone is a failed write, not a death by signal.
  (void)std::signal(SIGPIPE, SIG_IGN);
  Fifo fifo;
  HeldFile file;
  std::string reason;
  ASSERT_EQ(tp5::io::openHeldFile(file, fifo.path, 0, noStop, reason), Outcome::done);
  ASSERT_TRUE(tp5::io::putLine(file, "a\n"));
  (void)::close(fifo.reader);
  fifo.reader = -1;
  EXPECT_FALSE(tp5::io::putLine(file, "b\n"));
  EXPECT_EQ(file.error, EPIPE);
  EXPECT_FALSE(tp5::io::putLine(file, "c\n")) << "nothing written after";
  EXPECT_FALSE(tp5::io::closeHeldFile(file));
}

} // namespace
