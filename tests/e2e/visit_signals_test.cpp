// Signals to the real door during a scripted visit: a hang-up, a
// termination request or an interrupt ends the call through the closing
// (exit 0, DOOR.SYS written back whole, the caller's line as it was); a
// kill at any moment leaves DOOR.SYS either untouched or whole.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <random>

#include "support/visit_support.h"
#include "support/door_scene.h"

namespace {

using namespace visit;

constexpr unsigned kSeed = 20240611;
constexpr int kSignalRuns = 12;
constexpr int kKillRuns = 8;

// The settings of a freshly opened line, cooked, as the BBS may leave it:
// the door puts the line in raw mode for the call and must put these back.
termios NewLineSettings() {
  int master = -1, slave = -1;
  termios t{};
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    ::tcgetattr(slave, &t);
    ::close(slave);
    ::close(master);
  }
  return t;
}

bool LineSettings(const std::string& path, termios& t) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = ::tcgetattr(fd, &t) == 0;
  ::close(fd);
  return ok;
}

const char* SignalName(int signal) {
  return signal == SIGHUP ? "SIGHUP" : signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGKILL";
}

TEST(VisitSignals, AWholeVisitEndsWithTheDropFileWrittenBack) {
  ScratchDirectory dir;
  PrepareNode(dir.path(), 1);
  DoorProcess door(NodeRun(dir.path(), 1));
  std::size_t from = 0;
  std::string failed;
  std::vector<Step> steps = WholeVisit();
  ASSERT_TRUE(RunSteps(door, steps, steps.size(), from, &failed)) << failed << "\n" << door.callerBytes() << "\nstderr: " << door.errorBytes();
  EXPECT_EQ(door.WaitForExit(60), 0);
  std::string why;
  std::string written = ReadFile(dir.path() + "/" + DropName(1));
  EXPECT_NE(written, RemoteDoorSys());
  EXPECT_TRUE(DropFileWhole(written, RemoteDoorSys(), why)) << why;
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/netmail/1.msg"));
  EXPECT_TRUE(LeftoverFiles(dir.path()).empty());
  // The work file holds the last cheat shown.
  EXPECT_FALSE(ReadFile(dir.path() + "/cheat.$$$").empty());
}

TEST(VisitSignals, HangUpTerminateAndInterruptEndTheCallThroughTheClosing) {
  std::mt19937 random(kSeed);
  const std::vector<Step> steps = WholeVisit();
  const int signals[] = {SIGHUP, SIGTERM, SIGINT};
  const termios cooked = NewLineSettings();
  bool checkedDuring = false;
  for (int run = 0; run < kSignalRuns; ++run) {
    int signal = signals[run % 3];
    std::size_t at = std::uniform_int_distribution<std::size_t>(0, steps.size() - 1)(random);
    int pauseMs = std::uniform_int_distribution<int>(0, 400)(random);
    SCOPED_TRACE(std::string(SignalName(signal)) + " after step " + std::to_string(at) + " and " +
                 std::to_string(pauseMs) + " ms");
    ScratchDirectory dir;
    PrepareNode(dir.path(), 1);
    DoorRun cookedLine = NodeRun(dir.path(), 1);
    cookedLine.rawLine = false;
    DoorProcess door(cookedLine);
    std::size_t from = 0;
    std::string failed;
    ASSERT_TRUE(RunSteps(door, steps, at, from, &failed)) << failed;
    door.Pump(pauseMs / 1000.0);
    if (at > 0 && !checkedDuring) {
      checkedDuring = true;
      termios during{};
      ASSERT_TRUE(LineSettings(door.callerLinePath(), during));
      EXPECT_FALSE(SameTermios(during, cooked)) << "the door left the line cooked during the call";
    }
    door.Signal(signal);
    if (run % 4 == 3) door.HangUp();  // the line goes at the same moment
    EXPECT_EQ(door.WaitForExit(60), 0) << door.errorBytes();
    std::string why;
    EXPECT_TRUE(DropFileWhole(ReadFile(dir.path() + "/" + DropName(1)), RemoteDoorSys(), why)) << why;
    EXPECT_NE(ReadFile(dir.path() + "/" + DropName(1)), RemoteDoorSys()) << "not written back";
    EXPECT_TRUE(LeftoverFiles(dir.path()).empty());
    termios after{};
    if (run == kSignalRuns - 1) {
      EXPECT_TRUE(checkedDuring);
    }
    if (run % 4 != 3) {  // a hung-up pty has no settings left to look at
      ASSERT_TRUE(LineSettings(door.callerLinePath(), after));
      EXPECT_TRUE(SameTermios(after, cooked)) << "the caller's line settings were not put back";
    }
  }
}

// Every other signal that would end a program: the ones sent to end it
// take the closing as SIGTERM does; a stray alarm or a file-size signal is
// ignored (the visit goes on and a SIGTERM still closes it); the rest end
// the door as they would, but only after the caller's line is put back.
TEST(VisitSignals, EverySignalButAKillPutsTheLineBack) {
  enum Outcome { kClosing, kIgnored, kEnds };
  struct Case {
    int signal;
    Outcome outcome;
  } cases[] = {
      {SIGQUIT, kClosing}, {SIGUSR1, kClosing}, {SIGUSR2, kClosing}, {SIGXCPU, kClosing},
      {SIGALRM, kIgnored}, {SIGXFSZ, kIgnored}, {SIGTRAP, kEnds},    {SIGPROF, kEnds},
      {SIGIO, kEnds},      {SIGRTMIN + 3, kEnds},
  };
  const std::vector<Step> steps = WholeVisit();
  const termios cooked = NewLineSettings();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("signal ") + std::to_string(c.signal) + " (" + ::strsignal(c.signal) + ")");
    ScratchDirectory dir;
    PrepareNode(dir.path(), 1);
    DoorRun cookedLine = NodeRun(dir.path(), 1);
    cookedLine.rawLine = false;
    DoorProcess door(cookedLine);
    std::size_t from = 0;
    std::string failed;
    ASSERT_TRUE(RunSteps(door, steps, 2, from, &failed)) << failed;
    door.Signal(c.signal);
    if (c.outcome == kIgnored) door.Signal(SIGTERM);
    int code = door.WaitForExit(60);
    std::string written = ReadFile(dir.path() + "/" + DropName(1));
    if (c.outcome == kEnds) {
      EXPECT_EQ(code, 1000 + c.signal) << door.errorBytes();
      EXPECT_EQ(written, RemoteDoorSys());  // no closing ran
    } else {
      EXPECT_EQ(code, 0) << door.errorBytes();
      std::string why;
      EXPECT_TRUE(DropFileWhole(written, RemoteDoorSys(), why)) << why;
      EXPECT_NE(written, RemoteDoorSys()) << "not written back";
    }
    termios after{};
    ASSERT_TRUE(LineSettings(door.callerLinePath(), after));
    EXPECT_TRUE(SameTermios(after, cooked)) << "the caller's line settings were not put back";
  }
}

TEST(VisitSignals, AKillNeverLeavesHalfADropFile) {
  std::mt19937 random(kSeed + 1);
  const std::vector<Step> steps = WholeVisit();
  for (int run = 0; run < kKillRuns; ++run) {
    // Half the kills land in the closing, where the drop file is written.
    std::size_t at = run % 2 ? steps.size()
                             : std::uniform_int_distribution<std::size_t>(0, steps.size() - 1)(random);
    int pauseMs = std::uniform_int_distribution<int>(0, run % 2 ? 4500 : 300)(random);
    SCOPED_TRACE("SIGKILL after step " + std::to_string(at) + " and " + std::to_string(pauseMs) + " ms");
    ScratchDirectory dir;
    PrepareNode(dir.path(), 1);
    DoorProcess door(NodeRun(dir.path(), 1));
    std::size_t from = 0;
    std::string failed;
    ASSERT_TRUE(RunSteps(door, steps, at, from, &failed)) << failed;
    door.Pump(pauseMs / 1000.0);
    door.Signal(SIGKILL);
    door.WaitForExit(30);
    std::string why;
    EXPECT_TRUE(DropFileWhole(ReadFile(dir.path() + "/" + DropName(1)), RemoteDoorSys(), why)) << why;
  }
}

// The names in a directory.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// A door killed mid-survey leaves the caller's answers under a work name;
// the next start files them as the message they were becoming and logs it.
// It also removes a work name left as a second name of a filed message and
// the killed door's own cheat work file, and leaves the work files a running
// door holds locked (here the test holds them, under its own process number
// and under the killed door's: the number in a name decides nothing) alone.
TEST(VisitSignals, AKillMidSurveyIsFiledAtTheNextStart) {
  ScratchDirectory dir;
  PrepareNode(dir.path(), 1);
  const std::string netmail = dir.path() + "/netmail/";
  const std::vector<Step> steps = WholeVisit("Killed Caller");
  pid_t killed = -1;
  {
    DoorProcess door(NodeRun(dir.path(), 1));
    std::size_t from = 0;
    std::string failed;
    // The menus, then the survey's first three answers.
    ASSERT_TRUE(RunSteps(door, steps, 12, from, &failed)) << failed;
    // The third answer is on disk once the fourth question is asked.
    ASSERT_TRUE(door.WaitForCaller(kQuestions[3], 10, from)) << Tail(door.callerBytes());
    door.Signal(SIGKILL);
    EXPECT_EQ(door.WaitForExit(30), 1000 + SIGKILL);
    killed = door.pid();
  }
  std::set<std::string> left = Names(netmail);
  ASSERT_EQ(left.size(), 1u);
  const std::string workName = *left.begin();
  // The process number, then random letters.
  const std::string front = "hintora-" + std::to_string(killed) + "-";
  ASSERT_EQ(workName.rfind(front, 0), 0u) << workName;
  ASSERT_EQ(workName.size(), front.size() + 12 + 4) << workName;
  const std::string answers = ReadFile(netmail + workName);
  ASSERT_NE(answers.find("Name: Killed Caller\rAdr1: a1\rAdr2: a2\r"), std::string::npos);

  // An earlier message whose work name a kill left as a second name, and the
  // work files of the killed door and of doors that still run.
  const std::string alive = std::to_string(::getpid());
  WriteFile(netmail + "1.msg", "an earlier message");
  ASSERT_EQ(::link((netmail + "1.msg").c_str(), (netmail + front + "9.tmp").c_str()), 0);
  WriteFile(netmail + "hintora-" + alive + "-1.tmp", "a survey under way");
  WriteFile(netmail + front + "held.tmp", "a survey under way elsewhere");
  WriteFile(dir.path() + "/cheat" + std::to_string(killed) + ".$$$", "a killed door's cheat");
  WriteFile(dir.path() + "/cheat" + alive + "-shown.$$$", "a cheat being shown");
  // Work files a kill left under the name they are made under.
  WriteFile(netmail + front + "abcdefghijkl.tmp.new", "");
  WriteFile(dir.path() + "/cheat" + std::to_string(killed) + "-abcdefghijkl.$$$.new", "");
  std::vector<int> held;
  for (const std::string& name : {netmail + "hintora-" + alive + "-1.tmp", netmail + front + "held.tmp",
                                  dir.path() + "/cheat" + alive + "-shown.$$$"}) {
    held.push_back(::open(name.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(held.back(), LOCK_EX), 0) << name;
  }

  {
    DoorProcess door(NodeRun(dir.path(), 1));
    ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS")) << Tail(door.callerBytes());
    door.CallerTypes("++\r");
    EXPECT_EQ(door.WaitForExit(30), 0) << door.errorBytes();
  }
  for (int fd : held) ::close(fd);
  EXPECT_EQ(Names(netmail),
            (std::set<std::string>{"1.msg", "2.msg", "hintora-" + alive + "-1.tmp", front + "held.tmp"}));
  EXPECT_EQ(ReadFile(netmail + "1.msg"), "an earlier message");
  EXPECT_EQ(ReadFile(netmail + "2.msg"), answers);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/cheat" + std::to_string(killed) + ".$$$"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/cheat" + std::to_string(killed) + "-abcdefghijkl.$$$.new"));
  EXPECT_EQ(ReadFile(dir.path() + "/cheat" + alive + "-shown.$$$"), "a cheat being shown");
  std::string log = ReadFile(dir.path() + "/hintora.log");
  EXPECT_NE(log.find("Netmail: a survey left by an ended call (" + workName + ") filed as netmail/2.msg"),
            std::string::npos)
      << log;
}

}  // namespace
