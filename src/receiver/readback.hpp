// What tp5-send reads back from the receiver: which message it takes, the
// speed it talks at, the settings it holds, and whether its time agrees
// with the system clock.
#pragma once

#include "io/stop.hpp"
#include "receiver/exchange.hpp"
#include "receiver/message_kind.hpp"
#include "ubx/decode.hpp"
#include "ubx/ubx.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace tp5::receiver {

// The first protocol version whose receivers take CFG-VALSET for the pulse.
inline constexpr int kValsetProtocol = 27;

// The speeds u-blox receivers use, their defaults first: 9600 (u-blox 6 to
// 8), 38400 (M9, F9, M10), 115200 (USB bridges and many boards); the order
// --baud=auto and a probe try them in.
inline constexpr unsigned kSpeedsTried[] = {9600,  38400,  115200, 4800,  19200,
                                            57600, 230400, 460800, 921600};

// How long an answer to MON-VER takes to come at baud: about 250 bytes of
// ten bits, and a receiver's moment to answer.
std::int64_t answerTimeNs(unsigned baud);

// What the speed search found.
struct SpeedFound {
  io::Outcome outcome = io::Outcome::done;
  unsigned baud = 0;   // done: the speed the receiver was heard at; 0 for none
  std::string failure; // failed: the line
};

// The one speed search, of --baud=auto and of a probe: sets the link to each
// speed of kSpeedsTried in turn and polls MON-VER, and keeps the first at
// which the receiver is heard. Its answer to MON-VER says so, and what it is
// (receiver.version); anything else that reads (valid NMEA, a UBX frame that
// is not the line's echo) says the speed is right too, and the answer to
// MON-VER is still waited for there, until its answer time is up. Failed
// when the way failed.
SpeedFound searchSpeed(Receiver& receiver);

// With --baud=auto: searchSpeed, and the line that says the speed with
// --verbose; failed, with the line written, when the way failed or the
// receiver was heard at no speed.
io::Outcome findSpeed(Receiver& receiver);

// The message that carries the settings to this receiver.
struct MessageChoice {
  MessageKind kind = MessageKind::cfgTp5;
  // CFG-TP5 chosen for want of an answer to MON-VER gives way to CFG-VALSET
  // once, if the receiver rejects it.
  bool mayTryValset = false;
  bool forced = false; // --valset or --cfg-tp5: not chosen by the receiver's answer
};

// Chooses CFG-TP5 or CFG-VALSET by the protocol version the receiver gives
// in its answer to MON-VER; without an answer, CFG-TP5 with CFG-VALSET to
// follow if the receiver rejects it.
io::Outcome chooseMessage(Receiver& receiver, MessageChoice& choice);

// Polls MON-VER, waiting waitNs at most once the poll is out, and takes
// its answer for what the receiver is (versionKnown); that or a rejection
// counts as heard. Failed, with the line written, only for a way that
// failed.
io::Outcome pollVersion(Receiver& receiver, std::int64_t waitNs);

// The looks at the receiver's time: when the next is due, and what was
// said last.
struct TimeCheck {
  std::int64_t next = 0; // elapsed time
  std::string said;
};

// At start, chooseMessage and checkReceiverTime at once: the MON-VER and
// NAV-TIMEUTC polls go out together and each answer is waited for until a
// second after, so a receiver that answers neither costs one second, not two.
io::Outcome askReceiver(Receiver& receiver, MessageChoice& choice, TimeCheck& check);

// Polls NAV-TIMEUTC, waiting until deadline at most, and says once per
// change when the receiver has no valid time yet or the system clock is a
// second or more away from it (with --verbose, the offset each time).
// Never ends the run but for a way that failed or a stop.
io::Outcome checkReceiverTime(Receiver& receiver, TimeCheck& check, std::int64_t deadline);

// What the receiver's time says of the system clock: whether there is a
// time to compare with, and by how much the system clock is ahead of it.
struct ClockJudged {
  enum class Verdict {
    notValid,   // the receiver has no valid UTC yet
    outOfReach, // before GNSS time began, centuries on, or a date that cannot be
    inStep,     // within a second either way
    off         // a second or more away: by whole seconds
  } verdict = Verdict::notValid;
  std::int64_t earliest = 0; // ns the system clock is ahead at least,
  std::int64_t latest = 0;   // ... at most,
  std::int64_t middle = 0;   // ... and halfway between
  std::int64_t whole = 0;    // off: middle in whole seconds, rounded to the nearest
};

// The receiver's time, in its answer to NAV-TIMEUTC polled at askedNs and
// arriving at arrivedNs (both on the system clock), against the system
// clock: the answer is of the receiver's last navigation epoch, up to a
// second before it made it, and it made it between the poll and the
// answer's arrival.
ClockJudged judgeClock(const ubx::TimeUtc& time, std::int64_t askedNs, std::int64_t arrivedNs);

// True when the minute since the last look at the receiver's time is up.
bool receiverTimeDue(const Receiver& receiver, const TimeCheck& check);

// What reading the settings back found.
enum class ReadBack { same, differs, unanswered, stopped, failed };

// The settings a message of kind set, against reply, the receiver's answer
// to the poll of that output's settings: every field the message set is
// compared; differs with the line written, also for a poll the receiver
// rejects or answers with what does not read as settings.
ReadBack compareSettings(MessageKind kind, std::span<const std::uint8_t> message,
                         const Reply& reply);

// The quick look before compareSettings, for a message of kind to output
// (a CFG-VALSET may carry the other output's keys too): true when reply
// answers the poll of output's settings with the bytes of every value the
// message set there, so that compareSettings would find them the same;
// false leaves the comparison to it.
bool heldAsSent(MessageKind kind, std::uint8_t output, std::span<const std::uint8_t> message,
                const Reply& reply);

// The poll that reads output's settings in a message of kind, and what
// answers it.
const Poll& settingsPoll(MessageKind kind, std::uint8_t output);

// Polls the settings of output in a message of kind and waits until
// deadline for the answer, after dropping what drop says (as for ask).
Reply pollSettings(Receiver& receiver, MessageKind kind, std::uint8_t output, std::int64_t deadline,
                   Drop drop);

// What to add to the line for a CFG-VALSET (or its poll) of output that
// the receiver rejected: "; it may not take CFG-VALSET, which --valset
// forces" when nothing says it does (known: it has answered a CFG-VALGET);
// for the second output of a receiver that does, "; it may have one
// time-pulse output only, ..."; else empty.
std::string valsetRejectionHint(const Receiver& receiver, const MessageChoice& choice, bool known,
                                std::uint8_t output);

// What the receiver holds for output, from reply, its answer to the poll of
// output's settings in choice's message: into held; else the line that says
// why not (its rejection, its silence, an answer that does not read), as
// readHeldSettings says it. Empty when held holds it.
std::string heldIn(const Receiver& receiver, const MessageChoice& choice, std::uint8_t output,
                   const Reply& reply, ubx::PulseConfig& held);

// --show: polls the settings of output and reads what the receiver holds
// into held; failed, with the line written, when it does not tell.
io::Outcome readHeldSettings(Receiver& receiver, MessageChoice& choice, std::uint8_t output,
                             ubx::PulseConfig& held);

} // namespace tp5::receiver
