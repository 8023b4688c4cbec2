// Fuzz target: any bytes as the command text, and a second of the day,
// through the options, the settings and the message; checks that the
// message is well formed, not only that nothing crashes.
//   input: 4 bytes of the second of the day (little-endian, taken modulo
//   86401), then the command text.
#include "cli/command_text.hpp"
#include "cli/options.hpp"
#include "require.hpp"
#include "timepulse/message.hpp"
#include "timepulse/settings.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using tp5::fuzzing::require;

std::uint32_t u32At(const tp5::timepulse::CfgTp5Message& m, std::size_t offset) {
  return static_cast<std::uint32_t>(m[offset]) | static_cast<std::uint32_t>(m[offset + 1]) << 8 |
         static_cast<std::uint32_t>(m[offset + 2]) << 16 |
         static_cast<std::uint32_t>(m[offset + 3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tp5;
  if (size < 4)
    return 0;
  std::uint32_t raw = 0;
  for (int i = 3; i >= 0; --i)
    raw = raw << 8 | data[i];
  const auto second = static_cast<std::int32_t>(raw % 86401); // 86400: a leap second
  const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);

  const timepulse::TimePulseOptions options = cli::readOptions(cli::trimSpaces(text));
  const timepulse::TimePulseSettings settings = timepulse::computeSettings(options, second);
  const timepulse::CfgTp5Message m = timepulse::buildCfgTp5(settings);

  require(m.size() == 40, "40 bytes");
  require(m[0] == 0xB5 && m[1] == 0x62, "sync characters");
  require(m[2] == 0x06 && m[3] == 0x31, "class and id");
  require(m[4] == 32 && m[5] == 0, "payload length");
  require(m[6] == 0 || m[6] == 1, "tpIdx is 0 or 1");
  require(m[7] == 1, "version 1");
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  for (std::size_t i = 2; i < 38; ++i) {
    a = static_cast<std::uint8_t>(a + m[i]);
    b = static_cast<std::uint8_t>(b + a);
  }
  require(m[38] == a && m[39] == b, "checksum");
  const std::uint32_t flags = u32At(m, 34);
  require(flags == 0xEB || flags == 0xAB || flags == 0xEA, "flags is one of three");
  const bool off = options.frequencyHz == 0 || std::isnan(options.frequencyHz);
  require(((flags & 1U) == 0) == off, "bit 0 clear exactly when the frequency is 0 or NaN");
  require((m[6] == 0) == options.firstOutput, "tpIdx follows \"tp\"");
  return 0;
}
