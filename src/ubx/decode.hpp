// Decoders of what a receiver sends back: one a message, each taking the
// payload (what comes between the length and the checksum), checking its
// length before it reads a field, and false when the payload is not that
// message; the output is then left as it was.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tp5::ubx {

// The fields of one output's time-pulse settings, as a message sets them or a
// receiver holds them; after each, the CFG-TP5 field / the CFG-TP key.
enum class PulseField : std::uint8_t {
  byFrequency,     // CFG-TP5 flags bit 3 isFreq / CFG-TP-PULSE_DEF (1: frequency, 0: period)
  byLength,        // flags bit 4 isLength / CFG-TP-PULSE_LENGTH_DEF (1: length, 0: ratio)
  frequency,       // freqPeriod / FREQ_TPn (Hz) or PERIOD_TPn (us) by byFrequency
  frequencyLocked, // freqPeriodLock / FREQ_LOCK_TPn or PERIOD_LOCK_TPn
  duty,            // pulseLenRatio as percent (ratio * 100 / 2^32) / DUTY_TPn; or LEN_TPn us
  dutyLocked,      // pulseLenRatioLock / DUTY_LOCK_TPn (or LEN_LOCK_TPn)
  cableDelay,      // antCableDelay / ANT_CABLEDELAY, ns
  rfGroupDelay,    // rfGroupDelay (CFG-TP5 only), ns
  userDelay,       // userConfigDelay / USER_DELAY_TPn, ns
  active,          // flags bit 0 / TPn_ENA
  lockToGnss,      // bit 1 / SYNC_GNSS_TPn
  useLocked,       // bit 2 / USE_LOCKED_TPn
  alignToSecond,   // bit 5 / ALIGN_TO_TOW_TPn
  polarity,        // bit 6 / POL_TPn (1: rising edge at the top of the second)
  timeGrid,        // bits 7..10 / TIMEGRID_TPn (0 UTC, 1 GPS, 2 GLONASS, 3 BeiDou, 4 Galileo)
  syncMode,        // bits 11..13 (CFG-TP5 only)
  count
};
inline constexpr std::size_t kPulseFieldCount = static_cast<std::size_t>(PulseField::count);

// One output's settings as a message carries them. Every value is exact in a
// double: they are 32-bit or 16-bit integers, a ratio times 100 / 2^32, or
// the double a key-value message holds.
struct PulseConfig {
  std::uint8_t outputIndex = 0;
  std::array<double, kPulseFieldCount> value{};
  std::array<bool, kPulseFieldCount> present{}; // a key-value message may carry only some
  std::size_t otherKeys = 0; // keys of a key-value message that are none of these

  // The field's value; 0 when the message did not carry it.
  double get(PulseField f) const { return value[static_cast<std::size_t>(f)]; }
  // Whether the message carried the field.
  bool has(PulseField f) const { return present[static_cast<std::size_t>(f)]; }
  // Sets the field's value and marks it carried.
  void set(PulseField f, double v) {
    value[static_cast<std::size_t>(f)] = v;
    present[static_cast<std::size_t>(f)] = true;
  }
};

// CFG-TP5 payload of 32 bytes (version 0 or 1, tpIdx 0 or 1), as sent or
// as a receiver answers a poll; every field is present.
bool decodeCfgTp5(std::span<const std::uint8_t> payload, PulseConfig& out);

// Key-value payloads: CFG-VALSET (version 0: layers, 2 reserved bytes) and a
// CFG-VALGET answer (version 1: layer, position u16), both followed by
// key/value pairs, the value's size by the key's bits 28..30. The output is
// the one whose CFG-TP keys appear (0 when only shared keys do); the keys both
// outputs share (PULSE_DEF, PULSE_LENGTH_DEF, ANT_CABLEDELAY) apply to it.
// frequency and its lock come from FREQ or PERIOD keys as PULSE_DEF says,
// duty and its lock from DUTY or LEN keys as PULSE_LENGTH_DEF says; without
// that key in the message they stay absent. layers gets the layers byte.
// False on a version other than 0 or 1, a pair cut short, an unknown size
// code, or keys of both outputs at once.
bool decodeCfgValues(std::span<const std::uint8_t> payload, PulseConfig& out, std::uint8_t& layers);

// A CFG-VALGET poll (version 0: layer, position, then keys only, at least
// one): the layer and how many keys it asks for.
bool decodeCfgValgetPoll(std::span<const std::uint8_t> payload, std::uint8_t& layer,
                         std::size_t& keyCount);

// The receiver's UTC time, from NAV-TIMEUTC.
struct TimeUtc {
  std::uint32_t iTowMs = 0;
  std::uint32_t accuracyNs = 0;
  std::int32_t nanoseconds = 0; // to add to the second below; may be negative
  std::uint16_t year = 0;
  std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint8_t valid = 0; // bit 0 validTOW, bit 1 validWKN, bit 2 validUTC, bits 4..7 utcStandard
  // Whether the receiver vouches for the UTC date and time.
  bool utcValid() const { return (valid & 0x04) != 0; }
};

// NAV-TIMEUTC payload of 20 bytes.
bool decodeNavTimeUtc(std::span<const std::uint8_t> payload, TimeUtc& out);

// That time as nanoseconds since 1970-01-01 00:00:00 UTC (proleptic Gregorian
// days; a leap second 60 counts as the next second's start), nanoseconds
// field included: 2026-12-24 12:00:05 with -250 ns is 1798113604999999750.
// Past the years 1678..2262 it saturates at the limits of the type.
std::int64_t unixNanoseconds(const TimeUtc& t);

// A time mark on EXTINT, from TIM-TM2: the last rising and falling edges
// before the receiver's navigation epoch, in weeks and time of week.
struct TimeMark {
  std::uint8_t channel = 0; // 0: EXTINT0, 1: EXTINT1
  std::uint8_t flags = 0; // bit 2 new falling edge, bits 3..4 time base, 6 valid, 7 new rising edge
  std::uint16_t count = 0; // rising edges so far, wrapping at 65536
  std::uint16_t weekRising = 0, weekFalling = 0;
  std::uint32_t towMsRising = 0, towSubMsRising = 0; // ms of the week, then ns of the ms
  std::uint32_t towMsFalling = 0, towSubMsFalling = 0;
  std::uint32_t accuracyNs = 0; // accEst

  enum class Base : std::uint8_t { receiver, gnss, utc, other };
  // The time base of the marks: 0 the receiver's own, 1 GNSS, 2 UTC.
  Base base() const { return static_cast<Base>(flags >> 3 & 3U); }
  // Whether the receiver vouches for the time of the marks.
  bool valid() const { return (flags & 0x40) != 0; }
  // Whether a rising edge came since the last report.
  bool newRising() const { return (flags & 0x80) != 0; }
  // Whether a falling edge came since the last report.
  bool newFalling() const { return (flags & 0x04) != 0; }
};

// TIM-TM2 payload of 28 bytes.
bool decodeTimTm2(std::span<const std::uint8_t> payload, TimeMark& out);

// The receiver's GPS time, from NAV-TIMEGPS: what matters here is how far
// GPS time is ahead of UTC.
struct GpsTime {
  std::uint32_t iTowMs = 0;
  std::int32_t fTowNs = 0;
  std::int16_t week = 0;
  int leapSeconds = 0;    // I1 on the wire
  std::uint8_t valid = 0; // bit 0 time of week, bit 1 week, bit 2 leap seconds
  std::uint32_t accuracyNs = 0;
  // Whether the receiver vouches for its leap seconds.
  bool leapValid() const { return (valid & 0x04) != 0; }
};

// NAV-TIMEGPS payload of 16 bytes.
bool decodeNavTimeGps(std::span<const std::uint8_t> payload, GpsTime& out);

// The receiver's firmware, from MON-VER.
struct ReceiverVersion {
  std::string software, hardware;      // each up to its NUL within its 30- or 10-byte field
  std::vector<std::string> extensions; // each 30-byte field, up to its NUL
  int protocolMajor = -1;              // from "PROTVER=27.50" (or "PROTVER 14.00"); -1: none
  int protocolMinor = 0;
  std::string protocolWritten; // the version as it stands there: "27.50", "27.5", "27"
};

// MON-VER payload of 40 + 30 * n bytes.
bool decodeMonVer(std::span<const std::uint8_t> payload, ReceiverVersion& out);

// An ACK-ACK or ACK-NAK payload: the class and id it answers.
bool decodeAck(std::span<const std::uint8_t> payload, std::uint8_t& messageClass, std::uint8_t& id);

} // namespace tp5::ubx
