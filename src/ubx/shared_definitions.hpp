// The two definitions both outputs of a receiver share (CFG-TP-PULSE_DEF:
// period or frequency; CFG-TP-PULSE_LENGTH_DEF: ratio or length), and the
// CFG-VALSET of one output that leaves the other output's pulse as it was.
//
// A VALSET that sets one output by frequency and ratio sets those keys for
// the other output too: an output set by period and length (the factory
// setting of the receivers with two outputs) would then run on its FREQ
// and DUTY keys, a pulse it was never given. So the message either gives
// its own output in the definitions the receiver has, or carries the other
// output over to frequency and ratio, whichever keeps both pulses exact.
#pragma once

#include "timepulse/settings.hpp"
#include "ubx/ubx.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace tp5::ubx {

// One output's pulse keys and the shared definitions, as a receiver holds
// them. Periods and lengths in us, frequencies in Hz, duty cycles in percent.
struct HeldPulse {
  bool byFrequency = true; // PULSE_DEF 1; 0 is period
  bool byLength = false;   // PULSE_LENGTH_DEF 1; 0 is ratio
  std::uint32_t period = 0, periodLock = 0, freq = 0, freqLock = 0;
  std::uint32_t length = 0, lengthLock = 0;
  double duty = 0, dutyLock = 0;
};

// What a VALSET of one output sets beside its own keys.
struct SharedPlan {
  bool byFrequency = true; // the definitions the message sets
  bool byLength = false;
  // The output's own period and pulse length in us (unlocked, locked), for
  // the definitions that are period and length.
  std::uint32_t period = 0, periodLock = 0, length = 0, lengthLock = 0;
  // The other output carried over to frequency (its FREQ and FREQ_LOCK)
  // and to ratio (its DUTY and DUTY_LOCK), when the definition changes.
  bool carryFrequency = false, carryRatio = false;
  std::uint32_t freq = 0, freqLock = 0;
  double duty = 0, dutyLock = 0;
};

// How a VALSET of the output settings names (outputIndex), with shape, sets
// the shared definitions so that the other output, held as other, keeps
// its pulse: each definition stays the receiver's where the output can be
// given in it exactly, else the other output is carried over where that is
// exact. False when neither is, with why saying so (no "tp5-send: " before
// it).
bool planSharedDefinitions(const HeldPulse& other, const timepulse::TimePulseSettings& settings,
                           const timepulse::PulseShape& shape, SharedPlan& plan, std::string& why);

// The CFG-VALSET of the settings to layers, the output's pulse in the
// plan's definitions, then the other output's carried keys unless
// withCarried is false. The default plan gives the bytes of buildCfgValset.
UbxMessage buildCfgValsetWithPlan(const timepulse::TimePulseSettings& settings,
                                  const timepulse::PulseShape& shape, std::uint8_t layers,
                                  const SharedPlan& plan, bool withCarried = true);

// A planned VALSET as made for one second, and what it was made of: the
// next second's differs only in its user delay while the rest stays, so it
// is remade from this one by that value and the checksum's change alone.
struct ValsetMade {
  UbxMessage message;
  std::size_t delayAt = 0;               // where the user delay's value lies; 0: none made
  timepulse::TimePulseSettings settings; // its delay aside
  timepulse::PulseShape shape;
  std::uint8_t layers = 0;
  SharedPlan plan;
};

// The bytes of buildCfgValsetWithPlan(settings, shape, layers, plan), from
// made where only the delay differs from what made holds (made anew, and
// kept in made, where anything else does).
UbxMessage remadeCfgValsetWithPlan(ValsetMade& made, const timepulse::TimePulseSettings& settings,
                                   const timepulse::PulseShape& shape, std::uint8_t layers,
                                   const SharedPlan& plan);

// The other output's pulse once a message with plan is taken.
HeldPulse pulseAfter(const HeldPulse& other, const SharedPlan& plan);

// CFG-VALGET poll of the RAM layer for the shared definitions and output's
// eight pulse keys (period, frequency, length and duty cycle, each unlocked
// and locked); output is 0 or 1.
UbxMessage buildPulsePoll(std::uint8_t output);

// The keys of buildPulsePoll(output), in its order.
std::span<const std::uint32_t> pulseKeys(std::uint8_t output);

// A CFG-VALGET answer's payload (version 1, layer 0 for RAM) as output's
// pulse: false unless it holds every key of pulseKeys(output) and no other
// key.
bool decodePulse(std::span<const std::uint8_t> payload, std::uint8_t output, HeldPulse& out);

// True when pulse runs the same once both definitions are frequency and
// ratio (what CFG-TP5 sets them to): its FREQ and DUTY keys, unlocked and
// locked, give exactly the period and pulse width its definitions give.
bool sameByFrequencyAndRatio(const HeldPulse& pulse);

// The pulse in words: "period 1000000 us, pulse length 100000 us; locked:
// period 1000000 us, pulse length 100000 us".
std::string pulseText(const HeldPulse& pulse);

// True when a and b give the same pulse, unlocked and locked: the same
// definitions and the same values of the keys they select.
bool samePulse(const HeldPulse& a, const HeldPulse& b);

} // namespace tp5::ubx
