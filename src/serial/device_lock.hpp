// One owner per receiver: a lock of the device itself, taken before its
// port is opened (or gpsd is asked to write to it), so that a second run on
// the same receiver, by any of its names and either way, learns who has it
// instead of interleaving its bytes. On POSIX a file in /run/lock named by
// the device's number and held with flock, so that it ends with the process
// that holds it; it holds the holder's record for whoever finds it taken.
// On Windows a named mutex by the port's name, and the record in a file
// beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tp5::serial {

// For the tests only: the folder of the locks and of the owners' sockets
// instead of /run/lock (on Windows of the records, instead of
// %ProgramData%\tp5-send).
inline constexpr const char* kLockFolderVariable = "TP5_SEND_LOCK_DIR";

// Where the locks are: /run/lock, or the tests' folder.
std::string lockFolder();

// A lock taken. On POSIX handle is the lock file's descriptor, on Windows
// the mutex's HANDLE.
struct DeviceLock {
  std::intptr_t handle = -1;
  std::string path;  // the lock file (on Windows the record's)
  std::string key;   // "188.0", the device's number; "name-..." for a name alone
  long group = -1;   // the device's group, for what is made beside the lock; -1: none
  bool ours = false; // the file is ours to remove when the lock is given up
};

enum class Locked {
  taken,   // the lock is ours, with the record written
  held,    // another process holds it: record is its record (empty if it wrote none)
  skipped, // nothing to lock: the name leads to no device, or to one this user may
           // not open (its open says why)
  failed   // reason says what went wrong and what to do
};

struct LockResult {
  Locked locked = Locked::failed;
  std::string record;
  std::string reason;
};

// Takes the lock of the device that name leads to, keyed by its device
// number so that every name of it is the same key; with byName, where no
// device can be seen there (a name only gpsd knows), by the name itself.
// record (lines of text) is written into it behind a first line "pid N" of
// this process. A lock left by a process that ended is taken over.
LockResult lockDevice(const std::string& name, bool byName, const std::string& record,
                      DeviceLock& lock);

// Writes record anew behind the "pid N" line; false when the file did not
// take it.
bool rewriteLockRecord(const DeviceLock& lock, const std::string& record);

// Gives the lock up, and removes its file where it is ours to remove.
void unlockDevice(DeviceLock& lock);

// The record of the process that holds the lock of the device name leads
// to (byName as for lockDevice); false when none does.
bool heldLockRecord(const std::string& name, bool byName, std::string& record);

// The records of every lock held in the folder, in the order of their keys:
// the owners on this machine.
std::vector<std::string> heldLockRecords();

// The pid of a record's first line; 0 when it has none.
long recordPid(const std::string& record);

} // namespace tp5::serial
