/*
 * Tests DrawStatusLine, which paints screen rows 24 and 25 from the door state and the fake clock.
 * Caller() sets the fields those rows show, so it runs after StartRemoteCaller or StartLocalCaller
 * and before a drawing. The tests check the text and attributes drawn, that a drawing leaves
 * window 1 and its cursor as they were, that a redraw happens only when something shown changed or
 * the rows were written over, and that a screen nobody watches gets no drawing while the caller's
 * bytes stay the same.
 */
#include "kit/terminal/status_line.h"

#include <functional>
#include <ostream>
#include <string>

#include "driver/window_writer.h"

#include "kit/base/door_state.h"
#include "kit/terminal/output.h"
#include "support/kit_fixture.h"

namespace {

class StatusLineTest : public KitTest {
 protected:
  // The clock at 12:07:30 shows as 12:07 next to the time in.
  void Caller() {
    door.userName = "JOE CALLER";
    door.doorName = "HINTORA";
    door.doorVersion = "2.0a";
    door.timeIn = "11:58";
    door.minutesLeft = 45;
    door.node = 1;
    fake.clock.Set(12, 7, 30);
  }
};

TEST_F(StatusLineTest, RemoteCallerWithoutNetwork) {
  StartRemoteCaller(1);
  Caller();
  door.printerOn = 0;
  door.pageBell = -1;
  door.callerAlarm = -1;
  DrawStatusLine();
  std::string top = ScreenRow(24);
  // A remote caller shows the connect speed before the name.
  EXPECT_EQ(top.substr(0, 21), "   (38400) JOE CALLER");
  EXPECT_EQ(top.substr(39, 4), "(BA)");
  EXPECT_EQ(top.substr(45, 4), "(GR)");
  EXPECT_EQ(top.substr(61, 14), "Timeleft :  45");
  // The top row is drawn with attribute 0x70 throughout.
  EXPECT_EQ(AttributeAt(24, 1), 0x70);
  EXPECT_EQ(AttributeAt(24, 5), 0x70);
  std::string bottom = ScreenRow(25);
  EXPECT_EQ(bottom.substr(0, 12), " Lintel 4.0B");
  EXPECT_EQ(bottom.substr(12, 19), std::string(18, ' ') + "H");  // (48 - 12) / 2 blanks
  // Time in and the clock's time, with a blank between them.
  EXPECT_EQ(bottom.substr(67, 11), "11:58 12:07");
  EXPECT_EQ(AttributeAt(25, 2), 0x71);
}

TEST_F(StatusLineTest, LocalCallerInNetworkModeWithFlags) {
  StartLocalCaller(0);
  Caller();
  door.network = 1;
  door.exitAfterCall = -1;
  DrawStatusLine();
  std::string top = ScreenRow(24);
  // In network mode the node number leads the top row, in its own attribute 0x4E.
  EXPECT_EQ(top.substr(0, 2), "1 ");
  EXPECT_EQ(AttributeAt(24, 1), 0x4E);
  EXPECT_EQ(top.substr(2, 19), " (Local) JOE CALLER");
  // With the bell and alarm off, the flag brackets are empty.
  EXPECT_EQ(top.substr(39, 2), "()");
  EXPECT_EQ(top.substr(45, 5), "(NGR)");
  std::string bottom = ScreenRow(25);
  // The exit-after-call flag puts an X between the two times.
  EXPECT_EQ(bottom.substr(67, 11), "11:58X12:07");
  EXPECT_EQ(AttributeAt(25, 73), 0x87);  // blinking light grey on black
}

TEST_F(StatusLineTest, TheDisplayModeInBracketsAtColumn46) {
  struct ModeCase {
    float mode;
    const char* shown;
  };
  // Only modes 0, 1 and 2 have labels; 3, -1 and 1.5 all show empty brackets.
  for (ModeCase c : {ModeCase{0, "(NGR)  "}, ModeCase{1, "(GR)   "}, ModeCase{2, "(AVT)  "}, ModeCase{3, "()     "},
                     ModeCase{-1, "()     "}, ModeCase{1.5f, "()     "}}) {
    StartLocalCaller(0);
    fake.video.ClearRect(0, 0, 0, 24, 79, 0x07);  // a status row as start-up first finds it
    Caller();
    door.graphicsMode = c.mode;
    DrawStatusLine();
    // The seven compared columns include the blanks after the label, so no label may run past its
    // brackets.
    EXPECT_EQ(ScreenRow(24).substr(45, 7), c.shown) << "mode " << c.mode;
  }
}

TEST_F(StatusLineTest, TheMainWindowCarriesOnWhereItWas) {
  StartLocalCaller(1);
  Caller();
  PrintLine("hello", 0, 0, 10);
  DrawStatusLine();
  PrintLine(" world", 0, 0, 10);
  // The drawing puts back window 1 and its cursor, so " world" carries on the same row.
  EXPECT_EQ(ScreenRow(1).substr(0, 11), "hello world");
  EXPECT_EQ(door.window, 1);
}

// The status rows are drawn again whenever anything they show has changed,
// or something wrote over them; a redraw with nothing changed is left out.
struct StatusChange {
  const char* what;
  // Runs between the two drawings.
  std::function<void(FakePlatform&)> change;
  int row;
  int column;            // 1-based start of the expected text
  const char* expected;  // what the row shows there afterwards
  friend void PrintTo(const StatusChange& c, std::ostream* os) { *os << c.what; }
};

class StatusRedrawTest : public StatusLineTest, public ::testing::WithParamInterface<StatusChange> {};

// The first drawing sets the rows that the second one must change.
TEST_P(StatusRedrawTest, AChangeShowsAtTheNextDrawing) {
  StartRemoteCaller(1);
  Caller();
  DrawStatusLine();
  const StatusChange& c = GetParam();
  c.change(fake);
  DrawStatusLine();
  std::string expected = c.expected;
  EXPECT_EQ(ScreenRow(c.row).substr(c.column - 1, expected.size()), expected) << c.what;
  EXPECT_EQ(door.window, 1);
  // After each redraw the main window is current and the cursor is shown.
  EXPECT_TRUE(fake.video.CursorVisible());
}

// The first cases change a field the rows show; the rest write over the rows by clearing the
// status window, writing cells, scrolling, clearing a rectangle or resetting the screen.
INSTANTIATE_TEST_SUITE_P(
    EveryInput, StatusRedrawTest,
    ::testing::Values(
        StatusChange{"the clock's minute", [](FakePlatform& f) { f.clock.Set(12, 8, 0); }, 25, 68, "11:58 12:08"},
        StatusChange{"minutes left", [](FakePlatform&) { door.minutesLeft = 44; }, 24, 62, "Timeleft :  44"},
        StatusChange{"the page bell", [](FakePlatform&) { door.pageBell = -1; }, 24, 40, "(B)"},
        StatusChange{"the exit flag", [](FakePlatform&) { door.exitAfterCall = -1; }, 25, 68, "11:58X12:07"},
        StatusChange{"the caller's name", [](FakePlatform&) { door.userName = "ANN OTHER"; }, 24, 1,
                     "   (38400) ANN OTHER"},
        StatusChange{"the rows cleared", [](FakePlatform&) {
                       int error = 0;
                       ClearWindow(2, error);
                     }, 24, 1, "   (38400) JOE CALLER"},
        StatusChange{"a cell written over", [](FakePlatform& f) {
                       // Two bytes per cell, so this is zero-based row 24, column 70, inside the
                       // clock text.
                       f.video.WriteCell(0xB800, 2 * (24 * 80 + 70), 0x0758);
                     }, 25, 68, "11:58 12:07"},
        StatusChange{"a run of cells written over", [](FakePlatform& f) {
                       const uint16_t cells[3] = {0x0758, 0x0758, 0x0758};
                       f.video.WriteCells(0xB800, 2 * (23 * 80 + 10), cells, 3);
                     }, 24, 1, "   (38400) JOE CALLER"},
        StatusChange{"a scroll that takes the rows along", [](FakePlatform& f) {
                       // The scroll covers rows 20 to 24, moving the status rows up.
                       f.video.ScrollUp(0, 20, 0, 24, 79, 0x07);
                     }, 25, 68, "11:58 12:07"},
        StatusChange{"a rectangle cleared over the clock", [](FakePlatform& f) {
                       f.video.ClearRect(0, 24, 67, 24, 79, 0x07);
                     }, 25, 68, "11:58 12:07"},
        StatusChange{"the screen reset", [](FakePlatform& f) { f.video.Reset(); }, 24, 1,
                     "   (38400) JOE CALLER"}),
    [](const ::testing::TestParamInfo<StatusChange>& info) { return "Case" + std::to_string(info.index); });

// Only the status window's cursor moved since the last drawing: the rows
// are drawn again, so its cursor is where a drawing leaves it.
TEST_F(StatusLineTest, TheStatusWindowsCursorMovedAloneIsPutBack) {
  StartRemoteCaller(1);
  Caller();
  DrawStatusLine();
  int row = 0, column = 0, error = 0;
  // The cursor as the first drawing left it.
  GetWindowCursor(2, row, column, error);
  ASSERT_EQ(error, 0);
  // Moved to 1,1 alone, with nothing shown changed; the check below makes sure this really is a
  // move.
  SetWindowCursor(2, 1, 1, error);
  ASSERT_EQ(error, 0);
  int movedRow = 0, movedColumn = 0;
  GetWindowCursor(2, movedRow, movedColumn, error);
  ASSERT_NE(std::make_pair(movedRow, movedColumn), std::make_pair(row, column));
  DrawStatusLine();
  int after = 0, afterColumn = 0;
  GetWindowCursor(2, after, afterColumn, error);
  // The redraw puts the status cursor back where a drawing leaves it.
  EXPECT_EQ(std::make_pair(after, afterColumn), std::make_pair(row, column));
  EXPECT_EQ(door.window, 1);
}

// The main window's writing, scrolling and clearing never reach the rows
// below it, so a listing in it never has them drawn again.
TEST_F(StatusLineTest, TheMainWindowScrollingLeavesTheRowsAsDrawn) {
  StartRemoteCaller(1);
  Caller();
  DrawStatusLine();
  // Thirty full-width lines scroll the main window several times.
  for (int line = 0; line < 30; ++line) PrintLine(std::string(80, 'x'), 0, 1, 10);
  int error = 0;
  ClearWindow(1, error);
  // An unchanged count proves the drawing wrote no cell at all.
  uint64_t changes = fake.video.ChangeCount();
  DrawStatusLine();
  EXPECT_EQ(fake.video.ChangeCount(), changes);
}

TEST_F(StatusLineTest, ARedrawWithNothingChangedLeavesTheScreenAsItWas) {
  StartRemoteCaller(1);
  Caller();
  PrintLine("hello", 0, 0, 10);
  ScreenFrame before;
  fake.video.ReadFrame(before);
  // The fields were set before PrintLine, so the drawing that follows finds nothing new to draw.
  uint64_t changes = fake.video.ChangeCount();
  DrawStatusLine();
  ScreenFrame after;
  fake.video.ReadFrame(after);
  EXPECT_TRUE(SameFrame(before, after));
  EXPECT_EQ(fake.video.ChangeCount(), changes);  // not even drawn over with the same cells
  // The cursor stays right after "hello".
  EXPECT_EQ(Cursor(), std::make_pair(1, 6));
}

}  // namespace

namespace {

// A headless door's screen is watched by nobody: the status rows are no
// longer drawn, while the caller receives exactly what a door with a console
// sends and the main window's text and cursor are the same.
TEST_F(StatusLineTest, NobodyWatchingLeavesTheRowsUndrawnAndTheCallersBytesAlike) {
  // Index 0 holds the run with a console and index 1 the headless run.
  std::string sent[2];
  std::string mainRow[2];
  std::pair<int, int> cursor[2];
  for (int headless = 0; headless < 2; ++headless) {
    StartRemoteCaller(1);
    Caller();
    // Only the second run's screen is unwatched; everything after is the same in both.
    if (headless) fake.video.NobodyWatches();
    std::string rowsBefore = ScreenRow(24) + ScreenRow(25);
    CentreNext("centred");
    PrintLine("centred", 0, 1, 10);
    for (int line = 0; line < 30; ++line) PrintLine("line " + std::to_string(line), 0, 1, 10);
    // Forces a redraw in the watched run only.
    door.timeIn = "12:00";  // something the rows show changes
    // A line longer than 80 columns wraps.
    PrintLine(std::string(100, 'w') + " wrapped", 0, 0, 10);
    EraseBackToColumn(5);
    sent[headless] = TakeRemoteOutput();
    mainRow[headless] = ScreenRow(23);
    cursor[headless] = Cursor();
    EXPECT_EQ(door.window, 1);
    // The headless rows stay as they were, while the watched bottom row shows the new time in.
    if (headless) EXPECT_EQ(ScreenRow(24) + ScreenRow(25), rowsBefore);
    else EXPECT_NE(ScreenRow(25).find("12:00"), std::string::npos);
  }
  EXPECT_EQ(sent[1], sent[0]);
  EXPECT_EQ(mainRow[1], mainRow[0]);
  EXPECT_EQ(cursor[1], cursor[0]);
}

}  // namespace
