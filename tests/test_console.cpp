#include "console/console.hpp"
#include "model_console.hpp"
#include "timepulse/message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using tp5::console::Coord;
using tp5::console::isConsoleOutput;
using tp5::console::renderToConsole;
using tp5::testing::ModelConsole;

bool draw(ModelConsole& m, const std::string& bytes) {
  return renderToConsole(m.bind(),
                         {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::vector<std::string> callsStartingWith(const ModelConsole& m, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& call : m.calls)
    if (call.rfind(prefix, 0) == 0)
      found.push_back(call);
  return found;
}

struct ByteCase {
  std::string name;
  std::string bytes;
  int startColumn;
  std::vector<std::string> rows; // rows 0 and on, trailing spaces trimmed
  Coord cursor;
  int tones;
};

class ControlBytes : public testing::TestWithParam<ByteCase> {};

TEST_P(ControlBytes, DrawAndMoveTheCursor) {
  const ByteCase& c = GetParam();
  ModelConsole m(12, 6, 0, 5);
  m.cursor = {c.startColumn, 0};
  EXPECT_TRUE(draw(m, c.bytes));
  for (std::size_t y = 0; y < c.rows.size(); ++y)
    EXPECT_EQ(m.trimmedRow(static_cast<int>(y)), c.rows[y]) << "row " << y;
  EXPECT_EQ(m.cursor.x, c.cursor.x);
  EXPECT_EQ(m.cursor.y, c.cursor.y);
  EXPECT_EQ(callsStartingWith(m, "beep 1000 250").size(), static_cast<std::size_t>(c.tones));
  EXPECT_TRUE(m.errors.empty()) << m.errors.front();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, ControlBytes, testing::Values(
    ByteCase{"Plain", "abc", 0, {"abc", ""}, {3, 0}, 0},
    ByteCase{"Bell", "a\ab\a", 0, {"ab"}, {2, 0}, 2},
    ByteCase{"Backspace", "ab\bc", 0, {"ac"}, {2, 0}, 0},
    ByteCase{"BackspaceErasesNothing", "ab\b", 0, {"ab"}, {1, 0}, 0},
    ByteCase{"BackspaceAtColumnZero", "\bx", 0, {"x"}, {1, 0}, 0},
    ByteCase{"TabToEight", "a\tb", 0, {"a       b"}, {9, 0}, 0},
    ByteCase{"TabAtAStop", "\tb", 0, {"        b"}, {9, 0}, 0},
    ByteCase{"TabFromAStartColumn", "\tb", 3, {"        b"}, {9, 0}, 0},
    ByteCase{"TabWraps", "abcdefghi\tX", 0, {"abcdefghi", "    X"}, {5, 1}, 0},
    ByteCase{"LineFeed", "ab\ncd", 0, {"ab", "cd"}, {2, 1}, 0},
    ByteCase{"CarriageReturn", "abc\rX", 0, {"Xbc"}, {1, 0}, 0},
    ByteCase{"OtherBytesTakeACell", std::string("a\0\v\fb", 5), 0, {std::string("a\0\v\fb", 5)}, {5, 0}, 0},
    ByteCase{"WrapsAtTheRightEdge", "abcdefghijklmn", 0, {"abcdefghijkl", "mn"}, {2, 1}, 0},
    ByteCase{"BackspaceAfterAFullRow", "abcdefghijkl\bX", 0, {"abcdefghijkX"}, {0, 1}, 0},
    ByteCase{"LineFeedAfterAFullRow", "abcdefghijkl\nX", 0, {"abcdefghijkl", "X"}, {1, 1}, 0},
    ByteCase{"FullRowEndsAtTheNextRow", "abcdefghijkl", 0, {"abcdefghijkl", ""}, {0, 1}, 0}),
    [](const testing::TestParamInfo<ByteCase>& param) { return param.param.name; });
// clang-format on

TEST(RenderToConsole, SaysSoWhenTheConsoleRefusesACall) {
  ModelConsole m(10, 4, 0, 3);
  m.refusesWrites = true;
  EXPECT_FALSE(draw(m, "ab\ncd"));
  // The rest of the drawing still happens.
  EXPECT_EQ(callsStartingWith(m, "cursor"), std::vector<std::string>{"cursor 2,1"});
}

TEST(RenderToConsole, DrawsInTheCurrentAttribute) {
  ModelConsole m(10, 4, 0, 3);
  m.attribute = 0x1E;
  draw(m, "ab");
  EXPECT_EQ(m.attributeAt({0, 0}), 0x1E);
  EXPECT_EQ(m.attributeAt({1, 0}), 0x1E);
  EXPECT_EQ(m.attributeAt({2, 0}), 0x07);
}

TEST(RenderToConsole, BellSoundsAtOnceWithoutDrawingTheBatch) {
  ModelConsole m(10, 4, 0, 3);
  draw(m, "ab\acd");
  const std::vector<std::string> expected = {"read", "beep 1000 250", "write 0,0 abcd",
                                             "cursor 4,0"};
  EXPECT_EQ(m.calls, expected);
}

TEST(RenderToConsole, SplitsRunsAtTheRightEdge) {
  ModelConsole m(5, 4, 0, 3);
  m.cursor = {2, 0};
  draw(m, "abcdefgh");
  const std::vector<std::string> expected = {"write 2,0 abc", "write 0,1 defgh"};
  EXPECT_EQ(callsStartingWith(m, "write"), expected);
  // Row 1 is full but not the window's bottom row: the cursor goes on to row 2.
  EXPECT_EQ(m.cursor.x, 0);
  EXPECT_EQ(m.cursor.y, 2);
}

TEST(RenderToConsole, DrawsAtMost1024CellsAtATime) {
  ModelConsole m(80, 20, 0, 19);
  draw(m, std::string(1100, 'x'));
  const std::vector<std::string> writes = callsStartingWith(m, "write");
  // 1024 = 12 rows of 80 and 64 cells: the first batch ends inside row 12.
  ASSERT_EQ(writes.size(), 15U);
  EXPECT_EQ(writes[12], "write 0,12 " + std::string(64, 'x'));
  EXPECT_EQ(writes[13], "write 64,12 " + std::string(16, 'x'));
  EXPECT_EQ(writes[14], "write 0,13 " + std::string(60, 'x'));
  EXPECT_EQ(m.trimmedRow(13), std::string(60, 'x'));
  EXPECT_EQ(m.cursor.x, 60);
  EXPECT_EQ(m.cursor.y, 13);
}

TEST(RenderToConsole, TabSpacesAreNotSplitAcrossBatches) {
  ModelConsole m(2000, 3, 0, 2);
  m.cursor = {4, 0};
  // The tab at column 1024 needs 8 spaces, which would take the batch to 1028.
  draw(m, std::string(1020, 'x') + "\t");
  const std::vector<std::string> writes = callsStartingWith(m, "write");
  ASSERT_EQ(writes.size(), 2U);
  EXPECT_EQ(writes[0], "write 4,0 " + std::string(1020, 'x'));
  EXPECT_EQ(writes[1], "write 1024,0 " + std::string(8, ' '));
}

TEST(RenderToConsole, WindowMovesDownInsideTheBuffer) {
  ModelConsole m(10, 10, 0, 2);
  m.cursor = {0, 2};
  m.put({0, 4}, "kept");
  draw(m, "a\nb\nc");
  EXPECT_EQ(m.windowTop, 2);
  EXPECT_EQ(m.windowBottom, 4);
  EXPECT_EQ(m.trimmedRow(2), "a");
  EXPECT_EQ(m.trimmedRow(3), "b");
  EXPECT_EQ(m.trimmedRow(4), "cept"); // the revealed row kept its text
  EXPECT_TRUE(callsStartingWith(m, "scroll").empty());
  EXPECT_EQ(m.cursor.y, 4);
  EXPECT_TRUE(m.errors.empty());
}

// A buffer of four rows, "row0" to "row3", whose window reaches from
// windowTop to the last row, with the cursor at the start of that row.
ModelConsole numberedRows(int windowTop, std::uint16_t attribute) {
  ModelConsole m(6, 4, windowTop, 3);
  m.attribute = attribute;
  for (int y = 0; y < 4; ++y)
    m.put({0, y}, "row" + std::to_string(y));
  m.cursor = {0, 3};
  return m;
}

TEST(RenderToConsole, BufferScrollsWhenTheWindowIsAtItsEnd) {
  ModelConsole m = numberedRows(1, 0x2E);
  draw(m, "X\nY");
  EXPECT_EQ(m.trimmedRow(0), "row1");
  EXPECT_EQ(m.trimmedRow(1), "row2");
  EXPECT_EQ(m.trimmedRow(2), "Xow3");
  EXPECT_EQ(m.trimmedRow(3), "Y");
  for (int x = 1; x < 6; ++x)
    EXPECT_EQ(m.attributeAt({x, 3}), 0x2E) << "vacated cell " << x;
  EXPECT_EQ(callsStartingWith(m, "fill"), std::vector<std::string>{"fill 0,3 6"});
  EXPECT_EQ(m.windowTop, 1);
  EXPECT_EQ(m.cursor.x, 1);
  EXPECT_EQ(m.cursor.y, 3);
}

TEST(RenderToConsole, WindowMovesFirstThenTheBufferScrolls) {
  ModelConsole m(6, 4, 0, 1);
  m.put({0, 0}, "gone");
  m.put({0, 2}, "two");
  m.cursor = {0, 1};
  draw(m, "\n\n\nZ");
  const std::vector<std::string> moves = {"window 2 3", "scroll 1", "fill 0,3 6", "write 0,3 Z"};
  std::vector<std::string> got;
  for (const std::string& call : m.calls)
    if (call.rfind("window", 0) == 0 || call.rfind("scroll", 0) == 0 ||
        call.rfind("fill", 0) == 0 || call.rfind("write", 0) == 0)
      got.push_back(call);
  EXPECT_EQ(got, moves);
  EXPECT_EQ(m.trimmedRow(1), "two");
  EXPECT_EQ(m.trimmedRow(3), "Z");
  EXPECT_EQ(m.windowTop, 2);
  EXPECT_EQ(m.cursor.y, 3);
  EXPECT_TRUE(m.errors.empty());
}

TEST(RenderToConsole, AsManyLinesAsTheBufferOrMoreBlankTheWindow) {
  // The buffer has four rows: four line feeds pass exactly that many.
  for (const int lineFeeds : {4, 5}) {
    ModelConsole m = numberedRows(2, 0x4F);
    draw(m, std::string(static_cast<std::size_t>(lineFeeds), '\n') + "Q");
    EXPECT_TRUE(callsStartingWith(m, "scroll").empty()) << lineFeeds << " line feeds";
    EXPECT_EQ(m.trimmedRow(0), "row0");
    EXPECT_EQ(m.trimmedRow(1), "row1");
    EXPECT_EQ(m.trimmedRow(2), "");
    EXPECT_EQ(m.trimmedRow(3), "Q");
    EXPECT_EQ(m.attributeAt({0, 2}), 0x4F);
    EXPECT_EQ(m.cursor.y, 3);
    EXPECT_TRUE(m.errors.empty());
  }
}

TEST(RenderToConsole, LastByteInTheBottomRightCellKeepsTheCursorThere) {
  ModelConsole m(5, 6, 0, 2);
  m.put({0, 0}, "top");
  m.cursor = {0, 2};
  draw(m, "abcde");
  EXPECT_EQ(m.cursor.x, 4);
  EXPECT_EQ(m.cursor.y, 2);
  EXPECT_EQ(m.windowTop, 0);
  EXPECT_EQ(m.trimmedRow(0), "top");
  EXPECT_TRUE(callsStartingWith(m, "window").empty());
  EXPECT_TRUE(callsStartingWith(m, "scroll").empty());
}

TEST(RenderToConsole, TheMessageFor10HzBreaksAtItsLineFeed) {
  ModelConsole m(80, 25, 0, 24);
  const tp5::timepulse::CfgTp5Message message = tp5::timepulse::buildCfgTp5({1, 10, 0, 0xEB});
  renderToConsole(m.bind(), message);
  // Byte 14 is the 10 of the frequency field.
  EXPECT_EQ(m.row(0).substr(0, 14), std::string(message.begin(), message.begin() + 14));
  EXPECT_EQ(m.row(1).substr(0, 25), std::string(message.begin() + 15, message.end()));
  EXPECT_EQ(m.cursor.x, 25);
  EXPECT_EQ(m.cursor.y, 1);
}

TEST(RenderToConsole, EveryByte7InTheMessageSoundsATone) {
  ModelConsole m(80, 25, 0, 24);
  const tp5::timepulse::CfgTp5Message message =
      tp5::timepulse::buildCfgTp5({1, 10, 0x07000707, 0xEB});
  renderToConsole(m.bind(), message);
  EXPECT_EQ(callsStartingWith(m, "beep 1000 250").size(),
            static_cast<std::size_t>(std::count(message.begin(), message.end(), 7)));
  EXPECT_GE(std::count(message.begin(), message.end(), 7), 3);
}

struct ViewCase {
  std::string name;
  int width, height, windowTop, windowBottom;
  bool answers;
  bool console;
};

class IsConsoleOutput : public testing::TestWithParam<ViewCase> {};

TEST_P(IsConsoleOutput, NeedsTwoColumnsAndTwoWindowRows) {
  const ViewCase& c = GetParam();
  ModelConsole m(c.width, c.height, c.windowTop, c.windowBottom);
  m.answers = c.answers;
  EXPECT_EQ(isConsoleOutput(m.bind()), c.console);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, IsConsoleOutput, testing::Values(
    ViewCase{"Ordinary", 80, 300, 0, 24, true, true},
    ViewCase{"TwoByTwo", 2, 2, 0, 1, true, true},
    ViewCase{"OneRowWindow", 80, 300, 5, 5, true, false},
    ViewCase{"OneColumnBuffer", 1, 300, 0, 24, true, false},
    ViewCase{"NotAConsole", 80, 300, 0, 24, false, false}),
    [](const testing::TestParamInfo<ViewCase>& param) { return param.param.name; });
// clang-format on

} // namespace
