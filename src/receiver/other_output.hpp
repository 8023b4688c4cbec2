// The other output, left as it was whichever output is set: the definitions
// both outputs share are read before the first message, the message planned
// around them, and with --verify the other output's pulse compared after
// each message.
#pragma once

#include "receiver/exchange.hpp"
#include "receiver/readback.hpp"
#include "timepulse/settings.hpp"
#include "ubx/shared_definitions.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tp5::receiver {

// What the other output held before the run, and how each message keeps
// it (read once, before the first message that needs it).
struct OtherOutput {
  bool planned = false;
  std::uint8_t output = 0; // the other output: 0 for output 1
  ubx::HeldPulse held;
  ubx::SharedPlan plan;
  // The last answer to the poll of its pulse that was found as it should
  // be: one byte for byte the same needs no reading.
  std::vector<std::uint8_t> keptAnswer;
  // The last message made with plan: the next second's is remade from it.
  ubx::ValsetMade made;
};

// True when messages of choice's kind must read the other output first:
// CFG-VALSET on a way that reads; CFG-TP5 to a receiver that may share
// the definitions, which one that names a protocol before 27 does not.
bool plansOtherOutput(const Receiver& receiver, const MessageChoice& choice);

// Polls the shared definitions and the other output's pulse (the output
// that pulse does not name), waiting until deadline at most, and plans the
// messages for pulse (of shape) so that the other output keeps it; failed,
// with the line written, when the receiver does not tell or no message can
// keep it. A rejected poll proves one output only with the poll of that
// output's enable key alone rejected too, and one of the shared
// definitions answered; a receiver that rejects every CFG-VALGET, or does
// not answer the poll, shares none only where it names a protocol before
// 27 (asked for it here, if it was not), or, in a run that does not read
// back (readsBack false), sends nothing at all. CFG-TP5, which sets the
// definitions to frequency and ratio, gives way to CFG-VALSET where they
// are not (forced, it fails).
io::Outcome planOtherOutput(Receiver& receiver, MessageChoice& choice,
                            const timepulse::TimePulseOptions& pulse,
                            const timepulse::PulseShape& shape, OtherOutput& other,
                            std::int64_t deadline, bool readsBack);

// Without --ack no answer to a message is looked at: before a VALSET of
// output 2 goes out so, its poll (answered by a receiver that has output
// 2) tells whether it can be taken; failed, with the line written, when it
// cannot.
io::Outcome findSecondOutput(Receiver& receiver, std::int64_t deadline);

// The poll of output's pulse, which --verify sends behind each planned
// message, and what answers it.
const Poll& pulsePoll(std::uint8_t output);

// Polls the other output's pulse and waits until deadline for the answer
// (what came before is not forgotten: the answers before it were taken).
Reply pollOtherOutput(Receiver& receiver, const OtherOutput& other, std::int64_t deadline);

// After a message that was planned: the other output's pulse in reply, the
// answer to its poll, against what it was before the run; differs with the
// line written.
ReadBack verifyOtherOutput(OtherOutput& other, const Reply& reply);

} // namespace tp5::receiver
