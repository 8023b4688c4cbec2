#include "send/describe.hpp"

#include "io/write_all.hpp"
#include "send/stop.hpp"
#include "timepulse/ubx.hpp"
#include "timepulse/valset.hpp"

#include <cerrno>
#include <cstdio>

namespace tp5::send {
namespace {

using timepulse::PulseConfig;
using timepulse::PulseField;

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
    {timepulse::kClassCfg, timepulse::kIdCfgTp5, "CFG-TP5"},
    {timepulse::kClassCfg, timepulse::kIdCfgValset, "CFG-VALSET"},
    {timepulse::kClassCfg, timepulse::kIdCfgValget, "CFG-VALGET"},
    {timepulse::kClassCfg, timepulse::kIdCfgCfg, "CFG-CFG"},
    {timepulse::kClassAck, timepulse::kIdAckAck, "ACK-ACK"},
    {timepulse::kClassAck, timepulse::kIdAckNak, "ACK-NAK"},
    {timepulse::kClassNav, timepulse::kIdNavTimeUtc, "NAV-TIMEUTC"},
    {timepulse::kClassMon, timepulse::kIdMonVer, "MON-VER"},
};

const char* nameOf(std::uint8_t cls, std::uint8_t id) {
  for (const Known& k : kKnown)
    if (k.cls == cls && k.id == id)
      return k.name;
  return nullptr;
}

// What a key-value message says of the layers: VALSET names a set of them,
// a VALGET answer the one layer its values come from.
std::string layersLine(std::uint8_t version, std::uint8_t layers) {
  if (version == 1) {
    switch (layers) {
    case 0:
      return "layer: RAM";
    case 1:
      return "layer: battery-backed RAM";
    case 2:
      return "layer: flash";
    case 7:
      return "layer: default";
    default:
      return "layer: " + std::to_string(layers);
    }
  }
  std::string names;
  const auto add = [&names](const char* name) {
    names += names.empty() ? "" : ", ";
    names += name;
  };
  if ((layers & timepulse::kLayerRam) != 0)
    add("RAM");
  if ((layers & timepulse::kLayerBbr) != 0)
    add("battery-backed RAM");
  if ((layers & timepulse::kLayerFlash) != 0)
    add("flash");
  return "layers: " + (names.empty() ? std::string("none") : names);
}

// The fields of a frame that tp5-send knows, indented; empty when the
// payload does not read as that message.
std::string fieldsOf(std::uint8_t cls, std::uint8_t id, std::span<const std::uint8_t> payload) {
  const std::string in = "  ";
  PulseConfig config;
  std::uint8_t layers = 0;
  if (cls == timepulse::kClassCfg && id == timepulse::kIdCfgTp5) {
    if (payload.size() == 1)
      return in + "poll of output " + std::to_string(payload[0] + 1) + "\n";
    if (timepulse::decodeCfgTp5(payload, config))
      return describeOutput(config, in) + describePulse(config, in);
    return {};
  }
  if (cls == timepulse::kClassCfg &&
      (id == timepulse::kIdCfgValset || id == timepulse::kIdCfgValget)) {
    std::size_t keys = 0;
    if (id == timepulse::kIdCfgValget && timepulse::decodeCfgValgetPoll(payload, layers, keys))
      return in + "poll of " + std::to_string(keys) + " keys, layer " + std::to_string(layers) +
             "\n";
    if (!timepulse::decodeCfgValues(payload, config, layers))
      return {};
    std::string text = in + layersLine(payload[0], layers) + "\n";
    text += describeOutput(config, in) + describePulse(config, in);
    if (config.otherKeys != 0)
      text += in + "other keys: " + std::to_string(config.otherKeys) + "\n";
    return text;
  }
  std::uint8_t ackedClass = 0;
  std::uint8_t ackedId = 0;
  if (cls == timepulse::kClassAck && timepulse::decodeAck(payload, ackedClass, ackedId)) {
    const char* name = nameOf(ackedClass, ackedId);
    return in + "answers: " + (name != nullptr ? std::string(name) + " " : "") + "(" +
           hexByte(ackedClass) + " " + hexByte(ackedId) + ")\n";
  }
  timepulse::TimeUtc time;
  if (cls == timepulse::kClassNav && id == timepulse::kIdNavTimeUtc) {
    if (payload.empty())
      return in + "poll\n";
    return timepulse::decodeNavTimeUtc(payload, time) ? in + "time: " + describeTime(time) + "\n"
                                                      : std::string{};
  }
  timepulse::ReceiverVersion version;
  if (cls == timepulse::kClassMon && id == timepulse::kIdMonVer) {
    if (payload.empty())
      return in + "poll\n";
    if (!timepulse::decodeMonVer(payload, version))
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

std::string protocolText(const timepulse::ReceiverVersion& version) {
  char text[24];
  (void)std::snprintf(text, sizeof text, "%d.%02d", version.protocolMajor, version.protocolMinor);
  return text;
}

bool printOut(const std::string& text) {
  const io::WriteResult w =
      io::closedAtStart(1)
          ? io::WriteResult{false, io::describeError(EBADF)}
          : io::writeStandardAll(1,
                                 {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                                 -1, stopRequested);
  if (!w.complete)
    io::reportError("tp5-send: cannot write to standard output: " + w.reason);
  return w.complete;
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

std::string describeTime(const timepulse::TimeUtc& t) {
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

} // namespace tp5::send
