#include "serial/ports.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <setupapi.h>

namespace tp5::serial {
namespace {

// The setup class of COM and LPT ports.
constexpr GUID kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

std::string utf8(const wchar_t* text, std::size_t size) {
  if (size == 0)
    return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr,
                                    nullptr);
  if (n <= 0)
    return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  (void)WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), n, nullptr,
                            nullptr);
  return out;
}

// A string of at most size characters up to its first NUL.
std::string upToNul(const wchar_t* text, std::size_t size) {
  std::size_t n = 0;
  while (n < size && text[n] != L'\0')
    ++n;
  return utf8(text, n);
}

// The COM ports in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, in its order.
std::vector<std::string> serialComm() {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return names;
  for (DWORD index = 0; index < 4096; ++index) {
    wchar_t name[256];
    DWORD nameSize = 256;
    wchar_t data[256];
    DWORD dataSize = sizeof data;
    DWORD type = 0;
    const LONG got = RegEnumValueW(key, index, name, &nameSize, nullptr, &type,
                                   reinterpret_cast<BYTE*>(data), &dataSize);
    if (got == ERROR_NO_MORE_ITEMS)
      break;
    if (got != ERROR_SUCCESS || type != REG_SZ)
      continue;
    names.push_back(upToNul(data, dataSize / sizeof(wchar_t)));
  }
  (void)RegCloseKey(key);
  return names;
}

// A device's registry property as text (the first string of a list).
std::string property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD which) {
  wchar_t data[512];
  DWORD type = 0;
  DWORD size = 0;
  if (SetupDiGetDeviceRegistryPropertyW(set, &device, which, &type, reinterpret_cast<BYTE*>(data),
                                        sizeof data - sizeof(wchar_t), &size) == 0)
    return {};
  return upToNul(data, size / sizeof(wchar_t));
}

// The COM port a device of the ports class is, from its PortName.
std::string portName(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE)
    return {};
  wchar_t data[256];
  DWORD size = sizeof data - sizeof(wchar_t);
  DWORD type = 0;
  std::string name;
  if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(data), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ)
    name = upToNul(data, size / sizeof(wchar_t));
  (void)RegCloseKey(key);
  return name;
}

std::vector<ComDevice> comDevices() {
  std::vector<ComDevice> devices;
  HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE)
    return devices;
  for (DWORD index = 0; index < 4096; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (SetupDiEnumDeviceInfo(set, index, &device) == 0)
      break;
    ComDevice d;
    d.port = portName(set, device);
    if (d.port.empty())
      continue;
    d.hardwareId = property(set, device, SPDRP_HARDWAREID);
    d.manufacturer = property(set, device, SPDRP_MFG);
    d.description = property(set, device, SPDRP_DEVICEDESC);
    devices.push_back(d);
  }
  (void)SetupDiDestroyDeviceInfoList(set);
  return devices;
}

} // namespace

WindowsView readWindowsView() { return {serialComm(), comDevices()}; }

std::vector<PortInfo> listPorts() { return portsFromWindowsView(readWindowsView()); }

} // namespace tp5::serial
