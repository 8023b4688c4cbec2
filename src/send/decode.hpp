// --decode: the UBX frames in whatever comes on standard input, in words.
#pragma once

namespace tp5::send {

// Reads standard input to its end (or a stop request), prints each UBX
// frame found, its fields decoded where tp5-send knows the message, and
// returns the exit status: 0 when there was at least one frame or a stop
// ended the reading, 1 when the input ended without one or the output
// failed.
int decodeInput();

} // namespace tp5::send
