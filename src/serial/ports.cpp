#include "serial/ports.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace tp5::serial {
namespace {

constexpr int kUblox = 0x1546;
// The product ids under u-blox's vendor id of the receivers that have USB of
// their own: 0x01a4 ANTARIS 4 and 0x01a5 to 0x01a8 u-blox 5 to 8, as the USB
// ID Repository's usb.ids names them, and 0x01a9 u-blox 9, as the udev rules
// that gpsd ships have it (also 0x01a5 to 0x01a8). u-blox's cellular modems
// (LISA-U2 0x1102, TOBY-L2 0x1141, ...) share the vendor id and are no
// receivers.
constexpr int kUbloxReceivers[] = {0x01a4, 0x01a5, 0x01a6, 0x01a7, 0x01a8, 0x01a9};
// The bridges on receiver boards and cables: FTDI, Silicon Labs CP210x,
// Prolific PL2303, WCH CH340 and CH9102.
constexpr int kBridges[] = {0x0403, 0x10c4, 0x067b, 0x1a86};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// a before b, with runs of digits compared as numbers.
bool naturalLess(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t ei = i;
      std::size_t ej = j;
      while (ei < a.size() && a[ei] == '0')
        ++ei;
      while (ej < b.size() && b[ej] == '0')
        ++ej;
      std::size_t di = ei;
      std::size_t dj = ej;
      while (di < a.size() && isDigit(a[di]))
        ++di;
      while (dj < b.size() && isDigit(b[dj]))
        ++dj;
      if (di - ei != dj - ej)
        return di - ei < dj - ej;
      const int c = a.substr(ei, di - ei).compare(b.substr(ej, dj - ej));
      if (c != 0)
        return c < 0;
      i = di;
      j = dj;
      continue;
    }
    if (a[i] != b[j])
      return a[i] < b[j];
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

// The four hex digits after key ("VID_") in a hardware id; -1 without them.
int hexAfter(std::string_view id, std::string_view key) {
  std::string upper(id);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  const std::size_t at = upper.find(key);
  if (at == std::string::npos || at + key.size() + 4 > upper.size())
    return -1;
  int value = 0;
  for (std::size_t k = at + key.size(); k < at + key.size() + 4; ++k) {
    const char c = upper[k];
    const int digit = isDigit(c) ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0)
      return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[k]) != lower(b[k]))
      return false;
  }
  return true;
}

} // namespace

PortKind kindOfUsb(int vendor, int product) {
  if (vendor == kUblox && std::find(std::begin(kUbloxReceivers), std::end(kUbloxReceivers),
                                    product) != std::end(kUbloxReceivers))
    return PortKind::ublox;
  if (std::find(std::begin(kBridges), std::end(kBridges), vendor) != std::end(kBridges))
    return PortKind::bridge;
  return PortKind::usb;
}

void sortPorts(std::vector<PortInfo>& ports) {
  std::stable_sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) {
    if (a.kind != b.kind)
      return a.kind < b.kind;
    return naturalLess(a.device, b.device);
  });
}

std::vector<PortInfo> portsFromWindowsView(const WindowsView& view) {
  std::vector<PortInfo> ports;
  for (const std::string& name : view.serialComm) {
    if (name.empty())
      continue;
    const bool seen = std::any_of(ports.begin(), ports.end(),
                                  [&](const PortInfo& p) { return sameName(p.device, name); });
    if (seen)
      continue;
    PortInfo port;
    port.device = name;
    port.path = name;
    for (const ComDevice& d : view.devices) {
      if (!sameName(d.port, name))
        continue;
      port.vendor = hexAfter(d.hardwareId, "VID_");
      port.product = hexAfter(d.hardwareId, "PID_");
      port.manufacturer = d.manufacturer;
      port.productName = d.description;
      break;
    }
    port.kind = port.vendor >= 0 ? kindOfUsb(port.vendor, port.product) : PortKind::builtin;
    ports.push_back(port);
  }
  sortPorts(ports);
  return ports;
}

} // namespace tp5::serial
