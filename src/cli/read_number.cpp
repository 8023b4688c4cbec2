#include "cli/read_number.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tp5::cli {

std::string shortestText(double value) {
  char text[64];
  for (int digits = 15; digits <= 17; ++digits) {
    (void)std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value)
      break;
  }
  return text;
}

int digitValue(char c, int radix) {
  int value = -1;
  if (c >= '0' && c <= '9')
    value = c - '0';
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  return value < radix ? value : -1;
}

namespace {

// An integer after "&": the radix letter, then digits accumulated in 64
// bits that wrap, the result taken as signed.
double readRadixInteger(std::string_view text) {
  int radix = 8;
  std::size_t start = 1;
  switch (text[1]) {
  case 'H':
  case 'h':
    radix = 16;
    start = 2;
    break;
  case 'O':
  case 'o':
    start = 2;
    break;
  case 'B':
  case 'b':
    radix = 2;
    start = 2;
    break;
  default:
    break; // "&17": octal digits right after the "&"
  }
  std::uint64_t value = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const int digit = digitValue(text[i], radix);
    if (digit < 0)
      break;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
  }
  return static_cast<double>(static_cast<std::int64_t>(value));
}

bool isStrtodSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// strtod's reading of text with D and d taken as exponent letters. The
// white space it may skip is skipped here, so that the locale has no say.
double readDecimal(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && isStrtodSpace(text[start]))
    ++start;
  std::string copy(text.substr(start));
  for (char& c : copy) {
    if (c == 'D')
      c = 'E';
    else if (c == 'd')
      c = 'e';
  }
  return std::strtod(copy.c_str(), nullptr);
}

} // namespace

double readNumber(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos)
    return 0;
  text = text.substr(start);
  if (text.size() >= 2 && text[0] == '&')
    return readRadixInteger(text);
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return 0;
  return readDecimal(text);
}

} // namespace tp5::cli
