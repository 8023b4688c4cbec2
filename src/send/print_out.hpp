// tp5-send's standard output: what --show, --decode, --list and --help print.
#pragma once

#include <string>

namespace tp5::send {

// Writes text whole on standard output, for as long as the reader takes
// but not past a stop request; false, with the line written, when it did
// not get out (also to a standard output closed at start).
bool printOut(const std::string& text);

} // namespace tp5::send
