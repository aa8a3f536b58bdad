// The caller's line goes away at every kind of place in a visit: the door
// says so on the sysop's screen, writes the drop file back, ends with 0 and
// leaves nothing running.
#include <gtest/gtest.h>
#include <signal.h>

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
  door.HangUp();
  // "Carrier Dropped..." stands in the main window of the sysop's screen
  // while the door closes, above the status line.
  bool shown = WaitForConsoleText(door, "Carrier Dropped...", kWait);
  std::string console = ConsoleText(door);
  EXPECT_TRUE(shown) << console;
  std::size_t at = console.find("Carrier Dropped...");
  int row = 1 + static_cast<int>(std::count(console.begin(), console.begin() + static_cast<long>(std::min(at, console.size())), '\n'));
  EXPECT_LE(row, 23) << console;
  EXPECT_TRUE(WaitForConsoleText(door, "Returning you to The Example BBS", kWait)) << ConsoleText(door);
  EXPECT_NE(ConsoleText(door).find(" Lintel 4.0B"), std::string::npos);
  EXPECT_EQ(door.WaitForExit(kWait), 0);
  EXPECT_EQ(SessionMembers(door.pid()), 0);

  // The drop file came back rewritten, as after a visit that ended at the
  // menu, but for the call counting as local once the line dropped.
  EXPECT_NE(ReadFile(node.dropFile), node.dropBefore);
  ExpectWrittenBack(node, /*carrierLost=*/true);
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
  // Two answers are on disk, but under a name no mailer scanning for
  // *.msg takes: it never exports half a survey.
  std::vector<std::string> during = MessageFiles(node.netmail);
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].rfind("hintora-", 0), 0u) << during[0];
  EXPECT_EQ(during[0].substr(during[0].size() - 4), ".tmp") << during[0];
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

// A door ended by a fault signal mid-survey does not get to the closing,
// but what was answered is still filed as a message.
TEST(CarrierDropInSurvey, AFaultSignalStillFilesThePartMessage) {
  ScratchDirectory scratch;
  NodeSetup setup;
  Node node = LayOutNode(scratch.path(), setup);
  DoorProcess door(RunFor(node));
  ASSERT_TRUE(InSurvey(door, true)) << Tail(door.callerBytes());
  door.Signal(SIGABRT);
  EXPECT_EQ(door.WaitForExit(kWait), 1000 + SIGABRT);
  ASSERT_EQ(MessageFiles(node.netmail), std::vector<std::string>{"1.msg"});
  std::string msg = ReadFile(node.netmail + "1.msg");
  ASSERT_EQ(msg.size(), 360u);
  EXPECT_EQ(msg.substr(190).find("HntDr: 2.0a\r\rName: Ann\rAdr1: 12 Main St\r"), 70u);
}

}  // namespace
