// Drawing the message as text on an interactive console. The drawing is
// written against this small interface, so that it runs the same against
// the Windows console and against a model of one in the tests.
#pragma once

#include <cstdint>
#include <span>

namespace tp5::console {

// A cell position: column x from 0 at the left, row y from 0 at the top of
// the screen buffer.
struct Coord {
  int x = 0;
  int y = 0;
};

// What the drawing reads from the console before it starts.
struct ConsoleView {
  int width = 0;     // of the screen buffer, in columns
  int height = 0;    // of the screen buffer, in rows
  int windowTop = 0; // the rows the window shows; its columns do not matter
  int windowBottom = 0;
  Coord cursor;
  std::uint16_t attribute = 0; // the colours of new text
};

// The console operations the drawing uses; each takes the context first,
// and those that can fail say whether they did what was asked. On Windows
// they are the console functions named beside them.
struct Console {
  void* context = nullptr;
  // GetConsoleScreenBufferInfo; false when the output is not a console.
  bool (*readView)(void* context, ConsoleView& view) = nullptr;
  // WriteConsoleOutputA: count cells of text in one row from at.
  bool (*writeCells)(void* context, const char* text, int count, Coord at,
                     std::uint16_t attribute) = nullptr;
  // SetConsoleWindowInfo: the window shows rows top to bottom.
  bool (*moveWindow)(void* context, int top, int bottom) = nullptr;
  // ScrollConsoleScreenBufferA: the whole buffer moves up by lines rows.
  bool (*scrollUp)(void* context, int lines, std::uint16_t attribute) = nullptr;
  // FillConsoleOutputCharacterA and FillConsoleOutputAttribute: count
  // spaces in attribute from start, on into the rows below.
  bool (*fillBlank)(void* context, Coord start, int count, std::uint16_t attribute) = nullptr;
  // SetConsoleCursorPosition.
  bool (*setCursor)(void* context, Coord at) = nullptr;
  // Beep: a tone of frequency hertz for duration milliseconds.
  void (*beep)(void* context, unsigned frequency, unsigned duration) = nullptr;
};

// True when the console answers, is more than one column wide and its
// window more than one row high: only then is the message drawn.
bool isConsoleOutput(const Console& console);

// Draws bytes as text at the cursor in the current colours: BEL sounds a
// tone, BS, TAB, LF and CR move the cursor, any other byte takes a cell;
// text wraps at the right edge and the window follows the cursor down.
// False when the console refused a call (the drawing goes on regardless, so
// that as much as can be shown is shown).
bool renderToConsole(const Console& console, std::span<const std::uint8_t> bytes);

} // namespace tp5::console
