// Getting bytes out whole: the write loop over any channel, the channels of
// the standard streams, and the one line that says when something failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tp5::io {

// What one write call on a channel did.
struct WriteStep {
  std::size_t accepted = 0; // bytes taken
  int error = 0;            // the platform's error code when the call failed
  bool interrupted = false; // a signal came before anything was taken
};

// Somewhere bytes go: write hands over up to size bytes in one call. The
// context is the channel's own (a descriptor, a handle, a test's fake).
struct Channel {
  void* context = nullptr;
  WriteStep (*write)(void* context, const std::uint8_t* data, std::size_t size) = nullptr;
};

// How the writing went.
struct WriteResult {
  bool complete = false; // every byte was accepted
  std::string reason;    // why not, when not complete
};

// Calls the channel until every byte is taken, repeating partial and
// interrupted writes. A call that fails, or that reports success without
// taking anything, ends the writing: writeAll(standardOutput(), message).
WriteResult writeAll(const Channel& channel, std::span<const std::uint8_t> bytes);

// A channel that writes to a POSIX descriptor or a Windows HANDLE, held as
// an integer at handle, which must outlive the channel:
// handleChannel(port.handle).
Channel handleChannel(const std::intptr_t& handle);

// Descriptor 1 on POSIX, the standard output handle on Windows.
Channel standardOutput();

// Descriptor 2 on POSIX, the standard error handle on Windows.
Channel standardError();

// What one read of standard input did: count bytes, or at its end, or
// error (the platform's code); none of these when a signal came first.
struct ReadStep {
  std::size_t count = 0;
  bool end = false;
  int error = 0;
};

// Waits at most timeoutMs for standard input and reads up to size bytes of
// it (on Windows a pipe is looked at every 20 ms; a console's read waits for
// as long as it takes).
ReadStep readStandardInput(std::uint8_t* data, std::size_t size, int timeoutMs);

// True when standard output is a terminal (on Windows an interactive console).
bool standardOutputIsTerminal();

// Opens the null device on whichever of descriptors 0, 1 and 2 are closed, so
// that a port or socket opened later never takes their place and no text
// meant for standard error reaches it (POSIX; nothing on Windows).
void openMissingStandardStreams();

// True when standard input, output or error (which 0, 1 or 2) was closed
// before openMissingStandardStreams.
bool closedAtStart(int which);

// Waits at most timeoutMs for standard output or error (which 1 or 2) to
// take bytes, and hands them up to size of them without ever blocking in
// the write: where the stream leads to a pipe, a terminal or a socket,
// through a file description of its own in non-blocking mode, so that the
// caller's stays as it was (on Windows the write may wait).
WriteStep writeStandardWithin(int which, const std::uint8_t* data, std::size_t size, int timeoutMs);

// Writes bytes whole to standard output or error (which 1 or 2), waiting
// at most timeoutMs in all (-1: as long as it takes) and giving up once
// stop, when given, says so; the first try, which does not wait when a
// stop came before it, is always made.
WriteResult writeStandardAll(int which, std::span<const std::uint8_t> bytes, int timeoutMs,
                             bool (*stop)());

// From now on reportError waits at most 200 ms for standard error, and
// not at all once stop says so: a stream nobody reads must not hold up the
// run, and what it does not take has nowhere else to go.
void boundReports(bool (*stop)());

// From now on (on: true) reportError never waits: what standard error does
// not take at once is held, up to 64 KiB of whole lines, for flushReports
// (past that lines are lost but for the newest, which goes out after them
// behind a line of how many were lost); a line said in a message's second must not hold the
// message up (on Windows a pipe's write may still wait).
void deferReports(bool on);

// Writes what reportError held back, waiting at most timeoutMs (not at all
// once the stop given to boundReports says so); true when nothing is left.
bool flushReports(int timeoutMs);

// Makes a reader that went away show up as a failed write instead of a death
// by signal that a caller cannot tell from success (POSIX; nothing on Windows).
void ignoreBrokenPipes();

// Writes line and a line feed to standard error, e.g.
// reportError("tp5: cannot write the message: Broken pipe"). Control
// characters in line are shown escaped, so it stays one line.
void reportError(std::string_view line);

// For a test: from now on reportError hands each line whole to channel
// instead of standard error, neither held back nor bounded (nullptr:
// standard error again).
void reportTo(const Channel* channel);

// From now on (on: true, for --verbose) sayVerbose says its lines.
void beVerbose(bool on);

namespace detail {
extern bool beingVerbose; // what beVerbose was told
} // namespace detail

// True with --verbose: a line that costs something to make (a look at the
// local time, figures formatted) is made only then.
inline bool verbose() { return detail::beingVerbose; }

// With --verbose, reportError(line); otherwise nothing: the one gate of
// what only --verbose says.
void sayVerbose(std::string_view line);

// text with every control character written as \xNN: bytes 0 to 31 and
// 127, U+0080 to U+009F in UTF-8, and bytes 0x80 to 0x9F that stand in no
// UTF-8 sequence; printable("a\nb") is "a\\x0Ab".
std::string printable(std::string_view text);

// The platform's text for an error code of its system calls.
std::string describeError(int error);

} // namespace tp5::io
