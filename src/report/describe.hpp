// What the receiver's messages say, in words and units: the time-pulse
// settings it holds or is told, its time and its firmware, and any UBX
// frame by class and id.
#pragma once

#include "ubx/decode.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace tp5::report {

// The settings one field a line, each "name: value unit" after indent:
// "frequency: 10 Hz", "user delay: 25000000 ns", "polarity: rising edge at
// the top of the second". Fields the message does not carry are left out.
std::string describePulse(const ubx::PulseConfig& config, const std::string& indent);

// The output the settings are for, a line after indent: "output: 1
// (TIMEPULSE, "tp")".
std::string describeOutput(const ubx::PulseConfig& config, const std::string& indent);

// The protocol version a receiver gives, as it wrote it: "27.31", "27.5".
std::string protocolText(const ubx::ReceiverVersion& version);

// One field's name, "user delay".
std::string fieldName(ubx::PulseField field);

// One field's value in its unit, as config reads it: "25000000 ns", "yes";
// a duty cycle to 9 digits, or with exact to every digit it has.
std::string fieldValue(const ubx::PulseConfig& config, ubx::PulseField field, bool exact = false);

// The receiver's UTC time, its nanoseconds apart: "2026-12-24 12:00:05 UTC
// -250 ns, not valid yet".
std::string describeTime(const ubx::TimeUtc& time);

// A UBX frame by its class and id: a header line, "CFG-TP5 (06 31), 32
// bytes", then for the messages tp5-send knows their fields, indented; for
// any other the header alone.
std::string describeFrame(std::uint8_t messageClass, std::uint8_t id,
                          std::span<const std::uint8_t> payload);

} // namespace tp5::report
