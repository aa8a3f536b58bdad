/*
 * Drives the menu chooser through a fake remote caller: keys are queued, SelectFromMenu runs, and
 * the test checks the returned choice, the bytes sent to the caller and the local screen rows.
 * Cases cover moving the light bar with graphics on and the plain numbered menu. They also cover
 * idle and time-limit exits caught by RunUntilExit, and where time warnings land. CallerScreen
 * replays the sent bytes as a minimal ANSI screen, so the caller's view can be compared row by row
 * with the local screen.
 */
#include "kit/prompts/windows.h"

#include <algorithm>
#include <cstdlib>

#include "kit/base/door_state.h"
#include "kit/base/visit_clock.h"
#include "kit/terminal/output.h"
#include "support/kit_fixture.h"

namespace {

const std::vector<std::string> kItems = {"1) One", "2) Two", "3) Three"};

class MenuTest : public KitTest {
 protected:
  // Each call starts a new caller at the given graphics level, clears the screen and throws away
  // what was sent so far. The queued keys are then the only input, and later output checks see
  // only the menu.
  int Choose(const std::string& keys, float graphics = 1) {
    StartRemoteCaller(graphics);
    ClearScreen();
    TakeRemoteOutput();
    CallerTypes(keys);
    return SelectFromMenu(kItems, 0, 10, 3, 11, 10, 1);
  }
};

// The bar starts on item 1 and wraps: "+++" goes 1→2→3→1, and "-" from item 1 goes to item 3, so
// Enter returns 1 and 3.
TEST_F(MenuTest, LightBarKeys) {
  struct Case {
    const char* keys;
    int choice;
  } cases[] = {
      {"\r", 1},           {"+\r", 2},      {"+++\r", 1},   {"-\r", 3},
      {"2\r\b\b2\r", 2},   {"\b3\r", 3},    {"\b03\r", 3},  {"+-\r", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Choose(c.keys), c.choice) << c.keys;
}

TEST_F(MenuTest, TheNumberShownFollowsTheBar) {
  Choose("+\r");
  std::string sent = TakeRemoteOutput();
  // the bar on item 2 in light green on blue, without codes, and the number 2
  EXPECT_NE(sent.find("\x1b[1;32;44m2) Two\x1b[0m"), std::string::npos);
  EXPECT_NE(sent.find("2  "), std::string::npos);
  EXPECT_NE(ScreenRow(4).find("Use + and - keys to scroll - Press ENTER to select 2"), std::string::npos);
}

TEST_F(MenuTest, AnItemsColourCodesShowOutsideTheBarOnly) {
  StartRemoteCaller(1);
  ClearScreen();
  TakeRemoteOutput();
  CallerTypes("+\r");
  SelectFromMenu({"@X0EGold", "Two"}, 0, 10, 2, 11, 10, 1);
  std::string sent = TakeRemoteOutput();
  EXPECT_NE(sent.find("\x1b[1;32;44mGold\x1b[0m"), std::string::npos);
  EXPECT_NE(sent.find("\x1b[1;33;40mGold"), std::string::npos);
}

TEST_F(MenuTest, PlainMenuAsksAgainWithoutAMessage) {
  // At graphics 0 the empty line, 0, 4 and x are each refused, since only 1 to 3 name an item, and
  // the fifth answer, 2, is returned.
  EXPECT_EQ(Choose("\r0\r4\rx\r2\r", 0), 2);
  std::string sent = TakeRemoteOutput();
  // Not one escape byte reaches a caller at graphics 0.
  EXPECT_EQ(sent.find("\x1b"), std::string::npos);
  EXPECT_NE(sent.find("Type the number of your selection and press ENTER "), std::string::npos);
  EXPECT_EQ(Choose("3\r", 2), 3);  // an AVATAR caller gets the plain menu
}

TEST_F(MenuTest, AnIdleCallerAtTheLightBarIsClosedOut) {
  StartRemoteCaller(1);
  ClearScreen();
  TakeRemoteOutput();
  // No keys are queued, so the caller stays idle until the keyboard timeout ends the program with
  // code 0.
  int code = RunUntilExit([] { SelectFromMenu(kItems, 0, 10, 3, 11, 10, 1); });
  EXPECT_EQ(code, 0);
  EXPECT_NE(TakeRemoteOutput().find("Sorry, but your keyboard time has expired!"), std::string::npos);
}

TEST_F(MenuTest, TheTimeIsWatchedAtTheLightBar) {
  StartRemoteCaller(1);
  // With two minutes left, the door gives one warning at one minute and then ends the call.
  door.endMinute = ElapsedMinute(ClockNow()) + 2;
  int code = RunUntilExit([] { SelectFromMenu(kItems, 0, 10, 3, 11, 10, 1); });
  EXPECT_EQ(code, 0);
  std::string sent = TakeRemoteOutput();
  EXPECT_NE(sent.find("You have 1 minute remaining."), std::string::npos);
  EXPECT_NE(sent.find("Sorry, but your time is up!"), std::string::npos);
}

// What a caller's ANSI terminal shows of the bytes it received: 80 x 25,
// the cursor moves and line ends the door sends, colours left aside.
struct CallerScreen {
  // 25 rows of 80 blanks; row and column count from zero.
  std::vector<std::string> rows = std::vector<std::string>(25, std::string(80, ' '));
  int row = 0, column = 0;
  void Feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      char c = bytes[i];
      if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        // The sequence ends at its first final letter. Letters other than f, H and D, colours
        // among them, are only skipped.
        std::size_t end = bytes.find_first_of("ABCDHJKfm", i + 2);
        // A sequence cut off by the end of the bytes stops the replay there.
        if (end == std::string::npos) return;
        std::string args = bytes.substr(i + 2, end - i - 2);
        // atoi stops at ';', and an empty argument gives 0, which the max with 1 turns into the
        // default 1.
        int first = std::atoi(args.c_str());
        std::size_t semi = args.find(';');
        if (bytes[end] == 'f' || bytes[end] == 'H') {
          row = std::max(first, 1) - 1;
          column = semi == std::string::npos ? 0 : std::max(std::atoi(args.c_str() + semi + 1), 1) - 1;
        } else if (bytes[end] == 'D') {
          // ESC[D moves left by its count, or by 1 when there is none, and stops at column 0.
          column = std::max(0, column - std::max(first, 1));
        }
        i = end;
      } else if (c == '\r') {
        column = 0;
      } else if (c == '\n') {
        // A line feed on the last row scrolls: the top row goes and a blank row is added at the
        // bottom.
        if (++row == 25) {
          rows.erase(rows.begin());
          rows.push_back(std::string(80, ' '));
          row = 24;
        }
      } else if (c == '\b') {
        if (column > 0) --column;
      } else if (c == '\f') {
        rows.assign(25, std::string(80, ' '));
        row = column = 0;
      } else if (static_cast<unsigned char>(c) >= ' ' && column < 80) {
        rows[row][column++] = c;
      }
    }
  }
  std::string Row(int r) const {  // 1-based, blanks at the end cut
    std::string text = rows[r - 1];
    // For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
    // empty.
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
};

// The time warnings at a light bar are printed below the prompt on both
// screens: the items and the prompt stay whole, and the bar drawn over an
// item afterwards leaves nothing of a warning behind.
TEST_F(MenuTest, TimeWarningsAtTheLightBarGoBelowThePrompt) {
  StartRemoteCaller(1);
  // Six minutes left makes the door warn at 5 and at 3 minutes while the menu waits.
  door.endMinute = ElapsedMinute(ClockNow()) + 6;
  ClearScreen();
  std::string sent;
  bool moved = false, chosen = false;
  // Called while the door waits for a key. The flags make each reaction happen once, on the first
  // wait after its warning appears in the output.
  duringWait = [&] {
    sent += TakeRemoteOutput();
    if (!moved && sent.find("You have 5 minutes remaining.") != std::string::npos) {
      CallerTypes("-");  // the bar goes to item 3 and is drawn over it
      moved = true;
    }
    if (!chosen && sent.find("You have 3 minutes remaining.") != std::string::npos) {
      // From item 3, "+" wraps the bar to item 1, which Enter returns.
      CallerTypes("+\r");  // item 3 drawn plain again, the bar on item 1
      chosen = true;
    }
  };
  EXPECT_EQ(SelectFromMenu(kItems, 0, 10, 3, 11, 10, 1), 1);
  sent += TakeRemoteOutput();
  CallerScreen caller;
  caller.Feed(sent);
  // The items take rows 1 to 3 and the prompt row 4. Each warning sits two rows below the line
  // before it, with a blank row between.
  const std::vector<std::string> expected = {
      "1) One", "2) Two", "3) Three", "Use + and - keys to scroll - Press ENTER to select 1", "",
      "You have 5 minutes remaining.", "", "You have 3 minutes remaining.", "",
  };
  for (int row = 1; row <= static_cast<int>(expected.size()); ++row) {
    std::string local = ScreenRow(row);
    // Trimmed the same way as CallerScreen::Row, so both screens compare alike.
    local = local.substr(0, local.find_last_not_of(' ') + 1);
    EXPECT_EQ(local, expected[row - 1]) << "local row " << row;
    EXPECT_EQ(caller.Row(row), expected[row - 1]) << "caller row " << row;
  }
}

}  // namespace
