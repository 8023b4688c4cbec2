// Fuzz target: any payload, as any of the messages tp5-send reads from a
// receiver, through the decoders and the words --decode and --show print.
// A decoder that says no leaves its output as it was; one that says yes
// gives values a message can hold; the words are one text, never a crash.
//   input: 1 byte choosing the class and id, then the payload.
#include "report/describe.hpp"
#include "require.hpp"
#include "ubx/decode.hpp"
#include "ubx/key_values.hpp"
#include "ubx/ubx.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using namespace tp5::ubx;
using tp5::fuzzing::require;

struct Kind {
  std::uint8_t cls, id;
};
constexpr Kind kKinds[] = {
    {kClassCfg, kIdCfgTp5},     {kClassCfg, kIdCfgValset}, {kClassCfg, kIdCfgValget},
    {kClassCfg, kIdCfgCfg},     {kClassAck, kIdAckAck},    {kClassAck, kIdAckNak},
    {kClassNav, kIdNavTimeUtc}, {kClassMon, kIdMonVer},    {0x01, 0x07},
};

bool same(const PulseConfig& a, const PulseConfig& b) {
  for (std::size_t i = 0; i < kPulseFieldCount; ++i)
    if (a.present[i] != b.present[i] || a.value[i] != b.value[i])
      return false;
  return a.outputIndex == b.outputIndex && a.otherKeys == b.otherKeys;
}

void checkPulse(bool read, const PulseConfig& before, const PulseConfig& after) {
  if (!read) {
    require(same(before, after), "a refused payload leaves the settings as they were");
    return;
  }
  require(after.outputIndex <= 1, "output 0 or 1");
  for (std::size_t i = 0; i < kPulseFieldCount; ++i)
    require(!after.present[i] || !std::isnan(after.value[i]) ||
                i == static_cast<std::size_t>(PulseField::duty) ||
                i == static_cast<std::size_t>(PulseField::dutyLocked),
            "only a duty cycle read from a double may be NaN");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  const Kind kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
  const std::span<const std::uint8_t> payload(data + 1, size - 1);

  PulseConfig fresh;
  fresh.outputIndex = 7; // what no decoder gives, to see it left alone
  PulseConfig tp5 = fresh;
  checkPulse(decodeCfgTp5(payload, tp5), fresh, tp5);
  PulseConfig values = fresh;
  std::uint8_t layers = 0;
  checkPulse(decodeCfgValues(payload, values, layers), fresh, values);

  std::vector<ConfigValue> pairs(1);
  if (!decodeConfigValues(payload, pairs))
    require(pairs.size() == 1, "a refused key-value payload leaves the pairs as they were");

  TimeUtc time;
  time.year = 1;
  if (decodeNavTimeUtc(payload, time))
    (void)unixNanoseconds(time);
  else
    require(time.year == 1, "a refused NAV-TIMEUTC leaves the time as it was");
  ReceiverVersion version;
  if (decodeMonVer(payload, version))
    require(version.software.size() <= 30 && version.hardware.size() <= 10 &&
                version.extensions.size() == (payload.size() - 40) / 30,
            "MON-VER fields within their lengths");

  const std::string text = tp5::report::describeFrame(kind.cls, kind.id, payload);
  require(!text.empty() && text.back() == '\n', "a frame is described in whole lines");
  return 0;
}
