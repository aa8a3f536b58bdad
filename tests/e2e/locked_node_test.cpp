// A BBS whose node directory only the BBS may write, while the drop file is
// the door's to write: the real door, run under another user as a BBS runs
// it, still hands the drop file back, in place, and keeps a link the BBS
// named it by.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/door_fixture.h"
#include "support/door_process.h"
#include "support/door_scene.h"

namespace {

constexpr double kWait = 30;
constexpr int kNobody = 65534;

struct LockedCase {
  const char* name;
  bool throughLink;  // the configuration names a link in the door's directory
};

void PrintTo(const LockedCase& c, std::ostream* out) { *out << c.name; }

class LockedNode : public ::testing::TestWithParam<LockedCase> {};

TEST_P(LockedNode, DropFileIsWrittenBackInPlace) {
  namespace fs = std::filesystem;
  ScratchDirectory scratch;
  NodeSetup setup;
  setup.kind = DropKind::kDoorSys;
  Node node = LayOutNode(scratch.path(), setup);
  // The door's own directory (work files, netmail) is the door's to write.
  fs::permissions(scratch.path(), fs::perms::all);
  fs::permissions(node.netmail, fs::perms::all);
  // The BBS's node directory is not; its drop file is.
  const std::string bbs = scratch.path() + "/bbs";
  fs::create_directories(bbs + "/node1");
  const std::string dropFile = bbs + "/node1/DOOR.SYS";
  fs::rename(node.dropFile, dropFile);
  ASSERT_EQ(::chmod(dropFile.c_str(), 0666), 0);
  ASSERT_EQ(::chmod((bbs + "/node1").c_str(), 0755), 0);
  if (GetParam().throughLink) {
    fs::create_symlink("bbs/node1/DOOR.SYS", node.dropFile);
    // The door's own link (only such a link is followed).
    ASSERT_EQ(::lchown(node.dropFile.c_str(), kNobody, kNobody), 0);
  } else {
    WriteFile(scratch.path() + "/node.cfg",
              "bbs/node1/DOOR.SYS\r\nThe Example BBS\r\nSam\r\nSysop\r\nnetmail/\r\n1,100,200\r\n0\r\n0\r\n");
  }

  DoorRun run = RunFor(node);
  run.user = kNobody;
  DoorProcess door(run);
  ASSERT_TRUE(door.WaitForCaller("\x1b[0m\r\n", kWait)) << Tail(door.callerBytes()) << door.errorBytes();
  ChooseItem(door, true, 3);
  EXPECT_EQ(door.WaitForExit(kWait), 0) << door.errorBytes();

  node.dropFile = dropFile;
  EXPECT_NE(ReadFile(dropFile), node.dropBefore);
  ExpectWrittenBack(node);
  struct stat st;
  ASSERT_EQ(::stat(dropFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);  // still the BBS's file
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(bbs + "/node1")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"DOOR.SYS"});
  if (GetParam().throughLink) {
    EXPECT_TRUE(fs::is_symlink(scratch.path() + "/DOOR.SYS"));
    EXPECT_EQ(fs::read_symlink(scratch.path() + "/DOOR.SYS"), "bbs/node1/DOOR.SYS");
  }
}

INSTANTIATE_TEST_SUITE_P(Nodes, LockedNode,
                         ::testing::Values(LockedCase{"NamedDirectly", false}, LockedCase{"NamedThroughALink", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
