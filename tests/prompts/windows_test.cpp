/*
 * Tests SelectFromMenu, which shows the items as a light bar to an ANSI caller and as a plain
 * numbered list otherwise, and returns the 1-based choice. Choose clears the screen and drains the
 * port before queuing keys, so each case sees only the menu's own bytes.
 */
#include "kit/prompts/windows.h"

#include "kit/startup/door_helpers.h"
#include "kit/startup/door_state.h"
#include "kit/terminal/output.h"
#include "support/kit_fixture.h"

namespace {

const std::vector<std::string> kItems = {"1) One", "2) Two", "3) Three"};

class MenuTest : public KitTest {
 protected:
  // Graphics mode 1 gives the light bar; other modes give the plain menu.
  int Choose(const std::string& keys, float graphics = 1) {
    StartRemoteCaller(graphics);
    ClearScreen();
    TakeRemoteOutput();
    CallerTypes(keys);
    return SelectFromMenu(kItems, 0, 10, 3, 11, 10, 1);
  }
};

TEST_F(MenuTest, LightBarKeys) {
  // The cases: + and - move the bar and wrap at both ends, a digit jumps to its item, a backspace
  // removes the typed number, and a leading 0 is passed over.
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
  // The hint on row 4 ends with the number under the bar.
  EXPECT_NE(ScreenRow(4).find("Use + and - keys to scroll - Press ENTER to select 2"), std::string::npos);
}

TEST_F(MenuTest, AnItemsColourCodesShowOutsideTheBarOnly) {
  StartRemoteCaller(1);
  ClearScreen();
  TakeRemoteOutput();
  CallerTypes("+\r");
  SelectFromMenu({"@X0EGold", "Two"}, 0, 10, 2, 11, 10, 1);
  std::string sent = TakeRemoteOutput();
  // Under the bar the item shows without its colour code; outside it, in the code's colour.
  EXPECT_NE(sent.find("\x1b[1;32;44mGold\x1b[0m"), std::string::npos);
  EXPECT_NE(sent.find("\x1b[1;33;40mGold"), std::string::npos);
}

TEST_F(MenuTest, PlainMenuAsksAgainWithoutAMessage) {
  // An empty answer, 0, 4 and x are each refused and the caller is asked again; no escape is sent.
  EXPECT_EQ(Choose("\r0\r4\rx\r2\r", 0), 2);
  std::string sent = TakeRemoteOutput();
  EXPECT_EQ(sent.find("\x1b"), std::string::npos);
  EXPECT_NE(sent.find("Type the number of your selection and press ENTER "), std::string::npos);
  EXPECT_EQ(Choose("3\r", 2), 3);  // an AVATAR caller gets the plain menu
}

TEST_F(MenuTest, AnIdleCallerAtTheLightBarIsClosedOut) {
  StartRemoteCaller(1);
  ClearScreen();
  TakeRemoteOutput();
  // No keys are queued, so the idle limit ends the call with exit code 0.
  int code = RunUntilExit([] { SelectFromMenu(kItems, 0, 10, 3, 11, 10, 1); });
  EXPECT_EQ(code, 0);
  EXPECT_NE(TakeRemoteOutput().find("Sorry, but your keyboard time has expired!"), std::string::npos);
}

TEST_F(MenuTest, TheTimeIsWatchedAtTheLightBar) {
  StartRemoteCaller(1);
  // Two minutes left gives a one-minute warning, then the time-up message.
  door.endMinute = ElapsedMinute(ClockNow()) + 2;
  int code = RunUntilExit([] { SelectFromMenu(kItems, 0, 10, 3, 11, 10, 1); });
  EXPECT_EQ(code, 0);
  std::string sent = TakeRemoteOutput();
  EXPECT_NE(sent.find("You have 1 minute remaining."), std::string::npos);
  EXPECT_NE(sent.find("Sorry, but your time is up!"), std::string::npos);
}

}  // namespace
