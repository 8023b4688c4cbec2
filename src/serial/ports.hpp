// The machine's serial ports that may lead to a receiver, as the system
// describes them, most likely first. Nothing here opens a port.
#pragma once

#include <string>
#include <vector>

namespace tp5::serial {

// What a port is, most likely to carry a receiver first.
enum class PortKind {
  ublox,   // USB, a u-blox GNSS receiver's own USB (its vendor and product ids)
  bridge,  // USB, a USB-serial bridge that receiver boards carry (FTDI, CP210x, ...)
  board,   // the board's own UART, named /dev/serial0 or /dev/serial1
  usb,     // USB, any other
  builtin, // a UART of the machine's own (ttyS, ttyAMA, ...)
};

// A program that has the port open.
struct Holder {
  int pid = 0;
  std::string command; // its name, as the system gives it
};

struct PortInfo {
  std::string device; // the name to give --port: "/dev/ttyACM0", "COM3"
  std::string path;   // what to open: device, or below the root the listing read
  std::string stable; // a name that stays: "/dev/serial/by-id/...", "/dev/serial0"; or empty
  PortKind kind = PortKind::builtin;
  int vendor = -1; // USB ids; -1: none known
  int product = -1;
  std::string manufacturer; // USB strings, as the device gives them (not printable yet)
  std::string productName;
  std::vector<Holder> holders; // other programs that have it open, where that is known
};

// The ports of this machine, most likely first.
std::vector<PortInfo> listPorts();

// Linux: the ports that sys/class/tty and dev/ below root describe ("/" for
// the machine's own; a test's tree otherwise), most likely first. Legacy
// ports with no UART behind them (type 0) and virtual terminals are left out.
std::vector<PortInfo> listPortsUnder(const std::string& root);

// Linux: true when name, a device name as another program (gpsd) has it,
// leads to port: its device or stable name, or any path to the same device
// file (below the tree the port was listed from, for a test's tree).
bool namesPort(const PortInfo& port, const std::string& name);

// Linux: the programs other than this one that have a device open, from
// /proc; only those whose open files this user may see.
std::vector<Holder> holdersOf(const std::string& path);

// What the Windows registry and SetupAPI say: the COM ports of SERIALCOMM,
// and for each device of the ports class, its COM port and hardware id
// ("USB\VID_1546&PID_01A9&REV_0100", "FTDIBUS\COMPORT&VID_0403&PID_6001").
struct ComDevice {
  std::string port;
  std::string hardwareId;
  std::string manufacturer;
  std::string description;
};
struct WindowsView {
  std::vector<std::string> serialComm;
  std::vector<ComDevice> devices;
};

// Windows: the ports of view, most likely first.
std::vector<PortInfo> portsFromWindowsView(const WindowsView& view);

// Windows: the registry's and SetupAPI's view of this machine.
WindowsView readWindowsView();

// The kind a USB device's vendor and product ids give: u-blox's other
// devices (its cellular modems) are USB like any other.
PortKind kindOfUsb(int vendor, int product);

// Orders ports most likely first: by kind, then by name with numbers in
// numeric order (ttyACM2 before ttyACM10).
void sortPorts(std::vector<PortInfo>& ports);

} // namespace tp5::serial
