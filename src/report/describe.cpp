#include "report/describe.hpp"

#include "io/write_all.hpp"
#include "ubx/config_keys.hpp"
#include "ubx/key_values.hpp"
#include "ubx/ubx.hpp"
#include "ubx/valset.hpp"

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

// The names of the messages --decode knows, by class and id.
struct Known {
  std::uint8_t cls, id;
  const char* name;
};
constexpr Known kKnown[] = {
    {ubx::kClassCfg, ubx::kIdCfgTp5, "CFG-TP5"},
    {ubx::kClassCfg, ubx::kIdCfgValset, "CFG-VALSET"},
    {ubx::kClassCfg, ubx::kIdCfgValget, "CFG-VALGET"},
    {ubx::kClassCfg, ubx::kIdCfgCfg, "CFG-CFG"},
    {ubx::kClassAck, ubx::kIdAckAck, "ACK-ACK"},
    {ubx::kClassAck, ubx::kIdAckNak, "ACK-NAK"},
    {ubx::kClassNav, ubx::kIdNavTimeUtc, "NAV-TIMEUTC"},
    {ubx::kClassMon, ubx::kIdMonVer, "MON-VER"},
};

const char* nameOf(std::uint8_t cls, std::uint8_t id) {
  for (const Known& k : kKnown)
    if (k.cls == cls && k.id == id)
      return k.name;
  return nullptr;
}

// What a key-value message says of the layers. A VALSET names a set of
// them, as bits, in either version; a VALGET (its poll or its answer) the one
// layer its values come from, by number.
std::string layerLine(std::uint8_t layer) {
  switch (layer) {
  case 0:
    return "layer: RAM";
  case 1:
    return "layer: battery-backed RAM";
  case 2:
    return "layer: flash";
  case 7:
    return "layer: default";
  default:
    return "layer: " + std::to_string(layer);
  }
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
  return "layers: " + (names.empty() ? std::string("none") : names);
}

// A version 1 VALSET's transaction byte (bits 0..1).
std::string transactionLine(std::uint8_t action) {
  static const char* const kActions[] = {"none", "begins", "continues", "ends, all applied"};
  return std::string("transaction: ") + kActions[action & 3U];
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

// One key's line, "period: 1000000 us", in the words --show uses.
std::string keyLine(const KeyWords& w, const ubx::ConfigValue& v, const std::string& in) {
  PulseConfig c;
  c.set(w.field, numberOf(w, v));
  std::string name = fieldName(w.field);
  if (w.inMicroseconds) {
    const bool locked = w.field == PulseField::frequencyLocked || w.field == PulseField::dutyLocked;
    const bool period = w.field == PulseField::frequency || w.field == PulseField::frequencyLocked;
    name = std::string(locked ? "locked " : "") + (period ? "period" : "pulse length");
    if (period)
      c.set(PulseField::byFrequency, 0);
    else
      c.set(PulseField::byLength, 1);
  }
  return in + name + ": " + fieldValue(c, w.field) + "\n";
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

// A key-value message: the head (layers, or the layer, and a VALSET's
// transaction), then its keys; empty when it does not read as one.
std::string describeKeyValues(std::uint8_t id, std::span<const std::uint8_t> payload,
                              const std::string& in) {
  std::vector<ubx::ConfigValue> pairs;
  if (payload.size() < 4 || payload[0] > 1 || !ubx::decodeConfigValues(payload, pairs))
    return {};
  const std::uint8_t version = payload[0];
  if (id == ubx::kIdCfgValget) // an answer: version 1, the layer its values are from
    return version == 1 ? in + layerLine(payload[1]) + "\n" + describeKeys(pairs, in)
                        : std::string{};
  std::string text = in + layersLine(payload[1]) + "\n";
  if (version == 1)
    text += in + transactionLine(payload[2]) + "\n";
  return text + describeKeys(pairs, in);
}

// The sections a CFG-CFG mask names.
std::string sectionsOf(std::uint32_t mask) {
  static const char* const kSections[] = {
      "ports", "messages", "INF messages",     "navigation", "receiver manager", nullptr, nullptr,
      nullptr, "sensors",  "remote inventory", "antenna",    "logging",          "FTS",
  };
  if (mask == 0)
    return "none";
  std::string names;
  for (int bit = 0; bit < 32; ++bit) {
    if ((mask >> bit & 1U) == 0)
      continue;
    names += names.empty() ? "" : ", ";
    const bool named = bit < 13 && kSections[bit] != nullptr;
    names += named ? std::string(kSections[bit]) : "bit " + std::to_string(bit);
  }
  return names;
}

// The devices a CFG-CFG's device mask names.
std::string devicesOf(std::uint8_t mask) {
  static const char* const kDevices[] = {"battery-backed RAM", "flash", "EEPROM", nullptr,
                                         "SPI flash"};
  if (mask == 0)
    return "none";
  std::string names;
  for (int bit = 0; bit < 8; ++bit) {
    if ((static_cast<unsigned>(mask) >> bit & 1U) == 0)
      continue;
    names += names.empty() ? "" : ", ";
    names += bit < 5 && kDevices[bit] != nullptr ? std::string(kDevices[bit])
                                                 : "bit " + std::to_string(bit);
  }
  return names;
}

// CFG-CFG: its clear, save and load masks, and the devices when the
// 13-byte form names them.
std::string describeCfgCfg(std::span<const std::uint8_t> payload, const std::string& in) {
  if (payload.size() != 12 && payload.size() != 13)
    return {};
  const auto mask = [&payload](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 4; i > 0; --i)
      v = v << 8 | payload[at + i - 1];
    return v;
  };
  std::string text = in + "clear: " + sectionsOf(mask(0)) + "\n" + in +
                     "save: " + sectionsOf(mask(4)) + "\n" + in + "load: " + sectionsOf(mask(8)) +
                     "\n";
  text += in + "devices: " +
          (payload.size() == 13 ? devicesOf(payload[12]) : "not named (the receiver's own)") + "\n";
  return text;
}

// The fields of a frame that tp5-send knows, indented; empty when the
// payload does not read as that message.
std::string fieldsOf(std::uint8_t cls, std::uint8_t id, std::span<const std::uint8_t> payload) {
  const std::string in = "  ";
  PulseConfig config;
  if (cls == ubx::kClassCfg && id == ubx::kIdCfgTp5) {
    if (payload.empty()) // the poll of the first output, tpIdx left out
      return in + "poll of output 1\n";
    if (payload.size() == 1)
      return in + "poll of output " + std::to_string(payload[0] + 1) + "\n";
    if (ubx::decodeCfgTp5(payload, config))
      return describeOutput(config, in) + describePulse(config, in);
    return {};
  }
  if (cls == ubx::kClassCfg && (id == ubx::kIdCfgValset || id == ubx::kIdCfgValget)) {
    std::uint8_t layer = 0;
    std::size_t keys = 0;
    if (id == ubx::kIdCfgValget && ubx::decodeCfgValgetPoll(payload, layer, keys))
      return in + "poll of " + std::to_string(keys) + " keys, layer " + std::to_string(layer) +
             "\n";
    return describeKeyValues(id, payload, in);
  }
  if (cls == ubx::kClassCfg && id == ubx::kIdCfgCfg)
    return describeCfgCfg(payload, in);
  std::uint8_t ackedClass = 0;
  std::uint8_t ackedId = 0;
  if (cls == ubx::kClassAck && ubx::decodeAck(payload, ackedClass, ackedId)) {
    const char* name = nameOf(ackedClass, ackedId);
    return in + "answers: " + (name != nullptr ? std::string(name) + " " : "") + "(" +
           hexByte(ackedClass) + " " + hexByte(ackedId) + ")\n";
  }
  ubx::TimeUtc time;
  if (cls == ubx::kClassNav && id == ubx::kIdNavTimeUtc) {
    if (payload.empty())
      return in + "poll\n";
    return ubx::decodeNavTimeUtc(payload, time) ? in + "time: " + describeTime(time) + "\n"
                                                : std::string{};
  }
  ubx::ReceiverVersion version;
  if (cls == ubx::kClassMon && id == ubx::kIdMonVer) {
    if (payload.empty())
      return in + "poll\n";
    if (!ubx::decodeMonVer(payload, version))
      return {};
    std::string text = in + "software: " + io::printable(version.software) + "\n" + in +
                       "hardware: " + io::printable(version.hardware) + "\n";
    for (const std::string& e : version.extensions)
      text += in + "extension: " + io::printable(e) + "\n";
    if (version.protocolMajor >= 0)
      text += in + "protocol: " + protocolText(version) + "\n";
    return text;
  }
  return {};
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
  const char* name = nameOf(messageClass, id);
  std::string text = std::string(name != nullptr ? name : "UBX") + " (" + hexByte(messageClass) +
                     " " + hexByte(id) + "), " + std::to_string(payload.size()) + " bytes\n";
  if (name == nullptr)
    return text;
  const std::string fields = fieldsOf(messageClass, id, payload);
  return text + (fields.empty() ? "  (not laid out as this message)\n" : fields);
}

} // namespace tp5::report
