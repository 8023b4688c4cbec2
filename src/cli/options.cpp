#include "cli/options.hpp"

#include "cli/read_number.hpp"

#include <cctype>
#include <string>

namespace tp5::cli {

std::string foldCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    const int byte = static_cast<unsigned char>(c);
    if (std::isupper(byte) != 0)
      c = static_cast<char>(std::tolower(byte));
  }
  return folded;
}

timepulse::TimePulseOptions readOptions(std::string_view text) {
  timepulse::TimePulseOptions options;
  options.frequencyHz = readNumber(text);
  const std::string folded = foldCase(text);
  options.firstOutput = folded.find("tp") != std::string::npos;
  const std::size_t phase = folded.find("ph=");
  if (phase != std::string::npos)
    options.phaseCycles = timepulse::cyclesFromDegrees(readNumber(text.substr(phase + 3)));
  return options;
}

} // namespace tp5::cli
