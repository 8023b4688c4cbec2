#include "send/list.hpp"
#include "serial/ports.hpp"

#include <gtest/gtest.h>

#include <ios>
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
    // Numbers in numeric order. A by-id link is read from its folder
    // ("../../../dev/ttyACM2"), one that starts at "/" from the root.
    {"/dev/ttyACM2", PortKind::ublox,
     "/dev/ttyACM2 (/dev/serial/by-id/usb-u-blox_AG_u-blox_7_-_GPS_GNSS_Receiver-if00): u-blox "
     "USB 1546:01a7 \"u-blox AG\" \"u-blox 7 - GPS/GNSS Receiver\""},
    {"/dev/ttyACM10", PortKind::ublox,
     "/dev/ttyACM10 (/dev/serial/by-id/usb-1546_01a8-if00): u-blox USB 1546:01a8"},
    {"/dev/ttyUSB o'dd", PortKind::bridge,
     "/dev/ttyUSB o'dd: USB-serial bridge 0403:6001 \"FTDI\" \"FT232R USB UART\""},
    // Of two names for one device, the first.
    {"/dev/ttyUSB0", PortKind::bridge,
     "/dev/ttyUSB0 (/dev/serial/by-id/"
     "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0): USB-serial bridge "
     "10c4:ea60 \"Silicon Labs\" \"CP2102 USB to UART Bridge Controller\""},
    // Both of the board's names.
    {"/dev/ttyAMA0", PortKind::board, "/dev/ttyAMA0 (/dev/serial0): board UART"},
    {"/dev/ttyS0", PortKind::board, "/dev/ttyS0 (/dev/serial1): board UART"},
    // u-blox's cellular modem is no receiver.
    {"/dev/ttyACM3", PortKind::usb, "/dev/ttyACM3: USB 1546:1141 \"u-blox AG\" \"TOBY-L2\""},
    // A device's string is shown, never obeyed.
    {"/dev/ttyUSB1", PortKind::usb, "/dev/ttyUSB1: USB 12d1:1506 \"HUAWEI\" \"Mobile\\x1B[2J\""},
    // sysfs writes a '/' in the device's name as '!'.
    {"/dev/ttyFIQ/0", PortKind::builtin, "/dev/ttyFIQ/0: serial port"},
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

// Which of the names gpsd may have lead to the fixture's /dev/ttyACM0: its
// own, its by-id one, and another path to its file, below the tree; not
// another port's, nor one that leads nowhere.
TEST(Ports, TheNamesThatLeadToAPort) {
  const std::string root = TP5_PORTS_FIXTURE;
  const std::vector<PortInfo> ports = tp5::serial::listPortsUnder(root + "/");
  ASSERT_FALSE(ports.empty());
  const PortInfo& acm0 = ports[0];
  ASSERT_EQ(acm0.device, "/dev/ttyACM0");
  const struct {
    std::string name;
    bool names;
  } cases[] = {
      {"/dev/ttyACM0", true},
      {"/dev/serial/by-id/usb-u-blox_AG_-_www.u-blox.com_u-blox_GNSS_receiver-if00", true},
      {root + "/dev/ttyACM0", true},
      {"/dev/serial/../ttyACM0", true},
      {"/dev/ttyACM2", false},
      {"/dev/ttyGONE", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tp5::serial::namesPort(acm0, c.name), c.names) << c.name;
  // A port whose file is gone is no name gpsd has, however little either
  // resolves.
  PortInfo gone;
  gone.device = "/dev/ttyGONE";
  gone.path = "/nonexistent/tree/dev/ttyGONE";
  EXPECT_FALSE(tp5::serial::namesPort(gone, "/dev/ttyOTHER"));
  EXPECT_TRUE(tp5::serial::namesPort(gone, "/dev/ttyGONE"));
}
#endif

// The kind of a USB device by its ids: u-blox's receivers by product id,
// its other devices as any USB device; the bridges by vendor id.
TEST(Ports, TheKindOfAUsbDevice) {
  struct {
    int vendor, product;
    PortKind kind;
  } const cases[] = {
      {0x1546, 0x01a4, PortKind::ublox},  {0x1546, 0x01a5, PortKind::ublox},
      {0x1546, 0x01a6, PortKind::ublox},  {0x1546, 0x01a7, PortKind::ublox},
      {0x1546, 0x01a8, PortKind::ublox},  {0x1546, 0x01a9, PortKind::ublox},
      {0x1546, 0x01a3, PortKind::usb},    {0x1546, 0x01aa, PortKind::usb},
      {0x1546, 0x1102, PortKind::usb},    {0x1546, 0x1141, PortKind::usb},
      {0x0403, 0x6001, PortKind::bridge}, {0x10c4, 0xea60, PortKind::bridge},
      {0x067b, 0x2303, PortKind::bridge}, {0x1a86, 0x7523, PortKind::bridge},
      {0x1a86, 0x55d4, PortKind::bridge}, {0x12d1, 0x1506, PortKind::usb},
      {0x01a9, 0x1546, PortKind::usb},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tp5::serial::kindOfUsb(c.vendor, c.product), c.kind)
        << std::hex << c.vendor << ":" << c.product;
}

TEST(Ports, TheWindowsViewWithItsHardwareIds) {
  tp5::serial::WindowsView view;
  view.serialComm = {"COM1", "COM7", "COM3", "COM12", "COM3", "", "COM4"};
  view.devices = {
      {"COM3", "USB\\VID_1546&PID_01A9&REV_0100", "u-blox AG", "u-blox GNSS receiver"},
      {"com12", "FTDIBUS\\COMPORT&VID_0403&PID_6001", "FTDI", "USB Serial Port"},
      {"COM7", "USB\\VID_12d1&PID_1506&MI_02", "HUAWEI", "Mobile"},
      {"COM4", "USB\\VID_1546&PID_1141&MI_02", "u-blox AG", "TOBY-L2"},
      {"COM9", "USB\\VID_1546&PID_01A8", "u-blox AG", "not in SERIALCOMM"},
      {"COM1", "ACPI\\PNP0501", "(Standard port types)", "Communications Port"},
  };
  const std::vector<PortInfo> ports = tp5::serial::portsFromWindowsView(view);
  const std::vector<std::string> want = {
      "COM3: u-blox USB 1546:01a9 \"u-blox AG\" \"u-blox GNSS receiver\"",
      "COM12: USB-serial bridge 0403:6001 \"FTDI\" \"USB Serial Port\"",
      "COM4: USB 1546:1141 \"u-blox AG\" \"TOBY-L2\"", "COM7: USB 12d1:1506 \"HUAWEI\" \"Mobile\"",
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
