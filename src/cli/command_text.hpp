// The command line as one text.
#pragma once

#include <string>
#include <string_view>

namespace tp5::cli {

// The arguments from argv[first] on (by default all after the program name),
// joined with one space between each two: {"tp5", "10", "ph=90"} gives
// "10 ph=90"; no arguments give "".
std::string commandText(int argc, const char* const* argv, int first = 1);

// text without its trailing and leading spaces (byte 32 only; tabs stay).
std::string_view trimSpaces(std::string_view text);

} // namespace tp5::cli
