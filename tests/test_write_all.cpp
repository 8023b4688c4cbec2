#include "io/figures.hpp"
#include "io/write_all.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using tp5::io::Channel;
using tp5::io::describeError;
using tp5::io::writeAll;
using tp5::io::WriteResult;
using tp5::io::WriteStep;

// A channel that takes what its script allows, one entry per call.
struct FakeChannel {
  std::vector<WriteStep> script; // what each call does; accepted caps the size
  std::vector<std::uint8_t> received;
  std::size_t calls = 0;
};

WriteStep fakeWrite(void* context, const std::uint8_t* data, std::size_t size) {
  FakeChannel& channel = *static_cast<FakeChannel*>(context);
  if (channel.calls >= channel.script.size()) {
    ADD_FAILURE() << "more calls than the script has";
    return {0, EIO, false};
  }
  WriteStep step = channel.script[channel.calls++];
  if (step.accepted > size)
    step.accepted = size;
  channel.received.insert(channel.received.end(), data, data + step.accepted);
  return step;
}

std::vector<std::uint8_t> numbered(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<std::uint8_t>(i + 1);
  return bytes;
}

// A fake channel for each test, and the writing of size numbered bytes to it.
class WriteAll : public testing::Test {
protected:
  FakeChannel channel;

  WriteResult run(std::vector<WriteStep> script, std::size_t size = 40) {
    channel = FakeChannel{std::move(script), {}, 0};
    return writeAll(Channel{&channel, fakeWrite}, numbered(size));
  }
};

TEST_F(WriteAll, OneCallTakesEverything) {
  const WriteResult result = run({{40, 0, false}});
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(channel.received, numbered(40));
  EXPECT_EQ(channel.calls, 1U);
}

TEST_F(WriteAll, RepeatsPartialWritesWithTheRest) {
  const WriteResult result = run({{1, 0, false}, {13, 0, false}, {26, 0, false}});
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(channel.received, numbered(40));
}

TEST_F(WriteAll, RetriesAnInterruptedWrite) {
  const WriteResult result =
      run({{0, EINTR, true}, {20, 0, false}, {0, EINTR, true}, {20, 0, false}});
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(channel.received, numbered(40));
  EXPECT_EQ(channel.calls, 4U);
}

TEST_F(WriteAll, StopsAtAFailedWriteAndSaysWhy) {
  const WriteResult result = run({{10, 0, false}, {0, EPIPE, false}});
  EXPECT_FALSE(result.complete);
  EXPECT_EQ(result.reason, describeError(EPIPE));
  EXPECT_FALSE(result.reason.empty());
  EXPECT_EQ(channel.received.size(), 10U);
  EXPECT_EQ(channel.calls, 2U);
}

TEST_F(WriteAll, TreatsAWriteThatTakesNothingAsFailed) {
  const WriteResult result = run({{5, 0, false}, {0, 0, false}});
  EXPECT_FALSE(result.complete);
  EXPECT_EQ(result.reason, "the output accepted no bytes");
  EXPECT_EQ(channel.calls, 2U);
}

TEST_F(WriteAll, NothingToWriteIsComplete) {
  EXPECT_TRUE(run({}, 0).complete);
  EXPECT_EQ(channel.calls, 0U);
}

} // namespace

namespace {

struct PrintableCase {
  const char* name;
  std::string text;
  std::string shown;
};

class Printable : public testing::TestWithParam<PrintableCase> {};

// U+202E (right-to-left override), built from its bytes: a format
// character, not one of the controls that break a line, so shown as it is.
std::string rightToLeft() {
  return {static_cast<char>(0xE2), static_cast<char>(0x80), static_cast<char>(0xAE)};
}

TEST_P(Printable, EscapesControlsOnly) {
  EXPECT_EQ(tp5::io::printable(GetParam().text), GetParam().shown);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Printable, testing::Values(
    PrintableCase{"Plain", "/dev/ttyACM0", "/dev/ttyACM0"},
    PrintableCase{"WindowsPath", "\\\\.\\COM12", "\\\\.\\COM12"},
    PrintableCase{"LineFeed", "a\nb", "a\\x0Ab"},
    PrintableCase{"EscapeAndDelete", "\x1b[31m\x7f", "\\x1B[31m\\x7F"},
    PrintableCase{"Utf8Letter", "caf\xc3\xa9", "caf\xc3\xa9"},
    PrintableCase{"Utf8C1Control", "x\xc2\x9b" "31m", "x\\xC2\\x9B31m"},
    PrintableCase{"Utf8NoBreakSpace", "\xc2\xa0", "\xc2\xa0"},
    PrintableCase{"Latin1Control", "x\x9b" "31m", "x\\x9B31m"},
    PrintableCase{"Latin1Letter", "\xff", "\xff"},
    PrintableCase{"CutSequence", "a\xc3", "a\xc3"},
    PrintableCase{"RightToLeftOverride", rightToLeft(), rightToLeft()}),
    [](const testing::TestParamInfo<PrintableCase>& param) { return param.param.name; });
// clang-format on

} // namespace

#ifndef _WIN32
namespace {

bool alwaysStopped() { return true; }

// Standard error for the tests of reports: a pipe, made once. Standard
// error is looked at once a process, so it stays on this pipe (through its
// own reopened descriptor) for the rest of the tests.
const int* reportsPipe() {
  static int ends[2] = {-1, -1};
  if (ends[0] < 0 && (pipe(ends) != 0 || fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0 ||
                      fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0))
    ends[0] = ends[1] = -1;
  return ends;
}

// What the pipe holds now.
std::string drainReports() {
  std::string got;
  char buffer[65536];
  for (ssize_t n = 1; n > 0;) {
    n = read(reportsPipe()[0], buffer, sizeof buffer);
    got.append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  return got;
}

// Runs body with standard error on the pipe.
template <typename Body> void onReportsPipe(Body body) {
  const int saved = dup(2);
  ASSERT_GE(saved, 0);
  ASSERT_GE(reportsPipe()[1], 0);
  ASSERT_EQ(dup2(reportsPipe()[1], 2), 2);
  (void)drainReports();
  body();
  (void)dup2(saved, 2);
  (void)close(saved);
}

// The line that says why a run stopped is written after the stop: it gets
// out to a standard error that takes it at once.
TEST(Reports, TheLineAfterAStopGetsOut) {
  std::string got;
  onReportsPipe([&got] {
    tp5::io::boundReports(alwaysStopped);
    tp5::io::reportError("tp5-send: stopped while the port was taking the message");
    tp5::io::boundReports(nullptr);
    got = drainReports();
  });
  EXPECT_EQ(got, "tp5-send: stopped while the port was taking the message\n");
}

// Lines held past the bound of a standard error nobody reads are lost, but
// the newest is not (it may say why the run ended): once the reader comes
// back it gets what was held, a line of how many were lost, and that one.
TEST(Reports, TheNewestLinePastTheBoundOfHeldLinesGetsOut) {
  const std::string line = "tp5-send: " + std::string(89, 'y'); // 100 bytes with its end
  std::string got;
  onReportsPipe([&] {
    const std::string filler(4096, 'x');
    while (write(reportsPipe()[1], filler.data(), filler.size()) > 0) {
    }
    tp5::io::deferReports(true);
    for (int i = 0; i < 1000; ++i)
      tp5::io::reportError(line);
    tp5::io::reportError("tp5-send: the last line, which says why the run ended");
    const std::string full = drainReports();
    EXPECT_EQ(full.find_first_not_of('x'), std::string::npos);
    for (int i = 0; i < 100 && !tp5::io::flushReports(10); ++i)
      got += drainReports();
    got += drainReports();
    tp5::io::deferReports(false);
  });
  const std::size_t kept = 65536 / (line.size() + 1);
  std::string expected;
  for (std::size_t i = 0; i < kept; ++i)
    expected += line + "\n";
  expected += "tp5-send: " + std::to_string(1000 - kept) +
              " lines of standard error lost while it was not read\n"
              "tp5-send: the last line, which says why the run ended\n";
  EXPECT_EQ(got.size(), expected.size());
  // The end in full, where it differs.
  EXPECT_EQ(got.substr(got.size() > 200 ? got.size() - 200 : 0),
            expected.substr(expected.size() - 200));
  EXPECT_TRUE(got == expected);
}

} // namespace
#endif

#ifdef _WIN32
namespace {

// Standard input an idle pipe: a read gives back nothing within its time
// instead of waiting for bytes, then takes them as they come, then the end.
TEST(StandardInput, AnIdlePipeDoesNotHoldTheReadUp) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_NE(CreatePipe(&readEnd, &writeEnd, nullptr, 0), 0);
  const HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  ASSERT_NE(SetStdHandle(STD_INPUT_HANDLE, readEnd), 0);
  std::uint8_t got[8] = {};
  const tp5::io::ReadStep idle = tp5::io::readStandardInput(got, sizeof got, 50);
  EXPECT_EQ(idle.count, 0U);
  EXPECT_FALSE(idle.end);
  EXPECT_EQ(idle.error, 0);
  DWORD put = 0;
  ASSERT_NE(WriteFile(writeEnd, "\xB5\x62\x06", 3, &put, nullptr), 0);
  const tp5::io::ReadStep bytes = tp5::io::readStandardInput(got, sizeof got, 50);
  EXPECT_EQ(bytes.count, 3U);
  EXPECT_EQ(got[0], 0xB5);
  (void)CloseHandle(writeEnd);
  const tp5::io::ReadStep end = tp5::io::readStandardInput(got, sizeof got, 50);
  EXPECT_TRUE(end.end);
  (void)SetStdHandle(STD_INPUT_HANDLE, saved);
  (void)CloseHandle(readEnd);
}

} // namespace
#endif

// Figures as the lines say them: each unit's edges, signs and rounding.
struct FigureCase {
  const char* name;
  std::string (*format)(std::int64_t);
  std::int64_t ns;
  const char* text;
};

std::string duration(std::int64_t ns) { return tp5::io::durationText(ns); }
std::string signedDuration(std::int64_t ns) { return tp5::io::durationText(ns, true); }

class Figures : public ::testing::TestWithParam<FigureCase> {};

TEST_P(Figures, ReadAsTheLinesSayThem) {
  EXPECT_EQ(GetParam().format(GetParam().ns), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Io, Figures,
    ::testing::Values(FigureCase{"NanosecondsBelowAMillisecond", duration, 999999, "999999 ns"},
                      FigureCase{"NegativeNanoseconds", duration, -250, "-250 ns"},
                      FigureCase{"MillisecondsFromOne", duration, 1000000, "1.000 ms"},
                      FigureCase{"MillisecondsBelowASecond", duration, 999499999, "999.500 ms"},
                      FigureCase{"SecondsFromOne", duration, -1500000000, "-1.500 s"},
                      FigureCase{"SignedZero", signedDuration, 0, "+0 ns"},
                      FigureCase{"SignedNegative", signedDuration, -2000000, "-2.000 ms"},
                      FigureCase{"OffsetToTheNanosecond", tp5::io::offsetText, 250, "+0.000000250"},
                      FigureCase{"OffsetNegative", tp5::io::offsetText, -1000000001,
                                 "-1.000000001"},
                      FigureCase{"MillisecondsToATenth", tp5::io::millisecondsText, 5449999, "5.4"},
                      FigureCase{"SecondsToATenth", tp5::io::secondsText, -349999999, "-0.3"}),
    [](const ::testing::TestParamInfo<FigureCase>& param) {
      return std::string(param.param.name);
    });

TEST(Figures, LimitsInWholeSecondsAndSignedMilliseconds) {
  EXPECT_EQ(tp5::io::limitText(10000), "10 s");
  EXPECT_EQ(tp5::io::signedMillisecondsText(0.25), "+0.250");
  EXPECT_EQ(tp5::io::signedMillisecondsText(-1.25), "-1.250");
}
