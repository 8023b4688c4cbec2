// Command lines whose delay depends on rounding intermediate results to a
// 64-bit significand: binary64 or binary128 arithmetic gets them wrong.
#include "cli/options.hpp"
#include "timepulse/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern const char* const k_hard_cases;

namespace {

struct HardCase {
  std::string frequency;
  std::string phase;
  std::int32_t second;
  std::int32_t delayNs;
  std::string differsWith;
};

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::int32_t toInt(const std::string& field) {
  return static_cast<std::int32_t>(std::strtol(field.c_str(), nullptr, 10));
}

// The table: "frequency | phase | second | delay | differs with" lines.
std::vector<HardCase> hardCases() {
  std::vector<HardCase> cases;
  std::istringstream table(k_hard_cases);
  std::string line;
  while (std::getline(table, line)) {
    if (trimmed(line).empty() || line[0] == '#')
      continue;
    std::vector<std::string> fields;
    std::istringstream columns(line);
    std::string field;
    while (std::getline(columns, field, '|'))
      fields.push_back(trimmed(field));
    if (fields.size() != 5) {
      ADD_FAILURE() << "malformed line: " << line;
      continue;
    }
    cases.push_back({fields[0], fields[1], toInt(fields[2]), toInt(fields[3]), fields[4]});
  }
  return cases;
}

TEST(HardCases, DelayIsTheOneOfA64BitSignificand) {
  bool binary64 = false;
  bool binary128 = false;
  for (const HardCase& c : hardCases()) {
    const std::string text = c.frequency + " ph=" + c.phase;
    const tp5::timepulse::TimePulseSettings settings =
        tp5::timepulse::computeSettings(tp5::cli::readOptions(text), c.second);
    EXPECT_EQ(settings.delayNs, c.delayNs) << "'" << text << "' at second " << c.second;
    binary64 = binary64 || c.differsWith.find("binary64") != std::string::npos;
    binary128 = binary128 || c.differsWith.find("binary128") != std::string::npos;
  }
  EXPECT_TRUE(binary64) << "the table has no case that binary64 gets wrong";
  EXPECT_TRUE(binary128) << "the table has no case that binary128 gets wrong";
}

} // namespace
