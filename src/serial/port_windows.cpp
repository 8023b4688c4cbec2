#include "serial/port.hpp"

#include <cstring>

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

// dcb made raw: 8N1, no flow control, no byte changed on the way, at baud.
void makeRaw(DCB& dcb, DWORD baud) {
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
}

bool sameSettings(const DCB& a, const DCB& b) {
  return a.BaudRate == b.BaudRate && a.fBinary == b.fBinary && a.fParity == b.fParity &&
         a.fOutxCtsFlow == b.fOutxCtsFlow && a.fOutxDsrFlow == b.fOutxDsrFlow &&
         a.fDtrControl == b.fDtrControl && a.fDsrSensitivity == b.fDsrSensitivity &&
         a.fOutX == b.fOutX && a.fInX == b.fInX && a.fErrorChar == b.fErrorChar &&
         a.fNull == b.fNull && a.fRtsControl == b.fRtsControl &&
         a.fAbortOnError == b.fAbortOnError && a.ByteSize == b.ByteSize && a.Parity == b.Parity &&
         a.StopBits == b.StopBits;
}

// Raw bytes at the speed asked for, or at the port's own.
OpenResult setUp(Port& port, unsigned baud) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (GetCommState(handleOf(port), &dcb) == 0)
    return {false, port.device + " is not a serial port: " + errorText(GetLastError())};
  static_assert(sizeof dcb <= sizeof port.found.bytes);
  if (!port.found.saved) {
    std::memcpy(port.found.bytes.data(), &dcb, sizeof dcb);
    port.found.saved = true;
  }
  makeRaw(dcb, baud != 0 ? baud : dcb.BaudRate);
  if (SetCommState(handleOf(port), &dcb) == 0)
    return {false, "cannot set up " + port.device + ": " + errorText(GetLastError())};
  port.baud = baud;
  port.line = dcb.BaudRate;
  return {true, {}};
}

// Every call returns after timeoutMs at most: reads as soon as a byte is
// there, writes with what the port took by then.
bool limitTo(const Port& port, int timeoutMs) {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(timeoutMs < 1 ? 1 : timeoutMs);
  timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(timeoutMs < 1 ? 1 : timeoutMs);
  return SetCommTimeouts(handleOf(port), &timeouts) != 0;
}

} // namespace

OpenResult openPort(const std::string& device, unsigned baud, Port& port) {
  // No sharing: Windows itself turns away a second open of the port.
  HANDLE h = CreateFileA(devicePath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
      return {false, device + " is in use by another program", true};
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return {false, "cannot open " + device + ": " + errorText(error), false,
            missing ? OpenFault::missing : OpenFault::other};
  }
  port = {reinterpret_cast<std::intptr_t>(h), device};
  const OpenResult result = setUp(port, baud);
  if (!result.open)
    closePort(port);
  return result;
}

OpenResult openPortWithin(const std::string& device, unsigned baud, Port& port, int) {
  return openPort(device, baud, port);
}

void closePort(Port& port) {
  if (port.handle == -1)
    return;
  CloseHandle(handleOf(port));
  port.handle = -1;
}

Transfer writePort(Port& port, const std::uint8_t* data, std::size_t size, int timeoutMs) {
  if (!limitTo(port, timeoutMs))
    return {0, static_cast<int>(GetLastError())};
  DWORD written = 0;
  if (WriteFile(handleOf(port), data, static_cast<DWORD>(size), &written, nullptr) == 0)
    return {0, static_cast<int>(GetLastError())};
  return {written, 0};
}

Transfer readPort(Port& port, std::uint8_t* data, std::size_t size, int timeoutMs) {
  if (!limitTo(port, timeoutMs))
    return {0, static_cast<int>(GetLastError())};
  DWORD got = 0;
  if (ReadFile(handleOf(port), data, static_cast<DWORD>(size), &got, nullptr) == 0)
    return {0, static_cast<int>(GetLastError())};
  return {got, 0};
}

void restoreLine(Port& port) {
  if (port.handle == -1 || !port.found.saved)
    return;
  DCB dcb{};
  std::memcpy(&dcb, port.found.bytes.data(), sizeof dcb);
  (void)SetCommState(handleOf(port), &dcb);
}

void discardInput(const Port& port) { PurgeComm(handleOf(port), PURGE_RXCLEAR); }

std::string setSpeed(Port& port, unsigned baud) {
  const OpenResult result = setUp(port, baud);
  return result.open ? std::string{} : result.reason;
}

Mend mendSettings(Port& port, std::string& reason) {
  DCB now{};
  now.DCBlength = sizeof now;
  if (GetCommState(handleOf(port), &now) == 0) {
    // A port that went away says so here first.
    reason = "cannot write to " + port.device + ": " + errorText(GetLastError());
    return Mend::failed;
  }
  DCB wanted = now;
  makeRaw(wanted, port.line);
  if (sameSettings(now, wanted))
    return Mend::unchanged;
  if (SetCommState(handleOf(port), &wanted) == 0) {
    reason = "cannot set up " + port.device + " again: " + errorText(GetLastError());
    return Mend::failed;
  }
  return Mend::mended;
}

} // namespace tp5::serial
