#include "model_console.hpp"

#include <algorithm>

namespace tp5::testing {
namespace {

using console::Coord;
using console::ConsoleView;

ModelConsole& model(void* context) { return *static_cast<ModelConsole*>(context); }

std::string at(Coord c) { return std::to_string(c.x) + "," + std::to_string(c.y); }

bool readView(void* context, ConsoleView& view) {
  ModelConsole& m = model(context);
  m.calls.push_back("read");
  if (!m.answers)
    return false;
  view = {m.width,        m.height, 0, m.windowTop, m.width - 1,
          m.windowBottom, m.cursor, m.attribute};
  return true;
}

void writeCells(void* context, const char* text, int count, Coord where, std::uint16_t attribute) {
  ModelConsole& m = model(context);
  m.calls.push_back("write " + at(where) + " " + std::string(text, static_cast<std::size_t>(count)));
  if (count < 1 || where.x < 0 || where.x + count > m.width || where.y < 0 || where.y >= m.height) {
    m.errors.push_back("write outside one row of the buffer at " + at(where));
    return;
  }
  for (int i = 0; i < count; ++i) {
    const auto cell = static_cast<std::size_t>(where.y * m.width + where.x + i);
    m.text[cell] = text[i];
    m.attributes[cell] = attribute;
  }
}

void moveWindow(void* context, int top, int bottom) {
  ModelConsole& m = model(context);
  m.calls.push_back("window " + std::to_string(top) + " " + std::to_string(bottom));
  if (top < 0 || bottom >= m.height || bottom - top != m.windowBottom - m.windowTop) {
    m.errors.push_back("window moved outside the buffer or resized");
    return;
  }
  m.windowTop = top;
  m.windowBottom = bottom;
}

// The Windows layer scrolls with a fill of spaces in the given attribute.
void scrollUp(void* context, int lines, std::uint16_t attribute) {
  ModelConsole& m = model(context);
  m.calls.push_back("scroll " + std::to_string(lines));
  if (lines < 1 || lines >= m.height) {
    m.errors.push_back("scroll by " + std::to_string(lines));
    return;
  }
  const auto shift = static_cast<std::size_t>(lines * m.width);
  std::rotate(m.text.begin(), m.text.begin() + static_cast<std::ptrdiff_t>(shift), m.text.end());
  std::rotate(m.attributes.begin(), m.attributes.begin() + static_cast<std::ptrdiff_t>(shift),
              m.attributes.end());
  std::fill(m.text.end() - static_cast<std::ptrdiff_t>(shift), m.text.end(), ' ');
  std::fill(m.attributes.end() - static_cast<std::ptrdiff_t>(shift), m.attributes.end(),
            attribute);
}

// Like the console's fill calls, it runs on into the rows below and stops
// at the end of the buffer.
void fillBlank(void* context, Coord start, int count, std::uint16_t attribute) {
  ModelConsole& m = model(context);
  m.calls.push_back("fill " + at(start) + " " + std::to_string(count));
  const int first = start.y * m.width + start.x;
  const int last = std::min(first + count, m.width * m.height);
  for (int cell = first; cell < last; ++cell) {
    m.text[static_cast<std::size_t>(cell)] = ' ';
    m.attributes[static_cast<std::size_t>(cell)] = attribute;
  }
}

void setCursor(void* context, Coord where) {
  ModelConsole& m = model(context);
  m.calls.push_back("cursor " + at(where));
  if (where.x < 0 || where.x >= m.width || where.y < 0 || where.y >= m.height) {
    m.errors.push_back("cursor outside the buffer at " + at(where));
    return;
  }
  m.cursor = where;
}

void beep(void* context, unsigned frequency, unsigned duration) {
  model(context).calls.push_back("beep " + std::to_string(frequency) + " " +
                                 std::to_string(duration));
}

} // namespace

ModelConsole::ModelConsole(int w, int h, int top, int bottom)
    : width(w), height(h), text(static_cast<std::size_t>(w * h), ' '),
      attributes(static_cast<std::size_t>(w * h), 0x07), windowTop(top), windowBottom(bottom) {}

console::Console ModelConsole::bind() {
  return {this, readView, writeCells, moveWindow, scrollUp, fillBlank, setCursor, beep};
}

std::string ModelConsole::row(int y) const {
  return {text.begin() + y * width, text.begin() + (y + 1) * width};
}

std::string ModelConsole::trimmedRow(int y) const {
  std::string r = row(y);
  r.erase(r.find_last_not_of(' ') + 1);
  return r;
}

void ModelConsole::put(Coord where, const std::string& s) {
  std::copy(s.begin(), s.end(), text.begin() + where.y * width + where.x);
}

std::uint16_t ModelConsole::attributeAt(Coord where) const {
  return attributes[static_cast<std::size_t>(where.y * width + where.x)];
}

} // namespace tp5::testing
