#include "ubx/messages.hpp"

#include "ubx/little_endian.hpp"
#include "ubx/ubx.hpp"

#include <array>

namespace tp5::ubx {
namespace {

using T = FieldType;

// A field of type at at, in unit, naming bits: in the order a layout reads.
constexpr Field field(const char* name, FieldType type, std::uint16_t at,
                      const char* unit = nullptr, std::span<const Bits> bits = {}) {
  return {.name = name, .unit = unit, .bits = bits, .at = at, .type = type};
}

// Characters at at, size of them, up to a NUL.
constexpr Field text(const char* name, std::uint16_t at, std::uint8_t size) {
  return {.name = name, .at = at, .type = FieldType::ch, .size = size};
}

// A field that ends the payload where it is there at all.
constexpr Field optional(Field f) {
  f.optional = true;
  return f;
}

// The layouts, as the u-blox interface descriptions give them (reserved
// bytes left out: they carry nothing).

constexpr const char* kTimeBases[] = {"receiver", "GNSS", "UTC"};
constexpr const char* kModes[] = {"single", "running"};
constexpr const char* kRuns[] = {"armed", "stopped"};
constexpr const char* kAvailable[] = {"not available", "available"};
constexpr const char* kValid[] = {"not valid", "valid"};
constexpr Bits kTimTm2Flags[] = {
    {0, 1, "mode", kModes},         {1, 1, "run", kRuns},      {2, 1, "newFallingEdge"},
    {3, 2, "timeBase", kTimeBases}, {5, 1, "utc", kAvailable}, {6, 1, "time", kValid},
    {7, 1, "newRisingEdge"},
};
constexpr const char* kChannels[] = {"EXTINT0", "EXTINT1"};
constexpr Bits kChannel[] = {{0, 8, nullptr, kChannels}};
constexpr Field kTimTm2[] = {
    field("ch", T::u1, 0, nullptr, kChannel),
    field("flags", T::x1, 1, nullptr, kTimTm2Flags),
    field("count", T::u2, 2),
    field("wnR", T::u2, 4),
    field("wnF", T::u2, 6),
    field("towMsR", T::u4, 8, "ms"),
    field("towSubMsR", T::u4, 12, "ns"),
    field("towMsF", T::u4, 16, "ms"),
    field("towSubMsF", T::u4, 20, "ns"),
    field("accEst", T::u4, 24, "ns"),
};

// utcStandard 15 is "unknown"; 8 to 14 name nothing yet.
constexpr const char* kUtcStandards[] = {
    "not available", "CRL",   "NIST",  "USNO",  "BIPM",  "EU",    "SU",    "NTSC",
    nullptr,         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "unknown"};
constexpr Bits kTimeUtcValid[] = {{0, 1, "validTOW"},
                                  {1, 1, "validWKN"},
                                  {2, 1, "validUTC"},
                                  {4, 4, "utcStandard", kUtcStandards}};
constexpr Field kNavTimeUtc[] = {
    field("iTOW", T::u4, 0, "ms"), field("tAcc", T::u4, 4, "ns"),
    field("nano", T::i4, 8, "ns"), field("year", T::u2, 12),
    field("month", T::u1, 14),     field("day", T::u1, 15),
    field("hour", T::u1, 16),      field("min", T::u1, 17),
    field("sec", T::u1, 18),       field("valid", T::x1, 19, nullptr, kTimeUtcValid),
};

constexpr Bits kTimeGpsValid[] = {{0, 1, "towValid"}, {1, 1, "weekValid"}, {2, 1, "leapSValid"}};
constexpr Field kNavTimeGps[] = {
    field("iTOW", T::u4, 0, "ms"),
    field("fTOW", T::i4, 4, "ns"),
    field("week", T::i2, 8),
    field("leapS", T::i1, 10, "s"),
    field("valid", T::x1, 11, nullptr, kTimeGpsValid),
    field("tAcc", T::u4, 12, "ns"),
};

constexpr const char* kLeapSources[] = {"default",    "GPS and GLONASS", "GPS",
                                        "SBAS",       "BeiDou",          "Galileo",
                                        "aided data", "configured",      "NavIC"};
constexpr Bits kLeapSource[] = {{0, 8, nullptr, kLeapSources}};
constexpr const char* kChangeSources[] = {"none",   nullptr,   "GPS",     "SBAS",
                                          "BeiDou", "Galileo", "GLONASS", "NavIC"};
constexpr Bits kChangeSource[] = {{0, 8, nullptr, kChangeSources}};
constexpr Bits kTimeLsValid[] = {{0, 1, "validCurrLs"}, {1, 1, "validTimeToLsEvent"}};
constexpr Field kNavTimeLs[] = {
    field("iTOW", T::u4, 0, "ms"),
    field("version", T::u1, 4),
    field("srcOfCurrLs", T::u1, 8, nullptr, kLeapSource),
    field("currLs", T::i1, 9, "s"),
    field("srcOfLsChange", T::u1, 10, nullptr, kChangeSource),
    field("lsChange", T::i1, 11, "s"),
    field("timeToLsEvent", T::i4, 12, "s"),
    field("dateOfLsGpsWn", T::u2, 16),
    field("dateOfLsGpsDn", T::u2, 18),
    field("valid", T::x1, 23, nullptr, kTimeLsValid),
};

constexpr Field kMonVer[] = {
    text("swVersion", 0, 30), text("hwVersion", 30, 10),
    text("extension", 40, 30), // again and again
};

constexpr Bits kSections[] = {
    {0, 1, "ioPort"},   {1, 1, "msgConf"},  {2, 1, "infMsg"},   {3, 1, "navConf"},
    {4, 1, "rxmConf"},  {8, 1, "senConf"},  {9, 1, "rinvConf"}, {10, 1, "antConf"},
    {11, 1, "logConf"}, {12, 1, "ftsConf"},
};
constexpr Bits kDevices[] = {
    {0, 1, "devBBR"}, {1, 1, "devFlash"}, {2, 1, "devEEPROM"}, {4, 1, "devSpiFlash"}};
constexpr Field kCfgCfg[] = {
    field("clearMask", T::x4, 0, nullptr, kSections),
    field("saveMask", T::x4, 4, nullptr, kSections),
    field("loadMask", T::x4, 8, nullptr, kSections),
    optional(field("deviceMask", T::x1, 12, nullptr, kDevices)),
};

constexpr Field kAck[] = {field("clsID", T::x1, 0), field("msgID", T::x1, 1)};

constexpr KnownMessage kMessages[] = {
    {.messageClass = kClassCfg,
     .id = kIdCfgTp5,
     .own = Own::pollOfTp5,
     .words = Words::settings,
     .acked = true,
     .setsPulse = true,
     .name = "CFG-TP5",
     .least = 32},
    {.messageClass = kClassCfg,
     .id = kIdCfgValset,
     .own = Own::always,
     .words = Words::keyValues,
     .acked = true,
     .setsPulse = true,
     .name = "CFG-VALSET"},
    {.messageClass = kClassCfg,
     .id = kIdCfgValget,
     .own = Own::versionZero,
     .words = Words::keyValues,
     .acked = true,
     .name = "CFG-VALGET",
     .least = 4},
    {.messageClass = kClassCfg,
     .id = kIdCfgCfg,
     .own = Own::always,
     .acked = true,
     .name = "CFG-CFG",
     .fields = kCfgCfg},
    {.messageClass = kClassAck,
     .id = kIdAckAck,
     .words = Words::answered,
     .name = "ACK-ACK",
     .least = 2,
     .fields = kAck},
    {.messageClass = kClassAck,
     .id = kIdAckNak,
     .words = Words::answered,
     .name = "ACK-NAK",
     .least = 2,
     .fields = kAck},
    {.messageClass = kClassNav,
     .id = kIdNavTimeUtc,
     .own = Own::whenEmpty,
     .words = Words::time,
     .name = "NAV-TIMEUTC",
     .least = 20,
     .fields = kNavTimeUtc},
    {.messageClass = kClassNav,
     .id = kIdNavTimeGps,
     .own = Own::whenEmpty,
     .name = "NAV-TIMEGPS",
     .least = 16,
     .fields = kNavTimeGps},
    // Never asked (NAV-TIMEGPS gives the leap seconds on every generation),
    // but read by --decode: gpsd and other programs ask for it.
    {.messageClass = kClassNav,
     .id = kIdNavTimeLs,
     .own = Own::whenEmpty,
     .name = "NAV-TIMELS",
     .least = 24,
     .fields = kNavTimeLs},
    {.messageClass = kClassMon,
     .id = kIdMonVer,
     .own = Own::whenEmpty,
     .words = Words::version,
     .repeat = 30,
     .name = "MON-VER",
     .least = 40,
     .fields = kMonVer},
    {.messageClass = kClassTim,
     .id = kIdTimTm2,
     .own = Own::whenEmpty,
     .name = "TIM-TM2",
     .least = 28,
     .fields = kTimTm2},
};

struct Index {
  std::array<const KnownMessage*, detail::kMessageSlots> bySlot{};
  std::array<std::uint16_t, detail::kMessageSlots> keys{};
  std::array<Own, detail::kMessageSlots> own{};
  bool sound = true; // no two rows in one slot, and no row of class 0
};

constexpr Index indexMessages() {
  Index index;
  for (const KnownMessage& m : kMessages) {
    const std::size_t slot = detail::messageSlot(m.messageClass, m.id);
    if (index.bySlot[slot] != nullptr || m.messageClass == 0)
      index.sound = false;
    index.bySlot[slot] = &m;
    index.keys[slot] = static_cast<std::uint16_t>(m.messageClass << 8 | m.id);
    index.own[slot] = m.own;
  }
  return index;
}

constexpr Index kIndex = indexMessages();
static_assert(kIndex.sound, "each message has a slot of its own");

constexpr std::size_t sizeOf(const Field& f) {
  switch (f.type) {
  case T::u1:
  case T::i1:
  case T::x1:
    return 1;
  case T::u2:
  case T::i2:
    return 2;
  case T::u4:
  case T::i4:
  case T::x4:
    return 4;
  case T::ch:
    break;
  }
  return f.size;
}

} // namespace

const std::array<const KnownMessage*, detail::kMessageSlots> detail::kMessagesBySlot =
    kIndex.bySlot;
const std::array<std::uint16_t, detail::kMessageSlots> detail::kKeysBySlot = kIndex.keys;
const std::array<Own, detail::kMessageSlots> detail::kOwnBySlot = kIndex.own;

std::span<const KnownMessage> knownMessages() { return kMessages; }

bool laidOut(const KnownMessage& m, std::span<const std::uint8_t> payload) {
  if (m.fields.empty())
    return true;
  const Field& last = m.fields.back();
  const std::size_t full = last.at + sizeOf(last);
  const std::size_t size = payload.size();
  if (m.repeat != 0) // the last field any number of times
    return size >= last.at && (size - last.at) % m.repeat == 0;
  return size == full || (last.optional && size == last.at);
}

std::size_t fieldSize(const Field& f) { return sizeOf(f); }

std::int64_t fieldNumber(const Field& f, std::span<const std::uint8_t> payload) {
  const std::uint64_t raw = loadLittle(payload.data() + f.at, sizeOf(f));
  switch (f.type) {
  case T::i1:
    return static_cast<std::int8_t>(raw);
  case T::i2:
    return static_cast<std::int16_t>(raw);
  case T::i4:
    return static_cast<std::int32_t>(raw);
  case T::u1:
  case T::u2:
  case T::u4:
  case T::x1:
  case T::x4:
  case T::ch:
    break;
  }
  return static_cast<std::int64_t>(raw);
}

} // namespace tp5::ubx
