// The write-back stopped at each of its steps: killed there, failed there as
// a full disk fails, or past a file-size limit. A reader of the file must
// find the old contents or the whole new ones, never a mix of the two.
#include "driver/platform/files/write_back.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "driver/platform/files/write_back_testing.h"
#include "support/door_fixture.h"

namespace {

// Lines as a DOOR.SYS holds them: every line of the new contents differs
// from the old one, so a mix shows.
std::string Lines(const std::string& word, int count) {
  std::string text;
  for (int n = 1; n <= count; ++n) text += word + " line " + std::to_string(n) + "\r\n";
  return text;
}

const std::string kOld = Lines("kept", 31);
const std::string kShorter = Lines("new", 21);
const std::string kLonger = Lines("newer", 40);

// The old or the whole new contents, each maybe followed by nothing but DOS
// end-of-file marks (a kill after the room is made, or between the write
// and the cut), which every DOS reader takes as the end of the file.
::testing::AssertionResult OldOrWholeNew(const std::string& found, const std::string& old,
                                         const std::string& now) {
  auto is = [&](const std::string& contents) {
    return found.compare(0, contents.size(), contents) == 0 &&
           found.find_first_not_of('\x1A', contents.size()) == std::string::npos;
  };
  if (is(old)) return ::testing::AssertionSuccess() << "old";
  if (is(now)) return ::testing::AssertionSuccess() << "new";
  return ::testing::AssertionFailure() << "mixed: " << found;
}

WriteBackStep stopAt;
bool KillAtTheStep(WriteBackStep step) {
  if (step == stopAt) ::raise(SIGKILL);
  return true;
}
bool FailAtTheStep(WriteBackStep step) { return step != stopAt; }

// Runs body in a child process; its exit status.
int InChild(const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct StepCase {
  const char* name;
  WriteBackStep step;
  const std::string* now;  // the new contents
};

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

class InPlaceSteps : public ::testing::TestWithParam<StepCase> {
 protected:
  // The drop file with a second name, so that the write-back takes the
  // in-place road even for root.
  void SetUp() override {
    WriteFile("DOOR.SYS", kOld);
    std::filesystem::create_hard_link("DOOR.SYS", "other.lnk");
  }
  ScratchDirectory scratch;
};

TEST_P(InPlaceSteps, KilledThereLeavesTheOldOrTheWholeNewContents) {
  const StepCase& c = GetParam();
  stopAt = c.step;
  int status = InChild([&] {
    SetWriteBackStepHook(KillAtTheStep);
    std::string why;
    WriteFileBack("DOOR.SYS", *c.now, why);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(OldOrWholeNew(ReadFile("DOOR.SYS"), kOld, *c.now));
  EXPECT_EQ(ReadFile("other.lnk"), ReadFile("DOOR.SYS"));
}

// A step that fails puts the old contents back, whole.
TEST_P(InPlaceSteps, FailedThereLeavesTheOldContents) {
  const StepCase& c = GetParam();
  stopAt = c.step;
  SetWriteBackStepHook(FailAtTheStep);
  std::string why;
  WriteBackRoute route = WriteFileBack("DOOR.SYS", *c.now, why);
  SetWriteBackStepHook(nullptr);
  EXPECT_EQ(route, WriteBackRoute::kNotWritten);
  EXPECT_EQ(ReadFile("DOOR.SYS"), kOld);
  EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
  EXPECT_EQ(Names("."), (std::vector<std::string>{"DOOR.SYS", "other.lnk"}));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, InPlaceSteps,
    ::testing::Values(StepCase{"LongerMakeRoom", WriteBackStep::kMakeRoom, &kLonger},
                      StepCase{"LongerWriteWhole", WriteBackStep::kWriteWhole, &kLonger},
                      StepCase{"LongerFlush", WriteBackStep::kFlush, &kLonger},
                      StepCase{"ShorterWriteWhole", WriteBackStep::kWriteWhole, &kShorter},
                      StepCase{"ShorterCut", WriteBackStep::kCut, &kShorter},
                      StepCase{"ShorterFlush", WriteBackStep::kFlush, &kShorter}),
    [](const auto& info) { return std::string(info.param.name); });

// Every step passed: the new contents exactly, under both names.
TEST(InPlaceRewrite, WritesTheNewContentsExactly) {
  ScratchDirectory scratch;
  for (const std::string* now : {&kShorter, &kLonger}) {
    WriteFile("DOOR.SYS", kOld);
    std::filesystem::create_hard_link("DOOR.SYS", "other.lnk");
    std::string why;
    EXPECT_EQ(WriteFileBack("DOOR.SYS", *now, why), WriteBackRoute::kRewrittenInPlace);
    EXPECT_EQ(why, "the file has 2 links");
    EXPECT_EQ(ReadFile("DOOR.SYS"), *now);
    EXPECT_EQ(ReadFile("other.lnk"), *now);
    std::filesystem::remove("other.lnk");
  }
}

// A disk that takes no byte past the old file's length: the longer contents
// never start over the old ones.
TEST(InPlaceRewrite, FileSizeLimitOfTheOldLengthLeavesTheOldContents) {
  ScratchDirectory scratch;
  WriteFile("DOOR.SYS", kOld);
  std::filesystem::create_hard_link("DOOR.SYS", "other.lnk");
  int status = InChild([] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(kOld.size()), static_cast<rlim_t>(kOld.size())};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    std::string why;
    if (WriteFileBack("DOOR.SYS", kLonger, why) != WriteBackRoute::kNotWritten) return 3;
    return why.find("File too large") != std::string::npos ? 0 : 4;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile("DOOR.SYS"), kOld);
}

// The mode of the copy beside the drop file when it is made, before it takes
// the file's permissions: a local user who opened it in that moment would
// keep a descriptor that later holds the caller's password.
mode_t copyModeAtTheStart = 0;
bool NoteTheCopysMode(WriteBackStep step) {
  if (step != WriteBackStep::kTakeRights) return true;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename().string().rfind(".hintora-", 0) == 0) {
      struct stat st;
      if (::stat(e.path().c_str(), &st) == 0) copyModeAtTheStart = st.st_mode & 07777;
    }
  return true;
}

TEST(ReplacedCopy, IsPrivateFromTheMomentItIsMade) {
  ScratchDirectory scratch;
  WriteFile("DOOR.SYS", kOld);
  ASSERT_EQ(::chmod("DOOR.SYS", 0644), 0);
  mode_t umaskBefore = ::umask(022);
  copyModeAtTheStart = 0;
  SetWriteBackStepHook(NoteTheCopysMode);
  std::string why;
  WriteBackRoute route = WriteFileBack("DOOR.SYS", kShorter, why);
  SetWriteBackStepHook(nullptr);
  ::umask(umaskBefore);
  EXPECT_EQ(route, WriteBackRoute::kReplaced) << why;
  EXPECT_EQ(copyModeAtTheStart, 0600u);
  struct stat st;
  ASSERT_EQ(::stat("DOOR.SYS", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // and then the file's own
  EXPECT_EQ(ReadFile("DOOR.SYS"), kShorter);
}

// Killed with its whole copy beside the drop file, just before the rename:
// the drop file is as it was, and the next start removes the copy (named
// after the dead process) but no file of a process that still runs.
TEST(StrandedTemporaries, AKilledWriteBacksCopyIsRemovedAtTheNextStart) {
  ScratchDirectory scratch;
  std::filesystem::create_directory("node1");
  WriteFile("node1/DOOR.SYS", kOld);
  stopAt = WriteBackStep::kRename;
  int status = InChild([] {
    SetWriteBackStepHook(KillAtTheStep);
    std::string why;
    WriteFileBack("node1/DOOR.SYS", kShorter, why);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(ReadFile("node1/DOOR.SYS"), kOld);
  std::vector<std::string> left = Names("node1");
  ASSERT_EQ(left.size(), 2u);
  const std::string copy = left[0];
  EXPECT_EQ(copy.rfind(".hintora-", 0), 0u) << copy;
  EXPECT_EQ(ReadFile("node1/" + copy), kShorter);

  // Names a write-back never makes, and the copy of a write-back that still
  // runs: it holds its copy locked (the process number in the name, here
  // one that ended long ago, decides nothing).
  const std::string running = ".hintora-1-abcdefghijkl";
  const std::vector<std::string> others = {".hintora-12x-abcdefghijkl", ".hintora-1-abcdefghijk",
                                           "hintora-1-abcdefghijkl", ".hintora-1-abcdefghijkl.old"};
  // A copy a kill left under the name it is made under: removed as well.
  WriteFile("node1/.hintora-7-abcdefghijkl.new", "");
  for (const std::string& name : others) WriteFile("node1/" + name, "keep");
  WriteFile("node1/" + running, "keep");
  int held = ::open(("node1/" + running).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::vector<std::string> removed = RemoveStrandedTemporaries("node1/door.sys");
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected = {"node1/.hintora-7-abcdefghijkl.new", "node1/" + copy};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  ::close(held);
  std::vector<std::string> kept = others;
  kept.push_back(running);
  kept.push_back("DOOR.SYS");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Names("node1"), kept);
}

// Killed the moment its copy is made, before the copy takes the file's
// owner and rights: the drop file is as it was, and the next start removes
// the empty copy.
TEST(StrandedTemporaries, ACopyKilledBeforeItTookItsRightsIsRemovedAtTheNextStart) {
  ScratchDirectory scratch;
  WriteFile("DOOR.SYS", kOld);
  stopAt = WriteBackStep::kTakeRights;
  int status = InChild([] {
    SetWriteBackStepHook(KillAtTheStep);
    std::string why;
    WriteFileBack("DOOR.SYS", kShorter, why);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(ReadFile("DOOR.SYS"), kOld);
  std::vector<std::string> left = Names(".");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].rfind(".hintora-", 0), 0u) << left[0];
  EXPECT_EQ(RemoveStrandedTemporaries("DOOR.SYS"), std::vector<std::string>{"./" + left[0]});
  EXPECT_EQ(Names("."), std::vector<std::string>{"DOOR.SYS"});
}

}  // namespace
