// tp5-send's reading of its text: word by word, where tp5 takes whatever it
// finds in it.
#pragma once

#include <string>
#include <string_view>

namespace tp5::cli {

// Empty when every word of text means to tp5 what it says: the frequency
// first ("10.25", "1e7", "&H1F"), then "tp" and "ph=DEGREES" in any case,
// each at most once, words apart or run together as tp5 reads them
// ("10tp"); else the line that names the first word that does not, and what
// to write instead ("10MHz" gets "10e6"), or the number that tp5 would read
// as another ("-0x1d" as -30, "&H1000000000000000A" as 10, "1e-400" as 0).
// frequencyNeeded false (--show)
// lets the text be empty or hold no frequency.
std::string checkText(std::string_view text, bool frequencyNeeded);

} // namespace tp5::cli
