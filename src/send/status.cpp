/*
 * Puts what a run knows of itself into its replies: a screen of text, a line of JSON and the
 * answer to a show question. figuresOf flattens the session into a Figures, and statusText and
 * statusJson format that copy with the owner's record, so neither looks at the session.
 * shownAnswer reads the session itself, because it decodes the receiver's reply.
 */
#include "send/status.hpp"

#include "io/figures.hpp"
#include "io/write_all.hpp"
#include "receiver/probe.hpp"
#include "report/describe.hpp"
#include "send/session.hpp"

#include <cstdio>

namespace tp5::send {
namespace {

using timepulse::kNanosecondsPerSecond;

// The receiver as it said it is, in words: "MAX-M10S, firmware SPG 5.10,
// protocol 34.10, 38400 baud".
std::string receiverWords(const Figures& f) {
  // The inner parentheses keep the firmware for a receiver that names no model: + binds tighter
  // than ?:, so without them such a receiver would lose it.
  std::string words = f.versionKnown
                          ? (f.model.empty() ? "a receiver" : f.model) + ", firmware " + f.firmware
                          : "not said (no answer to MON-VER, or not asked)";
  if (f.versionKnown && !f.protocol.empty())
    words += ", protocol " + f.protocol;
  if (f.baud != 0)
    words += ", " + std::to_string(f.baud) + " baud";
  else
    words += f.gpsd ? ", at gpsd's speed" : ", at the port's own speed";
  return words + "; sent " + f.message;
}

std::string readingWords(const std::string& reading) {
  if (reading == "earlier")
    return "the delay puts it earlier, as the delays assume";
  if (reading == "later")
    return "the receiver puts it later by the delay: the other reading fits";
  if (reading == "either")
    return "the delays cannot tell which reading the receiver takes";
  if (reading == "neither")
    return "neither reading of the delay fits";
  // Reached with the empty reading, but also with a word not listed above, so a new reading needs
  // its own test.
  return "too few marks to tell which reading of the delay it follows";
}

std::string pulseWords(const Figures& f) {
  if (f.marks == 0)
    return "no time marks taken yet";
  return "last " + std::to_string(f.lastNs) + " ns, worst " + std::to_string(f.worstNs) +
         " ns from where it belongs (" + std::to_string(f.marks) +
         (f.marks == 1 ? " mark" : " marks") + ", accuracy at most " +
         std::to_string(f.accuracyNs) + " ns); " + readingWords(f.reading);
}

std::string messageWords(const Figures& f) {
  std::string words = std::to_string(f.sent) + " sent";
  if (f.ack)
    words += ", " + std::to_string(f.acknowledged) + " acknowledged";
  if (f.verify)
    words += ", " + std::to_string(f.readBack) + " read back";
  return words + "; " + std::to_string(f.missedSeconds) +
         (f.missedSeconds == 1 ? " second" : " seconds") + " missed";
}

std::string when(std::int64_t ns) { return ns == 0 ? "none yet" : io::localDayTimeText(ns, true); }

std::string jsonTime(std::int64_t ns, bool millis = true) {
  return ns == 0 ? "null" : jsonString(io::utcIsoText(ns, millis));
}

// null tells not asked for from none yet: without --ack acknowledged is null, with it and no
// answer so far it is 0.
std::string jsonCount(bool asked, std::int64_t n) { return asked ? std::to_string(n) : "null"; }

std::string jsonReceiver(const Figures& f) {
  const auto orNull = [](const std::string& s) { return s.empty() ? "null" : jsonString(s); };
  return "{\"model\":" + orNull(f.versionKnown ? f.model : "") +
         ",\"firmware\":" + orNull(f.versionKnown ? f.firmware : "") +
         ",\"protocol\":" + orNull(f.versionKnown ? f.protocol : "") +
         ",\"baud\":" + (f.baud != 0 ? std::to_string(f.baud) : "null") +
         ",\"message\":" + jsonString(f.message) + "}";
}

std::string jsonMeasure(const Figures& f) {
  if (!f.measure)
    return "null";
  // Without a mark there is no distance to report, so those go out as null and marks as 0; null
  // for the whole object means --measure was not given.
  const bool any = f.marks > 0;
  return "{\"marks\":" + std::to_string(f.marks) +
         ",\"lastNs\":" + (any ? std::to_string(f.lastNs) : "null") +
         ",\"worstNs\":" + (any ? std::to_string(f.worstNs) : "null") +
         ",\"accuracyNs\":" + (any ? std::to_string(f.accuracyNs) : "null") +
         ",\"reading\":" + (f.reading.empty() ? "null" : jsonString(f.reading)) + "}";
}

// The length of the UTF-8 sequence of two to four bytes at text[i]; 0 when
// none starts there.
std::size_t utf8Length(const std::string& text, std::size_t i) {
  const auto u = static_cast<unsigned char>(text[i]);
  // The first byte sets the length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. Bytes above 0xF4
  // come out as 3 here and are turned away by the next test, which also keeps the loop from
  // reading past the end of text.
  const std::size_t n = u >= 0xF0 && u <= 0xF4 ? 4 : u >= 0xE0 ? 3 : u >= 0xC2 && u < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > text.size() || u > 0xF4)
    return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
      return 0;
  return n;
}

} // namespace

Figures figuresOf(const Session& s) {
  const SendOptions& o = s.options;
  const Tally& t = s.tally;
  const ubx::ReceiverVersion& v = s.receiver.version;
  const measure::MeasureTally& run = s.measurement.tallies.run;
  const std::string reading = measure::readingOf(run);
  // Only under "later" are the distances of the other reading taken; "either", "neither" and too
  // few marks stay with the assumed one. lastNs and worstNs must follow the same choice.
  const bool later = reading == "later";
  const std::string firmware = receiver::versionExtension(v, "FWVER=");
  // Designated initializers must follow the order in which Figures declares its fields, so a field
  // moved there has to move here too.
  return {.ack = o.checks.ack,
          .verify = o.checks.verify,
          .measure = o.checks.measure,
          .gpsd = o.link.gpsd,
          .sent = t.sent,
          .acknowledged = t.acknowledged,
          .readBack = t.readBack,
          .missedSeconds = t.missedSeconds,
          .lastSentNs = t.lastSentAt,
          .lastAnswerNs = t.lastAnswerAt,
          .versionKnown = s.receiver.versionKnown,
          .model = receiver::versionExtension(v, "MOD="),
          .firmware = firmware.empty() ? v.software : firmware,
          .protocol = v.protocolMajor >= 0 ? report::protocolText(v) : "",
          .baud = s.receiver.speed != 0 ? s.receiver.speed : o.link.baud,
          .message = s.message.kind == MessageKind::valset ? "CFG-VALSET" : "CFG-TP5",
          .marks = run.marks,
          .lastNs = later ? s.measurement.tallies.lastFigures.otherNs
                          : s.measurement.tallies.lastFigures.assumedNs,
          .worstNs = later ? run.worstOther : run.worstAssumed,
          .accuracyNs = run.worstAccuracy,
          .reading = reading};
}

std::string shownAnswer(const Session& s) {
  // A copy, since the reply has to be read as the kind that was polled, whatever the run sends
  // now. An output must have been asked: the -1 of nothing asked would become 255 in the cast
  // below.
  receiver::MessageChoice choice = s.message;
  choice.kind = s.asked.kind;
  ubx::PulseConfig held;
  const std::string failure = receiver::heldIn(
      s.receiver, choice, static_cast<std::uint8_t>(s.asked.output), s.asked.reply, held);
  if (!failure.empty())
    return "error: " + failure + "\n";
  return "shown\n" + report::describeOutput(held, "") + report::describePulse(held, "");
}

std::string statusText(const OwnerRecord& r, const Figures& f) {
  std::string text = io::printable(r.device) + ": tp5-send" +
                     (r.throughGpsd ? " through gpsd" : "") + " (pid " + std::to_string(r.pid) +
                     (r.unit.empty() ? "" : ", " + io::printable(r.unit)) + "), since " +
                     io::localDayTimeText(r.since * kNanosecondsPerSecond, false) + "\n";
  text += "  text: " + io::printable(r.text) + "\n";
  text += "  messages: " + messageWords(f) + "\n";
  text += "  last message: " + when(f.lastSentNs) + "\n";
  if (f.ack)
    text += "  last answer: " + when(f.lastAnswerNs) + "\n";
  text += "  receiver: " + io::printable(receiverWords(f)) + "\n";
  if (f.measure)
    text += "  pulse: " + pulseWords(f) + "\n";
  return text;
}

// Every top-level key is written, with null where there is no value. lastAnswer is null both
// without --ack and before the first answer; acknowledged tells these apart, null against 0.
std::string statusJson(const OwnerRecord& r, const Figures& f) {
  return "{\"device\":" + jsonString(r.device) + ",\"via\":\"" + (r.throughGpsd ? "gpsd" : "port") +
         "\",\"pid\":" + std::to_string(r.pid) +
         ",\"unit\":" + (r.unit.empty() ? "null" : jsonString(r.unit)) +
         ",\"since\":" + jsonTime(r.since * kNanosecondsPerSecond, false) +
         ",\"text\":" + jsonString(r.text) + ",\"sent\":" + std::to_string(f.sent) +
         ",\"acknowledged\":" + jsonCount(f.ack, f.acknowledged) +
         ",\"readBack\":" + jsonCount(f.verify, f.readBack) +
         ",\"missedSeconds\":" + std::to_string(f.missedSeconds) +
         ",\"lastMessage\":" + jsonTime(f.lastSentNs) +
         ",\"lastAnswer\":" + (f.ack ? jsonTime(f.lastAnswerNs) : "null") +
         ",\"receiver\":" + jsonReceiver(f) + ",\"measure\":" + jsonMeasure(f) + "}";
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    const std::size_t run = utf8Length(text, i);
    char escape[8];
    if (u == '"' || u == '\\') {
      out += '\\';
      out += text[i];
    } else if (u < 0x20 || u == 0x7F) {
      (void)std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else if (u < 0x80 || run > 0) {
      out.append(text, i, u < 0x80 ? 1 : run);
      // Skips the rest of the sequence, less the step the loop makes: for C3 A9 run is 2, both
      // bytes are appended, and i moves by 1 here and by 1 in the loop.
      i += u < 0x80 ? 0 : run - 1;
    } else {
      // A byte of no UTF-8 sequence, as the person's text writes it.
      (void)std::snprintf(escape, sizeof escape, "\\\\x%02X", u);
      // A lone FF comes out as \\xFF, its backslash doubled, which a JSON parser gives back as the
      // four characters \xFF.
      out += escape;
    }
  }
  return out + "\"";
}

} // namespace tp5::send
