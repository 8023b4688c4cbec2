#include "io/elapsed.hpp"
#include "io/line_file.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using tp5::io::LineFile;
using tp5::io::Outcome;

// A FIFO in a folder of its own, and its reader, which reads only when told.
struct Fifo {
  std::string dir;
  std::string path;
  int reader = -1;
  Fifo() {
    char name[] = "/tmp/line_file_XXXXXX";
    dir = mkdtemp(name);
    path = dir + "/figures";
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
#ifdef F_SETPIPE_SZ
    // Less than is pending: a write of all that is pending would cut a line.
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

// A line file open on a FIFO whose reader reads only when the test does.
struct OpenFifo {
  Fifo fifo;
  LineFile file;
  OpenFifo() {
    std::string reason;
    EXPECT_EQ(tp5::io::openLineFile(file, fifo.path, 0, noStop, reason), Outcome::done) << reason;
  }
};

TEST(LineFile, AFifoNobodyReadsHoldsThenLosesWholeLines) {
  OpenFifo f;
  Fifo& fifo = f.fifo;
  LineFile& file = f.file;
  const std::string line = std::string(99, 'x') + "\n";
  constexpr int kLines = 3000; // more than the pipe and the 64 KiB pending take
  for (int i = 0; i < kLines; ++i)
    ASSERT_TRUE(tp5::io::putLine(file, line)) << i;
  EXPECT_GT(file.lost, 0);
  EXPECT_LE(file.pending.size(), 65536U);
  // The reader reads again: the pending lines go, the lost ones do not.
  std::string got = fifo.readAll();
  EXPECT_TRUE(tp5::io::flushLineFile(file, 100, noStop));
  got += fifo.readAll();
  ASSERT_EQ(got.size() % line.size(), 0U) << "a line cut";
  EXPECT_EQ(got.find_first_not_of(line.substr(0, 99) + "\n"), std::string::npos);
  EXPECT_EQ(static_cast<std::int64_t>(got.size() / line.size()) + file.lost, kLines);
  EXPECT_TRUE(tp5::io::closeLineFile(file));
}

// What the pipe holds, in bytes.
std::size_t pipeBytes(int fd) {
#ifdef F_GETPIPE_SZ
  return static_cast<std::size_t>(fcntl(fd, F_GETPIPE_SZ));
#else
  (void)fd;
  return 65536;
#endif
}

// Puts as many lines as the FIFO's pipe holds, and ten more that stay
// pending; the number the pipe holds.
std::size_t fillPastThePipe(OpenFifo& f, const std::string& line) {
  const std::size_t inPipe = pipeBytes(f.fifo.reader) / line.size();
  for (std::size_t i = 0; i < inPipe + 10; ++i)
    EXPECT_TRUE(tp5::io::putLine(f.file, line)) << i;
  return inPipe;
}

TEST(LineFile, ALineThatBringsThePendingToExactly64KiBIsKept) {
  OpenFifo f;
  Fifo& fifo = f.fifo;
  LineFile& file = f.file;
  const std::string line = std::string(63, 'x') + "\n";
  // The pipe full, then 64 KiB pending: nothing lost; one line more is.
  const std::size_t lines = pipeBytes(fifo.reader) / line.size() + 65536 / line.size();
  for (std::size_t i = 0; i < lines; ++i)
    ASSERT_TRUE(tp5::io::putLine(file, line)) << i;
  EXPECT_EQ(file.pending.size(), 65536U);
  EXPECT_EQ(file.lost, 0);
  ASSERT_TRUE(tp5::io::putLine(file, line));
  EXPECT_EQ(file.lost, 1);
}

// Rows of 241 bytes: the 17th newline lies one byte past PIPE_BUF, so a
// write of 17 rows to an empty pipe would be cut inside the last. Each
// write must be whole rows of at most PIPE_BUF bytes, which the reader sees
// as a read that ends at a newline.
TEST(LineFile, AWriteToAPipeIsWholeRowsOfAtMostPipeBuf) {
  OpenFifo f;
  Fifo& fifo = f.fifo;
  LineFile& file = f.file;
  const std::string line = std::string(240, 'x') + "\n";
  while (file.pending.empty())
    ASSERT_TRUE(tp5::io::putLine(file, line));
  while (file.pending.size() <= PIPE_BUF)
    ASSERT_TRUE(tp5::io::putLine(file, line));
  const std::string full = fifo.readAll();
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(full.back(), '\n');
  // The pipe empty: the flush's one write goes to it as it is.
  (void)tp5::io::flushLineFile(file, 0, noStop);
  const std::string got = fifo.readAll();
  ASSERT_FALSE(got.empty());
  EXPECT_LE(got.size(), static_cast<std::size_t>(PIPE_BUF));
  EXPECT_EQ(got.back(), '\n') << got.size() << " bytes in one write";
  EXPECT_EQ(got.size() % line.size(), 0U);
}

// Once a stop came, the last flush still writes what the file takes at
// once; past its deadline the rest is counted lost, and it does not wait on.
TEST(LineFile, TheLastFlushTriesOnceAfterAStopAndKeepsItsDeadline) {
  OpenFifo f;
  Fifo& fifo = f.fifo;
  LineFile& file = f.file;
  const std::string line = std::string(99, 'x') + "\n";
  const std::size_t inPipe = fillPastThePipe(f, line);
  ASSERT_EQ(file.pending.size(), 10 * line.size());
  const std::string first = fifo.readAll(); // room again for the ten
  EXPECT_TRUE(tp5::io::flushLineFile(file, 1000, [] { return true; }));
  EXPECT_EQ(file.lost, 0);
  EXPECT_EQ(first.size() + fifo.readAll().size(), (inPipe + 10) * line.size());
  // Nobody reads: the lines that do not fit are lost by the deadline.
  EXPECT_EQ(fillPastThePipe(f, line), inPipe);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(tp5::io::flushLineFile(file, 200, noStop));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(file.lost, 10);
  EXPECT_GE(took, std::chrono::milliseconds(190));
  EXPECT_LT(took, std::chrono::seconds(2)) << "a wait past the deadline";
}

// A reader that takes a little now and then: each write it lets through is
// no reason to wait on past the last flush's deadline.
TEST(LineFile, ASlowReaderDoesNotHoldTheLastFlushPastItsDeadline) {
  OpenFifo f;
  Fifo& fifo = f.fifo;
  LineFile& file = f.file;
  const std::string line = std::string(99, 'x') + "\n";
  while (file.pending.size() + line.size() <= 65536)
    ASSERT_TRUE(tp5::io::putLine(file, line));
  std::atomic<bool> done{false};
  // 4 KiB each 40 ms: less than is pending by the deadline, whatever the
  // pipe holds.
  std::thread reader([&fifo, &done] {
    char buffer[4096];
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      (void)::read(fifo.reader, buffer, sizeof buffer);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(tp5::io::flushLineFile(file, 200, noStop));
  const auto took = std::chrono::steady_clock::now() - start;
  done = true;
  reader.join();
  EXPECT_LT(took, std::chrono::milliseconds(450));
  EXPECT_GT(file.lost, 0) << "more pending than a slow reader takes by the deadline";
}

// The time the last flush counts: its deadline timeoutMs from the first
// look, a millisecond before it for the next `close` looks, past it after.
struct AlmostUp {
  int looks = 0;
  int close = 10;
  std::int64_t timeoutMs = 1000;
  AlmostUp() { tp5::io::useElapsed(read, this); }
  ~AlmostUp() { tp5::io::useElapsed(nullptr, nullptr); }
  AlmostUp(const AlmostUp&) = delete;
  AlmostUp& operator=(const AlmostUp&) = delete;
  static std::int64_t read(void* context) {
    auto& a = *static_cast<AlmostUp*>(context);
    const int look = a.looks++;
    const std::int64_t ms = look == 0 ? 0 : (look <= a.close ? a.timeoutMs - 1 : a.timeoutMs);
    return ms * 1000000;
  }
};

// Each wait of the last flush is cut to what is left of its deadline: ten
// looks with a millisecond left wait ten milliseconds or so, not ten
// slices of 100 ms.
TEST(LineFile, TheLastFlushWaitsNoLongerThanWhatIsLeft) {
  OpenFifo f;
  LineFile& file = f.file;
  (void)fillPastThePipe(f, std::string(99, 'x') + "\n");
  ASSERT_FALSE(file.pending.empty());
  AlmostUp time;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(tp5::io::flushLineFile(file, static_cast<int>(time.timeoutMs), noStop));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(time.looks, 1 + time.close + 1) << "a look a wait, and the one past the deadline";
  EXPECT_EQ(file.lost, 10);
  // Waits of whole slices would take a second.
  EXPECT_LT(took, std::chrono::milliseconds(500));
}

TEST(LineFile, AFifoWithoutAReaderIsWaitedForAndSaid) {
  Fifo fifo;
  (void)::close(fifo.reader);
  fifo.reader = -1;
  LineFile file;
  std::string reason;
  EXPECT_EQ(tp5::io::openLineFile(file, fifo.path, 50, noStop, reason), Outcome::failed);
  EXPECT_EQ(reason, "it is a FIFO that nothing reads");
  // A stop ends the wait at once, before the time is up.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tp5::io::openLineFile(
                file, fifo.path, 5000, [] { return true; }, reason),
            Outcome::stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // A reader that comes a moment later is waited for.
  std::thread reader([&fifo] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fifo.reader = ::open(fifo.path.c_str(), O_RDONLY | O_NONBLOCK);
  });
  EXPECT_EQ(tp5::io::openLineFile(file, fifo.path, 5000, noStop, reason), Outcome::done) << reason;
  reader.join();
  EXPECT_TRUE(tp5::io::closeLineFile(file));
}

TEST(LineFile, AReaderGoneFailsTheWritingOnce) {
  // As tp5-send does: a reader gone is a failed write, not a death by signal.
  (void)std::signal(SIGPIPE, SIG_IGN);
  Fifo fifo;
  LineFile file;
  std::string reason;
  ASSERT_EQ(tp5::io::openLineFile(file, fifo.path, 0, noStop, reason), Outcome::done);
  ASSERT_TRUE(tp5::io::putLine(file, "a\n"));
  (void)::close(fifo.reader);
  fifo.reader = -1;
  EXPECT_FALSE(tp5::io::putLine(file, "b\n"));
  EXPECT_EQ(file.error, EPIPE);
  EXPECT_FALSE(tp5::io::putLine(file, "c\n")) << "nothing written after";
  // A close that fails too does not put its error over the write's.
  (void)::close(static_cast<int>(file.handle));
  EXPECT_FALSE(tp5::io::closeLineFile(file));
  EXPECT_EQ(file.error, EPIPE);
}

} // namespace
