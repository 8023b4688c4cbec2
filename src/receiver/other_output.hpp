// The first output, left as it was when the second is set by CFG-VALSET:
// the definitions both outputs share are read before the first message, the
// message planned around them, and with --verify the first output's pulse
// compared after each message.
#pragma once

#include "receiver/exchange.hpp"
#include "receiver/readback.hpp"
#include "timepulse/settings.hpp"
#include "ubx/shared_definitions.hpp"

#include <cstdint>
#include <string>

namespace tp5::receiver {

// What the first output held before the run, and how each message keeps
// it (read once, before the first message that needs it).
struct OtherOutput {
  bool planned = false;
  timepulse::HeldPulse firstHeld;
  timepulse::SharedPlan plan;
};

// True when messages of kind for the output the text names set the second
// output by CFG-VALSET on a way that reads, so that the first output must
// be read first.
bool plansSecondOutput(const Receiver& receiver, MessageKind kind, bool firstOutput);

// Polls the shared definitions and the first output's pulse, waiting until
// deadline at most, and plans the messages for pulse (of shape) so that the
// first output keeps it; failed, with the line written, when the receiver
// does not tell or no message can keep it.
Step planSecondOutput(Receiver& receiver, const MessageChoice& choice,
                      const timepulse::TimePulseOptions& pulse, const timepulse::PulseShape& shape,
                      OtherOutput& other, std::int64_t deadline);

// After a message that was planned: polls the first output's pulse and
// compares it with what it was before the run; differs with the line
// written.
Held verifyFirstOutput(Receiver& receiver, const OtherOutput& other, std::int64_t deadline);

} // namespace tp5::receiver
