#include "console/console.hpp"

#include <algorithm>
#include <cstddef>

namespace tp5::console {
namespace {

constexpr std::size_t kBatchCells = 1024;
constexpr unsigned kToneHz = 1000;
constexpr unsigned kToneMs = 250;

// The drawing as it goes: the view read at the start, kept up to date, and
// the cursor. The cursor's column may equal the width: the row is full and
// the next cell wraps, which leaves a cursor after the bottom-right cell
// where it is. Its row may pass the window's bottom until the view follows.
struct Drawing {
  const Console& console;
  ConsoleView view;
  Coord cursor;
  char batch[kBatchCells] = {};
  std::size_t pending = 0;
  bool refused = false; // a console call failed
};

// Notes a console call that failed.
void check(Drawing& d, bool done) {
  if (!done)
    d.refused = true;
}

// Blanks count cells from start in the current colours.
void blank(Drawing& d, Coord start, int count) {
  check(d, d.console.fillBlank(d.console.context, start, count, d.view.attribute));
}

// Brings the view down to a cursor that has passed the window's bottom, one
// line per line passed: the window moves down as far as the buffer reaches,
// and the buffer scrolls up for the rest. When the rest is the whole buffer
// or more, the window is blanked instead.
void followCursor(Drawing& d) {
  const int passed = d.cursor.y - d.view.windowBottom;
  if (passed <= 0)
    return;
  const int move = std::min(passed, d.view.height - 1 - d.view.windowBottom);
  if (move > 0) {
    d.view.windowTop += move;
    d.view.windowBottom += move;
    check(d, d.console.moveWindow(d.console.context, d.view.windowTop, d.view.windowBottom));
  }
  const int rest = passed - std::max(move, 0);
  if (rest >= d.view.height) {
    blank(d, {0, d.view.windowTop}, (d.view.windowBottom - d.view.windowTop + 1) * d.view.width);
  } else if (rest > 0) {
    check(d, d.console.scrollUp(d.console.context, rest, d.view.attribute));
    blank(d, {0, d.view.height - rest}, rest * d.view.width);
  }
  d.cursor.y = d.view.windowBottom;
}

// Draws the batch at the cursor, in runs split at the right edge.
void flush(Drawing& d) {
  std::size_t done = 0;
  while (done < d.pending) {
    if (d.cursor.x >= d.view.width) {
      d.cursor.x = 0;
      ++d.cursor.y;
    }
    followCursor(d);
    const int run = static_cast<int>(
        std::min(d.pending - done, static_cast<std::size_t>(d.view.width - d.cursor.x)));
    check(d,
          d.console.writeCells(d.console.context, d.batch + done, run, d.cursor, d.view.attribute));
    d.cursor.x += run;
    done += static_cast<std::size_t>(run);
  }
  d.pending = 0;
}

// The column that the next cell added to the batch will take.
int nextColumn(const Drawing& d) {
  const int start = d.cursor.x >= d.view.width ? 0 : d.cursor.x;
  return static_cast<int>((static_cast<std::size_t>(start) + d.pending) %
                          static_cast<std::size_t>(d.view.width));
}

// Adds count cells of c to the batch, drawing the batch first when they
// would take it past its size.
void addCells(Drawing& d, char c, std::size_t count) {
  if (d.pending + count > kBatchCells)
    flush(d);
  for (std::size_t i = 0; i < count; ++i)
    d.batch[d.pending++] = c;
}

// Handles one byte of the message.
void drawByte(Drawing& d, std::uint8_t byte) {
  switch (byte) {
  case '\a':
    d.console.beep(d.console.context, kToneHz, kToneMs);
    return;
  case '\b':
    flush(d);
    if (d.cursor.x > 0)
      --d.cursor.x;
    return;
  case '\t':
    addCells(d, ' ', static_cast<std::size_t>(8 - nextColumn(d) % 8));
    return;
  case '\n':
    flush(d);
    d.cursor.x = 0;
    ++d.cursor.y;
    return;
  case '\r':
    flush(d);
    d.cursor.x = 0;
    return;
  default:
    addCells(d, static_cast<char>(byte), 1);
    return;
  }
}

} // namespace

bool isConsoleOutput(const Console& console) {
  ConsoleView view;
  if (!console.readView(console.context, view))
    return false;
  return view.width > 1 && view.windowBottom != view.windowTop;
}

bool renderToConsole(const Console& console, std::span<const std::uint8_t> bytes) {
  Drawing d{console, {}, {}};
  if (!console.readView(console.context, d.view) || d.view.width < 1)
    return false;
  d.cursor = d.view.cursor;
  for (const std::uint8_t byte : bytes)
    drawByte(d, byte);
  flush(d);
  // A full row moves the cursor to the next one, except on the window's
  // bottom row, where that would scroll for nothing.
  if (d.cursor.x >= d.view.width) {
    if (d.cursor.y >= d.view.windowBottom) {
      d.cursor.x = d.view.width - 1;
    } else {
      d.cursor.x = 0;
      ++d.cursor.y;
    }
  }
  followCursor(d);
  check(d, console.setCursor(console.context, d.cursor));
  return !d.refused;
}

} // namespace tp5::console
