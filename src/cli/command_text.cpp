#include "cli/command_text.hpp"

namespace tp5::cli {

std::string commandText(int argc, const char* const* argv, int first) {
  std::string text;
  for (int i = first; i < argc; ++i) {
    if (i > first)
      text += ' ';
    text += argv[i];
  }
  return text;
}

std::string_view trimSpaces(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  if (last == std::string_view::npos)
    return {};
  text = text.substr(0, last + 1);
  return text.substr(text.find_first_not_of(' '));
}

} // namespace tp5::cli
