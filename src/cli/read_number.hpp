// How every number on the command line is read.
#pragma once

#include <string>
#include <string_view>

namespace tp5::cli {

// The number at the start of text, 0 when there is none. Leading spaces are
// skipped; "&H1F", "&O17", "&17" and "&B101" are hexadecimal, octal and
// binary integers; a text starting "0x" reads as 0; anything else is read
// as strtod reads it once every D or d has become E or e, so "1d3" is 1000.
double readNumber(std::string_view text);

// The shortest text that reads back as value, as a figure in a line says
// it: "0.4", not "0.40000000000000002".
std::string shortestText(double value);

// The value of c as a digit of radix (up to 16), or -1 when it is not one.
int digitValue(char c, int radix);

} // namespace tp5::cli
