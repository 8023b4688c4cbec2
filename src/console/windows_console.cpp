#include "console/windows_console.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

namespace tp5::console {
namespace {

HANDLE handleOf(void* context) { return static_cast<HANDLE>(context); }

SHORT shortOf(int n) { return static_cast<SHORT>(n); }

COORD coordOf(Coord c) { return {shortOf(c.x), shortOf(c.y)}; }

bool readView(void* context, ConsoleView& view) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(handleOf(context), &info) == 0)
    return false;
  view.width = info.dwSize.X;
  view.height = info.dwSize.Y;
  view.windowTop = info.srWindow.Top;
  view.windowBottom = info.srWindow.Bottom;
  view.cursor = {info.dwCursorPosition.X, info.dwCursorPosition.Y};
  view.attribute = info.wAttributes;
  return true;
}

bool writeCells(void* context, const char* text, int count, Coord at, std::uint16_t attribute) {
  std::vector<CHAR_INFO> cells(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    cells[static_cast<std::size_t>(i)].Char.AsciiChar = text[i];
    cells[static_cast<std::size_t>(i)].Attributes = attribute;
  }
  SMALL_RECT region = {shortOf(at.x), shortOf(at.y), shortOf(at.x + count - 1), shortOf(at.y)};
  return WriteConsoleOutputA(handleOf(context), cells.data(), {shortOf(count), 1}, {0, 0},
                             &region) != 0;
}

bool moveWindow(void* context, int top, int bottom) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(handleOf(context), &info) == 0)
    return false;
  SMALL_RECT window = {info.srWindow.Left, shortOf(top), info.srWindow.Right, shortOf(bottom)};
  return SetConsoleWindowInfo(handleOf(context), TRUE, &window) != 0;
}

bool scrollUp(void* context, int lines, std::uint16_t attribute) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(handleOf(context), &info) == 0)
    return false;
  SMALL_RECT moved = {0, shortOf(lines), shortOf(info.dwSize.X - 1), shortOf(info.dwSize.Y - 1)};
  CHAR_INFO fill;
  fill.Char.AsciiChar = ' ';
  fill.Attributes = attribute;
  return ScrollConsoleScreenBufferA(handleOf(context), &moved, nullptr, {0, 0}, &fill) != 0;
}

bool fillBlank(void* context, Coord start, int count, std::uint16_t attribute) {
  DWORD done = 0;
  const auto cells = static_cast<DWORD>(count);
  return FillConsoleOutputCharacterA(handleOf(context), ' ', cells, coordOf(start), &done) != 0 &&
         FillConsoleOutputAttribute(handleOf(context), attribute, cells, coordOf(start), &done) !=
             0;
}

bool setCursor(void* context, Coord at) {
  return SetConsoleCursorPosition(handleOf(context), coordOf(at)) != 0;
}

void beep(void*, unsigned frequency, unsigned duration) { Beep(frequency, duration); }

} // namespace

Console standardOutputConsole() {
  return {GetStdHandle(STD_OUTPUT_HANDLE),
          readView,
          writeCells,
          moveWindow,
          scrollUp,
          fillBlank,
          setCursor,
          beep};
}

void enableProcessedInput() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode) != 0)
    SetConsoleMode(input, mode | ENABLE_PROCESSED_INPUT);
}

} // namespace tp5::console
