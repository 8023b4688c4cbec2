#include "cli/check_text.hpp"

#include "cli/command_text.hpp"
#include "cli/options.hpp"
#include "cli/read_number.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace tp5::cli {
namespace {

// The digits and the case of the text as tp5 itself reads them.
using cli::digitValue;
using cli::foldCase;

// The bytes of an integer after "&" that tp5 reads: the radix letter and
// the digits; 0 when no digit follows ("&B2", "&H"), which tp5 reads as 0.
std::size_t radixLength(std::string_view text) {
  std::size_t start = 2;
  int radix = 8;
  switch (text[1]) {
  case 'H':
  case 'h':
    radix = 16;
    break;
  case 'O':
  case 'o':
    break;
  case 'B':
  case 'b':
    radix = 2;
    break;
  default:
    start = 1; // "&17": octal digits right after the "&"
  }
  std::size_t end = start;
  while (end < text.size() && digitValue(text[end], radix) >= 0)
    ++end;
  return end == start ? 0 : end;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isStrtodSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The bytes strtod reads as a number, D and d taken as exponent letters.
std::size_t decimalLength(std::string_view text) {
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
  char* end = nullptr;
  (void)std::strtod(copy.c_str(), &end);
  const auto length = static_cast<std::size_t>(end - copy.c_str());
  if (length == 0)
    return 0;
  // "nan(...)" stops at the bracket: tp5 would find a "tp" inside it.
  return start + std::min(length, copy.find('('));
}

// How many bytes at the start of text tp5 reads as a number, as its
// readNumber does once the spaces are skipped; 0 where it reads none, or
// reads 0 from what only looks like a number ("0x10", "&B2").
std::size_t numberLength(std::string_view text) {
  if (text.size() >= 2 && text[0] == '&')
    return radixLength(text);
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return 0;
  return decimalLength(text);
}

// Whether the digits of an integer after "&" (number, as numberLength
// found it) make more than a signed 64-bit integer holds, where tp5's
// reading wraps or turns negative.
bool pastRadixRange(std::string_view number) {
  constexpr std::uint64_t kMost = INT64_MAX;
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(number[1])));
  const int radix = letter == 'h' ? 16 : letter == 'b' ? 2 : 8;
  const std::size_t start = letter == 'h' || letter == 'o' || letter == 'b' ? 2 : 1;
  std::uint64_t value = 0;
  for (std::size_t i = start; i < number.size(); ++i) {
    const auto digit = static_cast<std::uint64_t>(digitValue(number[i], radix));
    if (value > (kMost - digit) / static_cast<std::uint64_t>(radix))
      return true;
    value = value * static_cast<std::uint64_t>(radix) + digit;
  }
  return false;
}

// Whether number (as numberLength found it) has a digit other than 0
// before its exponent.
bool writtenNonZero(std::string_view number) {
  const std::size_t x = number.find_first_of("xX");
  if (x != std::string_view::npos) {
    const std::string_view digits = number.substr(x + 1, number.find_first_of("pP") - x - 1);
    return digits.find_first_of("123456789abcdefABCDEF") != std::string_view::npos;
  }
  return number.substr(0, number.find_first_of("eEdD")).find_first_of("123456789") !=
         std::string_view::npos;
}

// The line for a number that tp5 reads as another than the one written,
// empty when it reads it as written; frequency says whether it is the
// frequency, which may not read as 0 unless it is 0.
std::string misreadNumber(std::string_view number, bool frequency) {
  const std::string value = shortestText(cli::readNumber(number));
  std::string word(1, '\'');
  word.append(number).append(1, '\'');
  if (number[0] == '&' && pastRadixRange(number))
    return word + " is past the 63 bits that tp5 reads after '&' (it would read " + value +
           "): write the number in decimal";
  const std::size_t x = number.find_first_of("xX");
  if (x != std::string_view::npos && number.find_first_of("dD", x) != std::string_view::npos) {
    const std::string written(number);
    return word + " is hexadecimal, where tp5 takes every d for an e (it would read " + value +
           "): write " + shortestText(std::strtod(written.c_str(), nullptr));
  }
  if (frequency && cli::readNumber(number) == 0 && writtenNonZero(number))
    return "the frequency " + word +
           " is below 0.5 Hz, and tp5 reads it as 0, which switches the output off (write 0 "
           "for that)";
  return {};
}

std::string quoted(std::string_view word) {
  std::string text(1, '\'');
  text.append(word);
  text += '\'';
  return text;
}

// How far the text is read, and what it said so far.
struct Reading {
  std::string_view text; // without its leading and trailing spaces
  std::string folded;
  std::size_t at = 0;
  std::string_view frequency; // its bytes; empty when the text has none
  bool firstOutput = false;
  bool phase = false;
};

// The word (the bytes between spaces) that r.at is in, and where it begins.
std::string_view wordAt(const Reading& r, std::size_t& begin) {
  const std::size_t space = r.text.rfind(' ', r.at);
  begin = space == std::string_view::npos ? 0 : space + 1;
  const std::size_t end = r.text.find(' ', r.at);
  return r.text.substr(begin, end == std::string_view::npos ? end : end - begin);
}

// The words of text with word (which begins at begin) put first.
std::string withFirst(std::string_view text, std::string_view word, std::size_t begin) {
  std::string fixed(word);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at && at != begin)
      fixed.append(" ").append(text.substr(at, end - at));
    at = end + 1;
  }
  return fixed;
}

// The line for a number where the text has its frequency already, or
// where the frequency should have come.
std::string misplacedNumber(const Reading& r, std::string_view word, std::size_t begin) {
  if (!r.frequency.empty())
    return quoted(word) + " means nothing to tp5 after the frequency " + quoted(r.frequency) +
           ": the text holds one frequency";
  const std::string fixed = withFirst(r.text, word, begin);
  // A negative frequency goes after "--", where the options end.
  return quoted(word) + " is the frequency and goes first: write " +
         (fixed[0] == '-' ? "-- " : "") + std::string(fixed);
}

struct Unit {
  std::string_view folded;
  std::string_view name;
  std::string_view exponent;
};

constexpr Unit kUnits[] = {
    {"hz", "Hz", ""}, {"khz", "kHz", "e3"}, {"mhz", "MHz", "e6"}, {"ghz", "GHz", "e9"}};

// Whether number is written as digits with an optional sign and point, to
// which an exponent may be added as it is.
bool isPlain(std::string_view number) {
  if (!number.empty() && (number[0] == '-' || number[0] == '+'))
    number.remove_prefix(1);
  return !number.empty() && number.find_first_not_of("0123456789.") == std::string_view::npos &&
         number.find_first_of("0123456789") != std::string_view::npos;
}

// The line for a unit after the frequency, empty when unit is none;
// number is the frequency as written.
std::string unitLine(std::string_view word, std::string_view unit, std::string_view number) {
  const std::string folded = foldCase(unit);
  for (Unit u : kUnits) {
    if (folded != u.folded)
      continue;
    if (unit == "mHz")
      u = {"mhz", "mHz", "e-3"};
    if (!isPlain(number))
      number = "10";
    return quoted(word) + " means nothing to tp5: the frequency is in Hz, without a unit (write " +
           std::string(number).append(u.exponent) + " for " + std::string(number) + " " +
           std::string(u.name) + ")";
  }
  return {};
}

// What ph= and its degrees look like for word: its own number where it has
// one after an "=", else 90.
std::string phaseExample(std::string_view word) {
  const std::size_t equals = word.find('=');
  if (equals != std::string_view::npos) {
    const std::string_view after = word.substr(equals + 1);
    const std::size_t n = numberLength(after);
    if (n > 0 && !isStrtodSpace(after[0]))
      return "ph=" + std::string(after.substr(0, n));
  }
  return "ph=90";
}

// The line for a word that tp5 gives no meaning to, or only a part of; the
// part from r.at on is what it does not read.
std::string wordLine(const Reading& r) {
  std::size_t begin = 0;
  const std::string_view word = wordAt(r, begin);
  const std::string_view rest = word.substr(r.at - begin);
  const std::string folded = foldCase(word);
  const bool afterFrequency = begin == 0 && r.at == r.frequency.size();
  if (r.at == begin && numberLength(word) == word.size())
    return misplacedNumber(r, word, begin);
  if (word.size() >= 2 && word[0] == '-' &&
      (word[1] == '-' || std::isalpha(static_cast<unsigned char>(word[1])) != 0))
    return quoted(word) + " comes after the text: options go before the text";
  if (r.at == begin || afterFrequency) {
    std::string line = unitLine(word, rest, r.frequency);
    if (!line.empty())
      return line;
  }
  if (word.find_first_of("\t\n\v\f\r") != std::string_view::npos) {
    std::string fixed(word);
    std::replace_if(fixed.begin(), fixed.end(), isStrtodSpace, ' ');
    return quoted(word) + " means nothing to tp5, which takes only spaces between words (write " +
           std::string(cli::trimSpaces(fixed)) + ")";
  }
  if (rest.size() >= 2 && rest[0] == ',' && r.at > begin && isDigit(rest[1]) &&
      isDigit(r.text[r.at - 1])) {
    std::string fixed(word);
    fixed[r.at - begin] = '.';
    return quoted(word) + " means nothing to tp5: the decimal point is '.' (write " +
           std::string(fixed) + ")";
  }
  if (folded.find("tp") != std::string::npos)
    return quoted(word) + " means nothing to tp5: tp alone selects the first output (without it, "
                          "the second)";
  if (folded.find("ph") != std::string::npos)
    return quoted(word) + " means nothing to tp5: the phase is ph= and the degrees alone (write " +
           phaseExample(word) + ")";
  if (r.at == begin && folded.size() > 2 && folded.compare(0, 2, "0x") == 0) {
    const std::string_view digits = word.substr(2);
    const std::string line = quoted(word) + " means nothing to tp5, which reads 0x as 0: write ";
    if (digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos)
      return line + "hexadecimal as &H" + std::string(digits);
    // A hexadecimal fraction or exponent ("0x1p3"): its value in decimal.
    const std::string number(word);
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    if (end == number.c_str() + number.size())
      return line + shortestText(value);
  }
  return quoted(word) + " means nothing to tp5: the text is the frequency in Hz, then tp and "
                        "ph=DEGREES if wanted";
}

// Reads "ph=" at r.at and the number after it; the line when there is none
// or the text had its phase already.
std::string readPhase(Reading& r) {
  std::size_t begin = 0;
  const std::string_view word = wordAt(r, begin);
  if (r.phase)
    return quoted(word) + " is a second phase: give ph= once";
  std::size_t at = r.at + 3;
  // tp5 skips the spaces after "ph=".
  while (at < r.text.size() && r.text[at] == ' ')
    ++at;
  const std::size_t n = numberLength(r.text.substr(at));
  if (n == 0)
    return quoted(word) + " needs the phase in degrees (write ph=90)";
  std::string misread = misreadNumber(r.text.substr(at, n), false);
  if (!misread.empty())
    return misread;
  r.phase = true;
  r.at = at + n;
  return {};
}

// Reads what starts at r.at: a space, "tp", or "ph=" and its number; else
// the line about the word it is in.
std::string readNext(Reading& r) {
  if (r.text[r.at] == ' ') {
    ++r.at;
    return {};
  }
  if (r.folded.compare(r.at, 2, "tp") == 0) {
    if (r.firstOutput)
      return quoted(r.text.substr(r.at, 2)) + " is given twice: once selects the first output";
    r.firstOutput = true;
    r.at += 2;
    return {};
  }
  if (r.folded.compare(r.at, 3, "ph=") == 0)
    return readPhase(r);
  return wordLine(r);
}

} // namespace

std::string checkText(std::string_view text, bool frequencyNeeded) {
  Reading r;
  r.text = cli::trimSpaces(text);
  if (r.text.empty())
    return frequencyNeeded ? "no text: give the frequency in Hz (0 switches the output off)" : "";
  r.folded = foldCase(r.text);
  r.at = numberLength(r.text);
  r.frequency = r.text.substr(0, r.at);
  if (!r.frequency.empty()) {
    std::string misread = misreadNumber(r.frequency, frequencyNeeded);
    if (!misread.empty())
      return misread;
  }
  while (r.at < r.text.size()) {
    std::string line = readNext(r);
    if (!line.empty())
      return line;
  }
  if (r.frequency.empty() && frequencyNeeded)
    return quoted(r.text) +
           " has no frequency: the frequency in Hz goes first (0 switches the output off)";
  return {};
}

} // namespace tp5::cli
