#include "serial/device_lock.hpp"

#include "io/stop.hpp"
#include "io/write_all.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tp5::serial {
namespace {

// A record is a few short lines; what is past this is not one.
constexpr std::size_t kMostRecord = 4096;
// A lock just taken has its record written at once; a reader that finds it
// empty looks again this often, this many times.
constexpr int kRecordLookMs = 50;
constexpr int kRecordLooks = 4;
// A lock file replaced between its open and its lock is opened again, this
// many times at most.
constexpr int kMostTries = 3;
constexpr const char* kPrefix = "tp5-send-";
constexpr const char* kSuffix = ".lock";

// The key of a name alone: FNV-1a of its bytes, so that any name makes a
// file name of a fixed length without a '/' in it.
std::string nameKey(const std::string& name) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  char text[32];
  (void)std::snprintf(text, sizeof text, "name-%016llx", static_cast<unsigned long long>(h));
  return text;
}

// What the name leads to: the key of its device and the device's group and
// mode; false when it leads to no device (nothing, a file, a FIFO).
bool deviceKey(const std::string& name, DeviceLock& lock, mode_t& mode) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
    return false;
  lock.key = std::to_string(major(st.st_rdev)) + "." + std::to_string(minor(st.st_rdev));
  lock.group = static_cast<long>(st.st_gid);
  mode = st.st_mode;
  return true;
}

std::string pathOf(const std::string& key) { return lockFolder() + "/" + kPrefix + key + kSuffix; }

// The record in fd, as the holder wrote it; empty when it wrote none yet.
std::string readRecord(int fd) {
  char buffer[kMostRecord];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string{};
}

// The holder's record, given a moment to write it when it has just taken
// the lock.
std::string holderRecord(int fd) {
  std::string record = readRecord(fd);
  for (int look = 0; look < kRecordLooks && recordPid(record) == 0 && !io::stopRequested();
       ++look) {
    (void)::poll(nullptr, 0, kRecordLookMs);
    record = readRecord(fd);
  }
  return record;
}

bool writeRecord(int fd, const std::string& record) {
  const std::string text = "pid " + std::to_string(::getpid()) + "\n" + record;
  if (::ftruncate(fd, 0) != 0)
    return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// What to do about a lock that cannot be made or taken, for the end of its
// line.
std::string cureFor(int error) {
  if (error == EROFS)
    return "; a service needs ReadWritePaths=" + lockFolder();
  if (error == EACCES || error == EPERM || error == ENOENT)
    return "; every user who may open the port must be able to write " + lockFolder() +
           " (mode 1777, as /run/lock is)";
  return {};
}

// Something else stands where the lock file goes (a link, a folder, a FIFO).
LockResult notLockFile(const std::string& path) {
  return {Locked::failed, {}, path + " is not a lock file: remove it (sudo rm '" + path + "')"};
}

LockResult failure(const std::string& what, const std::string& path, int error) {
  if (error == ELOOP || error == EISDIR)
    return notLockFile(path);
  return {Locked::failed, {}, what + " " + path + ": " + io::describeError(error) + cureFor(error)};
}

// The lock file at path, opened to be locked: one that is there, or a new
// one (created: the open made it, or failed to). An existing file is
// opened without O_CREAT, which a sticky folder (fs.protected_regular)
// refuses for another user's file even where its mode allows.
int openLockFile(const std::string& path, bool& created) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (int i = 0; i < kMostTries; ++i) {
    int fd = ::open(path.c_str(), kFlags);
    created = false;
    if (fd >= 0 || errno != ENOENT)
      return fd;
    fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    created = true;
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  errno = EEXIST;
  return -1;
}

// Whether fd is still the file at path: a holder that gave its lock up
// removed it, and a new one may be there now.
bool stillThere(int fd, const std::string& path) {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// A new lock file: the device's group and who may write it as the device
// has it, so that whoever may open the port can take a lock left by a
// process that ended; everyone may read who holds it.
void shareLikeDevice(int fd, const DeviceLock& lock, mode_t deviceMode) {
  if (lock.group >= 0)
    (void)::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(lock.group));
  (void)::fchmod(fd, 0644 | (deviceMode & (S_IWGRP | S_IWOTH)));
}

// The words of line, split at white space.
std::vector<std::string> wordsOf(const char* line) {
  std::vector<std::string> words;
  std::string word;
  for (const char* c = line; *c != '\0'; ++c) {
    if (*c != ' ' && *c != '\t' && *c != '\n') {
      word += *c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty())
    words.push_back(word);
  return words;
}

// The files that hold a flock now, as (device, inode), from /proc/locks;
// false where it cannot be read.
bool flockedFiles(std::vector<std::pair<dev_t, ino_t>>& files) {
  std::FILE* f = std::fopen("/proc/locks", "re");
  if (f == nullptr)
    return false;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 812 00:1a:1234 0 EOF"; waiters have "->".
    const std::vector<std::string> words = wordsOf(line);
    if (words.size() < 6 || words[1] != "FLOCK")
      continue;
    char* end = nullptr;
    const unsigned long dmajor = std::strtoul(words[5].c_str(), &end, 16);
    const unsigned long dminor = *end == ':' ? std::strtoul(end + 1, &end, 16) : 0;
    const unsigned long long inode = *end == ':' ? std::strtoull(end + 1, &end, 10) : 0;
    if (*end == '\0')
      files.emplace_back(makedev(static_cast<unsigned>(dmajor), static_cast<unsigned>(dminor)),
                         static_cast<ino_t>(inode));
  }
  (void)std::fclose(f);
  return true;
}

bool pidAlive(long pid) {
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The record of the lock file at path if a process holds it: by /proc/locks
// where it can be read, else by whether the pid of its record lives.
bool heldRecordAt(const std::string& path, const std::vector<std::pair<dev_t, ino_t>>* flocked,
                  std::string& record) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st {};
  bool held = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::string text;
  if (held) {
    text = holderRecord(fd);
    held = flocked != nullptr ? std::find(flocked->begin(), flocked->end(),
                                          std::pair{st.st_dev, st.st_ino}) != flocked->end()
                              : pidAlive(recordPid(text));
  }
  (void)::close(fd);
  if (held)
    record = text;
  return held;
}

// A lock file this user may not write: held by another (its record), or
// left by a process that ended and not this user's to take over. Told
// apart without a lock of this user's, which would turn away a run that
// comes at the same moment.
LockResult readOnlyLock(const std::string& path) {
  std::vector<std::pair<dev_t, ino_t>> flocked;
  const bool known = flockedFiles(flocked);
  std::string record;
  if (heldRecordAt(path, known ? &flocked : nullptr, record))
    return {Locked::held, record, {}};
  if (::access(path.c_str(), R_OK) != 0)
    return failure("cannot read the lock", path, errno);
  return {Locked::failed,
          {},
          "the lock " + path +
              " was left by an earlier run of another user and cannot be taken over: remove "
              "it (sudo rm '" +
              path + "')"};
}

// One try at the lock: taken, held, skipped, failed, or again where the
// file was replaced between its open and its lock.
LockResult tryLock(const std::string& name, bool byName, mode_t deviceMode,
                   const std::string& record, DeviceLock& lock, bool& again) {
  bool created = false;
  const int fd = openLockFile(lock.path, created);
  const int error = errno;
  if (fd < 0 && (error == EACCES || error == EPERM)) {
    // Not this user's port at all: its open says so, with the cure.
    if (!byName && ::access(name.c_str(), R_OK | W_OK) != 0)
      return {Locked::skipped, {}, {}};
    if (!created)
      return readOnlyLock(lock.path);
  }
  if (fd < 0)
    return failure("cannot make the lock", lock.path, error);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    (void)::close(fd);
    return notLockFile(lock.path);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int lockError = errno;
    LockResult held{Locked::held, holderRecord(fd), {}};
    (void)::close(fd);
    return lockError == EWOULDBLOCK ? held : failure("cannot take the lock", lock.path, lockError);
  }
  if (!stillThere(fd, lock.path)) {
    (void)::close(fd);
    again = true;
    return {};
  }
  if (created)
    shareLikeDevice(fd, lock, deviceMode);
  lock.handle = fd;
  lock.ours = true;
  if (!writeRecord(fd, record)) {
    const int writeError = errno;
    unlockDevice(lock);
    return failure("cannot write the lock", pathOf(lock.key), writeError);
  }
  return {Locked::taken, {}, {}};
}

} // namespace

std::string lockFolder() {
  const char* folder = std::getenv(kLockFolderVariable);
  return folder != nullptr && folder[0] != '\0' ? folder : "/run/lock";
}

LockResult lockDevice(const std::string& name, bool byName, const std::string& record,
                      DeviceLock& lock) {
  lock = {};
  mode_t mode = 0644;
  if (!deviceKey(name, lock, mode)) {
    if (!byName)
      return {Locked::skipped, {}, {}};
    lock.key = nameKey(name);
  }
  lock.path = pathOf(lock.key);
  for (int i = 0; i < kMostTries; ++i) {
    bool again = false;
    LockResult result = tryLock(name, byName, mode, record, lock, again);
    if (!again)
      return result;
  }
  return failure("cannot take the lock", lock.path, EAGAIN);
}

bool rewriteLockRecord(const DeviceLock& lock, const std::string& record) {
  return lock.handle >= 0 && writeRecord(static_cast<int>(lock.handle), record);
}

void unlockDevice(DeviceLock& lock) {
  if (lock.handle < 0)
    return;
  const int fd = static_cast<int>(lock.handle);
  // Removed while still held, and only if it is still this file: whoever
  // opened it meanwhile finds it gone once the lock is theirs, and tries
  // again.
  if (lock.ours && stillThere(fd, lock.path))
    (void)::unlink(lock.path.c_str());
  (void)::close(fd);
  lock.handle = -1;
}

bool heldLockRecord(const std::string& name, bool byName, std::string& record) {
  DeviceLock lock;
  mode_t mode = 0;
  if (!deviceKey(name, lock, mode)) {
    if (!byName)
      return false;
    lock.key = nameKey(name);
  }
  std::vector<std::pair<dev_t, ino_t>> flocked;
  const bool known = flockedFiles(flocked);
  return heldRecordAt(pathOf(lock.key), known ? &flocked : nullptr, record);
}

std::vector<std::string> heldLockRecords() {
  std::vector<std::string> names;
  const std::string folder = lockFolder();
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      const std::size_t prefix = std::strlen(kPrefix);
      const std::size_t suffix = std::strlen(kSuffix);
      if (name.size() > prefix + suffix && name.compare(0, prefix, kPrefix) == 0 &&
          name.compare(name.size() - suffix, suffix, kSuffix) == 0)
        names.push_back(name);
    }
    (void)::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::pair<dev_t, ino_t>> flocked;
  const bool known = flockedFiles(flocked);
  std::vector<std::string> records;
  for (const std::string& name : names) {
    std::string path = folder;
    path += '/';
    path += name;
    std::string record;
    if (heldRecordAt(path, known ? &flocked : nullptr, record))
      records.push_back(record);
  }
  return records;
}

} // namespace tp5::serial
