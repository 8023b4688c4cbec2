// The two definitions both outputs of a receiver share (CFG-TP-PULSE_DEF:
// period or frequency; CFG-TP-PULSE_LENGTH_DEF: ratio or length), and the
// CFG-VALSET of one output that leaves the other output's pulse as it was.
//
// A VALSET that sets the second output by frequency and ratio sets those
// keys for the first output too: a first output set by period and length
// (the factory setting of the receivers with two outputs) would then run on
// its FREQ and DUTY keys, a pulse it was never given. So the message either
// gives the second output in the definitions the receiver has, or carries
// the first output over to frequency and ratio, whichever keeps both
// pulses exact.
#pragma once

#include "timepulse/settings.hpp"
#include "ubx/ubx.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace tp5::timepulse {

// One output's pulse keys and the shared definitions, as a receiver holds
// them. Periods and lengths in us, frequencies in Hz, duty cycles in percent.
struct HeldPulse {
  bool byFrequency = true; // PULSE_DEF 1; 0 is period
  bool byLength = false;   // PULSE_LENGTH_DEF 1; 0 is ratio
  std::uint32_t period = 0, periodLock = 0, freq = 0, freqLock = 0;
  std::uint32_t length = 0, lengthLock = 0;
  double duty = 0, dutyLock = 0;
};

// What a VALSET of the second output sets beside its own keys.
struct SharedPlan {
  bool byFrequency = true; // the definitions the message sets
  bool byLength = false;
  // The second output's period and pulse length in us (unlocked, locked),
  // for the definitions that are period and length.
  std::uint32_t period = 0, periodLock = 0, length = 0, lengthLock = 0;
  // The first output carried over to frequency (FREQ_TP1, FREQ_LOCK_TP1)
  // and to ratio (DUTY_TP1, DUTY_LOCK_TP1), when the definition changes.
  bool carryFrequency = false, carryRatio = false;
  std::uint32_t freq = 0, freqLock = 0;
  double duty = 0, dutyLock = 0;
};

// How a VALSET of the second output with settings and shape sets the shared
// definitions so that the first output, held as first, keeps its pulse:
// each definition stays the receiver's where the second output can be given
// in it exactly, else the first output is carried over where that is exact.
// False when neither is, with why saying so (no "tp5-send: " before it).
bool planSharedDefinitions(const HeldPulse& first, const TimePulseSettings& settings,
                           const PulseShape& shape, SharedPlan& plan, std::string& why);

// The CFG-VALSET of the second output's settings to layers, its pulse in
// the plan's definitions, then the first output's carried keys unless
// withCarried is false. The default plan gives the bytes of buildCfgValset.
UbxMessage buildCfgValsetWithPlan(const TimePulseSettings& settings, const PulseShape& shape,
                                  std::uint8_t layers, const SharedPlan& plan,
                                  bool withCarried = true);

// The first output's pulse once a message with plan is taken.
HeldPulse firstPulseAfter(const HeldPulse& first, const SharedPlan& plan);

// CFG-VALGET poll of the RAM layer for the shared definitions and the first
// output's eight pulse keys (period, frequency, length and duty cycle, each
// unlocked and locked).
UbxMessage buildFirstPulsePoll();

// The keys of buildFirstPulsePoll, in its order.
std::span<const std::uint32_t> firstPulseKeys();

// A CFG-VALGET answer's payload (version 1, layer 0 for RAM) as the first
// output's pulse: false unless it holds every key of firstPulseKeys and no
// other key.
bool decodeFirstPulse(std::span<const std::uint8_t> payload, HeldPulse& out);

// The pulse in words: "period 1000000 us, pulse length 100000 us; locked:
// period 1000000 us, pulse length 100000 us".
std::string pulseText(const HeldPulse& pulse);

// True when a and b give the same pulse, unlocked and locked: the same
// definitions and the same values of the keys they select.
bool samePulse(const HeldPulse& a, const HeldPulse& b);

} // namespace tp5::timepulse
