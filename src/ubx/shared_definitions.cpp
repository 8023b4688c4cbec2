#include "ubx/shared_definitions.hpp"

#include "ubx/config_keys.hpp"
#include "ubx/key_values.hpp"
#include "ubx/little_endian.hpp"
#include "ubx/valset.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

namespace tp5::ubx {
namespace {

constexpr std::uint64_t kMicrosecondsPerSecond = 1000000;
// The largest payload a plan's message takes: the fourteen pairs of
// buildCfgValset and four carried ones (each a key of four bytes, two with
// a value of four and two of eight: 40 bytes).
constexpr std::size_t kMostPayload = kCfgValsetSize - kUbxOverhead + 40;
static_assert(kMostPayload <= kMaxUbxMessage - kUbxOverhead, "written in a UbxMessage");

// The keys of each output's pulse poll.
constexpr std::array<std::uint32_t, 10> pulseKeysOf(const OutputKeys& k) {
  return {kKeyPulseDef, kKeyPulseLengthDef, k.period,     k.periodLock, k.freq,
          k.freqLock,   k.length,           k.lengthLock, k.duty,       k.dutyLock};
}
constexpr std::array<std::array<std::uint32_t, 10>, 2> kPulseKeys = {pulseKeysOf(kOutputKeys[0]),
                                                                     pulseKeysOf(kOutputKeys[1])};

// A period in us from a frequency in Hz, when it is a whole number.
bool periodOfHz(std::int64_t hz, std::uint32_t& period) {
  if (hz <= 0 || hz > std::int64_t{kMicrosecondsPerSecond} ||
      kMicrosecondsPerSecond % static_cast<std::uint64_t>(hz) != 0)
    return false;
  period = static_cast<std::uint32_t>(kMicrosecondsPerSecond / static_cast<std::uint64_t>(hz));
  return true;
}

// A frequency in Hz from a period in us, when it is a whole number.
bool hzOfPeriod(std::uint32_t period, std::uint32_t& hz) {
  if (period == 0 || kMicrosecondsPerSecond % period != 0)
    return false;
  hz = static_cast<std::uint32_t>(kMicrosecondsPerSecond / period);
  return true;
}

// The pulse length in us of a duty cycle of percent at hz, when it is a
// whole number: percent * 10^4 / hz. percent is m * 2^e with m odd, and
// 10^4 has only four factors of two, so e below -4 leaves a fraction.
bool lengthOfDuty(double percent, std::int64_t hz, std::uint32_t& length) {
  if (percent == 0) {
    length = 0;
    return true;
  }
  if (!(percent > 0 && percent <= 100) || hz <= 0)
    return false;
  int exponent = 0;
  const double fraction = std::frexp(percent, &exponent);
  auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  while ((mantissa & 1U) == 0) {
    mantissa >>= 1;
    ++exponent;
  }
  if (exponent < -4)
    return false;
  // mantissa * 2^exponent is at most 100, so this does not overflow.
  const std::uint64_t tenThousandths =
      exponent >= 0 ? (mantissa << exponent) * 10000 : mantissa * (10000 >> -exponent);
  if (tenThousandths % static_cast<std::uint64_t>(hz) != 0)
    return false;
  length = static_cast<std::uint32_t>(tenThousandths / static_cast<std::uint64_t>(hz));
  return true;
}

// numerator / denominator as a double when it is exactly one, and 0..100.
bool exactPercent(std::uint64_t numerator, std::uint64_t denominator, double& percent) {
  if (denominator == 0)
    return false;
  const std::uint64_t common = std::gcd(numerator, denominator);
  if (common != 0) {
    numerator /= common;
    denominator /= common;
  }
  if (!std::has_single_bit(denominator) || numerator >= (std::uint64_t{1} << 53))
    return false;
  percent = static_cast<double>(numerator) / static_cast<double>(denominator);
  return percent <= 100;
}

// The duty cycle in percent of a pulse length in us within the other
// output's period (locked or not), when a double holds it exactly:
// length * 100 / period, or length * 100 * freq / 10^6.
bool dutyOfLength(const HeldPulse& p, bool locked, double& percent) {
  const std::uint64_t length = locked ? p.lengthLock : p.length;
  std::uint64_t numerator = 100 * length;
  std::uint64_t denominator = locked ? p.periodLock : p.period;
  if (p.byFrequency) {
    const std::uint64_t hz = locked ? p.freqLock : p.freq;
    if (hz != 0 && numerator > std::numeric_limits<std::uint64_t>::max() / hz)
      return false; // far above 100 %
    numerator *= hz;
    denominator = hz == 0 ? 0 : kMicrosecondsPerSecond;
  }
  return exactPercent(numerator, denominator, percent);
}

std::string percentText(double percent) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.15g", percent);
  return text;
}

// Appends little-endian pairs to a VALSET payload, written where the
// message's payload goes (after its six bytes of head).
struct Pairs {
  UbxMessage& message;
  std::size_t size = 0;

  void put(std::uint64_t value, std::size_t n) {
    storeLittle(message.bytes.data() + 6 + size, value, n);
    size += n;
  }
  void pair(std::uint32_t key, std::uint64_t value) {
    put(key, 4);
    put(value, valueSize(key));
  }
};

std::uint32_t bitOf(std::uint32_t flags, int n) { return flags >> n & 1U; }

// The key and the value in effect of a pulse, by its definitions.
std::uint32_t periodOrFreq(const HeldPulse& p, bool locked) {
  if (p.byFrequency)
    return locked ? p.freqLock : p.freq;
  return locked ? p.periodLock : p.period;
}

} // namespace

bool planSharedDefinitions(const HeldPulse& other, const timepulse::TimePulseSettings& settings,
                           const timepulse::PulseShape& shape, SharedPlan& plan, std::string& why) {
  plan = {};
  const bool active = (settings.flagsWord & 1U) != 0;
  const std::int64_t hz = settings.wholeHz;
  const double duty = valsetDutyPercent(shape.dutyPercent);
  const std::string output = "output " + std::to_string(settings.outputIndex + 1);
  if (!other.byFrequency) {
    std::uint32_t period = 0;
    if (!active || periodOfHz(hz, period)) {
      plan.byFrequency = false;
      plan.period = active ? period : 0;
      plan.periodLock = active ? static_cast<std::uint32_t>(kMicrosecondsPerSecond) : 0;
    } else if (hzOfPeriod(other.period, plan.freq) && hzOfPeriod(other.periodLock, plan.freqLock)) {
      plan.carryFrequency = true;
    } else {
      why = "the receiver sets both outputs' pulses by period, and neither is " +
            std::to_string(hz) + " Hz on " + output + " a whole number of microseconds nor " +
            "the other output's period (" + std::to_string(other.period) + " us, locked " +
            std::to_string(other.periodLock) +
            " us) a whole number of hertz: nothing set, so that it stays as it is";
      return false;
    }
  }
  if (other.byLength) {
    std::uint32_t length = 0;
    if (!active || lengthOfDuty(duty, hz, length)) {
      plan.byLength = true;
      plan.length = active ? length : 0;
      plan.lengthLock = 0;
    } else if (dutyOfLength(other, false, plan.duty) && dutyOfLength(other, true, plan.dutyLock)) {
      plan.carryRatio = true;
    } else {
      why = "the receiver sets both outputs' pulse widths by length, and neither is a " +
            percentText(duty) + " % duty cycle at " + std::to_string(hz) + " Hz on " + output +
            " a whole number of microseconds nor the other output's pulse length (" +
            std::to_string(other.length) + " us, locked " + std::to_string(other.lengthLock) +
            " us) an exact duty cycle: nothing set, so that it stays as it is";
      return false;
    }
  }
  return true;
}

UbxMessage buildCfgValsetWithPlan(const timepulse::TimePulseSettings& settings,
                                  const timepulse::PulseShape& shape, std::uint8_t layers,
                                  const SharedPlan& plan, bool withCarried) {
  const std::uint8_t own = settings.outputIndex == 0 ? 0 : 1;
  const OutputKeys& k = kOutputKeys[own];
  const OutputKeys& other = kOutputKeys[1 - own];
  const bool active = (settings.flagsWord & 1U) != 0;
  const std::uint32_t flags = settings.flagsWord;
  UbxMessage m;
  Pairs p{m};
  p.put(0, 1); // version
  p.put(layers, 1);
  p.put(0, 2); // reserved
  p.pair(kKeyPulseDef, plan.byFrequency ? 1 : 0);
  p.pair(kKeyPulseLengthDef, plan.byLength ? 1 : 0);
  p.pair(kKeyAntCableDelay, static_cast<std::uint16_t>(shape.cableDelayNs));
  if (plan.byFrequency) {
    p.pair(k.freq, static_cast<std::uint32_t>(settings.wholeHz));
    p.pair(k.freqLock, 1);
  } else if (active) { // an output that is off needs no period
    p.pair(k.period, plan.period);
    p.pair(k.periodLock, plan.periodLock);
  }
  if (!plan.byLength) {
    p.pair(k.duty, std::bit_cast<std::uint64_t>(valsetDutyPercent(shape.dutyPercent)));
    p.pair(k.dutyLock, std::bit_cast<std::uint64_t>(0.0));
  } else if (active) {
    p.pair(k.length, plan.length);
    p.pair(k.lengthLock, plan.lengthLock);
  }
  p.pair(k.userDelay, static_cast<std::uint32_t>(settings.delayNs));
  p.pair(k.enable, bitOf(flags, 0));
  p.pair(k.syncGnss, bitOf(flags, 1));
  p.pair(k.useLocked, bitOf(flags, 2));
  p.pair(k.alignToTow, bitOf(flags, 5));
  p.pair(k.polarity, bitOf(flags, 6));
  p.pair(k.timeGrid, flags >> 7 & 0xFU);
  if (withCarried && plan.carryFrequency) {
    p.pair(other.freq, plan.freq);
    p.pair(other.freqLock, plan.freqLock);
  }
  if (withCarried && plan.carryRatio) {
    p.pair(other.duty, std::bit_cast<std::uint64_t>(plan.duty));
    p.pair(other.dutyLock, std::bit_cast<std::uint64_t>(plan.dutyLock));
  }
  frameInPlace(m, kClassCfg, kIdCfgValset, p.size);
  return m;
}

namespace {

// Doubles alike bit for bit: 0.0 and -0.0 are different bytes in a VALSET.
bool sameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool samePlan(const SharedPlan& a, const SharedPlan& b) {
  return a.byFrequency == b.byFrequency && a.byLength == b.byLength && a.period == b.period &&
         a.periodLock == b.periodLock && a.length == b.length && a.lengthLock == b.lengthLock &&
         a.carryFrequency == b.carryFrequency && a.carryRatio == b.carryRatio && a.freq == b.freq &&
         a.freqLock == b.freqLock && sameBits(a.duty, b.duty) && sameBits(a.dutyLock, b.dutyLock);
}

// Whether made holds the message of all but the delay of these.
bool madeOf(const ValsetMade& made, const timepulse::TimePulseSettings& settings,
            const timepulse::PulseShape& shape, std::uint8_t layers, const SharedPlan& plan) {
  return made.delayAt != 0 && made.settings.outputIndex == settings.outputIndex &&
         made.settings.wholeHz == settings.wholeHz &&
         made.settings.flagsWord == settings.flagsWord &&
         sameBits(made.shape.dutyPercent, shape.dutyPercent) &&
         made.shape.cableDelayNs == shape.cableDelayNs && made.layers == layers &&
         samePlan(made.plan, plan);
}

// Where the value of key lies in message's pairs; 0 where it has none.
std::size_t valueAt(const UbxMessage& message, std::uint32_t key) {
  const std::span<const std::uint8_t> payload =
      message.view().subspan(6, message.size - kUbxOverhead);
  for (std::size_t at = 4; at < payload.size();) {
    std::uint32_t k = 0;
    std::size_t size = 0;
    if (!pairAt(payload, at, k, size))
      return 0;
    if (k == key)
      return size == 4 ? 6 + at + 4 : 0;
    at += 4 + size;
  }
  return 0;
}

} // namespace

UbxMessage remadeCfgValsetWithPlan(ValsetMade& made, const timepulse::TimePulseSettings& settings,
                                   const timepulse::PulseShape& shape, std::uint8_t layers,
                                   const SharedPlan& plan) {
  if (!madeOf(made, settings, shape, layers, plan)) {
    made.message = buildCfgValsetWithPlan(settings, shape, layers, plan);
    made.settings = settings;
    made.shape = shape;
    made.layers = layers;
    made.plan = plan;
    made.delayAt = valueAt(made.message, kOutputKeys[settings.outputIndex == 0 ? 0 : 1].userDelay);
    return made.message;
  }
  // Byte i of the checksummed bytes (class to the payload's end, n of
  // them) adds itself to the first sum and n - i times itself to the
  // second: a byte changed by d changes them by d and (n - i) d.
  std::uint8_t* bytes = made.message.bytes.data();
  const std::size_t n = made.message.size - 4;
  const auto delay = static_cast<std::uint32_t>(settings.delayNs);
  std::uint8_t a = bytes[made.message.size - 2];
  std::uint8_t b = bytes[made.message.size - 1];
  for (std::size_t j = 0; j < 4; ++j) {
    const std::size_t at = made.delayAt + j;
    const auto d =
        static_cast<std::uint8_t>(static_cast<std::uint8_t>(delay >> (8 * j)) - bytes[at]);
    bytes[at] = static_cast<std::uint8_t>(delay >> (8 * j));
    a = static_cast<std::uint8_t>(a + d);
    b = static_cast<std::uint8_t>(b + (n - (at - 2)) * d);
  }
  bytes[made.message.size - 2] = a;
  bytes[made.message.size - 1] = b;
  made.settings.delayNs = settings.delayNs;
  return made.message;
}

HeldPulse pulseAfter(const HeldPulse& other, const SharedPlan& plan) {
  HeldPulse after = other;
  after.byFrequency = plan.byFrequency;
  after.byLength = plan.byLength;
  if (plan.carryFrequency) {
    after.freq = plan.freq;
    after.freqLock = plan.freqLock;
  }
  if (plan.carryRatio) {
    after.duty = plan.duty;
    after.dutyLock = plan.dutyLock;
  }
  return after;
}

bool sameByFrequencyAndRatio(const HeldPulse& p) {
  for (const bool locked : {false, true}) {
    const std::uint32_t freq = locked ? p.freqLock : p.freq;
    std::uint32_t hz = 0;
    if (!p.byFrequency && (!hzOfPeriod(locked ? p.periodLock : p.period, hz) || hz != freq))
      return false;
    double duty = 0;
    if (p.byLength && (!dutyOfLength(p, locked, duty) || duty != (locked ? p.dutyLock : p.duty)))
      return false;
  }
  return true;
}

std::span<const std::uint32_t> pulseKeys(std::uint8_t output) {
  return kPulseKeys[output == 0 ? 0 : 1];
}

UbxMessage buildPulsePoll(std::uint8_t output) {
  const std::span<const std::uint32_t> keys = pulseKeys(output);
  // Version 0, layer 0 (RAM), position 0; then the keys.
  std::array<std::uint8_t, 4 + 4 * kPulseKeys[0].size()> payload{};
  for (std::size_t i = 0; i < keys.size(); ++i)
    for (std::size_t b = 0; b < 4; ++b)
      payload[4 + 4 * i + b] = static_cast<std::uint8_t>(keys[i] >> (8 * b));
  return ubxMessage(kClassCfg, kIdCfgValget, payload);
}

bool decodePulse(std::span<const std::uint8_t> payload, std::uint8_t output, HeldPulse& out) {
  if (payload.size() < 4 || payload[0] != 1 || payload[1] != 0)
    return false;
  const std::span<const std::uint32_t> keys = pulseKeys(output);
  HeldPulse p;
  std::array<bool, kPulseKeys[0].size()> seen{};
  for (std::size_t at = 4; at < payload.size();) {
    std::uint32_t key = 0;
    std::size_t size = 0;
    if (!pairAt(payload, at, key, size))
      return false;
    const std::uint64_t raw = loadLittle(payload.data() + at + 4, size);
    at += 4 + size;
    std::size_t i = 0;
    while (i < keys.size() && keys[i] != key)
      ++i;
    if (i == keys.size() || seen[i])
      return false;
    seen[i] = true;
    const auto whole = static_cast<std::uint32_t>(raw);
    std::uint32_t* const wholes[] = {nullptr, nullptr,     &p.period, &p.periodLock,
                                     &p.freq, &p.freqLock, &p.length, &p.lengthLock};
    if (i == 0)
      p.byFrequency = (raw & 1U) != 0;
    else if (i == 1)
      p.byLength = (raw & 1U) != 0;
    else if (i < 8)
      *wholes[i] = whole;
    else
      (i == 8 ? p.duty : p.dutyLock) = std::bit_cast<double>(raw);
  }
  for (const bool s : seen)
    if (!s)
      return false;
  out = p;
  return true;
}

std::string pulseText(const HeldPulse& p) {
  const auto one = [&p](bool locked) {
    std::string text = p.byFrequency
                           ? "frequency " + std::to_string(periodOrFreq(p, locked)) + " Hz"
                           : "period " + std::to_string(periodOrFreq(p, locked)) + " us";
    if (p.byLength)
      return text + ", pulse length " + std::to_string(locked ? p.lengthLock : p.length) + " us";
    return text + ", duty cycle " + percentText(locked ? p.dutyLock : p.duty) + " %";
  };
  return one(false) + "; locked: " + one(true);
}

bool samePulse(const HeldPulse& a, const HeldPulse& b) {
  if (a.byFrequency != b.byFrequency || a.byLength != b.byLength)
    return false;
  for (const bool locked : {false, true}) {
    if (periodOrFreq(a, locked) != periodOrFreq(b, locked))
      return false;
    const bool same = a.byLength ? (locked ? a.lengthLock == b.lengthLock : a.length == b.length)
                                 : (locked ? a.dutyLock == b.dutyLock : a.duty == b.duty);
    if (!same)
      return false;
  }
  return true;
}

} // namespace tp5::ubx
