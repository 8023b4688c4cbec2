// What tp5-send reads back from the receiver: which message it takes, the
// speed it talks at, the settings it holds, and whether its time agrees
// with the system clock.
#pragma once

#include "send/session.hpp"
#include "ubx/ubx.hpp"

#include <cstdint>
#include <span>

namespace tp5::send {

enum class Step { done, stopped, failed };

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

// With --baud=auto: tries the speeds u-blox receivers use, the usual ones
// first, and keeps the first at which the receiver answers a MON-VER poll
// or sends valid NMEA; failed, with the line written, when none does.
Step findSpeed(Session& session);

// Chooses CFG-TP5 or CFG-VALSET by the protocol version the receiver gives
// in its answer to MON-VER; without an answer, CFG-TP5 with CFG-VALSET to
// follow if the receiver rejects it.
Step chooseMessage(Session& session);

// At start, chooseMessage and checkReceiverTime at once: the MON-VER and
// NAV-TIMEUTC polls go out together and one wait of a second takes both
// answers, so a receiver that answers neither costs one second, not two.
Step askReceiver(Session& session);

// Polls NAV-TIMEUTC, waiting until deadline at most, and says once per
// change when the receiver has no valid time yet or the system clock is a
// second or more away from it (with --verbose, the offset each time).
// Never ends the run but for a way that failed or a stop.
Step checkReceiverTime(Session& session, std::int64_t deadline);

// True when the minute since the last look at the receiver's time is up.
bool receiverTimeDue(const Session& session);

// What reading the settings back found.
enum class Held { same, differs, unanswered, stopped, failed };

// After an acknowledged message: polls the settings of its output (or,
// when asked, only waits for the answer to the poll already sent) and
// compares every field that message set; differs with the line written,
// also for a poll the receiver rejects or answers with what does not read
// as settings.
Held verifySettings(Session& session, std::span<const std::uint8_t> message, std::int64_t deadline,
                    bool asked);

// The poll that reads output's settings in the message the session sends.
timepulse::UbxMessage settingsPollFor(const Session& session, std::uint8_t output);

// --show: polls the settings of the output the text names and prints them
// on standard output; the exit status.
int showSettings(Session& session);

} // namespace tp5::send
