// The drop file written back by the real door run as another user than the
// BBS's, as a BBS runs it: never replaced beyond the door's rights, links
// kept, a symbolic link planted by a stranger never followed, the file read
// written back only where it was read, and the copy a killed write-back left
// removed by the next visit on the node.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "driver/platform/files/write_back.h"
#include "driver/platform/files/write_back_testing.h"
#include "support/as_nobody.h"
#include "support/door_fixture.h"
#include "support/door_process.h"
#include "support/door_scene.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;
constexpr int kNobody = 65534;
constexpr int kAnotherUser = 1234;

enum class Outcome { kReplaced, kRewrittenInPlace, kLeft };

constexpr int kRoot = -1;  // the door run as the tests are

struct RightsCase {
  const char* name;
  int doorUser;     // the door's user: nobody, or root
  uid_t fileOwner;  // the BBS (root) or the door's user
  gid_t fileGroup;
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
void Quit(const Node& node, int user, const std::function<void()>& during = [] {},
          const std::vector<std::string>& words = {}) {
  DoorRun run = RunFor(node);
  run.user = user;
  run.args.insert(run.args.end(), words.begin(), words.end());
  DoorProcess door(run);
  ASSERT_TRUE(door.WaitForCaller(kAnsiMainMenu, kWait)) << Tail(door.callerBytes()) << door.errorBytes();
  during();
  ChooseItem(door, true, 3);
  EXPECT_EQ(door.WaitForExit(kWait), 0) << door.errorBytes();
}

void QuitAsNobody(const Node& node, const std::function<void()>& during = [] {}) { Quit(node, kNobody, during); }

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
  ASSERT_EQ(::chown(node.dropFile.c_str(), c.fileOwner, c.fileGroup), 0);
  ASSERT_EQ(::chmod(node.dropFile.c_str(), c.fileMode), 0);
  ASSERT_EQ(::chmod((scratch.path() + "/bbs/node1").c_str(), c.directoryMode), 0);
  const std::string other = scratch.path() + "/bbs/door.sys.saved";
  if (c.secondLink) fs::create_hard_link(node.dropFile, other);

  Quit(node, c.doorUser);

  struct stat st;
  ASSERT_EQ(::stat(node.dropFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, c.fileOwner);
  EXPECT_EQ(st.st_gid, c.fileGroup);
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
        RightsCase{"BbsFileTheDoorMayNotWrite", kNobody, 0, 0, 0644, 0777, false, Outcome::kLeft,
                   "Could not write back ( bbs/node1/DOOR.SYS ): the door may not write the file (Permission denied)."},
        RightsCase{"BbsFileTheDoorMayWrite", kNobody, 0, 0, 0666, 0777, false, Outcome::kRewrittenInPlace,
                   "( bbs/node1/DOOR.SYS ) was rewritten in place: a new file could not take the file's owner and "
                   "group."},
        RightsCase{"BbsFileInTheBbssOwnDirectory", kNobody, 0, 0, 0666, 0755, false, Outcome::kRewrittenInPlace,
                   "( bbs/node1/DOOR.SYS ) was rewritten in place: a new file could not take the file's owner and "
                   "group."},
        RightsCase{"DoorsFileWithASecondLink", kNobody, kNobody, kNobody, 0644, 0777, true,
                   Outcome::kRewrittenInPlace, "( bbs/node1/DOOR.SYS ) was rewritten in place: the file has 2 links."},
        RightsCase{"DoorsOwnFile", kNobody, kNobody, kNobody, 0640, 0777, false, Outcome::kReplaced, ""},
        // The door's file in the BBS's group, which the door is not in: a
        // new file would come in the door's own group, and the BBS could not
        // read it.
        RightsCase{"DoorsFileInTheBbssGroup", kNobody, kNobody, kAnotherUser, 0660, 0777, false,
                   Outcome::kRewrittenInPlace,
                   "( bbs/node1/DOOR.SYS ) was rewritten in place: a new file could not take the file's owner and "
                   "group."},
        // Root may give a new file any group: replaced, in the file's group.
        RightsCase{"RootDoorAndAFileInAnotherGroup", kRoot, 0, kNobody, 0640, 0755, false, Outcome::kReplaced, ""}),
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

// --- The drop file's place changed during the call --------------------------

constexpr uid_t kThirdAccount = 65533;

struct ChangeCase {
  const char* name;
  uid_t actor;      // the account that makes the change during the call
  mode_t nodeMode;  // bbs/node1, the BBS's
  // The change, made as the actor in the scratch directory `root`; "" or
  // what failed.
  std::string (*change)(const std::string& root);
  bool writtenBack;    // the file then under the drop file's name is written back
  const char* logged;  // the log's line, % standing for the scratch directory
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

// What a failed step of a change says.
std::string Failed(const char* step, const std::error_code& error) {
  return error ? std::string(step) + ": " + error.message() : "";
}

// The node directory moved aside, as its owner may.
std::string MoveTheNodeAside(const std::string& root, std::error_code& error) {
  fs::rename(root + "/bbs/node1", root + "/bbs/node1.old", error);
  return Failed("rename node1", error);
}

// A DOOR.SYS saved as editors and BBSes save one: a copy of the drop file
// beside it, renamed over it.
std::string SaveAnew(const std::string& root) {
  std::error_code error;
  const std::string drop = root + "/bbs/node1/DOOR.SYS";
  fs::copy_file(drop, drop + ".new", error);
  if (!error) fs::rename(drop + ".new", drop, error);
  return Failed("save DOOR.SYS anew", error);
}

// Every file and link under dir and its bytes (a link's: its target), the
// sysop's log aside.
std::map<std::string, std::string> Everything(const std::string& dir) {
  std::map<std::string, std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename() == "hintora.log") continue;
    if (e.is_symlink()) found[e.path()] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) found[e.path()] = ReadFile(e.path());
    else found[e.path()] = "(directory)";
  }
  return found;
}

// The paths made, removed or changed from one snapshot to the next.
std::string Differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::string differences;
  for (const auto& [path, bytes] : before) {
    auto now = after.find(path);
    if (now == after.end()) differences += "removed " + path + "\n";
    else if (now->second != bytes) differences += "changed " + path + "\n";
  }
  for (const auto& [path, bytes] : after)
    if (!before.contains(path)) differences += "made " + path + "\n";
  return differences;
}

class ChangedDuringTheCall : public ::testing::TestWithParam<ChangeCase> {};

// A door run as root names its drop file by its whole path,
// <scratch>/bbs/node1/DOOR.SYS, where bbs/ and node1/ belong to the BBS's
// account (nobody here); beside bbs/, a third account keeps a private
// directory with a DOOR.SYS of its own. During the call the drop file's
// place changes. Afterwards every file on the machine is as it was after
// the change, but for the drop file when the rule lets it be written back;
// no copy is left anywhere, and the log says what happened.
TEST_P(ChangedDuringTheCall, OnlyTheFileReadOrItsOwnersNewOneIsWrittenBack) {
  const ChangeCase& c = GetParam();
  ScratchDirectory scratch;
  const std::string root = scratch.path();
  Node node = NodeWithBbsDirectory(root);
  for (const std::string& path : {root + "/bbs", root + "/bbs/node1", node.dropFile})
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
  ASSERT_EQ(::chmod((root + "/bbs").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root + "/bbs/node1").c_str(), c.nodeMode), 0);
  ASSERT_EQ(::chmod(node.dropFile.c_str(), 0644), 0);
  const std::string privateDir = root + "/private";
  fs::create_directory(privateDir);
  WriteFile(privateDir + "/DOOR.SYS", node.dropBefore);  // lines the builder takes
  for (const std::string& path : {privateDir, privateDir + "/DOOR.SYS"})
    ASSERT_EQ(::chown(path.c_str(), kThirdAccount, kThirdAccount), 0);
  ASSERT_EQ(::chmod(privateDir.c_str(), 0700), 0);

  std::map<std::string, std::string> afterTheChange;
  Quit(
      node, kRoot,
      [&] {
        std::string failed;
        ASSERT_EQ(AsUser(c.actor, [&] { return c.change(root); }, &failed), 0);
        ASSERT_EQ(failed, "");
        afterTheChange = Everything(root);
      },
      {"DROP=" + node.dropFile});

  std::map<std::string, std::string> now = Everything(root);
  if (c.writtenBack) {
    ExpectWrittenBack(node);
    struct stat st;
    ASSERT_EQ(::stat(node.dropFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(kNobody));
    now.erase(node.dropFile);
    afterTheChange.erase(node.dropFile);
  }
  EXPECT_EQ(Differences(afterTheChange, now), "");
  EXPECT_EQ(ReadFile(privateDir + "/DOOR.SYS"), node.dropBefore);
  std::string logged = c.logged;
  for (std::size_t at; (at = logged.find('%')) != std::string::npos;) logged.replace(at, 1, root);
  const std::string log = ReadFile(root + "/hintora.log");
  EXPECT_NE(log.find(logged), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedDuringTheCall,
    ::testing::Values(
        ChangeCase{"NodeDirectorySwappedForALinkToAPrivateDirectory", kNobody, 0755,
                   [](const std::string& root) {
                     std::error_code error;
                     std::string failed = MoveTheNodeAside(root, error);
                     if (!error) fs::create_directory_symlink("../private", root + "/bbs/node1", error);
                     return failed.empty() ? Failed("link node1", error) : failed;
                   },
                   false,
                   "Could not write back ( %/bbs/node1/DOOR.SYS ): ( %/bbs/node1 ) is a symbolic link made by user "
                   "65534, not the door's own user, and is not followed."},
        ChangeCase{"NodeDirectorySwappedForAnotherDirectory", kNobody, 0755,
                   [](const std::string& root) {
                     std::error_code error;
                     std::string failed = MoveTheNodeAside(root, error);
                     if (!error) fs::create_directory(root + "/bbs/node1", error);
                     if (!error)
                       fs::copy_file(root + "/bbs/node1.old/DOOR.SYS", root + "/bbs/node1/DOOR.SYS", error);
                     return failed.empty() ? Failed("make node1 anew", error) : failed;
                   },
                   false,
                   "Could not write back ( %/bbs/node1/DOOR.SYS ): ( %/bbs/node1 ) is no longer the directory the "
                   "file was read from."},
        // A node directory the BBS opened to every account.
        ChangeCase{"DropFileReplacedByAnotherAccountsFile", kThirdAccount, 0777, SaveAnew, false,
                   "Could not write back ( %/bbs/node1/DOOR.SYS ): ( %/bbs/node1/DOOR.SYS ) was replaced by a file "
                   "of user 65533, not of its owner (user 65534)."},
        ChangeCase{"DropFileSavedAnewByTheBbs", kNobody, 0755, SaveAnew, true,
                   "The drop file ( %/bbs/node1/DOOR.SYS ) was saved anew during the call by its owner (user 65534); "
                   "that file is written back."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
