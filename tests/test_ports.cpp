#include "send/list.hpp"
#include "serial/ports.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tp5::serial::PortInfo;
using tp5::serial::PortKind;

#ifndef _WIN32
// Each port of the fixture tree, in the order listed, and the line --list
// gives for it. Left out: ttyS1 (type 0: no UART), tty1 and console (no
// device), ttyACM5 (no device file), ttyACM7 (its device file a loop),
// ttyLOOP (a loop in sys/class/tty); by-id's loop and its link outside /dev
// lead nowhere.
struct ListedCase {
  const char* device;
  PortKind kind;
  const char* line;
};

constexpr ListedCase kListed[] = {
    {"/dev/ttyACM0", PortKind::ublox,
     "/dev/ttyACM0 (/dev/serial/by-id/usb-u-blox_AG_-_www.u-blox.com_u-blox_GNSS_receiver-if00): "
     "u-blox USB 1546:01a9 \"u-blox AG - www.u-blox.com\" \"u-blox GNSS receiver\""},
    // Numbers in numeric order.
    {"/dev/ttyACM2", PortKind::ublox,
     "/dev/ttyACM2: u-blox USB 1546:01a7 \"u-blox AG\" \"u-blox 7 - GPS/GNSS Receiver\""},
    {"/dev/ttyACM10", PortKind::ublox, "/dev/ttyACM10: u-blox USB 1546:01a8"},
    {"/dev/ttyUSB o'dd", PortKind::bridge,
     "/dev/ttyUSB o'dd: USB-serial bridge 0403:6001 \"FTDI\" \"FT232R USB UART\""},
    // Of two names for one device, the first.
    {"/dev/ttyUSB0", PortKind::bridge,
     "/dev/ttyUSB0 (/dev/serial/by-id/"
     "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0): USB-serial bridge "
     "10c4:ea60 \"Silicon Labs\" \"CP2102 USB to UART Bridge Controller\""},
    {"/dev/ttyAMA0", PortKind::board, "/dev/ttyAMA0 (/dev/serial0): board UART"},
    // A device's string is shown, never obeyed.
    {"/dev/ttyUSB1", PortKind::usb, "/dev/ttyUSB1: USB 12d1:1506 \"HUAWEI\" \"Mobile\\x1B[2J\""},
    {"/dev/ttyS0", PortKind::builtin, "/dev/ttyS0: serial port"},
};

TEST(Ports, TheFixtureTreeListedMostLikelyFirst) {
  const std::string root = TP5_PORTS_FIXTURE;
  const std::vector<PortInfo> ports = tp5::serial::listPortsUnder(root + "/");
  ASSERT_EQ(ports.size(), std::size(kListed));
  for (std::size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(kListed[i].device);
    EXPECT_EQ(ports[i].device, kListed[i].device);
    EXPECT_EQ(ports[i].path, root + kListed[i].device);
    EXPECT_EQ(ports[i].kind, kListed[i].kind);
    EXPECT_TRUE(ports[i].holders.empty());
    EXPECT_EQ(tp5::send::portLine(ports[i], ""), kListed[i].line);
  }
}

TEST(Ports, NoTreeNoPorts) {
  EXPECT_TRUE(tp5::serial::listPortsUnder("/nonexistent/tree").empty());
}
#endif

TEST(Ports, TheWindowsViewWithItsHardwareIds) {
  tp5::serial::WindowsView view;
  view.serialComm = {"COM1", "COM7", "COM3", "COM12", "COM3", ""};
  view.devices = {
      {"COM3", "USB\\VID_1546&PID_01A9&REV_0100", "u-blox AG", "u-blox GNSS receiver"},
      {"com12", "FTDIBUS\\COMPORT&VID_0403&PID_6001", "FTDI", "USB Serial Port"},
      {"COM7", "USB\\VID_12d1&PID_1506&MI_02", "HUAWEI", "Mobile"},
      {"COM9", "USB\\VID_1546&PID_01A8", "u-blox AG", "not in SERIALCOMM"},
      {"COM1", "ACPI\\PNP0501", "(Standard port types)", "Communications Port"},
  };
  const std::vector<PortInfo> ports = tp5::serial::portsFromWindowsView(view);
  const std::vector<std::string> want = {
      "COM3: u-blox USB 1546:01a9 \"u-blox AG\" \"u-blox GNSS receiver\"",
      "COM12: USB-serial bridge 0403:6001 \"FTDI\" \"USB Serial Port\"",
      "COM7: USB 12d1:1506 \"HUAWEI\" \"Mobile\"",
      "COM1: serial port \"(Standard port types)\" \"Communications Port\""};
  ASSERT_EQ(ports.size(), want.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(tp5::send::portLine(ports[i], ""), want[i]);
    EXPECT_EQ(ports[i].path, ports[i].device);
  }
}

TEST(Ports, ThePortOptionAsAShellTakesIt) {
  PortInfo port;
  port.device = "/dev/ttyACM0";
  EXPECT_EQ(tp5::send::portOption(port), "--port=/dev/ttyACM0");
  port.stable = "/dev/serial/by-id/usb-u-blox_AG-if00";
  EXPECT_EQ(tp5::send::portOption(port), "--port=/dev/serial/by-id/usb-u-blox_AG-if00");
  port.stable.clear();
  port.device = "/dev/tty o'dd";
  EXPECT_EQ(tp5::send::portOption(port), "--port='/dev/tty o'\\''dd'");
  port.device = "COM3";
  EXPECT_EQ(tp5::send::portOption(port), "--port=COM3");
}

} // namespace
