// The drop file written back by the real door run as another user than the
// BBS's, as a BBS runs it: never replaced beyond the door's rights, links
// kept, a symbolic link planted by a stranger never followed, and the copy a
// killed write-back left removed by the next visit on the node.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "driver/platform/files/write_back.h"
#include "driver/platform/files/write_back_testing.h"
#include "support/door_fixture.h"
#include "support/door_process.h"
#include "support/door_scene.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;
constexpr int kNobody = 65534;
constexpr int kAnotherUser = 1234;

enum class Outcome { kReplaced, kRewrittenInPlace, kLeft };

struct RightsCase {
  const char* name;
  uid_t fileOwner;  // the BBS (root) or the door's user
  mode_t fileMode;
  mode_t directoryMode;  // the node directory, the BBS's
  bool secondLink;       // the file has a second name outside the node directory
  Outcome outcome;
  const char* logged;  // the log's write-back line; "" for none
};

void PrintTo(const RightsCase& c, std::ostream* out) { *out << c.name; }

// The node laid out with its DOOR.SYS in bbs/node1, the door's own
// directory open to the door's user.
Node NodeWithBbsDirectory(const std::string& directory) {
  NodeSetup setup;
  setup.kind = DropKind::kDoorSys;
  Node node = LayOutNode(directory, setup);
  fs::permissions(directory, fs::perms::all);
  fs::permissions(node.netmail, fs::perms::all);
  fs::create_directories(directory + "/bbs/node1");
  const std::string dropFile = directory + "/bbs/node1/DOOR.SYS";
  fs::rename(node.dropFile, dropFile);
  node.dropFile = dropFile;
  WriteFile(directory + "/node.cfg",
            "bbs/node1/DOOR.SYS\r\nThe Example BBS\r\nSam\r\nSysop\r\nnetmail/\r\n1,100,200\r\n0\r\n0\r\n");
  return node;
}

// A visit as the door's user that goes straight back to the BBS; `during`
// runs while the caller is at the menu.
void QuitAsNobody(const Node& node, const std::function<void()>& during = [] {}) {
  DoorRun run = RunFor(node);
  run.user = kNobody;
  DoorProcess door(run);
  ASSERT_TRUE(door.WaitForCaller(kAnsiMainMenu, kWait)) << Tail(door.callerBytes()) << door.errorBytes();
  during();
  ChooseItem(door, true, 3);
  EXPECT_EQ(door.WaitForExit(kWait), 0) << door.errorBytes();
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The log's lines about the drop file's write-back.
std::string WriteBackLines(const std::string& log) {
  std::string lines;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (line.find("write back") != std::string::npos || line.find("rewritten") != std::string::npos)
      lines += line + "\n";
    start = end + 1;
  }
  return lines;
}

class WriteBackRights : public ::testing::TestWithParam<RightsCase> {};

TEST_P(WriteBackRights, EndsWithTheRightOwnerLinksAndContents) {
  const RightsCase& c = GetParam();
  ScratchDirectory scratch;
  Node node = NodeWithBbsDirectory(scratch.path());
  ASSERT_EQ(::chown(node.dropFile.c_str(), c.fileOwner, c.fileOwner), 0);
  ASSERT_EQ(::chmod(node.dropFile.c_str(), c.fileMode), 0);
  ASSERT_EQ(::chmod((scratch.path() + "/bbs/node1").c_str(), c.directoryMode), 0);
  const std::string other = scratch.path() + "/bbs/door.sys.saved";
  if (c.secondLink) fs::create_hard_link(node.dropFile, other);

  QuitAsNobody(node);

  struct stat st;
  ASSERT_EQ(::stat(node.dropFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, c.fileOwner);
  EXPECT_EQ(st.st_gid, c.fileOwner);
  EXPECT_EQ(st.st_mode & 07777, c.fileMode);
  EXPECT_EQ(st.st_nlink, c.secondLink ? 2u : 1u);
  if (c.outcome == Outcome::kLeft) {
    EXPECT_EQ(ReadFile(node.dropFile), node.dropBefore);
  } else {
    ExpectWrittenBack(node);
  }
  if (c.secondLink) {
    EXPECT_EQ(ReadFile(other), ReadFile(node.dropFile));
  }
  EXPECT_EQ(Names(scratch.path() + "/bbs/node1"), std::vector<std::string>{"DOOR.SYS"});
  std::string logged = WriteBackLines(ReadFile(scratch.path() + "/hintora.log"));
  if (std::string(c.logged).empty()) {
    EXPECT_EQ(logged, "");
  } else {
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, WriteBackRights,
    ::testing::Values(
        // The BBS's own file in a node directory anybody may write: a new
        // file renamed over it would become the door's and lock the BBS out.
        RightsCase{"BbsFileTheDoorMayNotWrite", 0, 0644, 0777, false, Outcome::kLeft,
                   "Could not write back ( bbs/node1/DOOR.SYS ): the door may not write the file (Permission denied)."},
        RightsCase{"BbsFileTheDoorMayWrite", 0, 0666, 0777, false, Outcome::kRewrittenInPlace,
                   "( bbs/node1/DOOR.SYS ) was rewritten in place: a new file could not take the file's owner and "
                   "group."},
        RightsCase{"BbsFileInTheBbssOwnDirectory", 0, 0666, 0755, false, Outcome::kRewrittenInPlace,
                   "( bbs/node1/DOOR.SYS ) was rewritten in place: a new file could not take the file's owner and "
                   "group."},
        RightsCase{"DoorsFileWithASecondLink", kNobody, 0644, 0777, true, Outcome::kRewrittenInPlace,
                   "( bbs/node1/DOOR.SYS ) was rewritten in place: the file has 2 links."},
        RightsCase{"DoorsOwnFile", kNobody, 0640, 0777, false, Outcome::kReplaced, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A shared node directory (sticky, anybody may make files in it): another
// user swaps the drop file mid-call for a link to a file of the door's user.
// Quitting leaves that file as it was and the log says why.
TEST(WriteBackLinks, ALinkAnotherUserPlantedIsNotFollowed) {
  ScratchDirectory scratch;
  Node node = NodeWithBbsDirectory(scratch.path());
  const std::string shared = scratch.path() + "/bbs/node1";
  ASSERT_EQ(::chmod(node.dropFile.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  fs::create_directories(scratch.path() + "/home");
  const std::string profile = scratch.path() + "/home/.profile";
  // Lines the drop file's builder takes, so only the link rule can stop it.
  WriteFile(profile, node.dropBefore);
  ASSERT_EQ(::chown(profile.c_str(), kNobody, kNobody), 0);

  QuitAsNobody(node, [&] {
    fs::remove(node.dropFile);
    fs::create_symlink("../../home/.profile", node.dropFile);
    ASSERT_EQ(::lchown(node.dropFile.c_str(), kAnotherUser, kAnotherUser), 0);
  });

  EXPECT_EQ(ReadFile(profile), node.dropBefore);
  EXPECT_TRUE(fs::is_symlink(node.dropFile));
  EXPECT_EQ(Names(shared), std::vector<std::string>{"DOOR.SYS"});
  EXPECT_EQ(Names(scratch.path() + "/home"), std::vector<std::string>{".profile"});
  std::string logged = WriteBackLines(ReadFile(scratch.path() + "/hintora.log"));
  EXPECT_NE(logged.find("Could not write back ( bbs/node1/DOOR.SYS ): ( bbs/node1/DOOR.SYS ) is a symbolic link made "
                        "by user 1234, not the door's own user, and is not followed."),
            std::string::npos)
      << logged;
}

// A door run as root, its node directory owned by the BBS's account: that
// account swaps the drop file mid-call for a link to a root-owned file
// outside the node. The link is not followed (it is not root's own), the
// file is left as it was, and the log says why.
TEST(WriteBackLinks, ADoorRunAsRootFollowsNoLinkOfTheNodesOwner) {
  ScratchDirectory scratch;
  Node node = NodeWithBbsDirectory(scratch.path());
  const std::string nodeDirectory = scratch.path() + "/bbs/node1";
  ASSERT_EQ(::chown(nodeDirectory.c_str(), kAnotherUser, kAnotherUser), 0);
  ASSERT_EQ(::chown(node.dropFile.c_str(), kAnotherUser, kAnotherUser), 0);
  fs::create_directories(scratch.path() + "/etc");
  const std::string rootsFile = scratch.path() + "/etc/motd";
  WriteFile(rootsFile, node.dropBefore);  // lines the builder takes
  ASSERT_EQ(::chmod(rootsFile.c_str(), 0644), 0);

  DoorRun run = RunFor(node);  // as root
  DoorProcess door(run);
  ASSERT_TRUE(door.WaitForCaller(kAnsiMainMenu, kWait)) << Tail(door.callerBytes()) << door.errorBytes();
  fs::remove(node.dropFile);
  fs::create_symlink("../../etc/motd", node.dropFile);
  ASSERT_EQ(::lchown(node.dropFile.c_str(), kAnotherUser, kAnotherUser), 0);
  ChooseItem(door, true, 3);
  EXPECT_EQ(door.WaitForExit(kWait), 0) << door.errorBytes();

  EXPECT_EQ(ReadFile(rootsFile), node.dropBefore);
  EXPECT_EQ(Names(scratch.path() + "/etc"), std::vector<std::string>{"motd"});
  EXPECT_EQ(Names(nodeDirectory), std::vector<std::string>{"DOOR.SYS"});
  std::string logged = WriteBackLines(ReadFile(scratch.path() + "/hintora.log"));
  EXPECT_NE(logged.find("Could not write back ( bbs/node1/DOOR.SYS ): ( bbs/node1/DOOR.SYS ) is a symbolic link made "
                        "by user 1234, not the door's own user, and is not followed."),
            std::string::npos)
      << logged;
}

// The same shared directory, the link made by the door's own user: written
// through, the link kept. The same link made by the directory's owner (the
// BBS, root here) is not followed, not even to read the drop file: only the
// door's own links are.
TEST(WriteBackLinks, OnlyALinkOfTheDoorsOwnUserIsWrittenThrough) {
  for (uid_t linkOwner : {static_cast<uid_t>(kNobody), static_cast<uid_t>(0)}) {
    SCOPED_TRACE(linkOwner);
    ScratchDirectory scratch;
    Node node = NodeWithBbsDirectory(scratch.path());
    const std::string shared = scratch.path() + "/bbs/node1";
    const std::string home = scratch.path() + "/home";
    fs::create_directories(home);
    fs::rename(node.dropFile, home + "/DOOR.SYS");
    ASSERT_EQ(::chown((home + "/DOOR.SYS").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(home.c_str(), 0777), 0);
    fs::create_symlink("../../home/DOOR.SYS", node.dropFile);
    ASSERT_EQ(::lchown(node.dropFile.c_str(), linkOwner, linkOwner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);

    if (linkOwner == kNobody) {
      QuitAsNobody(node);
    } else {
      // Not even read: the door stops before the call.
      DoorRun run = RunFor(node);
      run.user = kNobody;
      DoorProcess door(run);
      EXPECT_EQ(door.WaitForExit(kWait), 0) << door.errorBytes();
    }

    EXPECT_TRUE(fs::is_symlink(node.dropFile));
    EXPECT_EQ(fs::read_symlink(node.dropFile), "../../home/DOOR.SYS");
    const std::string log = ReadFile(scratch.path() + "/hintora.log");
    node.dropFile = home + "/DOOR.SYS";
    if (linkOwner == kNobody) {
      ExpectWrittenBack(node);
      EXPECT_EQ(WriteBackLines(log), "");
    } else {
      EXPECT_EQ(ReadFile(node.dropFile), node.dropBefore);
      EXPECT_NE(log.find("The drop file ( bbs/node1/DOOR.SYS ) cannot be read: ( bbs/node1/DOOR.SYS ) is a symbolic "
                         "link made by user 0, not the door's own user, and is not followed."),
                std::string::npos)
          << log;
    }
    EXPECT_EQ(Names(home), std::vector<std::string>{"DOOR.SYS"});
  }
}

bool KillBeforeTheRename(WriteBackStep step) {
  if (step == WriteBackStep::kRename) ::raise(SIGKILL);
  return true;
}

// A door killed during its write-back left its whole copy (the caller's
// password in it) beside the BBS's file; the next visit on the node removes
// it and says so.
TEST(StrandedCopy, TheNextVisitOnTheNodeRemovesIt) {
  ScratchDirectory scratch;
  Node node = NodeWithBbsDirectory(scratch.path());
  ASSERT_EQ(::chmod((scratch.path() + "/bbs/node1").c_str(), 0777), 0);
  pid_t killed = ::fork();
  if (killed == 0) {
    SetWriteBackStepHook(KillBeforeTheRename);
    std::string why;
    WriteFileBack(node.dropFile, node.dropBefore + "copy\r\n", why);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const std::string copy = ".hintora-" + std::to_string(killed) + "-";
  std::vector<std::string> before = Names(scratch.path() + "/bbs/node1");
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(before[0].rfind(copy, 0), 0u) << before[0];

  QuitAsNobody(node);

  EXPECT_EQ(Names(scratch.path() + "/bbs/node1"), std::vector<std::string>{"DOOR.SYS"});
  EXPECT_NE(ReadFile(scratch.path() + "/hintora.log").find("Removed ( bbs/node1/" + before[0] + " )"),
            std::string::npos);
}

}  // namespace
