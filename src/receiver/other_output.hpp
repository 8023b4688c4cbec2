// The first output, left as it was when the second is set by CFG-VALSET:
// the definitions both outputs share are read before the first message, the
// message planned around them, and with --verify the first output's pulse
// compared after each message.
#pragma once

#include "receiver/readback.hpp"
#include "send/session.hpp"

#include <cstdint>
#include <string>

namespace tp5::send {

// True when the session's messages set the second output by CFG-VALSET on
// a way that reads, so that the first output must be read first.
bool plansSecondOutput(const Session& session);

// What to add to the line for a CFG-VALSET (or its poll) of output that
// the receiver rejected: "; it may not take CFG-VALSET, which --valset
// forces" when nothing says it does; for the second output of a receiver
// that does, "; it may have one time-pulse output only, ..."; else empty.
std::string valsetRejectionHint(const Session& session, std::uint8_t output);

// Polls the shared definitions and the first output's pulse, waiting until
// deadline at most, and plans the messages so that the first output keeps
// it; failed, with the line written, when the receiver does not tell or no
// message can keep it.
Step planSecondOutput(Session& session, std::int64_t deadline);

// After a message that was planned: polls the first output's pulse and
// compares it with what it was before the run; differs with the line
// written.
Held verifyFirstOutput(Session& session, std::int64_t deadline);

} // namespace tp5::send
