// The write-back's new copy is on the disk before it is renamed over the
// file: a crash right after the rename then finds the whole new contents,
// never an empty drop file. The flush and the renames are interposed here
// and recorded in the order the write-back makes them.
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/platform/files/files.h"
#include "driver/platform/files/write_back.h"
#include "support/door_fixture.h"

namespace {

bool recording = false;
std::vector<std::string> calls;  // "sync <path>" and "rename <from>"

std::string PathOf(int fd) {
  char target[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n < 0 ? "?" : std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

extern "C" int fsync(int fd) {
  if (recording) calls.push_back("sync " + PathOf(fd));
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int rename(const char* from, const char* to) {
  if (recording) {
    char full[PATH_MAX];
    calls.push_back(std::string("rename ") + (::realpath(from, full) ? full : from));
  }
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

// The write-back renames within the drop file's directory, held open.
extern "C" int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
  if (recording) {
    std::string path = from;
    if (path[0] != '/') path = (fromDirectory == AT_FDCWD ? std::string(".") : PathOf(fromDirectory)) + "/" + path;
    char full[PATH_MAX];
    calls.push_back("rename " + (::realpath(path.c_str(), full) ? std::string(full) : path));
  }
  return static_cast<int>(::syscall(SYS_renameat2, fromDirectory, from, toDirectory, to, 0));
}

namespace {

// The copy renamed over the file was synced before the rename, and only
// the copy's rename replaces the file.
void ExpectSyncedBeforeRenamed(const std::string& file) {
  std::string renamed;
  std::size_t renameAt = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].rfind("rename ", 0) == 0 && calls[i].find("/.hintora-") != std::string::npos &&
        calls[i].find(".new") == std::string::npos) {
      renamed = calls[i].substr(7);
      renameAt = i;
    }
  ASSERT_FALSE(renamed.empty()) << "no copy renamed over " << file;
  bool synced = false;
  for (std::size_t i = 0; i < renameAt; ++i) synced = synced || calls[i] == "sync " + renamed;
  std::string all;
  for (const std::string& c : calls) all += c + "\n";
  EXPECT_TRUE(synced) << all;
}

class WriteBackOrderTest : public ::testing::Test {
 protected:
  ScratchDirectory scratch;
  void SetUp() override {
    calls.clear();
    recording = true;
  }
  void TearDown() override { recording = false; }
};

TEST_F(WriteBackOrderTest, TheDropFilesCopyIsSyncedBeforeTheRename) {
  WriteFile("DOOR.SYS", "old\r\n");
  std::string why;
  ASSERT_EQ(WriteFileBack("DOOR.SYS", "new\r\n", why), WriteBackRoute::kReplaced) << why;
  recording = false;
  EXPECT_EQ(ReadFile("DOOR.SYS"), "new\r\n");
  ExpectSyncedBeforeRenamed("DOOR.SYS");
}

TEST_F(WriteBackOrderTest, AWholeFileReplacementIsSyncedBeforeTheRename) {
  WriteFile("catalog.idx", "old");
  ASSERT_TRUE(ReplaceFileAtomically("catalog.idx", "new"));
  recording = false;
  EXPECT_EQ(ReadFile("catalog.idx"), "new");
  ExpectSyncedBeforeRenamed("catalog.idx");
}

}  // namespace
