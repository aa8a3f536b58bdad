/*
 * Tests the terminal output routines through the kit fixture. Each test starts a remote or local
 * caller, writes text, colour codes, line ends or cursor moves, then compares the bytes drained by
 * TakeRemoteOutput with the fake screen's rows, attributes and cursor. StartRemoteCaller or
 * StartLocalCaller must run first, since the graphics mode it sets decides which escape sequences
 * reach the port. TakeRemoteOutput empties what it returns, so a test calls it once to throw away
 * earlier output before checking the next call's bytes.
 */
#include "kit/terminal/output.h"

#include <ostream>
#include <string>

#include "driver/platform/console/memory_video.h"

#include "kit/base/door_state.h"
#include "kit/terminal/macros.h"
#include "support/kit_fixture.h"

namespace {

// The byte that opens every ANSI sequence the tests expect.
const std::string kEsc = "\x1b";

class OutputTest : public KitTest {};

TEST_F(OutputTest, EmptyLineToAnAnsiCallerIsTheColourThenCrLf) {
  StartRemoteCaller(1);
  // The third argument asks for one line end; foreground 14 gives the same sequence that
  // AnsiColourCode(14, 0) builds, sent even though the line has no text.
  PrintLine("", 0, 1, 14);
  EXPECT_EQ(TakeRemoteOutput(), kEsc + "[1;33;40m\r\n");
  // The CR LF moves the local cursor to column 1 of the next row.
  EXPECT_EQ(Cursor(), std::make_pair(2, 1));
}

TEST_F(OutputTest, ColourCodesColourBothScreens) {
  StartRemoteCaller(1);
  PrintLine("@X0CHello", 0, 0, 7);
  // The line's own colour 7 is sent first, then the @X0C code's colour, both before the text.
  EXPECT_EQ(TakeRemoteOutput(), kEsc + "[0;37;40m" + kEsc + "[1;31;40mHello");
  EXPECT_EQ(ScreenRow(1).substr(0, 5), "Hello");
  // The code's two hex digits are background then foreground, so 0C leaves foreground 12 and
  // background 0 in the door state as well.
  EXPECT_EQ(AttributeAt(1, 1), 0x0C);
  EXPECT_EQ(door.foreColour, 12);
  EXPECT_EQ(door.backColour, 0);
}

TEST_F(OutputTest, ColourCodeExamples) {
  // The cases cover a valid code, a code with non-hex digits (attribute 0x00), a doubled @ that
  // shows as nothing, a lone @ that swallows the rest of the line, and an unknown macro that
  // expands to nothing.
  struct Case {
    const char* text;
    const char* visible;
    int attribute;  // of the first visible cell, -1 when nothing shows
  } cases[] = {
      {"@X1FWhite", "White", 0x1F}, {"@XZZdark", "dark", 0x00}, {"Mail@@me", "Mailme", 0x07},
      {"a@b", "a", 0x07},           {"Hi @NOBODY@ there", "Hi  there", 0x07},
  };
  StartLocalCaller(1);
  for (const auto& c : cases) {
    ClearScreen();
    PrintLine(c.text, 0, 0, 7);
    // One blank past the visible text is compared too, so leftover characters would show; the
    // ClearScreen before each case makes that blank certain.
    EXPECT_EQ(ScreenRow(1).substr(0, std::string(c.visible).size() + 1), std::string(c.visible) + " ") << c.text;
    EXPECT_EQ(AttributeAt(1, 1), c.attribute) << c.text;
    // StripColourCodes must remove exactly what the screen leaves out.
    EXPECT_EQ(StripColourCodes(c.text), c.visible);
  }
}

TEST_F(OutputTest, ForegroundMinusFiveLeavesTheColoursAlone) {
  StartRemoteCaller(1);
  // The empty line sets colour 10; -5 then keeps it, so no escape is sent and the cell stays 0x0A.
  PrintLine("", 0, 0, 10);
  TakeRemoteOutput();
  PrintLine("x", 0, 0, -5);
  EXPECT_EQ(TakeRemoteOutput(), "x");
  EXPECT_EQ(AttributeAt(1, 1), 0x0A);
}

TEST_F(OutputTest, PlainCallerGetsNoEscapeSequencesButTheLocalScreenIsColoured) {
  // Mode 0 gets neither colour escapes nor a cursor move, yet the local cell still carries the
  // code's attribute 0x1E.
  StartRemoteCaller(0);
  PrintLine("@X1EHi", 0, 1, 12);
  LocateCursor(5, 5);
  EXPECT_EQ(TakeRemoteOutput(), "Hi\r\n");
  EXPECT_EQ(AttributeAt(1, 1), 0x1E);
}

TEST_F(OutputTest, UserMacroIsCentredByItsVisibleText) {
  StartLocalCaller(1);
  door.userName = "JOE";
  // The macro is expanded before measuring: "JOE is here" is 11 characters, and (80 - 11) / 2 = 34
  // in integer division.
  CentreNext("@USER@ is here");
  EXPECT_EQ(door.padColumn, 34);  // (80 - 11) / 2
  PrintLine("@USER@ is here", 0, 0, 7);
  // 33 blanks put the text's first letter in column 34.
  EXPECT_EQ(ScreenRow(1).substr(0, 45), std::string(33, ' ') + "JOE is here" + " ");
  // Printing the line uses up the pad.
  EXPECT_EQ(door.padColumn, 0);
  CentreNext(std::string(90, 'x'));
  // A text wider than 80 columns gives a pad of 0, not a negative one.
  EXPECT_EQ(CentrePad(), 0);
}

TEST_F(OutputTest, NewLinesCountsAndResetsPastTwentyThree) {
  StartLocalCaller(0);
  // Past 23 the count restarts from the new lines alone: 24 then 2 gives 2, while 2 then 3 adds up
  // to 5.
  door.linesSincePause = 24;
  NewLines(2);
  EXPECT_EQ(door.linesSincePause, 2);
  NewLines(3);
  EXPECT_EQ(door.linesSincePause, 5);
}

TEST_F(OutputTest, LocateCursorSendsWhatItWasGivenAndClampsLocally) {
  StartRemoteCaller(1);
  // The escape carries 30;90 as given, while the local cursor is held to row 23, column 80.
  LocateCursor(30, 90);
  EXPECT_EQ(TakeRemoteOutput(), kEsc + "[30;90f");
  EXPECT_EQ(Cursor(), std::make_pair(23, 80));
  // Mode 2 gets no cursor sequence.
  door.graphicsMode = 2;
  LocateCursor(2, 2);
  EXPECT_EQ(TakeRemoteOutput(), "");
}

TEST_F(OutputTest, EraseLineErasesBackToColumnOne) {
  StartRemoteCaller(1);
  // With nothing on the line there is nothing to erase or send.
  EraseLine();
  EXPECT_EQ(TakeRemoteOutput(), "");
  PrintLine("abc", 0, 0, -5);
  TakeRemoteOutput();
  EraseLine();
  // One backspace, blank, backspace for each of the three characters.
  EXPECT_EQ(TakeRemoteOutput(), "\b \b\b \b\b \b");
  EXPECT_EQ(Cursor(), std::make_pair(1, 1));
  EXPECT_EQ(ScreenRow(1).substr(0, 3), "   ");
}

TEST_F(OutputTest, ClearScreenSendsFormFeedInEveryMode) {
  // Every mode gets the form feed alone, and the local row is blanked.
  for (float mode : {0.0f, 1.0f, 2.0f}) {
    StartRemoteCaller(mode);
    PrintLine("junk", 0, 0, 7);
    TakeRemoteOutput();
    ClearScreen();
    EXPECT_EQ(TakeRemoteOutput(), "\f");
    EXPECT_EQ(ScreenRow(1), std::string(80, ' '));
  }
}

// The sysop's ANSICLEAR word: an ANSI caller's clear also erases with the
// escapes (for terminals that ignore the form feed); other callers still get
// the form feed alone.
TEST_F(OutputTest, AnsiClearAddsTheEscapesForAnsiCallersOnly) {
  struct Case {
    float mode;
    std::string sent;
  } cases[] = {{0, "\f"}, {1, "\f\x1b[2J\x1b[H"}, {2, "\f"}};
  for (const auto& c : cases) {
    StartRemoteCaller(c.mode);
    // Set after StartRemoteCaller; only mode 1 then adds the erase-screen and home escapes after
    // the form feed.
    SetClearWithEscapes(true);
    PrintLine("junk", 0, 0, 7);
    TakeRemoteOutput();
    ClearScreen();
    EXPECT_EQ(TakeRemoteOutput(), c.sent) << c.mode;
    EXPECT_EQ(ScreenRow(1), std::string(80, ' '));
  }
}

TEST_F(OutputTest, LocalModeSendsNothingToThePort) {
  StartLocalCaller(1);
  // The page bell is on and the line holds @BEEP@, yet a local caller's port still gets nothing.
  door.pageBell = -1;
  PrintLine("hello @BEEP@", 1, 2, 14);
  ClearScreen();
  LocateCursor(3, 3);
  Beep();
  EXPECT_EQ(TakeRemoteOutput(), "");
}

TEST_F(OutputTest, LongOutputWaitsForRoomInsteadOfLosingCharacters) {
  StartRemoteCaller(0);
  // All 20000 bytes must arrive; one repeated letter checks only the length, so the next test
  // varies the letters to check the order.
  std::string line(20000, 'x');
  PrintLine(line, 0, 0, 7);
  EXPECT_EQ(TakeRemoteOutput(), line);
}

// A line that takes nothing for a while (its transmitter held) fills the
// ring: the rest waits for room and arrives whole, in order.
TEST_F(OutputTest, AHeldLineFillsTheRingAndTheRestWaitsForRoom) {
  StartRemoteCaller(0);
  // duringWait runs each time output waits; the first wait frees the transmitter, so the write
  // must have waited at least once.
  constexpr uint16_t kCom1 = 0x3F8;
  Line().SetTransmitterReady(kCom1, false);
  int waits = 0;
  duringWait = [&] {
    if (++waits == 1) Line().SetTransmitterReady(kCom1, true);
  };
  std::string line;
  // The letters cycle a to z, so a dropped or reordered run changes the comparison.
  for (int i = 0; i < 20000; ++i) line += static_cast<char>('a' + i % 26);
  PrintLine(line, 0, 0, 7);
  EXPECT_GE(waits, 1);
  EXPECT_EQ(TakeRemoteOutput(), line);
}

TEST_F(OutputTest, CarrierLostEndsTheCallQuietly) {
  StartRemoteCaller(1);
  DropCarrier();
  // RunUntilExit returns the exit code; the lost carrier must end with 0 and send nothing more.
  int code = RunUntilExit([] { PrintLine("nobody hears this", 0, 1, 7); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(TakeRemoteOutput(), "");
  bool shown = false;
  for (int row = 1; row <= 23; ++row) shown |= ScreenRow(row).find("Carrier Dropped...") != std::string::npos;
  EXPECT_TRUE(shown);
  // The connect speed is reset to 1, the value the drop-file tests use for a local call.
  EXPECT_EQ(door.connectSpeed, 1);
}

// A line written with its line end at once is, on both screens and in the
// pause count, the text and then NewLines(1): the caller's CR LF travels
// with the line's last run, after any code or macro that ends the text.
struct LineCase {
  // The text given to both ways of writing.
  std::string text;
  // Seeds door.linesSincePause before the write, to reach the reset past 23.
  float linesBefore;
  // Passed to WriteCodedLine; false means the line end adds nothing to the pause count.
  bool counted;
  // Only the first 20 characters are printed, which keeps the 9000-character case's name short.
  friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.text.substr(0, 20) << " / " << c.linesBefore; }
};

class WriteCodedLineTest : public KitTest, public ::testing::WithParamInterface<LineCase> {
 protected:
  // Everything one write leaves behind: the bytes sent, the whole screen and the pause count.
  struct Seen {
    std::string bytes;
    ScreenFrame screen;
    float linesSincePause = 0;
  };
  template <typename Write>
  Seen Run(Write write) {
    StartRemoteCaller(1);
    // The earlier line in colour 10 makes a later colour code send a change; the pause count is
    // set after it because PrintLine counts its own line end.
    PrintLine("before", 0, 0, 10);
    door.linesSincePause = GetParam().linesBefore;
    TakeRemoteOutput();
    write(GetParam().text);
    Seen seen;
    seen.bytes = TakeRemoteOutput();
    fake.video.ReadFrame(seen.screen);
    seen.linesSincePause = door.linesSincePause;
    return seen;
  }
};

TEST_P(WriteCodedLineTest, IsTheTextThenItsLineEnd) {
  bool counted = GetParam().counted;
  // Written apart, an uncounted line subtracts 1 first so that NewLines(1) leaves the count as it
  // was.
  Seen apart = Run([counted](const std::string& text) {
    WriteCoded(text);
    if (!counted) door.linesSincePause -= 1;
    NewLines(1);
  });
  Seen together = Run([counted](const std::string& text) { WriteCodedLine(text, counted); });
  EXPECT_EQ(together.bytes, apart.bytes);
  EXPECT_TRUE(SameFrame(together.screen, apart.screen));
  EXPECT_EQ(together.linesSincePause, apart.linesSincePause);
}

// The values cover plain and empty text, text ending in a code or a macro, the 23 and 24
// boundaries of the pause count, uncounted lines and a long line.
INSTANTIATE_TEST_SUITE_P(
    Lines, WriteCodedLineTest,
    ::testing::Values(LineCase{"a plain line of a listing", 3, true}, LineCase{"", 3, true},
                      LineCase{"@X0CRed to the end@X07", 3, true}, LineCase{"ends in a macro @NOBODY@", 3, true},
                      LineCase{"the 24th line", 23, true}, LineCase{"past the pause", 24, true},
                      LineCase{"a listing's own count", 24, false}, LineCase{"at its start", 0, false},
                      LineCase{std::string(9000, 'w'), 3, true}));

TEST_F(OutputTest, ALineLostWithTheCarrierShowsTheDropRightUnderIt) {
  StartRemoteCaller(1);
  DropCarrier();
  // The written line is found by scanning the rows, stopping at 23; the drop message must sit on
  // the row right below it.
  RunUntilExit([] { WriteCodedLine("the last line", true); });
  int row = 1;
  while (row < 23 && ScreenRow(row).find("the last line") == std::string::npos) ++row;
  EXPECT_EQ(ScreenRow(row + 1).substr(0, 18), "Carrier Dropped...");
}

TEST(AnsiColourCode, BuildsTheSequence) {
  // Foregrounds above 7 get the 1 prefix; background 1 becomes 44 and 4 becomes 41.
  EXPECT_EQ(AnsiColourCode(14, 0), "\x1b[1;33;40m");
  EXPECT_EQ(AnsiColourCode(7, 1), "\x1b[0;37;44m");
  EXPECT_EQ(AnsiColourCode(9, 4), "\x1b[1;34;41m");
  EXPECT_EQ(AnsiColourNumber(6), 33);
  // A number outside 0 to 7 comes back unchanged.
  EXPECT_EQ(AnsiColourNumber(12), 12);
}

}  // namespace
