// The caller's line goes away at every kind of place in a visit: the door
// says so on the sysop's screen, writes the drop file back, ends with 0 and
// leaves nothing running.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/door_fixture.h"
#include "support/door_process.h"
#include "support/door_scene.h"

namespace {

constexpr double kWait = 30;

struct DropCase {
  std::string name;
  DropKind kind;
  bool ansi;
  // Takes the caller to the place where the line drops; false when it did
  // not get there.
  std::function<bool(DoorProcess&, bool ansi)> reach;
};

void PrintTo(const DropCase& c, std::ostream* out) { *out << c.name; }

bool AtMainMenu(DoorProcess& door, bool ansi) { return door.WaitForCaller(ansi ? "\x1b[0m\r\n" : "press ENTER ", kWait); }

bool InListing(DoorProcess& door, bool ansi) {
  if (!AtMainMenu(door, ansi)) return false;
  std::size_t mark = door.callerBytes().size();
  ChooseItem(door, ansi, 1);
  if (!door.WaitForCaller("3) Quit to main menu", kWait, mark)) return false;
  door.Pump(0.3);
  mark = door.callerBytes().size();
  ChooseItem(door, ansi, 1);
  return door.WaitForCaller("ontinous? ", kWait, mark);
}

bool InSurvey(DoorProcess& door, bool ansi) {
  if (!AtMainMenu(door, ansi)) return false;
  std::size_t mark = door.callerBytes().size();
  ChooseItem(door, ansi, 2);
  if (!door.WaitForCaller("What is your name?", kWait, mark)) return false;
  door.CallerTypes("Ann\r");
  if (!door.WaitForCaller("Line 1/2:", kWait, mark)) return false;
  door.CallerTypes("12 Main St\r");
  if (!door.WaitForCaller("Line 2/2:", kWait, mark)) return false;
  mark = door.callerBytes().size();
  door.CallerTypes("Ap");  // half an answer, never finished
  return door.WaitForCaller("Ap", kWait, mark);
}

bool InClosing(DoorProcess& door, bool ansi) {
  if (!AtMainMenu(door, ansi)) return false;
  std::size_t mark = door.callerBytes().size();
  ChooseItem(door, ansi, 3);
  return door.WaitForCaller("Closing Door ", kWait, mark);
}

class CarrierDrop : public ::testing::TestWithParam<DropCase> {};

TEST_P(CarrierDrop, ClosesTheDoorAndHandsTheDropFileBack) {
  ScratchDirectory scratch;
  NodeSetup setup;
  setup.kind = GetParam().kind;
  setup.ansi = GetParam().ansi;
  Node node = LayOutNode(scratch.path(), setup);
  DoorProcess door(RunFor(node, /*console=*/true));
  ASSERT_TRUE(GetParam().reach(door, setup.ansi)) << Tail(door.callerBytes());
  std::size_t consoleMark = door.consoleBytes().size();
  door.HangUp();
  EXPECT_EQ(door.WaitForExit(kWait), 0);
  EXPECT_EQ(SessionMembers(door.pid()), 0);

  // "Carrier Dropped..." on the sysop's screen, then the closing messages
  // there alone.
  std::string console = door.consoleBytes().substr(consoleMark);
  std::size_t dropped = console.find("Carrier Dropped...");
  ASSERT_NE(dropped, std::string::npos) << Tail(console);
  std::size_t returning = console.find("Returning you to", dropped);
  EXPECT_NE(returning, std::string::npos) << Tail(console);

  // On the rendered local screen the message stands in the main window,
  // above the status line.
  TerminalScreen screen;
  screen.Feed(door.consoleBytes().substr(0, consoleMark + returning), false);
  std::string text = screen.Text();
  std::size_t at = text.find("Carrier Dropped...");
  ASSERT_NE(at, std::string::npos) << text;
  int row = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
  EXPECT_LE(row, 23);
  EXPECT_TRUE(RowBegins(screen, 25, " Lintel 4.0B")) << text;

  // The drop file came back rewritten (a text kind is rewritten whole,
  // minutes left included).
  std::string after = ReadFile(node.dropFile);
  EXPECT_NE(after, node.dropBefore);
  std::size_t lines = setup.kind == DropKind::kDorinfo ? 12 : 31;
  if (setup.kind == DropKind::kDoorSys || setup.kind == DropKind::kDorinfo || setup.kind == DropKind::kCallinfo) {
    EXPECT_EQ(CrLfLines(after).size(), lines);
  }
}

std::vector<DropCase> Cases() {
  return {{"AtTheMainMenu", DropKind::kPcb14, true, AtMainMenu},
          {"AtThePlainMainMenu", DropKind::kPcb12, false, AtMainMenu},
          {"InAListing", DropKind::kDoorSys, true, InListing},
          {"InTheSurvey", DropKind::kCallinfo, true, InSurvey},
          {"InTheClosingMessages", DropKind::kDorinfo, false, InClosing}};
}

INSTANTIATE_TEST_SUITE_P(Places, CarrierDrop, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// The survey's message keeps what was answered before the line dropped.
TEST(CarrierDropInSurvey, LeavesThePartMessage) {
  ScratchDirectory scratch;
  NodeSetup setup;
  Node node = LayOutNode(scratch.path(), setup);
  DoorProcess door(RunFor(node));
  ASSERT_TRUE(InSurvey(door, true)) << Tail(door.callerBytes());
  door.HangUp();
  EXPECT_EQ(door.WaitForExit(kWait), 0);
  ASSERT_EQ(MessageFiles(node.netmail), std::vector<std::string>{"1.msg"});
  std::string msg = ReadFile(node.netmail + "1.msg");
  std::string body = "--- HINTORA Survey Response ---\r\rUser: Jo Caller BBS: The Example BBS HntDr: 2.0a\r\r"
                     "Name: Ann\rAdr1: 12 Main St\r";
  ASSERT_EQ(msg.size(), 360u);
  EXPECT_EQ(msg.substr(190, body.size()), body);
  EXPECT_EQ(msg.substr(190 + body.size()), std::string(360 - 190 - body.size(), '\0'));
}

}  // namespace
