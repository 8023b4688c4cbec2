// gpsd's client against a peer of the test's own on a local socket: what
// each call sends, and what it makes of each answer, late, cut, long,
// silent or closed. The time the waits count runs fast (io::useElapsed):
// a second for each look at it, so that a five-second limit passes in a
// few slices of a wait.

#include "gpsd/client.hpp"
#include "io/elapsed.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using tp5::io::Outcome;

constexpr std::int64_t kSecondNs = 1000000000;

std::int64_t fastElapsed(void* context) {
  return *static_cast<std::int64_t*>(context) += kSecondNs;
}

// The fast time for the length of a test.
struct FastTime {
  std::int64_t now = 0;
  FastTime() { tp5::io::useElapsed(fastElapsed, &now); }
  ~FastTime() { tp5::io::useElapsed(nullptr, nullptr); }
  FastTime(const FastTime&) = delete;
  FastTime& operator=(const FastTime&) = delete;
};

// What the peer does with the one connection it takes: reads the client's
// first line, sends each reply in a write of its own, 10 ms apart, then
// closes, or holds the connection until the client leaves.
struct Script {
  std::vector<std::string> replies;
  bool closes = true;
};

std::atomic<bool> g_commandIn{false};
bool commandIn() { return g_commandIn; }

// A listening socket, and the peer that takes one connection on it.
struct Peer {
  int listener = -1;
  std::string path;   // of a Unix socket: a control socket
  std::string server; // of a TCP one: "127.0.0.1:PORT"
  std::string got;    // the client's first line, line end and all
  std::thread thread;

  // A control socket (unix true) or a JSON port.
  Peer(bool unix, const Script& script) {
    g_commandIn = false;
    if (unix) {
      char dir[] = "/tmp/gpsd_test_XXXXXX";
      path = std::string(mkdtemp(dir)) + "/gpsd.sock";
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      path.copy(a.sun_path, sizeof a.sun_path - 1);
      listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
      EXPECT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      listener = ::socket(AF_INET, SOCK_STREAM, 0);
      EXPECT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
      socklen_t size = sizeof a;
      (void)getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
      server = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }
    EXPECT_EQ(::listen(listener, 1), 0);
    thread = std::thread([this, script] { serve(script); });
  }

  void serve(const Script& script) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
      return;
    char c = 0;
    while (got.find('\n') == std::string::npos && ::read(fd, &c, 1) == 1)
      got += c;
    g_commandIn = true;
    for (std::size_t i = 0; i < script.replies.size(); ++i) {
      if (i > 0) // each in a read of its own, as a trickle comes
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      (void)::send(fd, script.replies[i].data(), script.replies[i].size(), MSG_NOSIGNAL);
    }
    while (!script.closes && ::read(fd, &c, 1) > 0) {
    }
    (void)::close(fd);
  }

  // What the client sent first, once the peer is done with it.
  const std::string& received() {
    if (thread.joinable())
      thread.join();
    return got;
  }

  ~Peer() {
    // A peer that no client reached: its accept ends.
    (void)::shutdown(listener, SHUT_RDWR);
    if (thread.joinable())
      thread.join();
    (void)::close(listener);
    if (!path.empty()) {
      (void)::unlink(path.c_str());
      (void)::rmdir(path.substr(0, path.rfind('/')).c_str());
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
};

const std::uint8_t kMessage[] = {0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34};

struct WriteCase {
  const char* name;
  Script script;
  bool stopOnceIn; // a stop comes once gpsd has the command
  tp5::gpsd::Written written;
  std::string reason; // its end; PATH stands for the control socket
};

class WriteToDevice : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteToDevice, SendsOneCommandAndReadsGpsdsAnswer) {
  const WriteCase& c = GetParam();
  FastTime time;
  Peer peer(true, c.script);
  const tp5::gpsd::WriteOutcome w = tp5::gpsd::writeToDevice(peer.path, "/dev/ttyACM0", kMessage,
                                                             c.stopOnceIn ? commandIn : nullptr);
  EXPECT_EQ(w.written, c.written);
  std::string reason = c.reason;
  if (const std::size_t at = reason.find("PATH"); at != std::string::npos)
    reason.replace(at, 4, peer.path);
  EXPECT_EQ(w.reason, reason);
  EXPECT_EQ(peer.received(), "&/dev/ttyACM0=b5620a0400000e34\r\n");
}

const std::string kLong(81, 'x');

INSTANTIATE_TEST_SUITE_P(
    Gpsd, WriteToDevice,
    ::testing::Values(
        WriteCase{"Ok", {{"OK\n"}}, false, tp5::gpsd::Written::ok, ""},
        WriteCase{"OkWithCrLfInPieces", {{"O", "K\r", "\n"}}, false, tp5::gpsd::Written::ok, ""},
        WriteCase{"Error",
                  {{"ERROR\n"}},
                  false,
                  tp5::gpsd::Written::failed,
                  "gpsd could not write to /dev/ttyACM0 (ERROR): is it a device gpsd has?"},
        WriteCase{"Other",
                  {{"WHAT\n"}},
                  false,
                  tp5::gpsd::Written::failed,
                  "gpsd did not confirm the write to /dev/ttyACM0: it answered 'WHAT'"},
        WriteCase{"ClosedWithoutAnAnswer",
                  {{}},
                  false,
                  tp5::gpsd::Written::failed,
                  "gpsd did not confirm the write to /dev/ttyACM0 on PATH: it closed the "
                  "connection without an answer"},
        WriteCase{"LongerThanAnyOfGpsds",
                  {{kLong}, false},
                  false,
                  tp5::gpsd::Written::failed,
                  "gpsd did not confirm the write to /dev/ttyACM0 on PATH: its answer is longer "
                  "than any of gpsd's, so it is not gpsd or it misbehaves"},
        WriteCase{"Silent",
                  {{}, false},
                  false,
                  tp5::gpsd::Written::failed,
                  "gpsd did not confirm the write to /dev/ttyACM0 on PATH: no answer line within "
                  "5 s"},
        WriteCase{"StoppedWhileGpsdHasIt", {{}, false}, true, tp5::gpsd::Written::stoppedLate, ""}),
    [](const ::testing::TestParamInfo<WriteCase>& param) { return std::string(param.param.name); });

TEST(WriteToDevice, NoControlSocketIsSaidAsSuch) {
  const tp5::gpsd::WriteOutcome w =
      tp5::gpsd::writeToDevice("/nonexistent/gpsd.sock", "/dev/ttyACM0", kMessage, nullptr);
  EXPECT_EQ(w.written, tp5::gpsd::Written::failed);
  EXPECT_EQ(w.reason,
            "cannot reach gpsd's control socket /nonexistent/gpsd.sock: No such file or directory");
}

// gpsd's notes as they come: a DEVICES list, then the device opened.
const std::string kDevices =
    "{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":\"/dev/ttyACM0\","
    "\"activated\":0}]}\r\n";
const std::string kActivated =
    "{\"class\":\"DEVICE\",\"path\":\"/dev/ttyACM0\",\"activated\":\"2026-12-24T12:00:05.000Z\"}"
    "\r\n";

struct WatchCase {
  const char* name;
  Script script;
  Outcome outcome;
  bool activated;
  std::string reason; // SERVER stands for the peer's address
};

class OpenWatch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(OpenWatch, AsksForTheDeviceRawAndWaitsForItToOpen) {
  const WatchCase& c = GetParam();
  FastTime time;
  Peer peer(false, c.script);
  tp5::gpsd::Watch watch;
  const tp5::gpsd::WatchOutcome w =
      tp5::gpsd::openWatch(peer.server, "/dev/ttyACM0", true, watch, nullptr);
  EXPECT_EQ(w.outcome, c.outcome);
  EXPECT_EQ(w.activated, c.activated);
  std::string reason = c.reason;
  if (const std::size_t at = reason.find("SERVER"); at != std::string::npos)
    reason.replace(at, 6, peer.server);
  EXPECT_EQ(w.reason, reason);
  EXPECT_EQ(watch.fd >= 0, c.outcome == Outcome::done);
  tp5::gpsd::closeWatch(watch);
  EXPECT_EQ(peer.received(), "?WATCH={\"enable\":true,\"raw\":2,\"device\":\"/dev/ttyACM0\"}\n");
}

INSTANTIATE_TEST_SUITE_P(
    Gpsd, OpenWatch,
    ::testing::Values(
        WatchCase{"Activated", {{kDevices, kActivated}, false}, Outcome::done, true, ""},
        // One line cut in two writes.
        WatchCase{"ActivatedInPieces",
                  {{kActivated.substr(0, 20), kActivated.substr(20)}, false},
                  Outcome::done,
                  true,
                  ""},
        WatchCase{"NeverActivated", {{kDevices}, false}, Outcome::done, false, ""},
        WatchCase{"AFloodOfOneLine", {{std::string(70000, 'x')}, false}, Outcome::done, false, ""},
        WatchCase{"Refused",
                  {{"{\"class\":\"ERROR\",\"message\":\"Can't open /dev/ttyACM0.\"}\r\n"}, false},
                  Outcome::failed,
                  false,
                  "gpsd cannot watch /dev/ttyACM0: Can't open /dev/ttyACM0. (is it a device gpsd "
                  "has, and may gpsd open it?)"},
        WatchCase{"Closed",
                  {{kDevices}},
                  Outcome::failed,
                  false,
                  "gpsd at SERVER closed the connection"}),
    [](const ::testing::TestParamInfo<WatchCase>& param) { return std::string(param.param.name); });

struct DevicesCase {
  const char* name;
  Script script;
  Outcome outcome;
  std::vector<std::string> paths;
  std::string reason; // after "gpsd at SERVER did not list its devices: "
};

class ListDevices : public ::testing::TestWithParam<DevicesCase> {};

TEST_P(ListDevices, ReadsThePathsOfItsList) {
  const DevicesCase& c = GetParam();
  FastTime time;
  Peer peer(false, c.script);
  const tp5::gpsd::DevicesOutcome listed = tp5::gpsd::listDevices(peer.server, nullptr);
  EXPECT_EQ(listed.outcome, c.outcome);
  EXPECT_EQ(listed.paths, c.paths);
  EXPECT_EQ(listed.reason,
            c.reason.empty() ? std::string{}
                             : "gpsd at " + peer.server + " did not list its devices: " + c.reason);
  EXPECT_EQ(peer.received(), "?DEVICES;\n");
}

INSTANTIATE_TEST_SUITE_P(
    Gpsd, ListDevices,
    ::testing::Values(
        DevicesCase{"TheList",
                    {{"{\"class\":\"VERSION\"}\r\n",
                      "{\"class\":\"DEVICES\",\"devices\":[{\"path\":\"/dev/ttyACM0\"},{\"path\":"
                      "\"/dev/serial/by-id/a\\\"b\"}]}\r\n"},
                     false},
                    Outcome::done,
                    {"/dev/ttyACM0", "/dev/serial/by-id/a\"b"},
                    ""},
        DevicesCase{"AnError",
                    {{"{\"class\":\"ERROR\",\"message\":\"Unrecognized request\"}\r\n"}, false},
                    Outcome::failed,
                    {},
                    "Unrecognized request"},
        DevicesCase{"Silent", {{}, false}, Outcome::failed, {}, "no answer within 5 s"},
        DevicesCase{"Closed", {{}}, Outcome::failed, {}, "it closed the connection"}),
    [](const ::testing::TestParamInfo<DevicesCase>& param) {
      return std::string(param.param.name);
    });

TEST(ListDevices, AServerWithoutAPortNumberIsNotTried) {
  const tp5::gpsd::DevicesOutcome listed = tp5::gpsd::listDevices("localhost", nullptr);
  EXPECT_EQ(listed.outcome, Outcome::failed);
  EXPECT_EQ(listed.reason, "cannot reach gpsd at localhost: not a port number");
}

// The watch's bytes as they come, and gpsd going away.
TEST(ReadWatch, ReadsWhatCameAndSaysWhenGpsdClosed) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  tp5::gpsd::Watch watch{pair[0], "localhost:2947"};
  std::uint8_t data[16];
  EXPECT_EQ(tp5::gpsd::readWatch(watch, data, sizeof data, 0).count, 0U);
  ASSERT_EQ(::write(pair[1], "\xB5\x62\x05\x01", 4), 4);
  const tp5::gpsd::WatchRead r = tp5::gpsd::readWatch(watch, data, sizeof data, 100);
  EXPECT_EQ(r.count, 4U);
  EXPECT_EQ(data[0], 0xB5);
  ASSERT_EQ(::write(pair[1], "stale", 5), 5);
  tp5::gpsd::drainWatch(watch);
  EXPECT_EQ(tp5::gpsd::readWatch(watch, data, sizeof data, 0).count, 0U);
  (void)::close(pair[1]);
  EXPECT_TRUE(tp5::gpsd::readWatch(watch, data, sizeof data, 100).closed);
  tp5::gpsd::closeWatch(watch);
  EXPECT_EQ(watch.fd, -1);
}

} // namespace
