#include "driver/platform/files/numbered_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/door_fixture.h"

namespace {

struct PlaceCase {
  const char* name;
  std::vector<std::string> present;
  const char* prefix;
  long last;
  long number;             // what the placing gives
  const char* placedName;  // "" when nothing is placed
};

TEST(PlaceUnderFreeNumber, TakesTheLowestNumberNoEntryHasAndNeverReplaces) {
  ScratchDirectory scratch;
  const std::vector<PlaceCase> cases = {
      {"empty directory", {}, "", 100, 1, "1.msg"},
      {"a gap", {"1.msg", "3.msg"}, "", 100, 2, "2.msg"},
      {"letters in either case", {"1.MSG", "2.Msg"}, "", 100, 3, "3.msg"},
      {"other names do not count", {"1.msg", "02.msg", "x2.msg", "2.msg.bak", "2.tmp"}, "", 100, 2, "2.msg"},
      {"a prefix", {"net1.msg", "NET2.MSG", "3.msg"}, "net", 100, 3, "net3.msg"},
      {"full up to the last", {"1.msg", "2.msg"}, "", 2, 0, ""},
  };
  int round = 0;
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = "dir" + std::to_string(++round);
    std::filesystem::create_directory(dir);
    for (const std::string& name : c.present) WriteFile(dir + "/" + name, "taken");
    WriteFile(dir + "/work.tmp", "the message");
    int error = -1;
    EXPECT_EQ(PlaceUnderFreeNumber((dir + "/work.tmp").c_str(), dir.c_str(), c.prefix, ".msg", c.last, error),
              c.number);
    EXPECT_EQ(error, 0);
    for (const std::string& name : c.present) EXPECT_EQ(ReadFile(dir + "/" + name), "taken") << name;
    if (*c.placedName) {
      EXPECT_EQ(ReadFile(dir + "/" + c.placedName), "the message");
      EXPECT_FALSE(std::filesystem::exists(dir + "/work.tmp"));
    } else {
      EXPECT_EQ(ReadFile(dir + "/work.tmp"), "the message");
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, c.present.size() + 1);
  }
}

TEST(PlaceUnderFreeNumber, AMissingDirectoryLeavesTheWorkFileAndSaysWhy) {
  ScratchDirectory scratch;
  WriteFile("work.tmp", "the message");
  int error = 0;
  EXPECT_EQ(PlaceUnderFreeNumber("work.tmp", "nowhere", "", ".msg", 100, error), -1);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(ReadFile("work.tmp"), "the message");
}

// The file system's answers as a test chooses them.
int linkError = 0;
int renameError = 0;
bool renameFindsAnotherNode = false;

int RefusedLink(const char*, const char*) {
  errno = linkError;
  return -1;
}

// NFS: the link was made, but the retried call reports the name as taken.
int LinkAnsweredAsTaken(const char* from, const char* to) {
  if (::link(from, to) != 0) return -1;
  errno = EEXIST;
  return -1;
}

// Another node files its message under the very name asked for, then the
// rename that never replaces is refused.
int RefusedRename(const char*, const char* to) {
  if (renameFindsAnotherNode) WriteFile(to, "another node's message");
  errno = renameError;
  return -1;
}

class Filing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory("net");
    WriteFile("net/1.msg", "first");
    WriteFile("net/3.msg", "third");
    WriteFile("net/work.tmp", "the message");
  }
  void TearDown() override { SetFilingCalls(RealFilingCalls()); }

  long Place(int& error) { return PlaceUnderFreeNumber("net/work.tmp", "net", "", ".msg", 100, error); }

  // The directory's names and what each holds.
  std::vector<std::string> Entries() {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator("net"))
      entries.push_back(entry.path().filename().string() + "=" + ReadFile(entry.path().string()));
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  ScratchDirectory scratch;
};

// Another writer takes the lowest free number between the look-up and the
// link: the link answers "exists", the name is another file, and the
// message goes under the next free number, the other writer's untouched.
int LinkAfterAnotherWriter(const char* from, const char* to) {
  if (std::string(to) == "net/2.msg") WriteFile(to, "another writer's message");
  return RealFilingCalls().link(from, to);
}

TEST_F(Filing, ANumberAnotherWriterTookMeanwhileIsPassedOver) {
  SetFilingCalls({LinkAfterAnotherWriter, RealFilingCalls().renameNoReplace});
  int error = -1;
  EXPECT_EQ(Place(error), 4);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"1.msg=first", "2.msg=another writer's message", "3.msg=third",
                                                 "4.msg=the message"}));
}

class LinkRefused : public Filing, public ::testing::WithParamInterface<int> {};

// However the file system refuses a link, the rename that never replaces
// files the message, once, in the lowest gap.
TEST_P(LinkRefused, TheRenameThatNeverReplacesFilesItOnce) {
  linkError = GetParam();
  SetFilingCalls({RefusedLink, RealFilingCalls().renameNoReplace});
  int error = -1;
  EXPECT_EQ(Place(error), 2);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"1.msg=first", "2.msg=the message", "3.msg=third"}));
}

INSTANTIATE_TEST_SUITE_P(EveryError, LinkRefused,
                         ::testing::Values(EPERM, ENOSYS, EOPNOTSUPP, EMLINK, EXDEV, EINVAL, ENOSPC, EIO, EACCES),
                         [](const auto& info) { return std::string(::strerrorname_np(info.param)); });

class RenameRefused : public Filing, public ::testing::WithParamInterface<int> {};

// No links and no rename that refuses to replace (a FAT image through
// FUSE): a plain rename under the directory's lock, after the number is
// looked up again, so the message another node filed meanwhile stays.
TEST_P(RenameRefused, APlainRenameNeverReplacesAnotherNodesMessage) {
  linkError = EPERM;
  renameError = GetParam();
  renameFindsAnotherNode = true;
  SetFilingCalls({RefusedLink, RefusedRename});
  int error = -1;
  EXPECT_EQ(Place(error), 4);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"1.msg=first", "2.msg=another node's message", "3.msg=third",
                                                 "4.msg=the message"}));
}

INSTANTIATE_TEST_SUITE_P(Unsupported, RenameRefused, ::testing::Values(EINVAL, ENOSYS),
                         [](const auto& info) { return std::string(::strerrorname_np(info.param)); });

// Any other refusal of the rename leaves the message under its work name.
TEST_F(Filing, ARenameRefusedForAnotherReasonKeepsTheWorkFile) {
  linkError = EPERM;
  renameError = EACCES;
  renameFindsAnotherNode = false;
  SetFilingCalls({RefusedLink, RefusedRename});
  int error = 0;
  EXPECT_EQ(Place(error), -1);
  EXPECT_EQ(error, EACCES);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"1.msg=first", "3.msg=third", "work.tmp=the message"}));
}

TEST_F(Filing, ALinkAnsweredAsTakenThatIsOursIsNotFiledTwice) {
  SetFilingCalls({LinkAnsweredAsTaken, RealFilingCalls().renameNoReplace});
  int error = -1;
  EXPECT_EQ(Place(error), 2);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"1.msg=first", "2.msg=the message", "3.msg=third"}));
}

// A work file a process that is gone left behind: placed (or removed) once,
// or its name removed when it is a second name of a placed file, or left to
// the process that holds its claim (two doors starting at once), or left
// alone when it is not the door's own work file: another user's, a link, a
// FIFO, or a file with a second name that is not a placed message.
TEST_F(Filing, OnlyTheDoorsOwnLeftWorkFileIsTakenOnceByWhoeverClaimsIt) {
  enum Case { kAlone, kSecondName, kClaimedElsewhere, kAnotherUsers, kLinkedElsewhere, kSymbolicLink, kFifo };
  enum Take { kPlace, kRemove };
  const std::vector<std::string> untouched = {"1.msg=first", "3.msg=third", "work.tmp=the message"};
  struct Row {
    Case c;
    Take take;
    LeftWorkFile outcome;
    long number;
    std::vector<std::string> entries;  // "" stands for the names untouched
  } rows[] = {
      {kAlone, kPlace, LeftWorkFile::kPlaced, 2, {"1.msg=first", "2.msg=the message", "3.msg=third"}},
      {kAlone, kRemove, LeftWorkFile::kRemoved, 0, {"1.msg=first", "3.msg=third"}},
      {kSecondName, kPlace, LeftWorkFile::kSecondName, 0, {"1.msg=first", "2.msg=the message", "3.msg=third"}},
      {kClaimedElsewhere, kPlace, LeftWorkFile::kHeld, 0, {""}},
      {kClaimedElsewhere, kRemove, LeftWorkFile::kHeld, 0, {""}},
      {kAnotherUsers, kPlace, LeftWorkFile::kNotOwn, 0, {""}},
      {kAnotherUsers, kRemove, LeftWorkFile::kNotOwn, 0, {""}},
      {kLinkedElsewhere, kPlace, LeftWorkFile::kNotOwn, 0, {"1.msg=first", "3.msg=third", "other.tmp=the message",
                                                            "work.tmp=the message"}},
      {kLinkedElsewhere, kRemove, LeftWorkFile::kNotOwn, 0, {"1.msg=first", "3.msg=third", "other.tmp=the message",
                                                             "work.tmp=the message"}},
      {kSymbolicLink, kPlace, LeftWorkFile::kNotOwn, 0, {""}},
      {kFifo, kRemove, LeftWorkFile::kNotOwn, 0, {""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.c) + (row.take == kPlace ? " placed" : " removed"));
    std::filesystem::remove_all("net");
    std::filesystem::remove("message");
    SetUp();
    std::vector<std::string> entries = row.entries;
    if (entries == std::vector<std::string>{""}) entries = untouched;
    switch (row.c) {
      case kSecondName:
        ASSERT_EQ(::link("net/work.tmp", "net/2.msg"), 0);
        break;
      case kAnotherUsers:
        ASSERT_EQ(::chown("net/work.tmp", 65534, 65534), 0);
        break;
      case kLinkedElsewhere:
        ASSERT_EQ(::link("net/work.tmp", "net/other.tmp"), 0);
        break;
      case kSymbolicLink:
        std::filesystem::rename("net/work.tmp", "message");
        std::filesystem::create_symlink("../message", "net/work.tmp");
        break;
      case kFifo:
        std::filesystem::remove("net/work.tmp");
        ASSERT_EQ(::mkfifo("net/work.tmp", 0600), 0);
        break;
      default:
        break;
    }
    // Another process's claim: a lock on the file through a description of
    // its own.
    int other = ::open("net/work.tmp", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    if (row.c == kClaimedElsewhere) {
      ASSERT_EQ(::flock(other, LOCK_EX), 0);
    }
    long number = -1;
    int error = -1;
    if (row.take == kPlace) {
      EXPECT_EQ(PlaceLeftWorkFile("net/work.tmp", "net", "", ".msg", 100, number, error), row.outcome);
      EXPECT_EQ(number, row.number);
    } else {
      EXPECT_EQ(RemoveLeftWorkFile("net/work.tmp", error), row.outcome);
    }
    EXPECT_EQ(error, 0);
    if (row.c == kFifo) {
      struct stat st;
      EXPECT_TRUE(::lstat("net/work.tmp", &st) == 0 && S_ISFIFO(st.st_mode));
    } else {
      EXPECT_EQ(Entries(), entries);
    }
    ::close(other);
  }
}

}  // namespace
