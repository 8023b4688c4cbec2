#include "ubx/decode.hpp"

#include "ubx/config_keys.hpp"
#include "ubx/key_values.hpp"
#include "ubx/little_endian.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <string_view>

namespace tp5::ubx {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Little-endian unsigned value of the size bytes at at; the caller has
// checked that they are there.
std::uint64_t unsignedAt(Bytes p, std::size_t at, std::size_t size) {
  return loadLittle(p.data() + at, size);
}

std::uint32_t u32At(Bytes p, std::size_t at) {
  return static_cast<std::uint32_t>(unsignedAt(p, at, 4));
}

std::int16_t i16At(Bytes p, std::size_t at) {
  return static_cast<std::int16_t>(unsignedAt(p, at, 2));
}

std::int32_t i32At(Bytes p, std::size_t at) { return static_cast<std::int32_t>(u32At(p, at)); }

double bitOf(std::uint32_t word, int n) { return word >> n & 1U; }

// A CFG-TP5 ratio in 2^-32 parts as percent: the product has at most 39
// bits and the division is by a power of two, so it is exact.
double percentOfRatio(std::uint32_t ratio) {
  return static_cast<double>(ratio) * 100 / 4294967296.0;
}

// How a key's value reads.
enum class Kind : std::uint8_t { whole, signedWhole, real };

// Where a key-value message puts the keys of frequency, duty and their locks
// until the definition keys say which of them a field takes, each lock right
// after its key; the other fields have the slot of their PulseField.
enum Slot : std::size_t {
  kFreq = kPulseFieldCount,
  kFreqLock,
  kPeriod,
  kPeriodLock,
  kDuty,
  kDutyLock,
  kLength,
  kLengthLock,
  kSlotCount
};

struct KeyMeaning {
  std::uint32_t key;
  std::size_t slot; // a PulseField, or one of Slot
  int output;       // 0 or 1; -1: both outputs share the key
  Kind kind;
};

constexpr std::size_t slotOf(PulseField f) { return static_cast<std::size_t>(f); }

// The meanings of one output's keys.
constexpr std::array<KeyMeaning, 15> meaningsOf(const OutputKeys& k, int n) {
  using F = PulseField;
  using K = Kind;
  return {{
      {k.period, kPeriod, n, K::whole},
      {k.periodLock, kPeriodLock, n, K::whole},
      {k.freq, kFreq, n, K::whole},
      {k.freqLock, kFreqLock, n, K::whole},
      {k.length, kLength, n, K::whole},
      {k.lengthLock, kLengthLock, n, K::whole},
      {k.duty, kDuty, n, K::real},
      {k.dutyLock, kDutyLock, n, K::real},
      {k.userDelay, slotOf(F::userDelay), n, K::signedWhole},
      {k.enable, slotOf(F::active), n, K::whole},
      {k.syncGnss, slotOf(F::lockToGnss), n, K::whole},
      {k.useLocked, slotOf(F::useLocked), n, K::whole},
      {k.alignToTow, slotOf(F::alignToSecond), n, K::whole},
      {k.polarity, slotOf(F::polarity), n, K::whole},
      {k.timeGrid, slotOf(F::timeGrid), n, K::whole},
  }};
}

constexpr std::array<KeyMeaning, 15> kOutputMeanings[2] = {meaningsOf(kOutputKeys[0], 0),
                                                           meaningsOf(kOutputKeys[1], 1)};
constexpr KeyMeaning kSharedMeanings[] = {
    {kKeyPulseDef, slotOf(PulseField::byFrequency), -1, Kind::whole},
    {kKeyPulseLengthDef, slotOf(PulseField::byLength), -1, Kind::whole},
    {kKeyAntCableDelay, slotOf(PulseField::cableDelay), -1, Kind::signedWhole},
};

// The meanings by the low byte of their key's item: all of the time pulse's
// keys lie in one group, each with an item of its own below 256, so that a
// key is looked up with one index and one comparison.
struct MeaningIndex {
  std::array<const KeyMeaning*, 256> byItem{};
  std::uint32_t group = 0;
  bool sound = true; // one group, items below 256, none twice
};

constexpr std::uint32_t groupOf(std::uint32_t key) { return key & 0x0FFFFF00U; }

constexpr MeaningIndex indexMeanings() {
  MeaningIndex index;
  index.group = groupOf(kSharedMeanings[0].key);
  const auto add = [&index](const KeyMeaning& m) {
    if (groupOf(m.key) != index.group || index.byItem[m.key & 0xFFU] != nullptr)
      index.sound = false;
    else
      index.byItem[m.key & 0xFFU] = &m;
  };
  for (const KeyMeaning& m : kSharedMeanings)
    add(m);
  for (const auto& meanings : kOutputMeanings)
    for (const KeyMeaning& m : meanings)
      add(m);
  return index;
}

constexpr MeaningIndex kMeaningIndex = indexMeanings();
static_assert(kMeaningIndex.sound, "each key of the time pulse has an index of its own");

// What key means, or nullptr for a key that is none of the time pulse's.
const KeyMeaning* meaningOf(std::uint32_t key) {
  if (groupOf(key) != kMeaningIndex.group)
    return nullptr;
  const KeyMeaning* m = kMeaningIndex.byItem[key & 0xFFU];
  return m != nullptr && m->key == key ? m : nullptr;
}

// A value of size bytes as its kind reads it.
double valueOf(std::uint64_t raw, std::size_t size, Kind kind) {
  switch (kind) {
  case Kind::real:
    return size == 8 ? std::bit_cast<double>(raw) : 0;
  case Kind::signedWhole:
    if (size == 2)
      return static_cast<std::int16_t>(raw);
    return static_cast<std::int32_t>(raw);
  case Kind::whole:
    break;
  }
  return static_cast<double>(raw);
}

// The values a key-value message carries, alternatives apart.
struct Slots {
  std::array<double, kSlotCount> value{};
  std::array<bool, kSlotCount> present{};
};

// Sets field and its lock from the slots of one pair of keys, own or
// alternative: own when the definition key's value is ownWhen. Without the
// definition key neither is set, as the units would be unknown.
void resolve(const Slots& s, PulseField definition, double ownWhen, PulseField field,
             PulseField fieldLocked, std::size_t own, std::size_t alternative, PulseConfig& c) {
  const std::size_t d = slotOf(definition);
  if (!s.present[d])
    return;
  const std::size_t from = s.value[d] == ownWhen ? own : alternative;
  if (s.present[from])
    c.set(field, s.value[from]);
  if (s.present[from + 1])
    c.set(fieldLocked, s.value[from + 1]);
}

// The text of a fixed-size field, up to its first NUL.
std::string fieldText(Bytes field) {
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return {field.begin(), end};
}

// Reads 1 to 3 digits at text[at], moving at past them; -1 when there are none.
int readSmallNumber(std::string_view text, std::size_t& at) {
  int n = 0;
  std::size_t digits = 0;
  while (at < text.size() && digits < 3 && text[at] >= '0' && text[at] <= '9') {
    n = 10 * n + (text[at] - '0');
    ++at;
    ++digits;
  }
  return digits == 0 ? -1 : n;
}

// The protocol version of an extension "PROTVER=18.00", "PROTVER 14.00" or
// "PROTVER=27".
bool readProtocolVersion(std::string_view text, int& major, int& minor) {
  constexpr std::string_view kPrefix = "PROTVER";
  if (!text.starts_with(kPrefix) || text.size() == kPrefix.size())
    return false;
  const char separator = text[kPrefix.size()];
  if (separator != '=' && separator != ' ')
    return false;
  std::size_t at = kPrefix.size() + 1;
  const int high = readSmallNumber(text, at);
  if (high >= 0 && at == text.size()) { // "PROTVER=27"
    major = high;
    minor = 0;
    return true;
  }
  if (high < 0 || text[at] != '.')
    return false;
  ++at;
  const int low = readSmallNumber(text, at);
  if (low < 0)
    return false;
  major = high;
  minor = low;
  return true;
}

// The version of an extension that readProtocolVersion has read, as the
// receiver wrote it: the digits and the point after "PROTVER=".
std::string readWrittenVersion(std::string_view text) {
  std::size_t at = std::string_view("PROTVER").size() + 1;
  const std::size_t from = at;
  (void)readSmallNumber(text, at);
  if (at < text.size() && text[at] == '.') {
    ++at;
    (void)readSmallNumber(text, at);
  }
  return std::string(text.substr(from, at - from));
}

// Days from 1970-01-01 to year-month-day of the proleptic Gregorian calendar
// (years counted from March, so that the leap day comes last).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  if (month <= 2)
    --year;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

} // namespace

bool decodeCfgTp5(std::span<const std::uint8_t> payload, PulseConfig& out) {
  // Receivers have two time-pulse outputs at most: tpIdx 0 or 1.
  if (payload.size() != 32 || payload[0] > 1 || payload[1] > 1)
    return false;
  using F = PulseField;
  PulseConfig c;
  c.outputIndex = payload[0];
  const std::uint32_t flags = u32At(payload, 28);
  const bool byLength = (flags >> 4 & 1U) != 0;
  c.set(F::byFrequency, bitOf(flags, 3));
  c.set(F::byLength, bitOf(flags, 4));
  c.set(F::frequency, u32At(payload, 8));
  c.set(F::frequencyLocked, u32At(payload, 12));
  const std::uint32_t ratio = u32At(payload, 16);
  const std::uint32_t ratioLocked = u32At(payload, 20);
  c.set(F::duty, byLength ? ratio : percentOfRatio(ratio));
  c.set(F::dutyLocked, byLength ? ratioLocked : percentOfRatio(ratioLocked));
  c.set(F::cableDelay, i16At(payload, 4));
  c.set(F::rfGroupDelay, i16At(payload, 6));
  c.set(F::userDelay, i32At(payload, 24));
  c.set(F::active, bitOf(flags, 0));
  c.set(F::lockToGnss, bitOf(flags, 1));
  c.set(F::useLocked, bitOf(flags, 2));
  c.set(F::alignToSecond, bitOf(flags, 5));
  c.set(F::polarity, bitOf(flags, 6));
  c.set(F::timeGrid, flags >> 7 & 0xFU);
  c.set(F::syncMode, flags >> 11 & 0x7U);
  out = c;
  return true;
}

bool decodeCfgValues(std::span<const std::uint8_t> payload, PulseConfig& out,
                     std::uint8_t& layers) {
  if (payload.size() < 4 || payload[0] > 1)
    return false;
  Slots slots;
  PulseConfig c;
  bool outputSeen[2] = {false, false};
  for (std::size_t at = 4; at < payload.size();) {
    std::uint32_t key = 0;
    std::size_t size = 0;
    if (!pairAt(payload, at, key, size))
      return false;
    const std::uint64_t raw = unsignedAt(payload, at + 4, size);
    at += 4 + size;
    const KeyMeaning* meaning = meaningOf(key);
    if (meaning == nullptr) {
      ++c.otherKeys;
      continue;
    }
    if (meaning->output >= 0)
      outputSeen[meaning->output] = true;
    slots.value[meaning->slot] = valueOf(raw, size, meaning->kind);
    slots.present[meaning->slot] = true;
  }
  if (outputSeen[0] && outputSeen[1])
    return false;
  c.outputIndex = outputSeen[1] ? 1 : 0;
  for (std::size_t f = 0; f < kPulseFieldCount; ++f) {
    if (slots.present[f])
      c.set(static_cast<PulseField>(f), slots.value[f]);
  }
  using F = PulseField;
  resolve(slots, F::byFrequency, 1, F::frequency, F::frequencyLocked, kFreq, kPeriod, c);
  resolve(slots, F::byLength, 0, F::duty, F::dutyLocked, kDuty, kLength, c);
  out = c;
  layers = payload[1];
  return true;
}

bool decodeCfgValgetPoll(std::span<const std::uint8_t> payload, std::uint8_t& layer,
                         std::size_t& keyCount) {
  if (payload.size() < 8 || payload.size() % 4 != 0 || payload[0] != 0)
    return false;
  layer = payload[1];
  keyCount = (payload.size() - 4) / 4;
  return true;
}

bool decodeNavTimeUtc(std::span<const std::uint8_t> payload, TimeUtc& out) {
  if (payload.size() != 20)
    return false;
  TimeUtc t;
  t.iTowMs = u32At(payload, 0);
  t.accuracyNs = u32At(payload, 4);
  t.nanoseconds = i32At(payload, 8);
  t.year = static_cast<std::uint16_t>(unsignedAt(payload, 12, 2));
  t.month = payload[14];
  t.day = payload[15];
  t.hour = payload[16];
  t.minute = payload[17];
  t.second = payload[18];
  t.valid = payload[19];
  out = t;
  return true;
}

std::int64_t unixNanoseconds(const TimeUtc& t) {
  constexpr std::int64_t kPerSecond = 1000000000;
  // Leaves room for the nanoseconds field, up to 2^31 either way.
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / kPerSecond - 3;
  const std::int64_t seconds = daysFromCivil(t.year, t.month, t.day) * 86400 +
                               std::int64_t{t.hour} * 3600 + std::int64_t{t.minute} * 60 + t.second;
  if (seconds > kMaxSeconds)
    return std::numeric_limits<std::int64_t>::max();
  if (seconds < -kMaxSeconds)
    return std::numeric_limits<std::int64_t>::min();
  return seconds * kPerSecond + t.nanoseconds;
}

bool decodeTimTm2(std::span<const std::uint8_t> payload, TimeMark& out) {
  if (payload.size() != 28)
    return false;
  TimeMark m;
  m.channel = payload[0];
  m.flags = payload[1];
  m.count = static_cast<std::uint16_t>(unsignedAt(payload, 2, 2));
  m.weekRising = static_cast<std::uint16_t>(unsignedAt(payload, 4, 2));
  m.weekFalling = static_cast<std::uint16_t>(unsignedAt(payload, 6, 2));
  m.towMsRising = u32At(payload, 8);
  m.towSubMsRising = u32At(payload, 12);
  m.towMsFalling = u32At(payload, 16);
  m.towSubMsFalling = u32At(payload, 20);
  m.accuracyNs = u32At(payload, 24);
  out = m;
  return true;
}

bool decodeNavTimeGps(std::span<const std::uint8_t> payload, GpsTime& out) {
  if (payload.size() != 16)
    return false;
  GpsTime t;
  t.iTowMs = u32At(payload, 0);
  t.fTowNs = i32At(payload, 4);
  t.week = i16At(payload, 8);
  t.leapSeconds = payload[10] < 128 ? payload[10] : payload[10] - 256;
  t.valid = payload[11];
  t.accuracyNs = u32At(payload, 12);
  out = t;
  return true;
}

bool decodeMonVer(std::span<const std::uint8_t> payload, ReceiverVersion& out) {
  if (payload.size() < 40 || (payload.size() - 40) % 30 != 0)
    return false;
  ReceiverVersion v;
  v.software = fieldText(payload.subspan(0, 30));
  v.hardware = fieldText(payload.subspan(30, 10));
  for (std::size_t at = 40; at < payload.size(); at += 30)
    v.extensions.push_back(fieldText(payload.subspan(at, 30)));
  for (const std::string& e : v.extensions) {
    if (readProtocolVersion(e, v.protocolMajor, v.protocolMinor)) {
      v.protocolWritten = readWrittenVersion(e);
      break;
    }
  }
  out = std::move(v);
  return true;
}

bool decodeAck(std::span<const std::uint8_t> payload, std::uint8_t& messageClass,
               std::uint8_t& id) {
  if (payload.size() != 2)
    return false;
  messageClass = payload[0];
  id = payload[1];
  return true;
}

} // namespace tp5::ubx
