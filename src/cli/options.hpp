// What the command text asks for.
#pragma once

#include "timepulse/settings.hpp"

#include <string>
#include <string_view>

namespace tp5::cli {

// The options in a trimmed command text: the frequency at its start, "tp"
// anywhere for the first output, "ph=" anywhere followed by the phase in
// degrees, both in any case. "10.25 ph=90" gives 10.25 Hz, the second output
// and 0.25 cycles.
timepulse::TimePulseOptions readOptions(std::string_view text);

// text with every byte that the locale calls upper case made lower case, as
// readOptions folds it before it looks for "tp" and "ph=".
std::string foldCase(std::string_view text);

} // namespace tp5::cli
