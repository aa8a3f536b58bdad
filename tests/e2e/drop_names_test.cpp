// Drop files saved under names in any letter case, as BBSes on Linux write
// them, named by the configuration's line 1 or by DROP=: a whole visit by
// the real door, and the file back in its own layout. A text DOOR.SYS under
// a name the door reads as PCBOARD.SYS stops the start and stays as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/door_fixture.h"
#include "support/door_process.h"
#include "support/door_scene.h"

namespace {

constexpr double kWait = 30;

struct NameCase {
  const char* label;
  DropKind kind;
  const char* name;  // as the BBS saved it
  bool byDropWord;   // named by DROP= rather than line 1
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

std::string Config(const std::string& dropFile) {
  return dropFile + "\r\nThe Example BBS\r\nSam\r\nSysop\r\nnetmail/\r\n1,100,200\r\n0\r\n0\r\n";
}

// A node whose drop file of this kind the BBS saved as `name`, named by
// line 1 of node.cfg or by DROP= (line 1 then names `lineOne`); the path
// the door is given for it comes back in `named`.
Node NodeWithDropSavedAs(const std::string& dir, DropKind kind, const std::string& name, bool byDropWord,
                         const std::string& lineOne, std::string& named) {
  NodeSetup setup;
  setup.kind = kind;
  Node node = LayOutNode(dir, setup);
  const std::string saved = dir + "/" + name;
  std::filesystem::rename(node.dropFile, saved);
  node.dropFile = saved;
  named = name;
  if (byDropWord) {
    WriteFile(dir + "/node.cfg", Config(lineOne));
    named = saved;
    node.args.push_back("DROP=" + saved);
  } else {
    WriteFile(dir + "/node.cfg", Config(name));
  }
  return node;
}

// What neither the log nor the sysop's screen may ever hold: the passwords
// of the drop files door_scene lays out.
void ExpectNoPassword(const std::string& text) {
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_EQ(text.find("PASSWORD"), std::string::npos) << text;
}

class DropNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DropNames, AWholeVisitAndTheFileBackInItsOwnLayout) {
  const NameCase& c = GetParam();
  ScratchDirectory scratch;
  std::string named;
  // One configuration for every node: with DROP= its line 1 names nothing there.
  Node node = NodeWithDropSavedAs(scratch.path(), c.kind, c.name, c.byDropWord, "/bbs/nowhere/NODE.DRP", named);

  DoorProcess door(RunFor(node));
  ASSERT_TRUE(door.WaitForCaller(kAnsiMainMenu, kWait)) << Tail(door.callerBytes()) << door.errorBytes();
  ChooseItem(door, true, 3);
  EXPECT_EQ(door.WaitForExit(kWait), 0) << door.errorBytes();
  EXPECT_NE(door.callerBytes().find(kAnsiClosing), std::string::npos) << Tail(door.callerBytes());

  ExpectWrittenBack(node);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(scratch.path()))
    if (e.is_regular_file() && e.path().filename().string()[0] == '.') names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{}) << "a temporary file stayed";
  std::string log = ReadFile(scratch.path() + "/hintora.log");
  EXPECT_NE(log.find("Call started: " + node.userName + ", remote call"), std::string::npos) << log;
  ExpectNoPassword(log);
  ExpectNoPassword(door.errorBytes());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DropNames,
    ::testing::Values(NameCase{"Pcb14Lower", DropKind::kPcb14, "pcboard.sys", false},
                      NameCase{"Pcb14Mixed", DropKind::kPcb14, "PcBoard.Sys", true},
                      NameCase{"Pcb12Lower", DropKind::kPcb12, "pcboard.sys", true},
                      NameCase{"DoorSysLower", DropKind::kDoorSys, "door.sys", false},
                      NameCase{"DoorSysLowerByDropWord", DropKind::kDoorSys, "door.sys", true},
                      NameCase{"DoorSysMixed", DropKind::kDoorSys, "Door.Sys", false},
                      NameCase{"CallinfoLower", DropKind::kCallinfo, "callinfo.bbs", false},
                      NameCase{"CallinfoMixedByDropWord", DropKind::kCallinfo, "CallInfo.Bbs", true},
                      NameCase{"DorinfoLower", DropKind::kDorinfo, "dorinfo1.def", true},
                      NameCase{"DorinfoMixed", DropKind::kDorinfo, "DorInfo1.Def", false}),
    [](const auto& info) { return std::string(info.param.label); });

// Another BBS's file under a name that picks a layout it does not fit: a
// DOOR.SYS under a name the door does not know (read as PCBOARD.SYS), a
// CALLINFO.BBS under a DORINFO name. The start stops with a message naming
// the file and the layout, the caller gets nothing, and the BBS's file stays
// as it was. Its password never reaches the log or the sysop's screen.
struct MisreadCase {
  const char* label;
  DropKind kind;     // what the file is
  const char* name;  // what it is saved as
  const char* layout;
  bool byDropWord;
};

void PrintTo(const MisreadCase& c, std::ostream* out) { *out << c.label; }

class MisreadDropFile : public ::testing::TestWithParam<MisreadCase> {};

TEST_P(MisreadDropFile, StopsTheStartAndLeavesTheFile) {
  const MisreadCase& c = GetParam();
  ScratchDirectory scratch;
  std::string named;
  Node node = NodeWithDropSavedAs(scratch.path(), c.kind, c.name, c.byDropWord, "DOOR.SYS", named);
  const std::string saved = node.dropFile;
  struct stat before;
  ASSERT_EQ(::stat(saved.c_str(), &before), 0);

  DoorProcess door(RunFor(node, true));
  EXPECT_EQ(door.WaitForExit(kWait), 0);
  door.Pump(0.1);
  const std::string message = "The drop file ( " + named + " ) does not fit the " + c.layout + " layout!";
  const std::string console = ConsoleText(door);
  EXPECT_NE(console.find(message.substr(0, 80)), std::string::npos) << console;
  ExpectNoPassword(console);
  EXPECT_EQ(door.callerBytes(), "");
  EXPECT_EQ(ReadFile(saved), node.dropBefore);
  struct stat after;
  ASSERT_EQ(::stat(saved.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  std::string log = ReadFile(scratch.path() + "/hintora.log");
  EXPECT_NE(log.find(message), std::string::npos) << log;
  EXPECT_EQ(log.find("Call started"), std::string::npos) << log;
  ExpectNoPassword(log);
  ExpectNoPassword(door.errorBytes());
}

INSTANTIATE_TEST_SUITE_P(
    Names, MisreadDropFile,
    ::testing::Values(MisreadCase{"DoorSysReadAsPcboard", DropKind::kDoorSys, "node1.drp", "PCBOARD.SYS", false},
                      MisreadCase{"DoorSysReadAsPcboardByDropWord", DropKind::kDoorSys, "node1.drp", "PCBOARD.SYS",
                                  true},
                      MisreadCase{"CallinfoReadAsDorinfo", DropKind::kCallinfo, "dorinfo1.def", "DORINFOx.DEF",
                                  false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
