#include "model_console.hpp"

#include <algorithm>

namespace tp5::testing {
namespace {

using console::ConsoleView;
using console::Coord;

ModelConsole& model(void* context) { return *static_cast<ModelConsole*>(context); }

// The index of a cell in the row-by-row vectors.
std::size_t cellIndex(const ModelConsole& m, int x, int y) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(m.width) +
         static_cast<std::size_t>(x);
}

std::string at(Coord c) { return std::to_string(c.x) + "," + std::to_string(c.y); }

bool readView(void* context, ConsoleView& view) {
  ModelConsole& m = model(context);
  m.calls.push_back("read");
  if (!m.answers)
    return false;
  view = {m.width, m.height, m.windowTop, m.windowBottom, m.cursor, m.attribute};
  return true;
}

bool writeCells(void* context, const char* text, int count, Coord where, std::uint16_t attribute) {
  ModelConsole& m = model(context);
  m.calls.push_back("write " + at(where) + " " +
                    std::string(text, static_cast<std::size_t>(count)));
  if (count < 1 || where.x < 0 || where.x + count > m.width || where.y < 0 || where.y >= m.height) {
    m.errors.push_back("write outside one row of the buffer at " + at(where));
    return false;
  }
  if (m.refusesWrites)
    return false;
  for (int i = 0; i < count; ++i) {
    const std::size_t cell = cellIndex(m, where.x + i, where.y);
    m.text[cell] = text[i];
    m.attributes[cell] = attribute;
  }
  return true;
}

bool moveWindow(void* context, int top, int bottom) {
  ModelConsole& m = model(context);
  m.calls.push_back("window " + std::to_string(top) + " " + std::to_string(bottom));
  if (top < 0 || bottom >= m.height || bottom - top != m.windowBottom - m.windowTop) {
    m.errors.push_back("window moved outside the buffer or resized");
    return false;
  }
  m.windowTop = top;
  m.windowBottom = bottom;
  return true;
}

// The Windows layer scrolls with a fill of spaces in the given attribute.
bool scrollUp(void* context, int lines, std::uint16_t attribute) {
  ModelConsole& m = model(context);
  m.calls.push_back("scroll " + std::to_string(lines));
  if (lines < 1 || lines >= m.height) {
    m.errors.push_back("scroll by " + std::to_string(lines));
    return false;
  }
  const std::size_t shift = cellIndex(m, 0, lines);
  std::rotate(m.text.begin(), m.text.begin() + static_cast<std::ptrdiff_t>(shift), m.text.end());
  std::rotate(m.attributes.begin(), m.attributes.begin() + static_cast<std::ptrdiff_t>(shift),
              m.attributes.end());
  std::fill(m.text.end() - static_cast<std::ptrdiff_t>(shift), m.text.end(), ' ');
  std::fill(m.attributes.end() - static_cast<std::ptrdiff_t>(shift), m.attributes.end(), attribute);
  return true;
}

// Like the console's fill calls, it runs on into the rows below and stops
// at the end of the buffer.
bool fillBlank(void* context, Coord start, int count, std::uint16_t attribute) {
  ModelConsole& m = model(context);
  m.calls.push_back("fill " + at(start) + " " + std::to_string(count));
  const std::size_t first = cellIndex(m, start.x, start.y);
  const std::size_t last = std::min(first + static_cast<std::size_t>(count), m.text.size());
  for (std::size_t cell = first; cell < last; ++cell) {
    m.text[cell] = ' ';
    m.attributes[cell] = attribute;
  }
  return true;
}

bool setCursor(void* context, Coord where) {
  ModelConsole& m = model(context);
  m.calls.push_back("cursor " + at(where));
  if (where.x < 0 || where.x >= m.width || where.y < 0 || where.y >= m.height) {
    m.errors.push_back("cursor outside the buffer at " + at(where));
    return false;
  }
  m.cursor = where;
  return true;
}

void beep(void* context, unsigned frequency, unsigned duration) {
  model(context).calls.push_back("beep " + std::to_string(frequency) + " " +
                                 std::to_string(duration));
}

} // namespace

ModelConsole::ModelConsole(int w, int h, int top, int bottom)
    : width(w), height(h), text(cellIndex(*this, 0, h), ' '),
      attributes(cellIndex(*this, 0, h), 0x07), windowTop(top), windowBottom(bottom) {}

console::Console ModelConsole::bind() {
  return {this, readView, writeCells, moveWindow, scrollUp, fillBlank, setCursor, beep};
}

std::string ModelConsole::row(int y) const {
  const auto begin = text.begin() + static_cast<std::ptrdiff_t>(cellIndex(*this, 0, y));
  return {begin, begin + width};
}

std::string ModelConsole::trimmedRow(int y) const {
  std::string r = row(y);
  r.erase(r.find_last_not_of(' ') + 1);
  return r;
}

void ModelConsole::put(Coord where, const std::string& s) {
  std::copy(s.begin(), s.end(),
            text.begin() + static_cast<std::ptrdiff_t>(cellIndex(*this, where.x, where.y)));
}

std::uint16_t ModelConsole::attributeAt(Coord where) const {
  return attributes[cellIndex(*this, where.x, where.y)];
}

} // namespace tp5::testing
