#include "io/write_all.hpp"

#include "io/elapsed.hpp"

namespace tp5::io {

WriteResult writeAll(const Channel& channel, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const WriteStep step = channel.write(channel.context, bytes.data(), bytes.size());
    if (step.interrupted)
      continue;
    if (step.error != 0)
      return {false, describeError(step.error)};
    // A channel that takes nothing and says nothing would be retried forever.
    if (step.accepted == 0)
      return {false, "the output accepted no bytes"};
    bytes = bytes.subspan(step.accepted < bytes.size() ? step.accepted : bytes.size());
  }
  return {true, {}};
}

namespace {

// How many bytes the UTF-8 sequence at the front of text has, 0 when it is
// not one.
std::size_t sequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
  if (n == 0 || text.size() < n)
    return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
      return 0;
  return n;
}

void escape(std::string& shown, std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    shown += "\\x";
    shown += kDigits[byte >> 4];
    shown += kDigits[byte & 0xF];
  }
}

} // namespace

std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  // Plain ASCII, what nearly every line is, goes as it is, without a look
  // at each byte's sequence.
  std::size_t plain = 0;
  while (plain < text.size() && static_cast<unsigned char>(text[plain]) >= 0x20 &&
         static_cast<unsigned char>(text[plain]) < 0x7F)
    ++plain;
  shown.append(text.substr(0, plain));
  text.remove_prefix(plain);
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    std::size_t n = 1;
    if (byte < 0x20 || byte == 0x7F) {
      escape(shown, text.substr(0, 1));
    } else if ((n = sequenceLength(text)) != 0) {
      // U+0080 to U+009F are controls too, which some terminals act on.
      const bool control = byte == 0xC2 && static_cast<unsigned char>(text[1]) <= 0x9F;
      if (control)
        escape(shown, text.substr(0, n));
      else
        shown.append(text.substr(0, n));
    } else {
      n = 1;
      // A byte of no UTF-8 sequence: from 0x80 to 0x9F it is a control of
      // the 8-bit character sets.
      if (byte >= 0x80 && byte <= 0x9F)
        escape(shown, text.substr(0, 1));
      else
        shown += text[0];
    }
    text.remove_prefix(n);
  }
  return shown;
}

namespace {

constexpr int kSliceMs = 100;
constexpr int kReportMs = 200;

const Channel* reportChannel = nullptr;
bool reportsBounded = false;
bool (*reportStop)() = nullptr;
bool reportsDeferred = false;
constexpr std::size_t kHeldMost = 65536;
std::string held;   // what deferred reports standard error has not taken yet
std::string latest; // the newest line that did not fit behind held
long dropped = 0;   // lines lost between held and latest

// Once held is out, the line that says how many were lost, then the newest
// one, which may be the one that says why the run ended. The count's line
// takes the program's name from that line.
void takeLatest() {
  if (!held.empty() || latest.empty())
    return;
  if (dropped > 0) {
    const std::size_t colon = latest.find(": ");
    const std::string name =
        colon == std::string::npos ? std::string{} : latest.substr(0, colon + 2);
    held = name + std::to_string(dropped) + (dropped == 1 ? " line" : " lines") +
           " of standard error lost while it was not read\n";
  }
  held += latest;
  latest.clear();
  dropped = 0;
}

// Hands standard error what it takes of held, waiting at most waitMs for
// it to take anything; false when it failed, which drops the rest.
bool writeHeld(int waitMs) {
  takeLatest();
  while (!held.empty()) {
    const WriteStep step = writeStandardWithin(
        2, reinterpret_cast<const std::uint8_t*>(held.data()), held.size(), waitMs);
    if (step.error != 0) {
      held.clear();
      latest.clear();
      dropped = 0;
      return false;
    }
    if (step.accepted == 0)
      return true;
    held.erase(0, step.accepted);
    waitMs = 0;
    takeLatest();
  }
  return true;
}

} // namespace

WriteResult writeStandardAll(int which, std::span<const std::uint8_t> bytes, int timeoutMs,
                             bool (*stop)()) {
  const std::int64_t deadline = timeoutMs < 0 ? -1 : elapsedMs() + timeoutMs;
  // The first try is made whatever came before it: the line that says why
  // a run stopped is written after the stop, and a stream that takes it at
  // once gets it.
  bool tried = false;
  while (!bytes.empty()) {
    const bool stopped = stop != nullptr && stop();
    if (stopped && tried)
      return {false, "stopped before all of it got out"};
    const std::int64_t left = deadline < 0 ? kSliceMs : deadline - elapsedMs();
    if (left <= 0 && tried)
      return {false, "it took nothing for " + std::to_string(timeoutMs) + " ms"};
    const std::int64_t waitMs = stopped || left <= 0 ? 0 : left < kSliceMs ? left : kSliceMs;
    const WriteStep step =
        writeStandardWithin(which, bytes.data(), bytes.size(), static_cast<int>(waitMs));
    tried = true;
    if (step.error != 0)
      return {false, describeError(step.error)};
    bytes = bytes.subspan(step.accepted < bytes.size() ? step.accepted : bytes.size());
  }
  return {true, {}};
}

void boundReports(bool (*stop)()) {
  reportsBounded = true;
  reportStop = stop;
}

void deferReports(bool on) { reportsDeferred = on; }

bool flushReports(int timeoutMs) {
  if (held.empty())
    return true; // what nearly every wait between messages finds: no clock read for it
  const std::int64_t deadline = elapsedMs() + timeoutMs;
  bool tried = false;
  while (!held.empty()) {
    const std::int64_t left = deadline - elapsedMs();
    const bool stopped = reportStop != nullptr && reportStop();
    if (tried && (left <= 0 || stopped))
      return false;
    const std::int64_t waitMs = stopped || left <= 0 ? 0 : left < kSliceMs ? left : kSliceMs;
    if (!writeHeld(static_cast<int>(waitMs)))
      return false;
    tried = true;
  }
  return true;
}

void reportTo(const Channel* channel) { reportChannel = channel; }

bool detail::beingVerbose = false;

void beVerbose(bool on) { detail::beingVerbose = on; }

void sayVerbose(std::string_view line) {
  if (detail::beingVerbose)
    reportError(line);
}

void reportError(std::string_view line) {
  std::string text = printable(line);
  text += '\n';
  if (reportChannel != nullptr) {
    (void)writeAll(*reportChannel,
                   std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                 text.size()));
    return;
  }
  if (reportsDeferred) {
    // Behind what is held already, in order. Past the bound a line is lost
    // whole, but for the newest, which is kept to go out after held.
    if (latest.empty() && held.size() + text.size() <= kHeldMost) {
      held += text;
    } else {
      dropped += latest.empty() ? 0 : 1;
      latest = std::move(text);
    }
    (void)writeHeld(0);
    return;
  }
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  // Nowhere is left to complain to when this fails.
  if (reportsBounded)
    (void)writeStandardAll(2, bytes, kReportMs, reportStop);
  else
    (void)writeAll(standardError(), bytes);
}

} // namespace tp5::io
