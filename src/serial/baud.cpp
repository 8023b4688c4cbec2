#include "serial/port.hpp"

#include <algorithm>
#include <array>

namespace tp5::serial {

bool isStandardBaud(unsigned baud) {
  constexpr std::array<unsigned, 9> kRates = {4800,   9600,   19200,  38400, 57600,
                                              115200, 230400, 460800, 921600};
  return std::find(kRates.begin(), kRates.end(), baud) != kRates.end();
}

} // namespace tp5::serial
