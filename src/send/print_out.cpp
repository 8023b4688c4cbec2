/*
 * Writes a text to standard output in one call and reports any shortfall itself, so callers need
 * only the bool.
 */
#include "send/print_out.hpp"

#include "io/stop.hpp"
#include "io/write_all.hpp"

#include <cerrno>
#include <cstdint>

namespace tp5::send {

bool printOut(const std::string& text) {
  // A descriptor 1 closed at start may since have been reused by another open, so EBADF is
  // reported without writing.
  const io::WriteResult w =
      io::closedAtStart(1)
          ? io::WriteResult{false, io::describeError(EBADF)}
          : io::writeStandardAll(1,
                                 {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                 -1, io::stopRequested);
  if (!w.complete)
    io::reportError("tp5-send: cannot write to standard output: " + w.reason);
  return w.complete;
}

} // namespace tp5::send
