#include "send/decode.hpp"

#include "io/stop.hpp"
#include "io/write_all.hpp"
#include "report/describe.hpp"
#include "send/print_out.hpp"
#include "ubx/frame_reader.hpp"

#include <string>

namespace tp5::send {

int decodeInput() {
  ubx::FrameReader reader; // 64 KiB, as in every session
  std::uint8_t chunk[4096];
  std::size_t found = 0;
  while (!io::stopRequested()) {
    // In slices, so that a stop request is seen while nothing comes.
    const io::ReadStep r = io::readStandardInput(chunk, sizeof chunk, 100);
    if (r.error != 0) {
      io::reportError("tp5-send: cannot read standard input: " + io::describeError(r.error));
      return 1;
    }
    if (r.end)
      break;
    std::span<const std::uint8_t> input(chunk, r.count);
    ubx::UbxFrame frame;
    while (ubx::readFrame(reader, input, frame)) {
      ++found;
      if (!printOut(report::describeFrame(frame.messageClass, frame.messageId, frame.payload)))
        return 1;
    }
  }
  // A stop while waiting for input ends it as the input's end would, but
  // says nothing of frames it never got to see.
  if (found != 0 || io::stopRequested())
    return 0;
  io::reportError("tp5-send: no UBX frame on standard input");
  return 1;
}

} // namespace tp5::send
