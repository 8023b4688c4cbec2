#include "tp5/standard_output.hpp"

namespace tp5::tool {

io::WriteResult writeMessage(const timepulse::CfgTp5Message& message) {
  io::ignoreBrokenPipes();
  return io::writeAll(io::standardOutput(), message);
}

} // namespace tp5::tool
