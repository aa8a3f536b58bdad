// The run directory of the nodes' console sockets: which one each user
// looks in, how its whole path is judged, and several doors starting at the
// same moment (a door server's nodes after a restart).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "driver/platform/console/console_socket.h"
#include "driver/platform/files/trusted_path.h"
#include "support/as_nobody.h"
#include "support/door_fixture.h"

namespace {

constexpr int kDoors = 8;
constexpr int kRounds = 25;

// Starts kDoors processes that each ask for the run directory at once; the
// number of them that got it.
int DoorsThatGotIt(const std::string& path) {
  int gate[2];
  if (::pipe(gate) != 0) return -1;
  std::vector<pid_t> doors;
  for (int i = 0; i < kDoors; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char byte;
      (void)!::read(gate[0], &byte, 1);  // every door waits for the gate
      ::setenv("HINTORA_RUN_DIR", path.c_str(), 1);
      std::string fault;
      ::_exit(ConsoleRunDirectory(true, fault) == path ? 0 : 1);
    }
    doors.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // opens the gate for all of them
  int got = 0;
  for (pid_t pid : doors) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++got;
  }
  return got;
}

}  // namespace

TEST(ConsoleRunDirectory, DoorsStartingTogetherAllGetIt) {
  ScratchDirectory scratch;
  for (int round = 0; round < kRounds; ++round) {
    std::string path = scratch.path() + "/run" + std::to_string(round);
    ASSERT_EQ(DoorsThatGotIt(path), kDoors) << "round " << round;
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

// --- the whole-path rule ---

namespace {

// One entry of a layout under the scratch directory: a directory with its
// owner and mode, a symbolic link (with its owner), or a plain file.
struct Entry {
  Entry(std::string n, uid_t o = 0, mode_t m = 0700, std::string l = "", bool f = false)
      : name(std::move(n)), owner(o), mode(m), linkTo(std::move(l)), file(f) {}
  std::string name;    // relative to the scratch directory
  uid_t owner;
  mode_t mode;
  std::string linkTo;  // a symbolic link to this (relative to the scratch directory when not absolute)
  bool file;           // a plain file
};

struct PathCase {
  const char* label;
  std::vector<Entry> layout;
  std::string judged;  // relative to the scratch directory
  uid_t asker;
  PathDistrust verdict;
  std::string why;  // what `why` says, "S" standing for the scratch directory
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.label; }

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

class WholePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(WholePath, IsJudgedComponentByComponent) {
  const PathCase& c = GetParam();
  ScratchDirectory scratch;  // root's, 0700, in the sticky /tmp
  const std::string s = scratch.path();
  for (const Entry& entry : c.layout) {
    std::string path = s + "/" + entry.name;
    if (!entry.linkTo.empty()) {
      std::string target = entry.linkTo[0] == '/' ? entry.linkTo : s + "/" + entry.linkTo;
      ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
      ASSERT_EQ(::lchown(path.c_str(), entry.owner, entry.owner), 0);
      continue;
    }
    if (entry.file) {
      WriteFile(path, "");
    } else {
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    }
    ASSERT_EQ(::chown(path.c_str(), entry.owner, entry.owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), entry.mode), 0);
  }
  TrustedDirectory found;
  std::string why;
  EXPECT_EQ(JudgeDirectoryPath(s + "/" + c.judged, c.asker, found, why), c.verdict) << why;
  EXPECT_EQ(why, Replaced(c.why, "S", s));
}

const uid_t kOther = 65534;

INSTANTIATE_TEST_SUITE_P(
    Layouts, WholePath,
    ::testing::Values(
        PathCase{"RootsOwn", {{"run"}}, "run", 0, PathDistrust::kNone, ""},
        // Root watches a door of another user in that user's directory.
        PathCase{"AnotherUsersAskedByRoot", {{"run", kOther}}, "run", 0, PathDistrust::kNone, ""},
        PathCase{"ItsGroupMayWrite", {{"run", 0, 0770}}, "run", 0, PathDistrust::kWritable,
                 "others may write in S/run (mode 0770)"},
        PathCase{"OthersMayWrite", {{"run", 0, 0757}}, "run", 0, PathDistrust::kWritable,
                 "others may write in S/run (mode 0757)"},
        PathCase{"AComponentOthersMayWrite", {{"open", 0, 0777}, {"open/run"}}, "open/run", 0,
                 PathDistrust::kWritable, "others may write in S/open (mode 0777)"},
        PathCase{"AComponentOfAThirdUser", {{"theirs", 1234, 0755}, {"theirs/run", kOther}}, "theirs/run", 0,
                 PathDistrust::kForeignOwner, "S/theirs belongs to another user (uid 1234)"},
        PathCase{"AComponentOfTheOwner", {{"mine", kOther, 0755}, {"mine/run", kOther}}, "mine/run", 0,
                 PathDistrust::kNone, ""},
        PathCase{"TheAskersOwnInASticky", {{"tmp", 0, 01777}, {"tmp/run", kOther}}, "tmp/run", kOther,
                 PathDistrust::kNone, ""},
        // What another user made first in a sticky directory is never root's.
        PathCase{"AnotherUsersNameInASticky", {{"tmp", 0, 01777}, {"tmp/run", kOther}}, "tmp/run", 0,
                 PathDistrust::kNotAskersOwn,
                 "S/tmp/run belongs to another user (uid 65534) and stands in S/tmp, where anyone may make names"},
        PathCase{"RootsNameInAStickyForAnotherUser", {{"tmp", 0, 01777}, {"tmp/x", 0, 0711}, {"tmp/x/run", kOther}},
                 "tmp/x/run", kOther, PathDistrust::kNone, ""},
        PathCase{"TheStickyItself", {{"tmp", 0, 01777}}, "tmp", 0, PathDistrust::kWritable,
                 "others may write in S/tmp (mode 1777)"},
        PathCase{"ALinkToATrustedDirectory", {{"real"}, {"link", 0, 0, "real"}}, "link", 0, PathDistrust::kNone, ""},
        PathCase{"ALinkThroughADirectoryOthersMayWrite", {{"real"}, {"open", 0, 0777}, {"open/link", 0, 0, "real"}},
                 "open/link", 0, PathDistrust::kWritable, "others may write in S/open (mode 0777)"},
        PathCase{"ALinkToADirectoryOthersMayWrite", {{"open", 0, 0777}, {"open/run"}, {"link", 0, 0, "open/run"}},
                 "link", 0, PathDistrust::kWritable, "others may write in S/open (mode 0777)"},
        PathCase{"ALinkAnotherUserMadeInASticky", {{"real"}, {"tmp", 0, 01777}, {"tmp/link", kOther, 0, "real"}},
                 "tmp/link", 0, PathDistrust::kNotAskersOwn,
                 "S/tmp/link belongs to another user (uid 65534) and stands in S/tmp, where anyone may make names"},
        PathCase{"NoDirectory", {{"run", 0, 0600, "", true}}, "run", 0, PathDistrust::kNoDirectory,
                 "S/run is no directory"},
        PathCase{"Missing", {}, "run", 0, PathDistrust::kMissing, "S/run: No such file or directory"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.label); });

// Where each user looks with nothing named, and what names it.
TEST(ConsoleRunDirectory, RootsDefaultIsNeverInTmp) {
  struct Case {
    const char* given;     // HINTORA_RUN_DIR
    const char* systemd;   // RUNTIME_DIRECTORY
    const char* xdg;       // XDG_RUNTIME_DIR
    bool asNobody;
    std::string expected;  // the directory looked at
  };
  for (const Case& c : {Case{"/srv/a", "/run/b", "/run/user/0", false, "/srv/a"},
                        Case{nullptr, "/run/b:/run/c", "/run/user/0", false, "/run/b"},
                        Case{nullptr, nullptr, "/run/user/0", false, "/run/user/0/hintora"},
                        Case{nullptr, nullptr, nullptr, false, "/run/hintora"},
                        Case{nullptr, nullptr, nullptr, true, "/tmp/hintora-65534"}}) {
    SCOPED_TRACE(c.expected);
    auto ask = [&c] {
      for (auto [name, value] : {std::pair{"HINTORA_RUN_DIR", c.given}, std::pair{"RUNTIME_DIRECTORY", c.systemd},
                                 std::pair{"XDG_RUNTIME_DIR", c.xdg}})
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
      std::string fault;
      std::string found = ConsoleRunDirectory(false, fault);
      return found.empty() ? fault : found;
    };
    std::string answer;
    if (c.asNobody) {
      ASSERT_EQ(AsNobody(ask, &answer), 0);
    } else {
      std::map<std::string, std::string> saved;
      for (const char* name : {"HINTORA_RUN_DIR", "RUNTIME_DIRECTORY", "XDG_RUNTIME_DIR"})
        if (const char* value = std::getenv(name)) saved[name] = value;
      answer = ask();
      for (const char* name : {"HINTORA_RUN_DIR", "RUNTIME_DIRECTORY", "XDG_RUNTIME_DIR"})
        saved.count(name) ? ::setenv(name, saved[name].c_str(), 1) : ::unsetenv(name);
    }
    // The directory itself, or a refusal that names it.
    EXPECT_TRUE(answer == c.expected || answer.find("the run directory " + c.expected + " ") != std::string::npos)
        << answer;
  }
}

}  // namespace
