// A model of a Windows console for the drawing tests: a screen buffer of
// width x height cells, each a character and an attribute, a window onto
// some of its rows, a cursor, and a log of every call made on it.
#pragma once

#include "console/console.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tp5::testing {

struct ModelConsole {
  ModelConsole(int width, int height, int windowTop, int windowBottom);

  int width;
  int height;
  std::vector<char> text;                // row by row
  std::vector<std::uint16_t> attributes; // row by row
  int windowTop;
  int windowBottom;
  console::Coord cursor;
  std::uint16_t attribute = 0x07;
  bool answers = true;             // whether it reads as a console at all
  bool refusesWrites = false;      // whether writing cells fails
  std::vector<std::string> calls;  // e.g. "write 0,0 ab", "beep 1000 250"
  std::vector<std::string> errors; // calls that a real console would refuse

  // The console interface, bound to this model.
  console::Console bind();
  // Row y as text, width characters.
  std::string row(int y) const;
  // Row y's text with trailing spaces removed.
  std::string trimmedRow(int y) const;
  void put(console::Coord at, const std::string& s);
  std::uint16_t attributeAt(console::Coord at) const;
};

} // namespace tp5::testing
