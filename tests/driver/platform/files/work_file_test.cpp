// Files the door makes for itself: work files made new, private and locked
// from the start, claimed by another process only once their writer lets
// go; a drop file read only when it is a regular file; the log appended to
// only when it is the door's own regular file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "driver/platform/files/files.h"
#include "support/door_fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(WorkFile, IsMadeWithItsOwnModeUnderAUniqueNameAndLockedFromTheStart) {
  ScratchDirectory scratch;
  mode_t before = ::umask(022);
  std::set<std::string> names;
  for (unsigned mode : {0640u, 0600u}) {
    std::string path;
    int fd = CreateLockedWorkFile("net", "hintora-", ".tmp", mode, path);
    ASSERT_LT(fd, 0);  // no such directory
    fs::create_directory("net");
    fd = CreateLockedWorkFile("net", "hintora-", ".tmp", mode, path);
    ASSERT_GE(fd, 0) << path;
    names.insert(path);
    const std::string front = "net/hintora-" + std::to_string(::getpid()) + "-";
    EXPECT_EQ(path.rfind(front, 0), 0u) << path;
    EXPECT_EQ(path.size(), front.size() + 12 + 4) << path;
    EXPECT_EQ(WorkFileProcessHint(path.substr(4), "hintora-", ".tmp"), ::getpid());
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    // Another open of the file cannot take it while this one holds it.
    EXPECT_EQ(ClaimLeftFile(path), -1);
    ::close(fd);
    int claim = ClaimLeftFile(path);
    EXPECT_GE(claim, 0);
    ::close(claim);
    fs::remove_all("net");
  }
  ::umask(before);
  EXPECT_EQ(names.size(), 2u);
}

// A claim takes only the door's own regular file with the names asked for,
// and says why it did not: what anyone else may have put under a work
// file's name is never taken.
TEST(WorkFile, AClaimTakesOnlyTheDoorsOwnRegularFileAndSaysWhyNot) {
  ScratchDirectory scratch;
  WriteFile("own.tmp", "x");
  WriteFile("theirs.tmp", "x");
  ASSERT_EQ(::chown("theirs.tmp", 65534, 65534), 0);
  WriteFile("linked.tmp", "x");
  ASSERT_EQ(::link("linked.tmp", "second.tmp"), 0);
  fs::create_symlink("own.tmp", "link.tmp");
  ASSERT_EQ(::mkfifo("fifo.tmp", 0600), 0);
  fs::create_directory("dir.tmp");
  WriteFile("held.tmp", "x");
  int holder = ::open("held.tmp", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  struct Row {
    const char* name;
    unsigned links;
    int error;  // 0: claimed
  } rows[] = {
      {"own.tmp", 1, 0},           {"own.tmp", 2, EMLINK},   {"theirs.tmp", 1, EPERM}, {"linked.tmp", 1, EMLINK},
      {"linked.tmp", 2, 0},        {"link.tmp", 1, EPERM},   {"fifo.tmp", 1, EPERM},   {"dir.tmp", 1, EPERM},
      {"held.tmp", 1, EWOULDBLOCK}, {"gone.tmp", 1, ENOENT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " links " + std::to_string(row.links));
    errno = 0;
    int claim = ClaimLeftFile(row.name, row.links);
    if (row.error == 0) {
      EXPECT_GE(claim, 0) << std::strerror(errno);
      // The claim holds the lock.
      int other = ::open(row.name, O_RDONLY | O_CLOEXEC);
      EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
      ::close(other);
    } else {
      EXPECT_EQ(claim, -1);
      EXPECT_EQ(errno, row.error) << std::strerror(errno);
    }
    if (claim >= 0) ::close(claim);
  }
  ::close(holder);
}

TEST(WorkFile, TheProcessHintReadsOnlyAWorkFilesName) {
  struct Row {
    const char* name;
    long pid;
  } rows[] = {{"hintora-12-abcdefghijkl.tmp", 12}, {"hintora-12-3.tmp", 12},  {"hintora-x-abc.tmp", 0},
              {"hintora--abc.tmp", 0},             {"hintora-12-.tmp", 0},    {"hintora-12-ab.tmp.new", 0},
              {"hintora-12-a/b.tmp", 0},           {"1.msg", 0}};
  for (const Row& row : rows) EXPECT_EQ(WorkFileProcessHint(row.name, "hintora-", ".tmp"), row.pid) << row.name;
}

TEST(RegularFile, AFifoOrADirectoryIsNeverReadOrWaitedOn) {
  ScratchDirectory scratch;
  ASSERT_EQ(::mkfifo("DOOR.SYS", 0600), 0);
  fs::create_directory("DOOR32.SYS");
  WriteFile("DORINFO1.DEF", "a\r\nb\r\n");
  std::string contents, why;
  EXPECT_FALSE(ReadRegularFile("DOOR.SYS", contents, why));
  EXPECT_EQ(why, "not a regular file");
  EXPECT_FALSE(ReadRegularFile("DOOR32.SYS", contents, why));
  EXPECT_FALSE(ReadRegularFile("CALLINFO.BBS", contents, why));
  EXPECT_TRUE(ReadRegularFile("dorinfo1.def", contents, why)) << why;
  EXPECT_EQ(contents, "a\r\nb\r\n");
}

TEST(OwnFileAppend, OnlyTheDoorsOwnRegularFileIsWritten) {
  ScratchDirectory scratch;
  WriteFile("elsewhere", "kept\n");
  fs::create_symlink("elsewhere", "link.log");
  WriteFile("theirs.log", "theirs\n");
  ASSERT_EQ(::chown("theirs.log", 1234, 1234), 0);
  ASSERT_EQ(::mkfifo("fifo.log", 0600), 0);
  std::string why;
  EXPECT_EQ(AppendToOwnFile("link.log", "line\n", why), AppendOutcome::kRefused);
  EXPECT_EQ(why, "it is a symbolic link");
  EXPECT_EQ(AppendToOwnFile("theirs.log", "line\n", why), AppendOutcome::kRefused);
  EXPECT_EQ(why, "it belongs to user 1234, not the door's");
  EXPECT_EQ(AppendToOwnFile("fifo.log", "line\n", why), AppendOutcome::kRefused);
  EXPECT_EQ(AppendToOwnFile("no/such/dir.log", "line\n", why), AppendOutcome::kFailed);
  mode_t before = ::umask(022);
  EXPECT_EQ(AppendToOwnFile("own.log", "line\n", why), AppendOutcome::kWritten);
  EXPECT_EQ(AppendToOwnFile("own.log", "two\n", why), AppendOutcome::kWritten);
  ::umask(before);
  EXPECT_EQ(ReadFile("own.log"), "line\ntwo\n");
  EXPECT_EQ(ReadFile("elsewhere"), "kept\n");
  EXPECT_EQ(ReadFile("theirs.log"), "theirs\n");
  struct stat st;
  ASSERT_EQ(::stat("own.log", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
