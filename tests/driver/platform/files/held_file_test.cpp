// A handed-over file held by its directory: found by a walk that follows
// only trusted links and finds names as DOS would, found again at the end
// only as the file held (or one its owner saved anew), and written through
// the directory held, whatever was renamed along its path.
#include "driver/platform/files/held_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "driver/platform/files/write_back.h"
#include "support/as_nobody.h"
#include "support/door_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kBbs = 1234;       // the drop file's owner
constexpr uid_t kStranger = 4321;  // another account that may write the node directory

const std::string kRead = "as read\r\n";
const std::string kSavedAnew = "saved anew\r\n";

void Own(const std::string& path, uid_t user) { ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path; }

// A file put in the drop file's place by rename, as an editor or a BBS
// saves one: made beside it under another name first.
void PutInPlace(const std::string& contents, uid_t owner) {
  WriteFile("node1/DOOR.SYS.new", contents);
  Own("node1/DOOR.SYS.new", owner);
  fs::rename("node1/DOOR.SYS.new", "node1/DOOR.SYS");
}

// --- Finding the file -------------------------------------------------------

struct WalkCase {
  const char* name;
  std::string path;
  const char* shown;  // "" when refused
  const char* why;    // the reason when refused
};

void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

class HoldWalk : public ::testing::TestWithParam<WalkCase> {
 protected:
  // node1/DOOR.SYS, a link of the door's own user (root here) to node1, a
  // stranger's link to it, and a link of the door's own user to the file.
  void SetUp() override {
    fs::create_directory("node1");
    WriteFile("node1/DOOR.SYS", kRead);
    fs::create_directory_symlink("node1", "mine");
    fs::create_directory_symlink("node1", "shared");
    Own("shared", kStranger);
    fs::create_symlink("node1/DOOR.SYS", "door.lnk");
  }
  ScratchDirectory scratch;
};

TEST_P(HoldWalk, FindsTheFileOrSaysWhyNot) {
  const WalkCase& c = GetParam();
  HeldFile held;
  std::string why;
  bool found = HoldFile(c.path, held, why);
  EXPECT_EQ(found, std::string(c.shown) != "") << why;
  if (found) {
    EXPECT_EQ(held.shown, c.shown);
    std::string contents;
    EXPECT_TRUE(ReadHeldFile(held, contents, why)) << why;
    EXPECT_EQ(contents, kRead);
  } else {
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(held.directory, -1);
  }
  ReleaseHeldFile(held);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HoldWalk,
    ::testing::Values(WalkCase{"AsGiven", "node1/DOOR.SYS", "node1/DOOR.SYS", ""},
                      WalkCase{"LetterCaseIgnored", "NODE1/door.sys", "node1/DOOR.SYS", ""},
                      WalkCase{"DosSeparators", "Node1\\Door.Sys", "node1/DOOR.SYS", ""},
                      WalkCase{"ThroughTheDoorsOwnDirectoryLink", "mine/DOOR.SYS", "./node1/DOOR.SYS", ""},
                      WalkCase{"TheDoorsOwnFileLink", "door.lnk", "./node1/DOOR.SYS", ""},
                      WalkCase{"ThroughAStrangersDirectoryLink", "shared/DOOR.SYS", "",
                               "( shared ) is a symbolic link made by user 4321, not the door's own user, and is "
                               "not followed"},
                      WalkCase{"ADirectory", "node1", "", "( node1 ) is not a regular file"},
                      WalkCase{"AFileOnTheWay", "node1/DOOR.SYS/x", "",
                               "( node1/DOOR.SYS/x ) cannot be examined (Not a directory)"},
                      WalkCase{"Missing", "node2/DOOR.SYS", "",
                               "( node2/DOOR.SYS ) cannot be examined (No such file or directory)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HoldFromTheRoot, AnAbsoluteNameIsWalkedFromTheRoot) {
  ScratchDirectory scratch;
  fs::create_directory("node1");
  WriteFile("node1/DOOR.SYS", kRead);
  HeldFile held;
  std::string why;
  ASSERT_TRUE(HoldFile(scratch.path() + "/node1/door.sys", held, why)) << why;
  EXPECT_EQ(held.shown, scratch.path() + "/node1/DOOR.SYS");
  ReleaseHeldFile(held);
}

// A door run as another user: root's link to a directory on the way is the
// machine's layout and followed; root's link in the file's own place is not
// the door's and is refused, as a stranger's is.
TEST(HoldAsAnotherUser, RootsDirectoryLinksAreFollowedItsFileLinksAreNot) {
  ScratchDirectory scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  fs::create_directory("node1");
  WriteFile("node1/DOOR.SYS", kRead);
  fs::create_directory_symlink("node1", "system");
  fs::create_symlink("node1/DOOR.SYS", "door.lnk");
  std::string seen;
  ASSERT_EQ(AsNobody(
                [] {
                  HeldFile held;
                  std::string why, contents, said;
                  said += HoldFile("system/DOOR.SYS", held, why) && ReadHeldFile(held, contents, why)
                              ? "system: " + contents
                              : "system refused: " + why + "\n";
                  said += HoldFile("door.lnk", held, why) ? "door.lnk followed\n" : "door.lnk: " + why + "\n";
                  ReleaseHeldFile(held);
                  return said;
                },
                &seen),
            0);
  EXPECT_EQ(seen, "system: " + kRead +
                      "door.lnk: ( door.lnk ) is a symbolic link made by user 0, not the door's own user, and is not "
                      "followed\n");
}

// The sysop's shell, a program the door starts, never gets the directory.
TEST(HoldDescriptor, IsNotHandedToAProgramTheDoorStarts) {
  ScratchDirectory scratch;
  WriteFile("DOOR.SYS", kRead);
  HeldFile held;
  std::string why;
  ASSERT_TRUE(HoldFile("DOOR.SYS", held, why)) << why;
  const std::string fd = std::to_string(held.directory);
  pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", ("test -e /proc/$$/fd/" + fd).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "descriptor " << fd << " reached the shell";
  ReleaseHeldFile(held);
}

// --- Finding it again at the end ------------------------------------------

struct AgainCase {
  const char* name;
  std::function<void()> meanwhile;  // what changes between holding and finding again
  HeldFileAgain found;
  const char* why;       // when not found
  const char* contents;  // what is read through the held directory when found
};

void PrintTo(const AgainCase& c, std::ostream* out) { *out << c.name; }

class FoundAgain : public ::testing::TestWithParam<AgainCase> {
 protected:
  // The BBS's node1/DOOR.SYS, held.
  void SetUp() override {
    fs::create_directory("node1");
    WriteFile("node1/DOOR.SYS", kRead);
    Own("node1/DOOR.SYS", kBbs);
    std::string why;
    ASSERT_TRUE(HoldFile("node1/DOOR.SYS", held, why)) << why;
  }
  void TearDown() override { ReleaseHeldFile(held); }
  ScratchDirectory scratch;
  HeldFile held;
};

TEST_P(FoundAgain, OnlyAsTheFileHeldOrOneItsOwnerSavedAnew) {
  const AgainCase& c = GetParam();
  const int directory = held.directory;
  c.meanwhile();
  std::string why;
  EXPECT_EQ(RefindHeldFile(held, why), c.found) << why;
  EXPECT_EQ(held.directory, directory) << "the directory held from the start stays held";
  if (c.found == HeldFileAgain::kNotFound) {
    EXPECT_EQ(why, c.why);
  } else {
    std::string contents;
    EXPECT_TRUE(ReadHeldFile(held, contents, why)) << why;
    EXPECT_EQ(contents, c.contents);
  }
}

// The node directory moved away and something else put under its name.
void MoveTheNodeAway() { fs::rename("node1", "node1.old"); }

INSTANTIATE_TEST_SUITE_P(
    Changes, FoundAgain,
    ::testing::Values(
        AgainCase{"Untouched", [] {}, HeldFileAgain::kTheSameFile, "", "as read\r\n"},
        AgainCase{"RewrittenInPlace", [] { WriteFile("node1/DOOR.SYS", kSavedAnew); }, HeldFileAgain::kTheSameFile,
                  "", "saved anew\r\n"},
        AgainCase{"SavedAnewByItsOwner", [] { PutInPlace(kSavedAnew, kBbs); }, HeldFileAgain::kItsOwnersNewFile, "",
                  "saved anew\r\n"},
        AgainCase{"SavedAnewUnderAnotherLetterCase",
                  [] {
                    PutInPlace(kSavedAnew, kBbs);
                    fs::rename("node1/DOOR.SYS", "node1/door.sys");
                  },
                  HeldFileAgain::kItsOwnersNewFile, "", "saved anew\r\n"},
        AgainCase{"ReplacedByAStrangersFile", [] { PutInPlace(kSavedAnew, kStranger); }, HeldFileAgain::kNotFound,
                  "( node1/DOOR.SYS ) was replaced by a file of user 4321, not of its owner (user 1234)", ""},
        AgainCase{"ReplacedByAFileOfItsOwnerWithASecondLink",
                  [] {
                    WriteFile("elsewhere.sys", kSavedAnew);
                    Own("elsewhere.sys", kBbs);
                    fs::remove("node1/DOOR.SYS");
                    fs::create_hard_link("elsewhere.sys", "node1/DOOR.SYS");
                  },
                  HeldFileAgain::kNotFound, "( node1/DOOR.SYS ) was replaced by a file with 2 links", ""},
        AgainCase{"ReplacedByAStrangersLinkToIt",
                  [] {
                    fs::rename("node1/DOOR.SYS", "node1/kept.sys");
                    fs::create_symlink("kept.sys", "node1/DOOR.SYS");
                    Own("node1/DOOR.SYS", kStranger);
                  },
                  HeldFileAgain::kNotFound,
                  "( node1/DOOR.SYS ) is a symbolic link made by user 4321, not the door's own user, and is not "
                  "followed",
                  ""},
        AgainCase{"Removed", [] { fs::remove("node1/DOOR.SYS"); }, HeldFileAgain::kNotFound,
                  "( node1/DOOR.SYS ) cannot be examined (No such file or directory)", ""},
        AgainCase{"DirectorySwappedForAnother",
                  [] {
                    MoveTheNodeAway();
                    fs::create_directory("node1");
                    PutInPlace(kSavedAnew, kBbs);
                  },
                  HeldFileAgain::kNotFound, "( node1 ) is no longer the directory the file was read from", ""},
        // Even a link back to the very directory: a stranger's is not followed.
        AgainCase{"DirectorySwappedForAStrangersLink",
                  [] {
                    MoveTheNodeAway();
                    fs::create_directory_symlink("node1.old", "node1");
                    Own("node1", kStranger);
                  },
                  HeldFileAgain::kNotFound,
                  "( node1 ) is a symbolic link made by user 4321, not the door's own user, and is not followed",
                  ""},
        // The door's own link to where the directory went leads to it.
        AgainCase{"DirectoryMovedAndLinkedByTheDoorsUser",
                  [] {
                    MoveTheNodeAway();
                    fs::create_directory_symlink("node1.old", "node1");
                  },
                  HeldFileAgain::kTheSameFile, "", "as read\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Writing it back ------------------------------------------------------

// The write-back works in the directory held, not by the name: the node
// directory moved away after the name was walked again takes the new
// contents where it now is, and the directory now under its old name gets
// nothing, not even a temporary copy.
TEST(WriteHeldFileBack, WritesInTheDirectoryHeldWhateverIsRenamedAlongThePath) {
  ScratchDirectory scratch;
  fs::create_directory("node1");
  WriteFile("node1/DOOR.SYS", kRead);
  fs::create_directory("other");
  WriteFile("other/DOOR.SYS", "another node's\r\n");
  HeldFile held;
  std::string why;
  ASSERT_TRUE(HoldFile("node1/DOOR.SYS", held, why)) << why;
  fs::rename("node1", "node1.old");
  fs::create_directory_symlink("other", "node1");

  EXPECT_EQ(WriteHeldFileBack(held, kSavedAnew, why), WriteBackRoute::kReplaced) << why;
  EXPECT_EQ(ReadFile("node1.old/DOOR.SYS"), kSavedAnew);
  EXPECT_EQ(ReadFile("other/DOOR.SYS"), "another node's\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator("other"), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator("node1.old"), {}), 1);
  ReleaseHeldFile(held);
}

// Another file under the name since it was found again is not written.
TEST(WriteHeldFileBack, AnotherFileUnderTheNameIsLeft) {
  ScratchDirectory scratch;
  WriteFile("DOOR.SYS", kRead);
  HeldFile held;
  std::string why;
  ASSERT_TRUE(HoldFile("DOOR.SYS", held, why)) << why;
  WriteFile("DOOR.SYS.new", "another\r\n");
  fs::rename("DOOR.SYS.new", "DOOR.SYS");
  EXPECT_EQ(WriteHeldFileBack(held, kSavedAnew, why), WriteBackRoute::kNotWritten);
  EXPECT_EQ(why, "the file was changed for another while it was written back");
  EXPECT_EQ(ReadFile("DOOR.SYS"), "another\r\n");
  ReleaseHeldFile(held);
}

}  // namespace
