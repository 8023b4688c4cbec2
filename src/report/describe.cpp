#include "report/describe.hpp"

#include "io/write_all.hpp"
#include "ubx/config_keys.hpp"
#include "ubx/key_values.hpp"
#include "ubx/messages.hpp"
#include "ubx/ubx.hpp"
#include "ubx/valset.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <vector>

namespace tp5::report {
namespace {

using ubx::PulseConfig;
using ubx::PulseField;

// A value to digits significant digits, trailing zeros dropped: 10, 12.5.
std::string number(double value, int digits = 15) {
  char text[40];
  (void)std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

std::string yesNo(double value) { return value != 0 ? "yes" : "no"; }

const char* timeGridName(double grid) {
  static const char* const kNames[] = {"UTC", "GPS", "GLONASS", "BeiDou", "Galileo"};
  if (grid >= 0 && grid < 5)
    return kNames[static_cast<int>(grid)];
  return nullptr;
}

bool periods(const PulseConfig& c) {
  return c.has(PulseField::byFrequency) && c.get(PulseField::byFrequency) == 0;
}

bool lengths(const PulseConfig& c) {
  return c.has(PulseField::byLength) && c.get(PulseField::byLength) != 0;
}

// The order the fields are shown in: what the pulse is first, then how it
// is tied to GNSS time.
constexpr PulseField kShown[] = {
    PulseField::active,       PulseField::frequency,     PulseField::frequencyLocked,
    PulseField::duty,         PulseField::dutyLocked,    PulseField::cableDelay,
    PulseField::rfGroupDelay, PulseField::userDelay,     PulseField::lockToGnss,
    PulseField::useLocked,    PulseField::alignToSecond, PulseField::polarity,
    PulseField::timeGrid,     PulseField::syncMode,      PulseField::byFrequency,
    PulseField::byLength,
};

std::string hexByte(std::uint8_t b) {
  char text[4];
  (void)std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

// "CFG-TP5 (06 31)", "UBX (01 07)" for a message without a name here.
std::string nameAndIds(std::uint8_t cls, std::uint8_t id) {
  const ubx::KnownMessage* m = ubx::knownMessage(cls, id);
  return std::string(m != nullptr ? m->name : "UBX") + " (" + hexByte(cls) + " " + hexByte(id) +
         ")";
}

// What a key-value message says of the layers. A VALSET names a set of
// them, as bits, in either version; a VALGET (its poll or its answer) the one
// layer its values come from, by number.
std::string layerLine(std::uint8_t layer) {
  static const char* const kLayers[] = {
      "RAM", "battery-backed RAM", "flash", nullptr, nullptr, nullptr, nullptr, "default"};
  const std::string line = "layer: " + std::to_string(layer);
  return layer < 8 && kLayers[layer] != nullptr ? line + " (" + kLayers[layer] + ")" : line;
}

std::string layersLine(std::uint8_t layers) {
  std::string names;
  const auto add = [&names](const std::string& name) {
    names += names.empty() ? "" : ", ";
    names += name;
  };
  if ((layers & ubx::kLayerRam) != 0)
    add("RAM");
  if ((layers & ubx::kLayerBbr) != 0)
    add("battery-backed RAM");
  if ((layers & ubx::kLayerFlash) != 0)
    add("flash");
  for (int bit = 3; bit < 8; ++bit)
    if ((static_cast<unsigned>(layers) >> bit & 1U) != 0)
      add("bit " + std::to_string(bit));
  char hex[8];
  (void)std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(layers));
  return std::string("layers: ") + hex + " (" + (names.empty() ? std::string("none") : names) + ")";
}

// A version 1 VALSET's transaction byte (bits 0..1).
std::string transactionLine(std::uint8_t action) {
  static const char* const kActions[] = {"none", "begins", "continues", "ends, all applied"};
  return "transaction: " + std::to_string(action) + " (" + kActions[action & 3U] + ")";
}

// The word for each CFG-TP key: the field it sets, the output it belongs to
// (-1 for the keys both share) and whether it is the field's alternative in
// us (a PERIOD or LEN key).
struct KeyWords {
  std::uint32_t key;
  int output;
  PulseField field;
  bool inMicroseconds;
};

constexpr std::array<KeyWords, 15> wordsOf(const ubx::OutputKeys& k, int n) {
  using F = PulseField;
  return {{
      {k.enable, n, F::active, false},
      {k.freq, n, F::frequency, false},
      {k.period, n, F::frequency, true},
      {k.freqLock, n, F::frequencyLocked, false},
      {k.periodLock, n, F::frequencyLocked, true},
      {k.duty, n, F::duty, false},
      {k.length, n, F::duty, true},
      {k.dutyLock, n, F::dutyLocked, false},
      {k.lengthLock, n, F::dutyLocked, true},
      {k.userDelay, n, F::userDelay, false},
      {k.syncGnss, n, F::lockToGnss, false},
      {k.useLocked, n, F::useLocked, false},
      {k.alignToTow, n, F::alignToSecond, false},
      {k.polarity, n, F::polarity, false},
      {k.timeGrid, n, F::timeGrid, false},
  }};
}

constexpr std::array<KeyWords, 15> kOutputWords[2] = {wordsOf(ubx::kOutputKeys[0], 0),
                                                      wordsOf(ubx::kOutputKeys[1], 1)};
constexpr KeyWords kSharedWords[] = {
    {ubx::kKeyAntCableDelay, -1, PulseField::cableDelay, false},
    {ubx::kKeyPulseDef, -1, PulseField::byFrequency, false},
    {ubx::kKeyPulseLengthDef, -1, PulseField::byLength, false},
};

const KeyWords* wordsFor(std::uint32_t key) {
  for (const KeyWords& w : kSharedWords)
    if (w.key == key)
      return &w;
  for (const auto& words : kOutputWords)
    for (const KeyWords& w : words)
      if (w.key == key)
        return &w;
  return nullptr;
}

// A key's value as a number: a duty cycle is a double, the delays are
// signed, the rest unsigned.
double numberOf(const KeyWords& w, const ubx::ConfigValue& v) {
  if ((w.field == PulseField::duty || w.field == PulseField::dutyLocked) && !w.inMicroseconds)
    return v.size == 8 ? std::bit_cast<double>(v.raw) : 0;
  if (w.field == PulseField::userDelay || w.field == PulseField::cableDelay) {
    if (v.size == 2)
      return static_cast<std::int16_t>(v.raw);
    return static_cast<std::int32_t>(v.raw);
  }
  return static_cast<double>(v.raw);
}

// What a key sets, in the words --show uses: "locked period".
std::string keyName(const KeyWords& w) {
  if (!w.inMicroseconds)
    return fieldName(w.field);
  const bool locked = w.field == PulseField::frequencyLocked || w.field == PulseField::dutyLocked;
  const bool period = w.field == PulseField::frequency || w.field == PulseField::frequencyLocked;
  return std::string(locked ? "locked " : "") + (period ? "period" : "pulse length");
}

// One key's line, "period: 1000000 us", in the words --show uses.
std::string keyLine(const KeyWords& w, const ubx::ConfigValue& v, const std::string& in) {
  PulseConfig c;
  c.set(w.field, numberOf(w, v));
  if (w.inMicroseconds &&
      (w.field == PulseField::frequency || w.field == PulseField::frequencyLocked))
    c.set(PulseField::byFrequency, 0);
  else if (w.inMicroseconds)
    c.set(PulseField::byLength, 1);
  return in + keyName(w) + ": " + fieldValue(c, w.field) + "\n";
}

// The lines of every pair whose key is words' key, in the message's order.
std::string linesOf(const KeyWords& words, const std::vector<ubx::ConfigValue>& pairs,
                    const std::string& in) {
  std::string text;
  for (const ubx::ConfigValue& v : pairs)
    if (v.key == words.key)
      text += keyLine(words, v, in);
  return text;
}

// Every CFG-TP key of a key-value message: for each output that has keys
// of its own, its line and its keys with the shared ones, in the order
// --show uses; shared keys alone when no output has any; then CFG-TP keys
// without a name here, and how many keys of other groups there are.
std::string describeKeys(const std::vector<ubx::ConfigValue>& pairs, const std::string& in) {
  bool outputHas[2] = {false, false};
  std::size_t other = 0;
  std::string unnamed;
  for (const ubx::ConfigValue& v : pairs) {
    const KeyWords* w = wordsFor(v.key);
    if (w != nullptr && w->output >= 0)
      outputHas[w->output] = true;
    if (w != nullptr)
      continue;
    if (!ubx::isTimePulseKey(v.key)) {
      ++other;
      continue;
    }
    char line[64];
    (void)std::snprintf(line, sizeof line, "CFG-TP key 0x%08lX: %llu\n",
                        static_cast<unsigned long>(v.key), static_cast<unsigned long long>(v.raw));
    unnamed += in + line;
  }
  std::string text;
  const auto shown = [&](int output) {
    for (const PulseField field : kShown) {
      for (const KeyWords& w : kSharedWords)
        if (w.field == field)
          text += linesOf(w, pairs, in);
      if (output >= 0)
        for (const KeyWords& w : kOutputWords[output])
          if (w.field == field)
            text += linesOf(w, pairs, in);
    }
  };
  for (int output = 0; output < 2; ++output) {
    if (!outputHas[output])
      continue;
    PulseConfig c;
    c.outputIndex = static_cast<std::uint8_t>(output);
    text += describeOutput(c, in);
    shown(output);
  }
  if (!outputHas[0] && !outputHas[1])
    shown(-1);
  text += unnamed;
  if (other != 0)
    text += in + "other keys: " + std::to_string(other) + "\n";
  return text;
}

// The words for a key asked for: "(output 1: frequency)", "(pulses set by)",
// "(CFG-TP)" for a key of the time pulse without a name here; empty for a key
// of another group.
std::string keyWords(std::uint32_t key) {
  const KeyWords* w = wordsFor(key);
  if (w == nullptr)
    return ubx::isTimePulseKey(key) ? " (CFG-TP)" : "";
  std::string words = " (";
  if (w->output >= 0)
    words.append("output ").append(std::to_string(w->output + 1)).append(": ");
  return words.append(keyName(*w)).append(")");
}

// A CFG-VALGET poll: its head, then each key asked for with what it reads.
std::string describeValgetPoll(std::span<const std::uint8_t> payload, const std::string& in) {
  std::string text = in + "version: 0\n" + in + layerLine(payload[1]) + "\n" + in +
                     "position: " + std::to_string(ubx::loadLittle(payload.data() + 2, 2)) + "\n";
  for (std::size_t at = 4; at < payload.size(); at += 4) {
    char key[16];
    const std::uint32_t k = ubx::loadLittle32(payload.data() + at);
    (void)std::snprintf(key, sizeof key, "0x%08lX", static_cast<unsigned long>(k));
    text += in + "key: " + key + keyWords(k) + "\n";
  }
  return text;
}

// A key-value message: the head (its version; the layers, or the layer and
// the position; a version 1 VALSET's transaction), then its keys; empty
// when it does not read as one.
std::string describeKeyValues(std::uint8_t id, std::span<const std::uint8_t> payload,
                              const std::string& in) {
  std::uint8_t layer = 0;
  std::size_t keys = 0;
  if (id == ubx::kIdCfgValget && ubx::decodeCfgValgetPoll(payload, layer, keys))
    return describeValgetPoll(payload, in);
  std::vector<ubx::ConfigValue> pairs;
  if (payload.size() < 4 || payload[0] > 1 || !ubx::decodeConfigValues(payload, pairs))
    return {};
  const std::uint8_t version = payload[0];
  const std::string head = in + "version: " + std::to_string(version) + "\n";
  if (id == ubx::kIdCfgValget) // an answer: version 1, the layer its values are from
    return version == 1
               ? head + in + layerLine(payload[1]) + "\n" + in +
                     "position: " + std::to_string(ubx::loadLittle(payload.data() + 2, 2)) + "\n" +
                     describeKeys(pairs, in)
               : std::string{};
  std::string text = head + in + layersLine(payload[1]) + "\n";
  if (version == 1)
    text += in + transactionLine(payload[2]) + "\n";
  return text + describeKeys(pairs, in);
}

// CFG-TP5: the poll of an output, or the output, the version and the
// settings in --show's words.
std::string describeCfgTp5(std::span<const std::uint8_t> payload, const std::string& in) {
  if (payload.empty()) // the poll of the first output, tpIdx left out
    return in + "poll of output 1\n";
  if (payload.size() == 1)
    return in + "tpIdx: " + std::to_string(payload[0]) + " (poll of output " +
           std::to_string(payload[0] + 1) + ")\n";
  PulseConfig config;
  if (!ubx::decodeCfgTp5(payload, config))
    return {};
  return describeOutput(config, in) + in + "version: " + std::to_string(payload[1]) + "\n" +
         describePulse(config, in);
}

// The names of the bits of value that bits names, "mode running, newRisingEdge",
// with "bit N" for a set bit no name covers; "none" for none.
std::string bitNames(std::span<const ubx::Bits> bits, std::uint32_t value) {
  std::string names;
  const auto add = [&names](const std::string& name) {
    names += names.empty() ? "" : ", ";
    names += name;
  };
  std::uint32_t covered = 0;
  for (const ubx::Bits& b : bits) {
    const std::uint32_t mask = (1U << b.width) - 1;
    covered |= mask << b.low;
    const std::uint32_t v = value >> b.low & mask;
    if (b.values.empty() && v != 0)
      add(b.name);
    else if (!b.values.empty())
      add(std::string(b.name) + " " +
          (v < b.values.size() && b.values[v] != nullptr ? b.values[v] : std::to_string(v)));
  }
  for (int bit = 0; bit < 32; ++bit)
    if (((value & ~covered) >> bit & 1U) != 0)
      add("bit " + std::to_string(bit));
  return names.empty() ? "none" : names;
}

// One field's line, "towMsR: 604799999 ms", "flags: 0xEB (mode running, ...)",
// "ch: 0 (EXTINT0)".
std::string fieldLine(const ubx::Field& f, std::span<const std::uint8_t> payload,
                      const std::string& in) {
  std::string value;
  if (f.type == ubx::FieldType::ch) {
    const std::uint8_t* begin = payload.data() + f.at;
    value = io::printable(std::string(begin, std::find(begin, begin + f.size, std::uint8_t{0})));
  } else if (f.type == ubx::FieldType::x1 || f.type == ubx::FieldType::x4) {
    const auto bits = static_cast<std::uint32_t>(ubx::fieldNumber(f, payload));
    char hex[16];
    (void)std::snprintf(hex, sizeof hex, f.type == ubx::FieldType::x1 ? "0x%02lX" : "0x%08lX",
                        static_cast<unsigned long>(bits));
    value = hex;
    if (!f.bits.empty())
      value += " (" + bitNames(f.bits, bits) + ")";
  } else {
    const std::int64_t n = ubx::fieldNumber(f, payload);
    value = std::to_string(n) + (f.unit != nullptr ? std::string(" ") + f.unit : "");
    // A field whose values have names: one group over it all.
    if (!f.bits.empty() && n >= 0 && static_cast<std::size_t>(n) < f.bits[0].values.size() &&
        f.bits[0].values[static_cast<std::size_t>(n)] != nullptr)
      value += std::string(" (") + f.bits[0].values[static_cast<std::size_t>(n)] + ")";
  }
  return in + f.name + ": " + value + "\n";
}

// Every field of a payload laid out as m's fields say, in their order; the
// last again and again where m repeats it.
std::string fieldLines(const ubx::KnownMessage& m, std::span<const std::uint8_t> payload,
                       const std::string& in) {
  std::string text;
  for (const ubx::Field& f : m.fields) {
    if (f.optional && payload.size() <= f.at)
      break;
    const bool repeated = m.repeat != 0 && &f == &m.fields.back();
    for (ubx::Field here = f; here.at < payload.size(); here.at += m.repeat) {
      text += fieldLine(here, payload, in);
      if (!repeated)
        break;
    }
  }
  return text;
}

// What --decode adds after the fields: the protocol version MON-VER names,
// the message an ACK answers, NAV-TIMEUTC's date and time.
std::string wordsAfter(const ubx::KnownMessage& m, std::span<const std::uint8_t> payload,
                       const std::string& in) {
  ubx::ReceiverVersion version;
  ubx::TimeUtc time;
  switch (m.words) {
  case ubx::Words::version:
    return ubx::decodeMonVer(payload, version) && version.protocolMajor >= 0
               ? in + "protocol: " + protocolText(version) + "\n"
               : std::string{};
  case ubx::Words::answered:
    return in + "answers: " + nameAndIds(payload[0], payload[1]) + "\n";
  case ubx::Words::time:
    return ubx::decodeNavTimeUtc(payload, time) ? in + "time: " + describeTime(time) + "\n"
                                                : std::string{};
  case ubx::Words::fields:
  case ubx::Words::settings:
  case ubx::Words::keyValues:
    break;
  }
  return {};
}

// The fields of a frame that tp5-send knows, indented; empty when the
// payload does not read as that message.
std::string fieldsOf(const ubx::KnownMessage& m, std::span<const std::uint8_t> payload) {
  const std::string in = "  ";
  if (m.words == ubx::Words::settings)
    return describeCfgTp5(payload, in);
  if (m.words == ubx::Words::keyValues)
    return describeKeyValues(m.id, payload, in);
  if (payload.empty() && ubx::ownFrame({m.messageClass, m.id, payload, {}}))
    return in + "poll\n";
  if (!ubx::laidOut(m, payload))
    return {};
  return fieldLines(m, payload, in) + wordsAfter(m, payload, in);
}

} // namespace

std::string describeOutput(const PulseConfig& config, const std::string& indent) {
  return indent + "output: " + std::to_string(config.outputIndex + 1) +
         (config.outputIndex == 0 ? " (TIMEPULSE, \"tp\")\n" : " (TIMEPULSE2)\n");
}

std::string protocolText(const ubx::ReceiverVersion& version) {
  if (!version.protocolWritten.empty())
    return version.protocolWritten;
  char text[24];
  (void)std::snprintf(text, sizeof text, "%d.%02d", version.protocolMajor, version.protocolMinor);
  return text;
}

std::string fieldName(PulseField field) {
  switch (field) {
  case PulseField::byFrequency:
    return "pulses set by";
  case PulseField::byLength:
    return "pulse width set by";
  case PulseField::frequency:
    return "frequency";
  case PulseField::frequencyLocked:
    return "locked frequency";
  case PulseField::duty:
    return "duty cycle";
  case PulseField::dutyLocked:
    return "locked duty cycle";
  case PulseField::cableDelay:
    return "cable delay";
  case PulseField::rfGroupDelay:
    return "RF group delay";
  case PulseField::userDelay:
    return "user delay";
  case PulseField::active:
    return "active";
  case PulseField::lockToGnss:
    return "locked to GNSS";
  case PulseField::useLocked:
    return "locked values in use";
  case PulseField::alignToSecond:
    return "aligned to the second";
  case PulseField::polarity:
    return "polarity";
  case PulseField::timeGrid:
    return "time grid";
  case PulseField::syncMode:
    return "sync mode";
  case PulseField::count:
    break;
  }
  return "field";
}

std::string fieldValue(const PulseConfig& c, PulseField field, bool exact) {
  const double v = c.get(field);
  switch (field) {
  case PulseField::byFrequency:
    return v != 0 ? "frequency" : "period";
  case PulseField::byLength:
    return v != 0 ? "length" : "duty cycle";
  case PulseField::frequency:
  case PulseField::frequencyLocked:
    return number(v) + (periods(c) ? " us" : " Hz");
  case PulseField::duty:
  case PulseField::dutyLocked:
    // A ratio in 2^-32 parts seldom is a round percentage: 10 % is 10.0000000093.
    return number(v, exact ? 17 : 9) + (lengths(c) ? " us" : " %");
  case PulseField::cableDelay:
  case PulseField::rfGroupDelay:
  case PulseField::userDelay:
    return number(v) + " ns";
  case PulseField::active:
  case PulseField::lockToGnss:
  case PulseField::useLocked:
  case PulseField::alignToSecond:
    return yesNo(v);
  case PulseField::polarity:
    return v != 0 ? "rising edge at the top of the second"
                  : "falling edge at the top of the second";
  case PulseField::timeGrid: {
    const char* name = timeGridName(v);
    return name != nullptr ? name : number(v);
  }
  case PulseField::syncMode:
  case PulseField::count:
    break;
  }
  return number(v);
}

std::string describePulse(const PulseConfig& config, const std::string& indent) {
  std::string text;
  for (const PulseField field : kShown) {
    if (!config.has(field))
      continue;
    std::string name = fieldName(field);
    // A period and a pulse length are named as such.
    if (field == PulseField::frequency && periods(config))
      name = "period";
    if (field == PulseField::frequencyLocked && periods(config))
      name = "locked period";
    if (field == PulseField::duty && lengths(config))
      name = "pulse length";
    if (field == PulseField::dutyLocked && lengths(config))
      name = "locked pulse length";
    text += indent + name + ": " + fieldValue(config, field) + "\n";
  }
  return text;
}

std::string describeTime(const ubx::TimeUtc& t) {
  char text[96];
  (void)std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC %+ld ns, %s",
                      unsigned{t.year}, unsigned{t.month}, unsigned{t.day}, unsigned{t.hour},
                      unsigned{t.minute}, unsigned{t.second}, static_cast<long>(t.nanoseconds),
                      t.utcValid() ? "valid" : "not valid yet");
  return text;
}

std::string describeFrame(std::uint8_t messageClass, std::uint8_t id,
                          std::span<const std::uint8_t> payload) {
  std::string text =
      nameAndIds(messageClass, id) + ", " + std::to_string(payload.size()) + " bytes\n";
  const ubx::KnownMessage* m = ubx::knownMessage(messageClass, id);
  if (m == nullptr)
    return text;
  const std::string fields = fieldsOf(*m, payload);
  return text + (fields.empty() ? "  (not laid out as this message)\n" : fields);
}

} // namespace tp5::report
