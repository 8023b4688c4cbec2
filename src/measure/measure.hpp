// --measure: the receiver's own time marks of its pulse (a time-pulse
// output wired to EXTINT), put on the local timescale the delays are worked
// out on and set against where the pulse belongs. What it finds is said;
// no setting is ever changed because of it.
#pragma once

#include "io/line_file.hpp"
#include "measure/marks.hpp"
#include "receiver/exchange.hpp"
#include "receiver/polls_behind.hpp"
#include "timepulse/settings.hpp"
#include "ubx/decode.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tp5::measure {

// What one stretch of marks found: the largest distances from where the
// pulse belongs under each reading of the delay, and what came with them.
struct MeasureTally {
  std::int64_t marks = 0;           // marks taken
  std::int64_t notTaken = 0;        // marks said and left out
  std::int64_t pulses = 0;          // pulses counted between marks that follow each other
  std::int64_t seconds = 0;         // ... and the seconds they span
  std::int64_t worstAssumed = 0;    // ns, largest |distance| with the pulse earlier by the delay
  std::int64_t worstOther = 0;      // ns, the same with the pulse later by the delay
  std::uint32_t worstAccuracy = 0;  // ns, the largest accEst beside them
  std::int64_t largestDelay = 0;    // ns, the largest |delay| of the marks' seconds
  std::int64_t fitAssumed = 0;      // marks within the tolerance of the one reading
  std::int64_t fitOther = 0;        // ... and of the other
  std::int64_t worstAssumedFit = 0; // ns, the largest |distance| among the first
  std::int64_t worstOtherFit = 0;   // ... and among the second
};

// --measure=FILE: where the figures go, a row a mark.
struct FiguresFile {
  io::LineFile csv;
  bool open = false;
  bool failed = false;       // said, and written no more
  std::int64_t lostSaid = 0; // rows lost that were said
};

// How the receiver takes the TIM-TM2 poll.
struct MarkPolls {
  bool rejected = false; // the receiver rejects it: no more polls
  bool silent = false;   // ... or leaves it unanswered: asked again at nextRetry
  std::int64_t nextRetry = 0;
  bool apart = false;        // the poll goes on its own, not behind the message
  int unanswered = 0;        // polls in a row without an answer
  std::int64_t edgeless = 0; // polls in a row without a new edge
  // The last poll's answer did not come: the receiver may have given it,
  // and the next mark then holds no new edge though one came.
  bool answerLost = false;
};

// GPS time less UTC as the receiver says it (NAV-TIMEGPS), which puts its
// GNSS time marks on UTC.
struct LeapSeconds {
  int count = 0;
  bool known = false;
  std::int64_t nextCheck = 0;   // elapsed time of the next look at them
  std::int64_t nextRecheck = 0; // ... and of the next one a mark may ask for
};

// The pulse the run's messages set: N pulses a second, the seconds whose
// messages were all taken, from first to last, and the delays of the last
// few of them (by second modulo their number).
struct SentPulse {
  std::int32_t wholeHz = 0;
  std::int64_t firstSecond = 0, lastSecond = -2;
  static constexpr std::size_t kDelaysKept = 8;
  std::array<std::int64_t, kDelaysKept> delaySecond{};
  std::array<std::int32_t, kDelaysKept> delayNs{};
};

// The last mark of those seconds, which the next one's count is checked
// against; forgotten ({}) where the count starts again.
struct LastMark {
  bool known = false;
  std::uint8_t channel = 0;
  std::uint16_t count = 0;
  std::int64_t edgeNs = 0;
};

// The figures of the marks: of the last minute (started afresh after each
// summary) and of the whole run.
struct Tallies {
  MeasureTally minute;          // since the last summary
  MeasureTally run;             // since the start
  MarkFigures lastFigures;      // of the last mark counted, for those who ask the run
  std::int64_t nextSummary = 0; // elapsed time of the next summary
};

// What --measure keeps from one second to the next, by concern.
struct Measurement {
  FiguresFile file;
  MarkPolls polls;
  LeapSeconds leap;
  SentPulse sent;
  LastMark last;
  Tallies tallies;
  unsigned said = 0; // the lines said once
};

// What the measurement works with: the receiver it polls, the pulse the
// text asks for, where its figures go, and its own state.
struct Measuring {
  receiver::Receiver& receiver;
  const timepulse::TimePulseOptions& pulse;
  Measurement& measurement;
  std::string file; // --measure=FILE; empty: no CSV
};

// After the message for second meantFor, with its delay, was answered:
// takes the answer to the TIM-TM2 poll among the polls that went behind
// the message (or, without one, polls it on its own until deadline), polls
// NAV-TIMEGPS for the leap seconds when due, takes the mark or says why
// not, and writes the figures. False, with the line written, when the run
// must end: the way failed, or the CSV file cannot be written.
bool measurePulse(Measuring& measuring, std::int64_t meantFor, std::int32_t delayNs,
                  std::int64_t deadline, receiver::PollsBehind& polls);

// Whether the poll of TIM-TM2 is to go out behind the next message, in one
// write with it: not once the receiver answered it only on its own, nor
// once it is polled no more.
bool measurePollsBehind(const Measurement& measurement);

// Adds the TIM-TM2 poll to the polls behind a message made at now whose
// answers are waited for until deadline: its own answer is waited for until
// halfway, so that a poll on its own still has the rest of the second if
// none comes.
void addMarkPoll(receiver::PollsBehind& polls, std::int64_t now, std::int64_t deadline);

// Which reading of the delay most marks of t fit: "earlier" (the delay
// moves the pulse earlier, as the delays assume), "later", "either" (the
// delays cannot tell them apart), "neither"; empty without marks.
std::string readingOf(const MeasureTally& t);

// Opens the CSV file of --measure=FILE and writes its header; false with
// the line written when it cannot.
bool openMeasurement(Measuring& measuring);

// At the end of the run: the summary of the whole run, and the CSV file
// closed; false, with the line written, when the file did not take it all.
bool finishMeasurement(Measuring& measuring);

} // namespace tp5::measure
