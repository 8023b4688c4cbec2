// --decode: the UBX frames in whatever comes on standard input, in words.
#pragma once

namespace tp5::send {

// Reads standard input to its end (or a stop request), prints each UBX
// frame found, its fields decoded where tp5-send knows the message, and
// returns the exit status: 0 when there was at least one frame, 1 when
// there was none or the output failed.
int decodeInput();

} // namespace tp5::send
