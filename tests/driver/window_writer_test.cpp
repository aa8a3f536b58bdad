/*
 * Exercises the window writer through the ScreenTest fixture, checking its effect on screen cells,
 * window cursors and video-port counters. WriterTest and AttributeTest are table-driven: each case
 * runs its setup, feeds its writes through Write, and compares the cursor, the row texts or one
 * cell's attribute. The plain fixture tests cover error codes, page and segment choice per
 * adapter, retrace waits, clearing, scrolling, the bell and resets. RunTest checks that the
 * run-at-a-time path and the cell-by-cell path leave identical screens. The random test feeds
 * thousands of mixed pieces and checks that window 1 never escapes its rows.
 */
#include <functional>
#include <string>
#include <vector>

#include "driver/channel.h"
#include "support/screen_fixture.h"

// Declared ahead because WriterCase's setup callbacks take a WriterTest& before the class is
// defined.
class WriterTest;

namespace {

const std::string kEsc = "\x1b";

// resize pads with spaces or truncates, so Pad("AB", 4) gives "AB  "; rows are padded to 80 so
// that trailing cells must be blank.
std::string Pad(const std::string& text, std::size_t width) {
  std::string padded = text;
  padded.resize(width, ' ');
  return padded;
}

// One behaviour of the writer: what is set up, what is written (each string
// one WriteWindow call), and where the cursor and which texts end up.
struct WriterCase {
  const char* name;
  // Runs before the writes; it may redefine window 1, move its cursor or poke cells outside any
  // window.
  std::function<void(WriterTest&)> setup;
  int window;
  std::vector<std::string> writes;
  // Expected Cursor(window) as screen coordinates, not window-relative ones: the status window's
  // home comes out as {24, 1}.
  std::pair<int, int> cursor;
  // Screen row (1-based) and the text expected from column 1 on; the rest
  // of the row up to column 80 must be blank.
  std::vector<std::pair<int, std::string>> rows;
};

// Lets gtest print a failing case by its name instead of dumping its bytes.
void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class WriterTest : public ScreenTest, public ::testing::WithParamInterface<WriterCase> {
 public:
  void Door() { DefineDoorWindows(); }
  // Defines the door windows first and then replaces window 1, on page 0, with this screen
  // rectangle; ASSERT_EQ in a void method returns early on error.
  void Window1(int top, int left, int bottom, int right) {
    DefineDoorWindows();
    int error = 0;
    DefineWindow(1, 0, top, left, bottom, right, error);
    ASSERT_EQ(error, 0);
  }
  // The error is not checked here; SetWindowCursor clamps out-of-range positions, as
  // SetWindowCursorClampsAndMovesScreenCursor shows.
  void At(int window, int row, int column) {
    int error = 0;
    SetWindowCursor(window, row, column, error);
  }
  void Put(int window, const std::string& text) { Write(window, text); }
  // Text put straight into screen row (1-based), outside any window.
  void Poke(int row, const std::string& text) {
    // Each cell takes two bytes at segment 0xB800: the character, then attribute 0x07 in the high
    // byte. Row 2, i = 0 gives offset 2 * 80 = 160. This bypasses the writer entirely.
    for (std::size_t i = 0; i < text.size(); ++i)
      video.WriteCell(0xB800, static_cast<uint16_t>(2 * ((row - 1) * 80 + i)),
                      static_cast<uint16_t>(0x0700 | static_cast<uint8_t>(text[i])));
  }
};

TEST_P(WriterTest, LeavesCursorAndCells) {
  const WriterCase& c = GetParam();
  // Setup must come first because it can replace the window the writes go to.
  c.setup(*this);
  for (const std::string& text : c.writes) Write(c.window, text);
  EXPECT_EQ(Cursor(c.window), c.cursor);
  // Compares whole 80-column rows, so stray text past the expected part fails too.
  for (const auto& [row, text] : c.rows) EXPECT_EQ(Text(row), Pad(text, 80)) << "row " << row;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriterTest,
    ::testing::Values(
        WriterCase{"Abc", [](WriterTest& t) { t.Door(); }, 1, {"ABC"}, {1, 4}, {{1, "ABC"}}},
        WriterCase{"BackspaceAtLeftColumn", [](WriterTest& t) { t.Door(); }, 1, {"\b\bA"}, {1, 2}, {{1, "A"}}},
        WriterCase{"BackspaceDoesNotErase", [](WriterTest& t) { t.Door(); }, 1, {"ABC\b\b"}, {1, 2}, {{1, "ABC"}}},
        WriterCase{"BackspaceThenOverwrite", [](WriterTest& t) { t.Door(); }, 1, {"ABC\bZ"}, {1, 4}, {{1, "ABZ"}}},
        WriterCase{"CarriageReturnLineFeed", [](WriterTest& t) { t.Door(); }, 1, {"AB\r\nC"}, {2, 2},
                   {{1, "AB"}, {2, "C"}}},
        WriterCase{"LineFeedKeepsColumn", [](WriterTest& t) { t.Door(); }, 1, {"AB\nC"}, {2, 4},
                   {{1, "AB"}, {2, "  C"}}},
        // The status window below must not move when window 1 scrolls.
        WriterCase{"LineFeedOnBottomRowScrollsOnlyTheWindow",
                   [](WriterTest& t) {
                     t.Door();
                     t.Put(1, "FIRST\r\nSECOND");
                     t.Put(2, "STATUS");
                     // Moves the cursor to window row 23, column 5, so "LAST" fills columns 5 to 8
                     // of the bottom row.
                     t.At(1, 23, 5);
                     // The "\n" and the "\r\n" each scroll once, so LAST rises from row 23 to 21
                     // and FIRST leaves row 1. The status text on row 24 must stay.
                     t.Put(1, "LAST");
                   },
                   1, {"\n", "\r\n"}, {23, 1},
                   {{1, ""}, {21, "    LAST"}, {22, ""}, {23, ""}, {24, "STATUS"}}},
        WriterCase{"EightiethCharacterWithoutWordWrap", [](WriterTest& t) { t.Door(); }, 1,
                   {std::string(79, '-') + "X"}, {2, 1}, {{1, std::string(79, '-') + "X"}, {2, ""}}},
        WriterCase{"EightiethCharacterOnBottomRowScrolls",
                   [](WriterTest& t) {
                     t.Door();
                     // On the bottom row, the 80th character wraps and scrolls once: the Y row
                     // ends on 22 and the cursor on {23, 1}.
                     t.At(1, 23, 1);
                   },
                   1, {std::string(80, 'Y')}, {23, 1}, {{22, std::string(80, 'Y')}, {23, ""}}},
        WriterCase{"WordWrapMovesTheLastWord", [](WriterTest& t) { t.Window1(1, 1, 23, 10); }, 1,
                   {kEsc + "[7h", "HELLO WORLD"}, {2, 6}, {{1, "HELLO"}, {2, "WORLD"}}},
        WriterCase{"WordWrapWithoutSpaceWrapsPlainly", [](WriterTest& t) { t.Window1(1, 1, 23, 10); }, 1,
                   {kEsc + "[7h", "ABCDEFGHIJKL"}, {2, 3}, {{1, "ABCDEFGHIJ"}, {2, "KL"}}},
        WriterCase{"WordWrapIgnoresSpaceInLeftColumn", [](WriterTest& t) { t.Window1(1, 1, 23, 10); }, 1,
                   {kEsc + "[7h", " BCDEFGHIJK"}, {2, 2}, {{1, " BCDEFGHIJ"}, {2, "K"}}},
        WriterCase{"WordWrapOffAgainWithL", [](WriterTest& t) { t.Window1(1, 1, 23, 10); }, 1,
                   {kEsc + "[7h" + kEsc + "[l", "HELLO WORLD"}, {2, 2}, {{1, "HELLO WORL"}, {2, "D"}}},
        WriterCase{"WordWrapOnBottomRowScrollsTheWord", [](WriterTest& t) { t.Window1(1, 1, 2, 10); }, 1,
                   {kEsc + "[7hONE\r\n", "HELLO WORLD"}, {2, 6}, {{1, "HELLO"}, {2, "WORLD"}}},
        WriterCase{"WordWrapInOneRowWindowKeepsRowAbove",
                   [](WriterTest& t) {
                     // A window that is one row high, on screen row 2; a word-wrap scroll may only
                     // blank and rewrite that row.
                     t.Window1(2, 1, 2, 10);
                     // Poked straight into the cells, so the writer never knows row 1 holds a
                     // space that word wrap could use.
                     t.Poke(1, "ABOVE WORLD");
                   },
                   1, {kEsc + "[7h", "HELLO WORLD"}, {2, 6}, {{1, "ABOVE WORLD"}, {2, "WORLD"}}},
        WriterCase{"EraseDisplayClearsAndHomes",
                   [](WriterTest& t) {
                     t.Window1(5, 1, 10, 80);
                     // TEXT lands on row 5 and MORE on row 6; ESC[2J must blank both and home to
                     // the window's top-left, {5, 1}.
                     t.Put(1, "TEXT\r\nMORE");
                   },
                   1, {kEsc + "[2J"}, {5, 1}, {{5, ""}, {6, ""}}},
        WriterCase{"FormFeedClearsAndHomes", [](WriterTest& t) { t.Door(); }, 1, {"TEXT\r\nMORE\f"}, {1, 1},
                   {{1, ""}, {2, ""}}},
        WriterCase{"PositionClampedToWindowTopLeft", [](WriterTest& t) { t.Window1(5, 1, 10, 80); }, 1,
                   {kEsc + "[1;1H"}, {5, 1}, {}},
        WriterCase{"PositionInStatusWindowOneOne", [](WriterTest& t) { t.Door(); }, 2, {kEsc + "[1;1H"}, {24, 1},
                   {}},
        WriterCase{"PositionInStatusWindowFiveTen", [](WriterTest& t) { t.Door(); }, 2, {kEsc + "[5;10H"},
                   {24, 10}, {}},
        WriterCase{"PositionWithZeroesIsTopLeft", [](WriterTest& t) { t.Door(); }, 1, {"ABC" + kEsc + "[0;0f"},
                   {1, 1}, {}},
        WriterCase{"PositionAbove127ReachesTheEdge", [](WriterTest& t) { t.Door(); }, 1, {kEsc + "[200;200H"},
                   {23, 80}, {}},
        WriterCase{"SplitSequenceActsAsOne", [](WriterTest& t) { t.Door(); }, 1,
                   {kEsc, "[", "1", "0;2", "0H*"}, {10, 21}, {{10, std::string(19, ' ') + "*"}}},
        WriterCase{"EscapeThenLetterShowsLetter", [](WriterTest& t) { t.Door(); }, 1, {"A" + kEsc + "XB"}, {1, 4},
                   {{1, "AXB"}}},
        WriterCase{"UnknownFinalShowsAsCharacter", [](WriterTest& t) { t.Door(); }, 1, {kEsc + "[?7hA"}, {1, 5},
                   {{1, "?7hA"}}},
        WriterCase{"EraseLineBlanksToRightEdge",
                   [](WriterTest& t) {
                     t.Door();
                     // Fills all of row 1 with '#', so ESC[K's blanking to column 80 is visible.
                     t.Put(1, std::string(80, '#'));
                     t.At(1, 1, 1);
                     // Leaves the cursor at column 9; ESC[5D then moves it to column 4, ESC[K
                     // blanks columns 4 to 80, and Z lands on column 4, giving "ABCZ" with the
                     // cursor at 5.
                     t.Put(1, "ABCDEFGH");
                   },
                   1, {kEsc + "[5D" + kEsc + "[K", "Z"}, {1, 5}, {{1, "ABCZ"}}},
        WriterCase{"CursorMovesStopAtTheEdges", [](WriterTest& t) { t.Door(); }, 1,
                   {kEsc + "[5A" + kEsc + "[3D" + kEsc + "[2B" + kEsc + "[255C" + kEsc + "[B"}, {4, 80}, {}},
        WriterCase{"CursorMoveWithoutCountMovesOne", [](WriterTest& t) { t.Door(); }, 1,
                   {kEsc + "[C" + kEsc + "[0C" + kEsc + "[B"}, {2, 3}, {}},
        WriterCase{"SaveAndRestoreCursor", [](WriterTest& t) { t.Door(); }, 1,
                   {"AB" + kEsc + "[s" + kEsc + "[10;10HX" + kEsc + "[u" + "C"}, {1, 4}, {{1, "ABC"}}},
        WriterCase{"TabStopsEveryEightColumns", [](WriterTest& t) { t.Door(); }, 1, {"A\tB\t\tC"}, {1, 26},
                   {{1, "A       B               C"}}},
        WriterCase{"TabPastRightEdgeStartsNewLine",
                   [](WriterTest& t) {
                     t.Door();
                     // Tab stops fall at columns 9, 17, 25 and so on, so from column 75 the next
                     // stop would be 81. The tab starts a new line, X goes to {2, 1}, and the
                     // cursor ends at {2, 2}.
                     t.At(1, 1, 75);
                   },
                   1, {"\tX"}, {2, 2}, {{1, ""}, {2, "X"}}},
        WriterCase{"TabInNarrowWindowCountsFromItsLeft", [](WriterTest& t) { t.Window1(1, 5, 23, 30); }, 1,
                   {"A\tB"}, {1, 14}, {{1, "    A       B"}}},
        WriterCase{"EraseBelowFromCursor",
                   [](WriterTest& t) {
                     t.Window1(1, 1, 3, 80);
                     // Row 1 holds 111, row 2 holds 222 and row 3 holds 333, inside a window three
                     // rows high.
                     t.Put(1, "111\r\n222\r\n333");
                     // The cursor sits on the second '2'. ESC[J erases from there to the window's
                     // end, leaving "2" on row 2 and nothing on row 3.
                     t.At(1, 2, 2);
                   },
                   1, {kEsc + "[J"}, {2, 2}, {{1, "111"}, {2, "2"}, {3, ""}}},
        WriterCase{"EraseAboveToCursor",
                   [](WriterTest& t) {
                     t.Window1(1, 1, 3, 80);
                     t.Put(1, "111\r\n222\r\n333");
                     // Same start as above; ESC[1J erases from the window's top through the cursor
                     // cell, so row 2 keeps only its third '2'.
                     t.At(1, 2, 2);
                   },
                   1, {kEsc + "[1J"}, {2, 2}, {{1, ""}, {2, "  2"}, {3, "333"}}},
        WriterCase{"BellMovesNothing", [](WriterTest& t) { t.Door(); }, 1, {"A\aB"}, {1, 3}, {{1, "AB"}}}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

// The attribute of the next written character after a sequence, from a
// starting attribute.
struct AttributeCase {
  int start;
  // The SGR sequence with its leading ESC; "A" is appended when it is written.
  std::string sequence;
  int expected;
};

// substr(1) drops the ESC byte so the printed name stays readable.
void PrintTo(const AttributeCase& c, std::ostream* os) {
  *os << "attribute " << c.start << " then " << c.sequence.substr(1);
}

class AttributeTest : public ScreenTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(AttributeTest, SelectGraphicRendition) {
  DefineDoorWindows();
  int error = 0;
  // Sets the starting attribute; only the A written after the sequence is inspected, at screen
  // cell {1, 1}.
  SetWindowAttribute(1, GetParam().start, error);
  Write(1, GetParam().sequence + "A");
  // std::hex applies only to the failure message, showing the expected attribute in hex.
  EXPECT_EQ(Attribute(1, 1), GetParam().expected) << std::hex << GetParam().expected;
}

INSTANTIATE_TEST_SUITE_P(
    Sgr, AttributeTest,
    ::testing::Values(AttributeCase{0x07, kEsc + "[0;1;34;47m", 0x79},   // bright blue on white
                      AttributeCase{0x1E, kEsc + "[7m", 0x69},            // reverse keeps bright
                      AttributeCase{0x9E, kEsc + "[7m", 0xE9},            // and blink
                      AttributeCase{0x4F, kEsc + "[m", 0x07},             // no parameter is 0
                      AttributeCase{0x07, kEsc + "[1m", 0x0F}, AttributeCase{0x0F, kEsc + "[2m", 0x07},
                      AttributeCase{0x07, kEsc + "[4m", 0x01}, AttributeCase{0x07, kEsc + "[5m", 0x87},
                      AttributeCase{0x7F, kEsc + "[8m", 0x00}, AttributeCase{0x1E, kEsc + "[3;6;9;22;39;48m", 0x1E},
                      AttributeCase{0x07, kEsc + "[31m", 0x04}, AttributeCase{0x07, kEsc + "[32m", 0x02},
                      AttributeCase{0x07, kEsc + "[33m", 0x06}, AttributeCase{0x07, kEsc + "[36m", 0x03},
                      AttributeCase{0x0F, kEsc + "[30m", 0x08}, AttributeCase{0x07, kEsc + "[41m", 0x47},
                      AttributeCase{0x07, kEsc + "[44m", 0x17}, AttributeCase{0x07, kEsc + "[46m", 0x37},
                      AttributeCase{0x07, kEsc + "[1;", 0x07},   // unfinished: nothing yet
                      AttributeCase{0x07, kEsc + "[1;31;42;5;1m", 0xAC}));

TEST_F(ScreenTest, SequenceSplitOverTwoWritesActsAsOne) {
  DefineDoorWindows();
  Write(1, kEsc + "[1;3");
  // The first half of ESC[1;31m is held back, so nothing is drawn and the cursor stays home.
  EXPECT_EQ(Cursor(1), std::make_pair(1, 1));  // nothing shown yet
  Write(1, "1mR");
  // The second write completes the sequence: only R is drawn, and the cells after it stay blank.
  EXPECT_EQ(Text(1, 1, 3), "R  ");
  EXPECT_EQ(Attribute(1, 1), 0x0C);
}

TEST_F(ScreenTest, PageFourOnColourAdapterFails) {
  int error = 0;
  DefineWindow(1, 4, 1, 1, 23, 80, error);
  // The default fixture adapter rejects page 4 with -10 and leaves the window undefined.
  EXPECT_EQ(error, -10);
  DefineWindow(1, 3, 1, 1, 23, 80, error);
  EXPECT_EQ(error, 0);
  // Pages are 4096 bytes apart, so page 3 starts at offset 12288.
  EXPECT_EQ(channels[0].pageOffset, 3 * 4096);
}

TEST_F(ScreenTest, MonochromeAdapterUsesPageZeroOfItsSegment) {
  // Sets equipment bits 4 and 5, the BIOS monochrome value; the page request is then mapped to
  // page 0 of segment 0xB000.
  video.equipmentWord = 0x0030;
  int error = 0;
  DefineWindow(1, 4, 1, 1, 23, 80, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(channels[0].videoSegment, 0xB000);
  EXPECT_EQ(channels[0].page, 0);
  Write(1, "MONO");
  EXPECT_EQ(Text(1, 1, 4), "MONO");
}

TEST_F(ScreenTest, PlainColourAdapterWaitsForRetrace) {
  // Without EGA, the window gets status port 0x3DA and polls it around each cell write, so
  // statusReads climbs.
  video.egaPresent = false;
  int error = 0;
  DefineWindow(1, 0, 1, 1, 23, 80, error);
  EXPECT_EQ(channels[0].snowPort, 0x3DA);
  Write(1, "AB");
  EXPECT_EQ(Text(1, 1, 2), "AB");
  EXPECT_GT(video.statusReads, 0);
}

TEST_F(ScreenTest, EgaWritesWithoutWaiting) {
  DefineDoorWindows();
  Write(1, "AB");
  // The default fixture has EGA present: no status port is kept and none is read.
  EXPECT_EQ(channels[0].snowPort, 0);
  EXPECT_EQ(video.statusReads, 0);
}

TEST_F(ScreenTest, UndefinedWindowAndBadNumbersFail) {
  int error = 0;
  // Writing to an undefined window gives -11.
  WriteWindow(1, "A", error);
  EXPECT_EQ(error, -11);
  // An empty write returns 0 even on the undefined window, and clears the earlier -11 in the
  // reused variable.
  WriteWindow(1, "", error);
  EXPECT_EQ(error, 0);
  for (int window : {0, 3, -1}) {
    // Reset before each call so that the -1 is known to come from that call.
    error = 0;
    WriteWindow(window, "A", error);
    EXPECT_EQ(error, -1) << window;
    int row, column;
    GetWindowCursor(window, row, column, error);
    EXPECT_EQ(error, -1) << window;
  }
}

TEST_F(ScreenTest, SetWindowCursorClampsAndMovesScreenCursor) {
  DefineDoorWindows();
  int error = 0;
  // Window 2's column 90 is clamped to 80; its row 1 is screen row 24.
  SetWindowCursor(2, 1, 90, error);
  EXPECT_EQ(Cursor(2), std::make_pair(24, 80));
  // Row 30 is clamped to the window's last row, 25, and column 0 is raised to 1.
  SetWindowCursor(2, 30, 0, error);
  EXPECT_EQ(Cursor(2), std::make_pair(25, 1));
  int row, column;
  // The hardware cursor of page 0 is zero-based: row 24 and column 0 are screen {25, 1}.
  video.CursorOf(0, row, column);
  EXPECT_EQ(row, 24);
  EXPECT_EQ(column, 0);
}

TEST_F(ScreenTest, ClearWindowUsesAttributeAndLeavesOtherWindow) {
  DefineDoorWindows();
  Write(1, "MAIN");
  Write(2, "STATUS");
  int error = 0;
  SetWindowAttribute(1, 0x1F, error);
  ClearWindow(1, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Text(1, 1, 4), "    ");
  EXPECT_EQ(Attribute(1, 1), 0x1F);
  // Checking both corners, {1, 1} and {23, 80}, shows the whole window rectangle took the new
  // attribute.
  EXPECT_EQ(Attribute(23, 80), 0x1F);
  EXPECT_EQ(Text(24, 1, 6), "STATUS");
  EXPECT_EQ(Cursor(1), std::make_pair(1, 1));
}

TEST_F(ScreenTest, ScrollFillsNewLineInAttribute) {
  DefineDoorWindows();
  int error = 0;
  SetWindowAttribute(1, 0x2E, error);
  SetWindowCursor(1, 23, 1, error);
  Write(1, "\n");
  // The row that scrolls into view is filled with the window's attribute, while row 24 outside the
  // window keeps 0x07.
  EXPECT_EQ(Attribute(23, 40), 0x2E);
  EXPECT_EQ(Attribute(24, 1), 0x07);
}

TEST_F(ScreenTest, BellRingsThroughTheVideoPort) {
  DefineDoorWindows();
  Write(1, "\a\a");
  EXPECT_EQ(video.BellCount(), 2);
}

TEST_F(ScreenTest, EnableWindowAnsiDropsAnUnfinishedSequence) {
  DefineDoorWindows();
  Write(1, kEsc + "[12");
  int error = 0;
  // Drops the pending "ESC[12", so the following "H" is drawn as a letter rather than taken as a
  // cursor move.
  EnableWindowAnsi(1, error);
  Write(1, "H");
  EXPECT_EQ(Text(1, 1, 1), "H");
}

TEST_F(ScreenTest, PlainWriterShowsEscape) {
  int error = 0;
  // Defined straight away, without DefineDoorWindows, so ESC is drawn as a character and each of
  // the four bytes moves the cursor one column.
  DefineWindow(1, 0, 1, 1, 23, 80, error);
  Write(1, kEsc + "[2J");
  EXPECT_EQ(Text(1, 1, 4), kEsc + "[2J");
  EXPECT_EQ(Cursor(1), std::make_pair(1, 5));
}

TEST_F(ScreenTest, ResetWindowsLeavesTheSerialPartAlone) {
  DefineDoorWindows();
  channels[0].txCount = 17;
  ResetWindows();
  EXPECT_EQ(channels[0].txCount, 17);
  // After ResetWindows the window's top reads 255, while the serial count survives.
  EXPECT_EQ(channels[0].top, 255);
  // Put back so that the 17 set by this test does not stay in the fixture's channel state.
  channels[0].txCount = 0;
}

// Whatever bytes a caller sends, the writer stays inside window 1: the
// status line below it is never touched and the cursor never leaves.
TEST_F(ScreenTest, RandomCallerBytesStayInsideTheMainWindow) {
  DefineDoorWindows();
  Write(2, "STATUS LINE");
  // Snapshot of both status rows, to be compared after all rounds.
  std::string status = Text(24) + Text(25);
  uint32_t seed = 99;
  auto next = [&seed] {
    // Linear congruential step; uint32_t wraps modulo 2^32, and the returned bits 16 to 30 range
    // over 0 to 32767. The fixed seed makes any failure repeat.
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) & 0x7FFF;
  };
  const std::string pieces[] = {"\x1b[", ";", "7h", "H", "A", "B", "C", "D", "s", "u", "J", "K", "m",
                                "\r", "\n", "\t", "\b", "\f", " ", "WORD", "255", "99"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int k = 0; k < 20; ++k) {
      // About a third of the 20 pieces per round are single random bytes; the rest are tokens
      // drawn from the 22-entry table.
      if (next() % 3 == 0)
        text += static_cast<char>(next() & 0xFF);
      else
        text += pieces[next() % (sizeof pieces / sizeof pieces[0])];
    }
    Write(1, text);
    auto [row, column] = Cursor(1);
    ASSERT_GE(row, 1);
    ASSERT_LE(row, 23);
    ASSERT_GE(column, 1);
    ASSERT_LE(column, 80);
  }
  EXPECT_EQ(Text(24) + Text(25), status);
}

// Runs of ordinary characters are written a run at a time, except on a
// plain colour adapter, where every cell waits for the retrace one by one:
// the same writes must leave the same screen either way.
struct RunCase {
  const char* name;
  int window;
  // When true, window 1 is redefined to rows 5 to 8 and columns 10 to 30 after the door windows
  // are set up.
  bool narrowMainWindow;
  std::vector<std::string> writes;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunTest : public ScreenTest, public ::testing::WithParamInterface<RunCase> {
 protected:
  // The screen and both windows' cursors after the case's writes.
  struct Outcome {
    ScreenFrame frame;
    std::pair<int, int> cursors[2];
    int retraceWaits = 0;
  };
  Outcome Run(bool plainColourAdapter) {
    const RunCase& c = GetParam();
    // Both runs in one test share the fixture, so the video state and the windows are reset before
    // each run. egaPresent must be set before the windows are defined, because DefineWindow picks
    // the status port from it.
    video.Reset();
    video.egaPresent = !plainColourAdapter;
    ResetWindows();
    DefineDoorWindows();
    if (c.narrowMainWindow) {
      int error = 0;
      DefineWindow(1, 0, 5, 10, 8, 30, error);
    }
    for (const std::string& text : c.writes) Write(c.window, text);
    Outcome outcome;
    video.ReadFrame(outcome.frame);
    outcome.cursors[0] = Cursor(1);
    outcome.cursors[1] = Cursor(2);
    // statusReads counts status-port polls, so it is nonzero only on the retrace-waiting path.
    outcome.retraceWaits = video.statusReads;
    return outcome;
  }
};

TEST_P(RunTest, LeavesTheScreenAsCharacterByCharacter) {
  // The plain adapter goes first; each Run call resets the state, so the order does not affect the
  // comparison.
  Outcome oneByOne = Run(true);
  Outcome runs = Run(false);
  EXPECT_GT(oneByOne.retraceWaits, 0) << "the plain adapter took the one-by-one path";
  EXPECT_EQ(runs.retraceWaits, 0);
  EXPECT_TRUE(SameFrame(oneByOne.frame, runs.frame));
  EXPECT_EQ(oneByOne.cursors[0], runs.cursors[0]);
  EXPECT_EQ(oneByOne.cursors[1], runs.cursors[1]);
}

std::string Letters(std::size_t length) {
  std::string text;
  // Cycles through A to Z; Letters(28) is the alphabet followed by "AB".
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('A' + i % 26);
  return text;
}

std::string Words(std::size_t length) {
  std::string text;
  while (text.size() < length) text += "HELLO WORLD ab ";
  return text.substr(0, length);
}

std::string Lines(int count, std::size_t length) {
  std::string text;
  // Line lengths cycle through length, length+1 and length+2; Lines(30, 84) makes lines of 84 to
  // 86 characters, each longer than an 80-column row.
  for (int i = 0; i < count; ++i) text += Letters(length + i % 3) + "\r\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RunTest,
    ::testing::Values(
        RunCase{"past the right edge twice", 1, false, {Letters(200)}},
        RunCase{"word wrap", 1, false, {kEsc + "[7h" + Words(300)}},
        RunCase{"word wrap in a narrow window", 1, true, {kEsc + "[7h" + Words(150) + "\r\n" + Words(40)}},
        RunCase{"scrolling lines longer than the row", 1, false, {Lines(30, 84)}},
        RunCase{"colours, controls and a tab between runs", 1, true,
                {"abc" + kEsc + "[1;33;40mdef\tghi\bj\rkl\nmno" + kEsc + "[0m" + Letters(40) + "\a" + Letters(3)}},
        RunCase{"a sequence split between writes", 1, false, {Letters(70) + kEsc + "[3", "1mred" + Letters(20)}},
        RunCase{"an ESC before an ordinary letter", 1, false, {"one" + kEsc + "Xtwo" + kEsc + kEsc + "[Cthree"}},
        RunCase{"the status window", 2, false, {Letters(170)}},
        RunCase{"a control or an escape at every place of an eight-byte stretch", 1, false, {[] {
                  std::string all;
                  // Each control is placed at every offset from 0 to 17 within 17 letters, and
                  // each stretch ends with byte 0x80.
                  for (const std::string& control : std::vector<std::string>{"\r", "\n", "\b", "\a", "\t", kEsc + "[1;31m", "\x1f\x01"})
                    for (std::size_t at = 0; at < 18; ++at) all += Letters(at) + control + Letters(17 - at) + "\x80";
                  return all;
                }()}},
        RunCase{"every byte value", 1, false, {[] {
                  std::string all;
                  // Leaves out 27, which would open a sequence, and 12, which clears the window
                  // and homes the cursor.
                  for (int b = 1; b < 256; ++b)
                    if (b != 27 && b != 12) all += static_cast<char>(b);
                  return all;
                }()}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return "Case" + std::to_string(info.index); });
