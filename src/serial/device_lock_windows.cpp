#include "serial/device_lock.hpp"

#include "io/write_all.hpp"

#include <algorithm>
#include <cstdlib>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tp5::serial {
namespace {

constexpr DWORD kMostRecord = 4096;
constexpr const char* kSuffix = ".owner";

HANDLE handleOf(const DeviceLock& lock) {
  return reinterpret_cast<HANDLE>(lock.handle); // NOLINT(performance-no-int-to-ptr)
}

// The port's name as one key: "COM7" for com7 and \\.\COM7 alike; what
// could not stand in a mutex's or a file's name (a name that is no port)
// is '_'.
std::string portKey(const std::string& name) {
  std::string key = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
  for (char& c : key) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
      c = '_';
  }
  return key;
}

// In the global namespace, so that a service in session 0 and a command in
// a user's session meet on one name.
std::string mutexName(const std::string& key) { return "Global\\tp5-send-" + key; }

std::string recordPath(const std::string& key) { return lockFolder() + "\\" + key + kSuffix; }

std::string readRecord(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return {};
  char buffer[kMostRecord];
  DWORD got = 0;
  const BOOL read = ReadFile(h, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(h);
  return read != 0 ? std::string(buffer, got) : std::string{};
}

bool writeRecord(const std::string& path, const std::string& record) {
  const std::string text = "pid " + std::to_string(GetCurrentProcessId()) + "\n" + record;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(h);
  return ok != 0 && written == text.size();
}

// Whether some process holds the mutex of key: it lives as long as a
// handle to it does, and only an owner keeps one.
bool mutexHeld(const std::string& key) {
  HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, mutexName(key).c_str());
  if (h == nullptr)
    return false;
  CloseHandle(h);
  return true;
}

} // namespace

std::string lockFolder() {
  const char* folder = std::getenv(kLockFolderVariable);
  if (folder != nullptr && folder[0] != '\0')
    return folder;
  const char* data = std::getenv("ProgramData");
  return std::string(data != nullptr ? data : "C:\\ProgramData") + "\\tp5-send";
}

LockResult lockDevice(const std::string& name, bool, const std::string& record, DeviceLock& lock) {
  lock = {};
  lock.key = portKey(name);
  lock.path = recordPath(lock.key);
  HANDLE h = CreateMutexA(nullptr, FALSE, mutexName(lock.key).c_str());
  if (h == nullptr)
    return {Locked::failed,
            {},
            "cannot take the lock of " + name + ": " +
                io::describeError(static_cast<int>(GetLastError()))};
  // An owner that ended without giving it up left it abandoned: ours now.
  const DWORD waited = WaitForSingleObject(h, 0);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(h);
    return {Locked::held, readRecord(lock.path), {}};
  }
  lock.handle = reinterpret_cast<std::intptr_t>(h);
  lock.ours = true;
  (void)CreateDirectoryA(lockFolder().c_str(), nullptr);
  if (!writeRecord(lock.path, record)) {
    const int error = static_cast<int>(GetLastError());
    unlockDevice(lock);
    return {
        Locked::failed, {}, "cannot write the lock " + lock.path + ": " + io::describeError(error)};
  }
  return {Locked::taken, {}, {}};
}

bool rewriteLockRecord(const DeviceLock& lock, const std::string& record) {
  return lock.handle != -1 && writeRecord(lock.path, record);
}

void unlockDevice(DeviceLock& lock) {
  if (lock.handle == -1)
    return;
  if (lock.ours)
    (void)DeleteFileA(lock.path.c_str());
  ReleaseMutex(handleOf(lock));
  CloseHandle(handleOf(lock));
  lock.handle = -1;
}

bool heldLockRecord(const std::string& name, bool, std::string& record) {
  const std::string key = portKey(name);
  if (!mutexHeld(key))
    return false;
  record = readRecord(recordPath(key));
  return true;
}

std::vector<std::string> heldLockRecords() {
  std::vector<std::string> keys;
  WIN32_FIND_DATAA found{};
  HANDLE search = FindFirstFileA((lockFolder() + "\\*" + kSuffix).c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string file = found.cFileName;
      keys.push_back(file.substr(0, file.size() - std::string(kSuffix).size()));
    } while (FindNextFileA(search, &found) != 0);
    FindClose(search);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> records;
  for (const std::string& key : keys)
    if (mutexHeld(key))
      records.push_back(readRecord(recordPath(key)));
  return records;
}

} // namespace tp5::serial
