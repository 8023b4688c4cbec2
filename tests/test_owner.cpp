/*
 * Checks how a running tp5-send holds its device and speaks of itself to others. The first tests
 * are pure text: an owner record is written, parsed, and turned into a refusal line, JSON or a
 * status screen. The DeviceLock fixture then takes real lock files for a pty in a folder of its
 * own, and Answers builds on it with an owner that listens on a local socket. There a test plays
 * the asker, steps the owner by hand with answerAskers, and reads what came back. Elapsed time
 * comes from one shared variable, so deadlines and the limit per second pass without sleeping.
 */
#include "io/local_socket.hpp"
#include "send/owner.hpp"
#include "send/session.hpp"
#include "send/status.hpp"
#include "serial/device_lock.hpp"
#include "timepulse/message.hpp"
#include "timepulse/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using tp5::send::OwnerRecord;

// The owner most text tests start from; they copy it and change the fields they are about. The
// since value, 1767528001, is 2026-01-04 12:00:01 UTC, the time the expected lines spell out.
const OwnerRecord kService{.pid = 812,
                           .since = 1767528001,
                           .unit = "tp5-send@ttyACM0.service",
                           .throughGpsd = false,
                           .device = "/dev/ttyACM0",
                           .text = "10.25 ph=90 tp",
                           .socket = "/run/lock/tp5-send-166.0.812.sock"};

// The pid line is put in front by hand because the lock writes it, not recordText: lockDevice
// given "text 1\n" stores "pid N\ntext 1\n".
TEST(OwnerRecord, ReadsBackWhatItWroteAndKeepsOddNamesOnOneLine) {
  OwnerRecord r = kService;
  r.device = "/dev/tty odd\nname";
  r.throughGpsd = true;
  const OwnerRecord back = tp5::send::parseRecord("pid 812\n" + tp5::send::recordText(r));
  EXPECT_EQ(back.pid, 812);
  EXPECT_EQ(back.since, r.since);
  EXPECT_EQ(back.unit, r.unit);
  EXPECT_TRUE(back.throughGpsd);
  // The newline comes back as the four characters \x0A: parsing does not undo the escape. A raw
  // newline would have ended the device line and left "name" as a line of its own, while the space
  // can stay.
  EXPECT_EQ(back.device, "/dev/tty odd\\x0Aname");
  EXPECT_EQ(back.text, r.text);
  EXPECT_EQ(back.socket, r.socket);
  // A pid of 0 stands for an unknown owner, whether the record is empty or its pid is no number,
  // even with a sound line after it.
  EXPECT_EQ(tp5::send::parseRecord("").pid, 0);
  EXPECT_EQ(tp5::send::parseRecord("pid x\nsince 5\n").pid, 0);
}

TEST(OwnedLine, NamesTheOwnerAndHowToStopOrAskIt) {
  // The line gives local time, so the zone is pinned for the expected hours to hold on any
  // machine.
  setenv("TZ", "UTC0", 1);
  OwnerRecord byHand = kService;
  byHand.unit.clear();
  // Copied after the unit was cleared, so this owner has neither unit nor socket: the advice falls
  // back to kill with the pid, and the offer to ask it is left out.
  OwnerRecord mute = byHand;
  mute.socket.clear();
  OwnerRecord escaped = kService;
  // One backslash in the unit name once C++ has read the literal. A shell would swallow it, so the
  // expected systemctl command puts this name in single quotes, which the plain ttyACM0 name does
  // without.
  escaped.unit = "tp5-send@serial-by\\x2did-usb.service";
  const struct {
    OwnerRecord owner;
    // Root gets the same command without sudo in front.
    bool root;
    const char* line;
  } cases[] = {
      {kService, false,
       "tp5-send: /dev/x is owned by tp5-send (pid 812, tp5-send@ttyACM0.service, since "
       "2026-01-04 12:00:01, sending \"10.25 ph=90 tp\"): stop it first (sudo systemctl stop "
       "tp5-send@ttyACM0), or ask it (tp5-send --status --port=/dev/x)"},
      {kService, true,
       "tp5-send: /dev/x is owned by tp5-send (pid 812, tp5-send@ttyACM0.service, since "
       "2026-01-04 12:00:01, sending \"10.25 ph=90 tp\"): stop it first (systemctl stop "
       "tp5-send@ttyACM0), or ask it (tp5-send --status --port=/dev/x)"},
      {escaped, true,
       "tp5-send: /dev/x is owned by tp5-send (pid 812, tp5-send@serial-by\\x2did-usb.service, "
       "since 2026-01-04 12:00:01, sending \"10.25 ph=90 tp\"): stop it first (systemctl stop "
       "'tp5-send@serial-by\\x2did-usb'), or ask it (tp5-send --status --port=/dev/x)"},
      {mute, false,
       "tp5-send: /dev/x is owned by tp5-send (pid 812, since 2026-01-04 12:00:01, sending "
       "\"10.25 ph=90 tp\"): stop it first (kill 812)"},
      {OwnerRecord{}, false,
       "tp5-send: /dev/x is owned by another tp5-send (it has not said who it is yet): try "
       "again in a moment"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tp5::send::ownedLine("/dev/x", c.owner, c.root), c.line);
}

TEST(UnitOfCgroup, TakesTheServiceOfTheSystemdCgroupOnly) {
  const struct {
    const char* cgroup;
    const char* unit;
  } cases[] = {
      {"0::/system.slice/system-tp5\\x2dsend.slice/tp5-send@ttyACM0.service\n",
       "tp5-send@ttyACM0.service"},
      {"12:cpu:/x.service\n1:name=systemd:/system.slice/tp5-send-gpsd@serial0.service\n",
       "tp5-send-gpsd@serial0.service"},
      {"0::/user.slice/user-1000.slice/session-3.scope\n", ""},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/run.service\n", "run.service"},
      {"", ""},
      {"0::/\n", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tp5::send::unitOfCgroup(c.cgroup), c.unit) << c.cgroup;
}

TEST(JsonString, EscapesWhatJsonMustAndKeepsUtf8) {
  const struct {
    std::string text;
    const char* json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\x01", "\"tab\\u0009here\\u0001\""},
      {"gr\xC3\xBC\xC3\x9F", "\"gr\xC3\xBC\xC3\x9F\""},
      {"bad\xFF\xC3", "\"bad\\\\xFF\\\\xC3\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tp5::send::jsonString(c.text), c.json);
}

TEST(StatusJson, SaysNullForWhatTheRunDoesNotProve) {
  setenv("TZ", "UTC0", 1);
  // With ack, verify and measure left off, their figures must read null and not 0, since a zero
  // would claim that the receiver had been asked and had confirmed nothing.
  tp5::send::Figures f;
  f.sent = 7;
  f.message = "CFG-TP5";
  const std::string plain = tp5::send::statusJson(kService, f);
  EXPECT_NE(plain.find("\"sent\":7,\"acknowledged\":null,\"readBack\":null"), std::string::npos)
      << plain;
  EXPECT_NE(plain.find("\"since\":\"2026-01-04T12:00:01Z\""), std::string::npos) << plain;
  EXPECT_NE(plain.find("\"lastMessage\":null"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\"measure\":null}"), std::string::npos) << plain;
  // Switching ack and measure on turns their nulls into figures. With no marks counted yet,
  // measure becomes an object whose lastNs is still null.
  f.ack = f.measure = true;
  f.acknowledged = 6;
  f.lastAnswerNs = 1767528002105000000;
  const std::string asked = tp5::send::statusJson(kService, f);
  EXPECT_NE(asked.find("\"acknowledged\":6"), std::string::npos) << asked;
  EXPECT_NE(asked.find("\"lastAnswer\":\"2026-01-04T12:00:02.105Z\""), std::string::npos) << asked;
  EXPECT_NE(asked.find("\"measure\":{\"marks\":0,\"lastNs\":null"), std::string::npos) << asked;
}

TEST(StatusText, OneScreenOfTheFiguresTheRunProves) {
  setenv("TZ", "UTC0", 1);
  // The send time lies 3600 s after the owner's start, hence 13:00:01.100 against 12:00:01. With
  // verify off, the readBack figure has no place on the screen, and a single missed second is
  // written in the singular.
  const tp5::send::Figures f{.ack = true,
                             .verify = false,
                             .measure = true,
                             .gpsd = false,
                             .sent = 3600,
                             .acknowledged = 3599,
                             .readBack = 0,
                             .missedSeconds = 1,
                             .lastSentNs = 1767531601100000000,
                             .lastAnswerNs = 1767531601106000000,
                             .versionKnown = true,
                             .model = "MAX-M10S",
                             .firmware = "SPG 5.10",
                             .protocol = "34.10",
                             .baud = 38400,
                             .message = "CFG-VALSET",
                             .marks = 3590,
                             .lastNs = -12,
                             .worstNs = 40,
                             .accuracyNs = 21,
                             .reading = "earlier"};
  EXPECT_EQ(tp5::send::statusText(kService, f),
            "/dev/ttyACM0: tp5-send (pid 812, tp5-send@ttyACM0.service), since 2026-01-04 "
            "12:00:01\n"
            "  text: 10.25 ph=90 tp\n"
            "  messages: 3600 sent, 3599 acknowledged; 1 second missed\n"
            "  last message: 2026-01-04 13:00:01.100\n"
            "  last answer: 2026-01-04 13:00:01.106\n"
            "  receiver: MAX-M10S, firmware SPG 5.10, protocol 34.10, 38400 baud; sent CFG-VALSET\n"
            "  pulse: last -12 ns, worst 40 ns from where it belongs (3590 marks, accuracy at most "
            "21 ns); the delay puts it earlier, as the delays assume\n");
}

// A folder of locks of the test's own, and a pty to lock.
class DeviceLock : public ::testing::Test {
protected:
  // GoogleTest runs TearDown even when an assertion here stops the set-up halfway.
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/tp5-locks-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir = folder;
    // Points the lock code at this folder, which keeps the tests off the locks of a tp5-send
    // really running on the machine.
    setenv(tp5::serial::kLockFolderVariable, dir.c_str(), 1);
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pty = ttyname(slave);
    // A second name for the same pty, to show that the lock belongs to the device and not to the
    // path it was opened by.
    link = dir + "/link";
    ASSERT_EQ(symlink(pty.c_str(), link.c_str()), 0);
  }
  void TearDown() override {
    // What the tests leave there: the link, and a FIFO where the lock goes
    // (named by the pty, so before it is closed).
    (void)unlink(lockPath().c_str());
    (void)unlink(link.c_str());
    (void)rmdir(dir.c_str());
    (void)close(master);
    (void)close(slave);
    unsetenv(tp5::serial::kLockFolderVariable);
  }
  // Rebuilds the lock's name from the device number: major 136, minor 3 gives tp5-send-136.3.lock.
  // The pty must still be open, or stat finds no device to take the number from.
  std::string lockPath() const {
    struct stat st {};
    (void)stat(pty.c_str(), &st);
    return dir + "/tp5-send-" + std::to_string(major(st.st_rdev)) + "." +
           std::to_string(minor(st.st_rdev)) + ".lock";
  }
  std::string dir, pty, link;
  // Until openpty fills them in, -1 makes the closes in TearDown fail harmlessly.
  int master = -1, slave = -1;
};

TEST_F(DeviceLock, EveryNameOfTheDeviceIsOneLockTillItIsGivenUp) {
  tp5::serial::DeviceLock first;
  ASSERT_EQ(tp5::serial::lockDevice(pty, false, "text 1\n", first).locked,
            tp5::serial::Locked::taken);
  tp5::serial::DeviceLock second;
  // The holder is this same process, and the lock still refuses a second taking. The refusal
  // carries the holder's record, not the text offered with the new attempt.
  const tp5::serial::LockResult again = tp5::serial::lockDevice(link, false, "text 2\n", second);
  EXPECT_EQ(again.locked, tp5::serial::Locked::held);
  EXPECT_EQ(again.record, "pid " + std::to_string(getpid()) + "\ntext 1\n");
  std::string record;
  EXPECT_TRUE(tp5::serial::heldLockRecord(link, true, record));
  EXPECT_EQ(tp5::serial::heldLockRecords().size(), 1U);
  tp5::serial::unlockDevice(first);
  // access has to fail here: giving up the lock also removes its file.
  EXPECT_NE(access(lockPath().c_str(), F_OK), 0) << "the lock file stays behind";
  EXPECT_FALSE(tp5::serial::heldLockRecord(pty, true, record));
  EXPECT_TRUE(tp5::serial::heldLockRecords().empty());
  // The object that was refused before can be used again for a new attempt.
  EXPECT_EQ(tp5::serial::lockDevice(link, false, "text 2\n", second).locked,
            tp5::serial::Locked::taken);
  tp5::serial::unlockDevice(second);
}

TEST_F(DeviceLock, ALockLeftByARunThatEndedIsTakenOver) {
  const int fd = open(lockPath().c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // 15 is the whole text: 6 bytes for the pid line and 9 for the other.
  ASSERT_EQ(write(fd, "pid 1\ntext old\n", 15), 15);
  (void)close(fd);
  std::string record;
  // A lock file with a record in it does not make the device held. Pid 1 exists on a running Linux
  // system, so a live pid does not count as a holder either.
  EXPECT_FALSE(tp5::serial::heldLockRecord(pty, false, record)) << "nobody holds it";
  tp5::serial::DeviceLock lock;
  ASSERT_EQ(tp5::serial::lockDevice(pty, false, "text new\n", lock).locked,
            tp5::serial::Locked::taken);
  EXPECT_TRUE(tp5::serial::heldLockRecord(pty, false, record));
  // The old record is replaced as a whole, with nothing of "text old" left behind.
  EXPECT_EQ(record, "pid " + std::to_string(getpid()) + "\ntext new\n");
  tp5::serial::unlockDevice(lock);
}

TEST_F(DeviceLock, WhatIsNoDeviceOrNoLockFileIsSaid) {
  tp5::serial::DeviceLock lock;
  // A file is no port: nothing to lock, its open says why.
  EXPECT_EQ(tp5::serial::lockDevice(dir, false, "", lock).locked, tp5::serial::Locked::skipped);
  // A name only gpsd knows is locked by the name.
  ASSERT_EQ(tp5::serial::lockDevice("/dev/gpsd-only", true, "", lock).locked,
            tp5::serial::Locked::taken);
  tp5::serial::DeviceLock byName;
  EXPECT_EQ(tp5::serial::lockDevice("/dev/gpsd-only", true, "", byName).locked,
            tp5::serial::Locked::held);
  tp5::serial::unlockDevice(lock);
  // The FIFO sits exactly where the pty's lock file would go, so the attempt must end in failed
  // with a reason, not in held or skipped.
  ASSERT_EQ(mkfifo(lockPath().c_str(), 0644), 0);
  const tp5::serial::LockResult fifo = tp5::serial::lockDevice(pty, false, "", lock);
  EXPECT_EQ(fifo.locked, tp5::serial::Locked::failed);
  EXPECT_EQ(fifo.reason,
            lockPath() + " is not a lock file: remove it (sudo rm '" + lockPath() + "')");
}

// The owner's answers, on a fake clock whose elapsed time the test moves.
std::int64_t fakeElapsed = 0;
// Wall time stands still at the owner's start; deadlines are tested through the elapsed clock
// alone.
std::int64_t fakeNow(void*) { return 1767528001 * std::int64_t{1000000000}; }
// The value carries over from one test to the next, so tests add to it and reckon from wherever it
// stands.
std::int64_t fakeElapsedNow(void*) { return fakeElapsed; }

class Answers : public DeviceLock {
protected:
  void SetUp() override {
    // The base comes first: ownership needs the pty as its port and the test's lock folder in the
    // environment.
    DeviceLock::SetUp();
    session.clock = {nullptr, fakeNow, nullptr, fakeElapsedNow};
    session.tally.sent = 3;
    options.link.port = pty;
    options.text = "10 tp";
    ASSERT_EQ(tp5::send::takeOwnership(options, 1767528001, owner), tp5::send::Owning::owner);
    tp5::send::listenForAskers(owner);
    ASSERT_FALSE(owner.record.socket.empty());
  }
  void TearDown() override {
    // The owner lets go before the base closes the pty and calls rmdir, which removes a folder
    // only once it is empty.
    tp5::send::releaseOwnership(owner);
    DeviceLock::TearDown();
  }
  // A connection to the owner; -1 once its queue is full.
  int connect() const {
    int error = 0;
    return tp5::io::connectLocal(owner.record.socket, 100, nullptr, error);
  }
  // What the owner said to fd, up to its close; "(open)" while it is open.
  static std::string said(int fd) {
    std::string text;
    char buffer[512];
    int error = 0;
    for (;;) {
      // Above 0 is a piece of text, 0 the owner's close, and below 0 with no error means nothing
      // is waiting now. What is read is used up, so a later call on the same connection returns
      // just what came since.
      const long n = tp5::io::receiveNow(fd, buffer, sizeof buffer, error);
      if (n == 0)
        return text;
      if (n < 0) // reset, where the owner left what it did not read
        return error == 0 ? text + "(open)" : text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // One turn of the owner with 500 ms to go before the next message, far enough off for askers to
  // be served.
  void answer() { tp5::send::answerAskers(owner, session, 500000000, true); }
  tp5::send::SendOptions options;
  tp5::send::Session session;
  tp5::send::Owner owner;
};

TEST_F(Answers, ARequestIsAnsweredAndTheAskerLetGo) {
  const int fd = connect();
  ASSERT_EQ(tp5::io::sendNow(fd, "status json\n"), 12);
  answer(); // accepted
  answer(); // read and answered
  const std::string got = said(fd);
  // rfind from position 0 matches at the very start or not at all, so this tests what the answer
  // begins with.
  EXPECT_EQ(got.rfind("{\"device\":\"" + pty + "\",\"via\":\"port\",\"pid\":", 0), 0U) << got;
  EXPECT_NE(got.find("\"sent\":3,"), std::string::npos) << got;
  tp5::io::closeLocal(fd);
}

// 300 bytes without a newline are refused with an error and closed, without waiting for the
// deadline. The silent one is given its time.
TEST_F(Answers, ASilentAskerIsDroppedAfterItsDeadlineAndAFloodAfterALine) {
  const int silent = connect();
  const int flood = connect();
  ASSERT_EQ(tp5::io::sendNow(flood, std::string(300, 'x')), 300);
  answer();
  answer();
  EXPECT_EQ(said(flood), "error: a request is one line\n");
  EXPECT_EQ(said(silent), "(open)");
  // 999 ms leaves the connection open, and 2 ms more, 1001 ms in all, closes it without a word:
  // the deadline lies between the two.
  fakeElapsed += 999000000;
  answer();
  EXPECT_EQ(said(silent), "(open)");
  fakeElapsed += 2000000;
  answer();
  EXPECT_EQ(said(silent), "");
  tp5::io::closeLocal(silent);
  tp5::io::closeLocal(flood);
}

TEST_F(Answers, NoMoreThanItsCountOfConnectionsASecond) {
  int taken = 0;
  // Elapsed time does not move in this loop, so every connection falls in the same second. The
  // last four still connect, as the queue has room, but get no answer.
  for (int i = 0; i < tp5::send::kMostAcceptsPerSecond + 4; ++i) {
    const int fd = connect();
    ASSERT_GE(fd, 0);
    (void)tp5::io::sendNow(fd, "status\n");
    answer();
    answer();
    taken += said(fd).rfind(pty + ": tp5-send (pid ", 0) == 0 ? 1 : 0;
    tp5::io::closeLocal(fd);
  }
  EXPECT_EQ(taken, tp5::send::kMostAcceptsPerSecond);
  // The next second takes those left waiting (gone by now), then a new one.
  fakeElapsed += 1000000000;
  for (int i = 0; i < 3; ++i)
    answer();
  const int fd = connect();
  ASSERT_GE(fd, 0);
  (void)tp5::io::sendNow(fd, "status\n");
  answer();
  answer();
  EXPECT_EQ(said(fd).rfind(pty + ": tp5-send (pid ", 0), 0U) << "a new second counts again";
  tp5::io::closeLocal(fd);
}

TEST_F(Answers, NoneSoNearTheNextMessageButAllAfterIt) {
  const int fd = connect();
  ASSERT_EQ(tp5::io::sendNow(fd, "status\n"), 7);
  for (int i = 0; i < 2; ++i)
    tp5::send::answerAskers(owner, session, 4000000, true);
  EXPECT_EQ(said(fd), "(open)") << "answered 4 ms before a message";
  // After the message, what waited is taken without a wake of its own.
  tp5::send::answerAskers(owner, session, 900000000, false);
  answer();
  EXPECT_EQ(said(fd).rfind(pty + ": tp5-send (pid ", 0), 0U);
  tp5::io::closeLocal(fd);
}

TEST_F(Answers, AShowIsAskedBehindTheNextMessageAndHandedBackOnceAnswered) {
  const int fd = connect();
  ASSERT_EQ(tp5::io::sendNow(fd, "show 0\n"), 7);
  answer();
  answer();
  // The request counts outputs from 0 while the answer shows them from 1, so "show 0" comes back
  // as "output: 1".
  EXPECT_EQ(session.asked.output, 0) << "the poll goes behind the next message";
  EXPECT_EQ(said(fd), "(open)") << "it waits for the answer, past a second";
  // Past the deadline that drops a silent asker, but this one has made its request and is waiting
  // on the receiver, so it stays.
  fakeElapsed += 1500000000;
  answer();
  EXPECT_EQ(said(fd), "(open)");
  // The message's second: its poll answered with the first output's settings.
  const tp5::timepulse::CfgTp5Message held = tp5::timepulse::buildCfgTp5(
      tp5::timepulse::computeSettings({.frequencyHz = 10, .firstOutput = true}, 0));
  session.asked.reply.got = tp5::receiver::Got::answer;
  // The test plays the receiver here. A reply holds the payload alone, so the frame loses 6 bytes
  // in front (two sync, class, id, two of length) and 2 of checksum behind: 40 bytes become 32.
  session.asked.reply.payload.assign(held.begin() + 6, held.end() - 2);
  session.asked.answered = true;
  tp5::send::answerAskers(owner, session, 500000000, false);
  const std::string got = said(fd);
  EXPECT_EQ(got.rfind("shown\noutput: 1 (TIMEPULSE, \"tp\")\n", 0), 0U) << got;
  EXPECT_NE(got.find("\nfrequency: 10 Hz\n"), std::string::npos) << got;
  // -1 means no output is being asked for, which leaves the session free for another show.
  EXPECT_EQ(session.asked.output, -1) << "asked of no more";
  tp5::io::closeLocal(fd);
}

} // namespace
