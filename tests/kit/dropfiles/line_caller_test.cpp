// A door server's caller, named by the line's hand-over, in place of the
// node's drop-file placeholders; and the member's tag in `hintora --who`.
#include "kit/dropfiles/line_caller.h"

#include "kit/base/door_state.h"
#include "kit/base/who_line.h"
#include "support/door_fixture.h"

namespace {

// Seeds the door with placeholder values as if read from the node's drop file, so each test can
// see which of them a line's caller replaces.
class LineCallerTest : public DoorTest {
 protected:
  LineCallerTest() {
    // What the node script's DOOR32.SYS and the configuration gave.
    door.userName = "Guest Caller 1";
    door.firstName = "Guest";
    door.lastName = "Caller 1";
    door.timeLimit = 60;
    door.boardName = "HINTORA serve";
    door.commPort = 1;
    door.doorName = "HINTORA";
    door.node = 2;
  }
  // Builds a line caller with a fixed tag, board and 45 minutes; an empty charset means the member
  // asked for none.
  static LineCaller Named(const std::string& handle, const std::string& charset = "") {
    LineCaller caller;
    caller.handle = handle;
    caller.memberTag = "ACME";
    caller.boardName = "Acme Systems BBS";
    caller.minutes = 45;
    caller.charset = charset;
    return caller;
  }
};

TEST_F(LineCallerTest, TheMembersCallerReplacesThePlaceholders) {
  fake.lines.caller = Named("Zed Two Three");
  TakeLineCaller();
  EXPECT_EQ(door.userName, "Zed Two Three");
  // The handle is split at its first space: "Zed Two Three" gives "Zed" and "Two Three".
  EXPECT_EQ(door.firstName, "Zed");
  EXPECT_EQ(door.lastName, "Two Three");
  EXPECT_EQ(door.timeLimit, 45);
  EXPECT_EQ(door.boardName, "Acme Systems BBS");
  EXPECT_EQ(door.charsetAsked, "");
}

TEST_F(LineCallerTest, ControlsShowAsQuestionMarksAndTheNameIsCut) {
  fake.lines.caller = Named("Zed\x1b[2J\x7f" + std::string(30, 'x'));
  TakeLineCaller();
  // Escape and DEL each become '?', so "Zed?[2J?" takes 8 columns and the x's fill the rest up to
  // kMostHandleColumns.
  EXPECT_EQ(door.userName, "Zed?[2J?" + std::string(LineCaller::kMostHandleColumns - 8, 'x'));
}

TEST_F(LineCallerTest, TheMembersCharsetWordIsTakenUnlessTheSysopGaveOne) {
  fake.lines.caller = Named("Zed", "utf8");
  TakeLineCaller();
  EXPECT_EQ(door.charsetAsked, "utf8");
  // Once a charset word is already set, a later member's "cp437" does not replace it.
  door.charsetAsked = "utf8";  // the sysop's UTF8 word stands
  fake.lines.caller = Named("Zed", "cp437");
  TakeLineCaller();
  EXPECT_EQ(door.charsetAsked, "utf8");
}

TEST_F(LineCallerTest, AnyOtherLineChangesNothing) {
  // No caller is set on the fake line, so the placeholders stay.
  TakeLineCaller();
  EXPECT_EQ(door.userName, "Guest Caller 1");
  EXPECT_EQ(door.timeLimit, 60);
  EXPECT_EQ(door.boardName, "HINTORA serve");
}

TEST_F(LineCallerTest, WhoNamesTheMemberBesideTheLine) {
  EXPECT_EQ(WhoLine().find("rlogin"), std::string::npos) << WhoLine();
  fake.lines.caller = Named("Zed");
  TakeLineCaller();
  std::string line = WhoLine();
  // Node 2 fills a 6-column field and "Zed" a 24-column name field, then two spaces: 6 + 24 + 2 =
  // 32.
  EXPECT_EQ(line.substr(0, 32), "2     Zed" + std::string(21, ' ') + "  ") << line;
  // The line ends with the kind of line and the member's tag in brackets.
  EXPECT_EQ(line.substr(line.size() - 14), " rlogin [ACME]") << line;
}

}  // namespace
