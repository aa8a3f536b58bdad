// The door's line in `hintora --who`: what the caller does, and how long
// since their last key (or since the visit began, before the first).
#include "kit/base/who_line.h"

#include "kit/base/door_state.h"
#include "kit/base/visit_clock.h"
#include "kit/door/door_reset.h"
#include "support/door_fixture.h"

namespace {

class WhoLineTest : public DoorTest {
 protected:
  WhoLineTest() {
    door.doorName = "HINTORA";
    door.node = 3;
    door.userName = "ANN CALLER";
    door.minutesLeft = 42;
  }
};

TEST_F(WhoLineTest, IdleCountsFromTheLastKeyElseFromTheVisitsStart) {
  EXPECT_EQ(WhoLine(), "3     ANN CALLER                  42     0  menu     local");
  fake.clock.Advance(100);
  StartVisitClock();
  fake.clock.Advance(30);
  EXPECT_EQ(WhoLine(), "3     ANN CALLER                  42    30  menu     local");
  NoteCallerKey(fake.clock.reading.steady);
  fake.clock.Advance(7);
  EXPECT_EQ(WhoLine(), "3     ANN CALLER                  42     7  menu     local");
}

TEST_F(WhoLineTest, ActivityIsShownAndStartsAsTheMenu) {
  SetCallActivity("survey");
  EXPECT_NE(WhoLine().find("  survey   local"), std::string::npos) << WhoLine();
  door.doorName.clear();  // before the application names the door
  EXPECT_EQ(WhoLine().substr(0, 4), "-1  ");
  ResetDoorState();
  door.doorName = "HINTORA";
  EXPECT_NE(WhoLine().find("  menu     local"), std::string::npos) << WhoLine();
}

}  // namespace
