#include "ubx/messages.hpp"

#include "ubx/little_endian.hpp"
#include "ubx/ubx.hpp"

#include <array>

namespace tp5::ubx {
namespace {

using T = FieldType;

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
    {"ch", T::u1, 0, 0, nullptr, kChannel},
    {"flags", T::x1, 1, 0, nullptr, kTimTm2Flags},
    {"count", T::u2, 2},
    {"wnR", T::u2, 4},
    {"wnF", T::u2, 6},
    {"towMsR", T::u4, 8, 0, "ms"},
    {"towSubMsR", T::u4, 12, 0, "ns"},
    {"towMsF", T::u4, 16, 0, "ms"},
    {"towSubMsF", T::u4, 20, 0, "ns"},
    {"accEst", T::u4, 24, 0, "ns"},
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
    {"iTOW", T::u4, 0, 0, "ms"}, {"tAcc", T::u4, 4, 0, "ns"},
    {"nano", T::i4, 8, 0, "ns"}, {"year", T::u2, 12},
    {"month", T::u1, 14},        {"day", T::u1, 15},
    {"hour", T::u1, 16},         {"min", T::u1, 17},
    {"sec", T::u1, 18},          {"valid", T::x1, 19, 0, nullptr, kTimeUtcValid},
};

constexpr Bits kTimeGpsValid[] = {{0, 1, "towValid"}, {1, 1, "weekValid"}, {2, 1, "leapSValid"}};
constexpr Field kNavTimeGps[] = {
    {"iTOW", T::u4, 0, 0, "ms"},
    {"fTOW", T::i4, 4, 0, "ns"},
    {"week", T::i2, 8},
    {"leapS", T::i1, 10, 0, "s"},
    {"valid", T::x1, 11, 0, nullptr, kTimeGpsValid},
    {"tAcc", T::u4, 12, 0, "ns"},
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
    {"iTOW", T::u4, 0, 0, "ms"},
    {"version", T::u1, 4},
    {"srcOfCurrLs", T::u1, 8, 0, nullptr, kLeapSource},
    {"currLs", T::i1, 9, 0, "s"},
    {"srcOfLsChange", T::u1, 10, 0, nullptr, kChangeSource},
    {"lsChange", T::i1, 11, 0, "s"},
    {"timeToLsEvent", T::i4, 12, 0, "s"},
    {"dateOfLsGpsWn", T::u2, 16},
    {"dateOfLsGpsDn", T::u2, 18},
    {"valid", T::x1, 23, 0, nullptr, kTimeLsValid},
};

constexpr Field kMonVer[] = {
    {"swVersion", T::ch, 0, 30},
    {"hwVersion", T::ch, 30, 10},
    {"extension", T::ch, 40, 30}, // again and again
};

constexpr Bits kSections[] = {
    {0, 1, "ioPort"},   {1, 1, "msgConf"},  {2, 1, "infMsg"},   {3, 1, "navConf"},
    {4, 1, "rxmConf"},  {8, 1, "senConf"},  {9, 1, "rinvConf"}, {10, 1, "antConf"},
    {11, 1, "logConf"}, {12, 1, "ftsConf"},
};
constexpr Bits kDevices[] = {
    {0, 1, "devBBR"}, {1, 1, "devFlash"}, {2, 1, "devEEPROM"}, {4, 1, "devSpiFlash"}};
constexpr Field kCfgCfg[] = {
    {"clearMask", T::x4, 0, 0, nullptr, kSections},
    {"saveMask", T::x4, 4, 0, nullptr, kSections},
    {"loadMask", T::x4, 8, 0, nullptr, kSections},
    {"deviceMask", T::x1, 12, 0, nullptr, kDevices, true},
};

constexpr Field kAck[] = {{"clsID", T::x1, 0}, {"msgID", T::x1, 1}};

constexpr KnownMessage kMessages[] = {
    {kClassCfg, kIdCfgTp5, "CFG-TP5", Own::pollOfTp5, 32, true, true, Words::settings},
    {kClassCfg, kIdCfgValset, "CFG-VALSET", Own::always, 0, true, true, Words::keyValues},
    {kClassCfg, kIdCfgValget, "CFG-VALGET", Own::versionZero, 4, true, false, Words::keyValues},
    {kClassCfg, kIdCfgCfg, "CFG-CFG", Own::always, 0, true, false, Words::fields, kCfgCfg},
    {kClassAck, kIdAckAck, "ACK-ACK", Own::never, 2, false, false, Words::answered, kAck},
    {kClassAck, kIdAckNak, "ACK-NAK", Own::never, 2, false, false, Words::answered, kAck},
    {kClassNav, kIdNavTimeUtc, "NAV-TIMEUTC", Own::whenEmpty, 20, false, false, Words::time,
     kNavTimeUtc},
    {kClassNav, kIdNavTimeGps, "NAV-TIMEGPS", Own::whenEmpty, 16, false, false, Words::fields,
     kNavTimeGps},
    // Never asked (NAV-TIMEGPS gives the leap seconds on every generation),
    // but read by --decode: gpsd and other programs ask for it.
    {kClassNav, kIdNavTimeLs, "NAV-TIMELS", Own::whenEmpty, 24, false, false, Words::fields,
     kNavTimeLs},
    {kClassMon, kIdMonVer, "MON-VER", Own::whenEmpty, 40, false, false, Words::version, kMonVer,
     30},
    {kClassTim, kIdTimTm2, "TIM-TM2", Own::whenEmpty, 28, false, false, Words::fields, kTimTm2},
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
