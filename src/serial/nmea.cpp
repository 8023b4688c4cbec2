#include "serial/nmea.hpp"

namespace tp5::serial {
namespace {

int hexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Whether line, from after the "$" to before the CR LF, is "BODY*HH" with
// HH the XOR of BODY's characters.
bool checksumMatches(const std::uint8_t* line, std::size_t size) {
  if (size < 4 || line[size - 3] != '*')
    return false;
  const int high = hexDigit(line[size - 2]);
  const int low = hexDigit(line[size - 1]);
  if (high < 0 || low < 0)
    return false;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i + 3 < size; ++i) {
    if (line[i] < 0x20 || line[i] > 0x7E)
      return false;
    sum = static_cast<std::uint8_t>(sum ^ line[i]);
  }
  return sum == high * 16 + low;
}

} // namespace

bool scanNmea(NmeaScanner& s, std::span<const std::uint8_t> bytes) {
  bool found = false;
  for (const std::uint8_t c : bytes) {
    if (c == '$') {
      s.inSentence = true;
      s.size = 0;
      continue;
    }
    if (!s.inSentence)
      continue;
    if (c == '\n') {
      // The sentence ends in CR LF: the CR is the last byte kept.
      found = found || (s.size >= 1 && s.line[s.size - 1] == '\r' &&
                        checksumMatches(s.line.data(), s.size - 1));
      s.inSentence = false;
      continue;
    }
    if (s.size == s.line.size()) {
      s.inSentence = false; // longer than any sentence
      continue;
    }
    s.line[s.size++] = c;
  }
  return found;
}

} // namespace tp5::serial
