/*
 * Draws the door's two-row status bar and checks the text and colour attributes at fixed columns
 * of screen rows 24 and 25. The remote, local and network starts fill different fields, and the
 * display mode takes a few values. The fixture's Caller() sets a fixed caller profile and the fake
 * clock first, so the drawn times and time left are predictable. The last test checks that drawing
 * the bar leaves the main window's output position and selected window as they were.
 */
#include "kit/startup/status_line.h"

#include "kit/startup/door_state.h"
#include "kit/terminal/output.h"
#include "support/kit_fixture.h"

namespace {

class StatusLineTest : public KitTest {
 protected:
  // Sets a fixed profile and a clock of 12:07:30, so the bottom row shows the time in "11:58"
  // beside the current "12:07".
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
  // With the printer off and page bell and caller alarm set, the bracket at column 39 reads
  // "(BA)". At their defaults in the next test it is "()".
  door.printerOn = 0;
  door.pageBell = -1;
  door.callerAlarm = -1;
  DrawStatusLine();
  std::string top = ScreenRow(24);
  EXPECT_EQ(top.substr(0, 21), "   (38400) JOE CALLER");
  EXPECT_EQ(top.substr(39, 4), "(BA)");
  EXPECT_EQ(top.substr(45, 4), "(GR)");
  EXPECT_EQ(top.substr(61, 14), "Timeleft :  45");
  EXPECT_EQ(AttributeAt(24, 1), 0x70);
  EXPECT_EQ(AttributeAt(24, 5), 0x70);
  std::string bottom = ScreenRow(25);
  EXPECT_EQ(bottom.substr(0, 12), " Lintel 4.0B");
  EXPECT_EQ(bottom.substr(12, 19), std::string(18, ' ') + "H");  // (48 - 12) / 2 blanks
  EXPECT_EQ(bottom.substr(67, 11), "11:58 12:07");
  EXPECT_EQ(AttributeAt(25, 2), 0x71);
}

TEST_F(StatusLineTest, LocalCallerInNetworkModeWithFlags) {
  StartLocalCaller(0);
  Caller();
  // In network mode the row starts with the node number "1 " in attribute 0x4E, which shifts the
  // local label two columns right.
  door.network = 1;
  // With this flag set, the separator between the two times becomes a blinking "X".
  door.exitAfterCall = -1;
  DrawStatusLine();
  std::string top = ScreenRow(24);
  EXPECT_EQ(top.substr(0, 2), "1 ");
  EXPECT_EQ(AttributeAt(24, 1), 0x4E);
  EXPECT_EQ(top.substr(2, 19), " (Local) JOE CALLER");
  EXPECT_EQ(top.substr(39, 2), "()");
  EXPECT_EQ(top.substr(45, 5), "(NGR)");
  std::string bottom = ScreenRow(25);
  EXPECT_EQ(bottom.substr(67, 11), "11:58X12:07");
  EXPECT_EQ(AttributeAt(25, 73), 0x87);  // blinking light grey on black
}

TEST_F(StatusLineTest, TheDisplayModeInBracketsAtColumn46) {
  struct ModeCase {
    float mode;
    const char* shown;
  };
  // Only modes 0, 1 and 2 have a name. Every other value, fractional ones too, shows as empty
  // brackets padded to seven columns.
  for (ModeCase c : {ModeCase{0, "(NGR)  "}, ModeCase{1, "(GR)   "}, ModeCase{2, "(AVT)  "}, ModeCase{3, "()     "},
                     ModeCase{-1, "()     "}, ModeCase{1.5f, "()     "}}) {
    StartLocalCaller(0);
    fake.video.ClearRect(0, 0, 0, 24, 79, 0x07);  // a status row as start-up first finds it
    Caller();
    door.graphicsMode = c.mode;
    DrawStatusLine();
    EXPECT_EQ(ScreenRow(24).substr(45, 7), c.shown) << "mode " << c.mode;
  }
}

TEST_F(StatusLineTest, TheMainWindowCarriesOnWhereItWas) {
  StartLocalCaller(1);
  Caller();
  PrintLine("hello", 0, 0, 10);
  DrawStatusLine();
  PrintLine(" world", 0, 0, 10);
  // " world" continues on row 1 right after "hello", and window 1 stays selected after the bar is
  // drawn.
  EXPECT_EQ(ScreenRow(1).substr(0, 11), "hello world");
  EXPECT_EQ(door.window, 1);
}

}  // namespace
