#include "serial/port.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tp5::serial {
namespace {

HANDLE handleOf(const Port& port) {
  return reinterpret_cast<HANDLE>(port.handle); // NOLINT(performance-no-int-to-ptr)
}

std::string errorText(DWORD error) { return io::describeError(static_cast<int>(error)); }

// "COM3" as the device path "\\.\COM3", which also reaches COM10 and up.
std::string devicePath(const std::string& device) {
  if (device.rfind("\\\\.\\", 0) == 0)
    return device;
  return "\\\\.\\" + device;
}

// Raw bytes, 8N1, no flow control, and the speed when one is asked for.
OpenResult makeRaw(HANDLE h, const std::string& device, unsigned baud) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (GetCommState(h, &dcb) == 0)
    return {false, device + " is not a serial port: " + errorText(GetLastError())};
  if (baud != 0)
    dcb.BaudRate = baud;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  if (SetCommState(h, &dcb) == 0)
    return {false, "cannot set up " + device + ": " + errorText(GetLastError())};
  return {true, {}};
}

} // namespace

OpenResult openPort(const std::string& device, unsigned baud, Port& port) {
  // No sharing: Windows itself turns away a second open of the port.
  HANDLE h = CreateFileA(devicePath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
      return {false, device + " is in use by another program"};
    return {false, "cannot open " + device + ": " + errorText(error)};
  }
  port = {reinterpret_cast<std::intptr_t>(h), device};
  const OpenResult result = makeRaw(h, device, baud);
  if (!result.open)
    closePort(port);
  return result;
}

void closePort(Port& port) {
  if (port.handle == -1)
    return;
  CloseHandle(handleOf(port));
  port.handle = -1;
}

io::Channel portChannel(const Port& port) { return io::handleChannel(port.handle); }

void discardInput(const Port& port) { PurgeComm(handleOf(port), PURGE_RXCLEAR); }

ReadStep readPort(Port& port, std::uint8_t* data, std::size_t size, int timeoutMs) {
  // Back as soon as a byte is there, or after timeoutMs of nothing.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(timeoutMs < 1 ? 1 : timeoutMs);
  if (SetCommTimeouts(handleOf(port), &timeouts) == 0)
    return {0, static_cast<int>(GetLastError())};
  DWORD got = 0;
  if (ReadFile(handleOf(port), data, static_cast<DWORD>(size), &got, nullptr) == 0)
    return {0, static_cast<int>(GetLastError())};
  return {got, 0};
}

} // namespace tp5::serial
