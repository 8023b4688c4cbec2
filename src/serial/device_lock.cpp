/*
 * Reads the pid from a lock record; "pid 812" gives 0 until its newline is there.
 */
#include "serial/device_lock.hpp"

#include <cstdlib>

namespace tp5::serial {

long recordPid(const std::string& record) {
  if (record.compare(0, 4, "pid ") != 0)
    return 0;
  char* end = nullptr;
  const long pid = std::strtol(record.c_str() + 4, &end, 10);
  return end != nullptr && *end == '\n' && pid > 0 ? pid : 0;
}

} // namespace tp5::serial
