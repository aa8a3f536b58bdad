/*
 * Checks that LocalLogin asks at the console for a name and whether ANSI graphics is wanted,
 * stores the name upper-cased with its first word as the first name, and fills the fixed values of
 * a local session: speed 1, 500 minutes, a 999 byte limit and the sysop's joined name.
 */
#include "kit/dropfiles/local_login.h"

#include "kit/base/door_state.h"
#include "kit/door/door_reset.h"
#include "support/kit_fixture.h"

namespace {

class LocalLoginTest : public DoorTest {};

TEST_F(LocalLoginTest, NameAndAnsiAnswers) {
  struct Case {
    const char* name;
    const char* ansi;
    const char* user;
    const char* first;
    // Answers "y" and "Yes" give 1; "n" and an empty answer give 0.
    float graphics;
  } cases[] = {{"joe caller", "y", "JOE CALLER", "JOE", 1},
               {"Ann", "Yes", "ANN", "ANN", 1},
               {"x y z", "n", "X Y Z", "X", 0},
               {"", "", "", "", 0}};
  for (const auto& c : cases) {
    // Each case starts from a reset state, so values from the previous login can't make a case
    // pass.
    ResetDoorState();
    door.sysopFirstName = "Sam";
    door.sysopLastName = "Sysop";
    fake.console.replies = {c.name, c.ansi};
    // At 10:30:00 the login time is kept as hours and minutes only, "10:30".
    fake.clock.Set(10, 30, 0);
    LocalLogin();
    EXPECT_EQ(door.userName, c.user);
    EXPECT_EQ(door.firstName, c.first);
    EXPECT_EQ(door.graphicsMode, c.graphics);
    EXPECT_EQ(door.connectSpeed, 1);
    EXPECT_EQ(door.timeLimit, 500);
    EXPECT_EQ(door.minutesLeft, 500);
    EXPECT_EQ(door.pageBell, -1);
    EXPECT_EQ(door.callerAlarm, -1);
    EXPECT_EQ(door.sysopName, "Sam Sysop");
    EXPECT_EQ(door.timeIn, "10:30");
    EXPECT_EQ(door.callerRecord.byteLimit, 999);
  }
  // Checked once after the loop, against the console text of every run together.
  EXPECT_NE(fake.console.AllText().find("Please enter your full complete name? "), std::string::npos);
  EXPECT_NE(fake.console.AllText().find("Do you want ANSI graphics (Y/N)? "), std::string::npos);
}

}  // namespace
