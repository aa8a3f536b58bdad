// The sysop attaches to a running node from their own terminal through the
// node's console socket (`hintora --watch`): the screen drawn there is the
// door's local screen, the sysop's keys act on the call, the terminal comes
// back as found, and a watcher that stops reading or is killed never
// touches the caller's visit. Only the door's own user (or root) is served.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "driver/platform/console/console_messages.h"
#include "support/visit_support.h"
#include "support/as_nobody.h"
#include "support/door_scene.h"
#include "support/long_cheat.h"
#include "support/line_waits.h"
#include "support/pty_command.h"

namespace {

using namespace visit;

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// `hintora --watch` (or another sysop command) on a pty of its own, as the
// sysop runs it in a terminal.
// `hintora <words>` on the sysop's own terminal, the nodes looked for in
// runDir.
class SysopCommand : public PtyCommand {
 public:
  SysopCommand(const std::string& runDir, const std::vector<std::string>& words, int user = -1,
               std::vector<std::pair<std::string, std::string>> environment = {})
      : PtyCommand(Run(runDir, words, user, std::move(environment))) {}

  using PtyCommand::WaitForScreen;
  // Pumps this command and the door together.
  bool WaitForScreen(DoorProcess& door, const std::string& text, double seconds = 20) {
    double until = Seconds() + seconds;
    while (Seconds() < until) {
      if (Screen().find(text) != std::string::npos) return true;
      Pump(0.02);
      door.Pump(0.02);
    }
    return false;
  }

 private:
  static PtyCommandRun Run(const std::string& runDir, const std::vector<std::string>& words, int user,
                           std::vector<std::pair<std::string, std::string>> environment) {
    PtyCommandRun run;
    run.argv = HintoraCommand(words, user);
    run.environment = std::move(environment);
    run.environment.insert(run.environment.begin(), {"HINTORA_RUN_DIR", runDir});
    return run;
  }
};

// A node laid out with its run directory; the door runs headless unless
// console is asked for.
struct WatchedNode {
  ScratchDirectory dir;
  std::string runDir;
  WatchedNode() {
    PrepareNode(dir.path(), 1);
    runDir = dir.path() + "/run";
  }
  DoorRun Run(bool console = false) {
    DoorRun run = NodeRun(dir.path(), 1, console);
    run.environment.push_back({"HINTORA_RUN_DIR", runDir});
    return run;
  }
  std::string Log() { return ReadFile(dir.path() + "/hintora.log"); }
};

// Waits until the node's socket is there and answers a who question.
bool NodeAnswers(DoorProcess& door, const std::string& runDir, int node = 1) {
  double until = Seconds() + 20;
  std::string path = runDir + "/node" + std::to_string(node) + ".sock";
  while (Seconds() < until) {
    if (std::filesystem::exists(path)) return true;
    door.Pump(0.05);
  }
  return false;
}

// The node's files handed to a door that runs as another user: its
// directory, the netmail directory and the drop file open to it.
void HandOverNode(WatchedNode& node) {
  std::filesystem::permissions(node.dir.path(), std::filesystem::perms::all);
  std::filesystem::permissions(node.dir.path() + "/netmail", std::filesystem::perms::all);
  ::chmod((node.dir.path() + "/" + DropName(1)).c_str(), 0666);
}

// A run directory of the given owner and mode in a directory of root's own
// that others may pass through but not list: a layout the whole-path rule
// trusts, for a door that runs as another user (the node's own directory,
// open to that user, is not).
struct RunDirectoryFor {
  ScratchDirectory parent;
  std::string path;
  RunDirectoryFor(uid_t owner, mode_t mode) : path(parent.path() + "/run") {
    ::chmod(parent.path().c_str(), 0711);
    if (::mkdir(path.c_str(), 0700) != 0 || ::chown(path.c_str(), owner, owner) != 0) path.clear();
    ::chmod(path.c_str(), mode);
  }
};

// Connects to a node's socket as a user with the given groups, says `ask`
// ('Q' who or 'A' attach) and returns the door's first answer whole: its
// type and body, or what went wrong.
std::string AnswerTo(const std::string& socket, char ask, uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "no pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    std::string got;
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      got = "no such user";
    } else {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        got = std::string("no connect: ") + std::strerror(errno);
      } else {
        std::string message = ConsoleMessage(ask, "");
        (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        std::string buffer, body;
        char type = 0;
        bool broken = false;
        pollfd p{fd, POLLIN, 0};
        char bytes[8192];
        while (!TakeConsoleMessage(buffer, type, body, broken) && !broken && ::poll(&p, 1, 10000) > 0) {
          ssize_t n = ::read(fd, bytes, sizeof bytes);
          if (n <= 0) break;
          buffer.append(bytes, static_cast<std::size_t>(n));
        }
        got = type ? std::string(1, type) + body : "no answer";
      }
    }
    (void)!::write(pipe[1], got.data(), got.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string got;
  char bytes[8192];
  for (ssize_t n; (n = ::read(pipe[0], bytes, sizeof bytes)) > 0;) got.append(bytes, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  ::waitpid(pid, nullptr, 0);
  return got;
}

// `hintora --who` run to its end while the doors go on.
std::string WhoSays(const std::string& runDir, std::vector<DoorProcess*> doors) {
  SysopCommand who(runDir, {"--who"});
  double until = Seconds() + 20;
  while (who.Running() && Seconds() < until) {
    who.Pump(0.02);
    for (DoorProcess* door : doors) door->Pump(0.02);
  }
  who.WaitForExit();
  return who.bytes();
}

// The screen the watcher draws is the door's local screen as its own
// console draws it, status rows included, and it follows the call.
TEST(ConsoleWatch, TheWatchersScreenIsTheDoorsLocalScreen) {
  WatchedNode node;
  DoorProcess door(node.Run(/*console=*/true));
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS"));
  ASSERT_TRUE(NodeAnswers(door, node.runDir));
  SysopCommand watch(node.runDir, {"--watch"});
  ASSERT_TRUE(watch.WaitForScreen(door, "Timeleft")) << watch.Screen();
  ASSERT_TRUE(WaitForConsoleText(door, "Timeleft", 10));
  door.Pump(0.3);
  watch.Pump(0.3);
  EXPECT_EQ(watch.Screen(), ConsoleText(door));
  // In the same colours, cell for cell.
  TerminalScreen watched, console;
  watched.Feed(watch.bytes(), false);
  console.Feed(door.consoleBytes(), false);
  int differing = 0;
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column)
      if (watched.Foreground(row, column) != console.Foreground(row, column) ||
          watched.Background(row, column) != console.Background(row, column))
        ++differing;
  EXPECT_EQ(differing, 0);
  // The call moves on; the watcher follows.
  std::size_t mark = door.callerBytes().size();
  ChooseItem(door, true, 1);
  ASSERT_TRUE(door.WaitForCaller("Quit to main menu", 20, mark));
  ASSERT_TRUE(watch.WaitForScreen(door, "Quit to main menu")) << watch.Screen();
  door.Pump(0.3);
  watch.Pump(0.3);
  EXPECT_EQ(watch.Screen(), ConsoleText(door));
  // Detaching leaves the door running and the sysop's terminal as found.
  watch.Types("\x1d");
  EXPECT_EQ(watch.WaitForExit(), 0);
  EXPECT_TRUE(watch.SettingsAsFound());
  EXPECT_NE(watch.bytes().find("Detached"), std::string::npos);
  EXPECT_TRUE(door.Running());
  mark = door.callerBytes().size();
  ChooseItem(door, true, 3);
  ASSERT_TRUE(door.WaitForCaller("Press ENTER to select", 20, mark));
  mark = door.callerBytes().size();
  ChooseItem(door, true, 3);
  ASSERT_TRUE(door.WaitForCaller(kAnsiClosing, 20, mark));
  EXPECT_EQ(door.WaitForExit(), 0);
  EXPECT_FALSE(std::filesystem::exists(node.runDir + "/node1.sock")) << "the socket outlived its door";
}

// A headless door (the SSH or systemd case): the sysop's F8 from the
// watcher sends the caller back; the watch ends with the door, and the
// terminal comes back as found.
TEST(ConsoleWatch, F8FromTheWatcherSendsTheCallerBack) {
  WatchedNode node;
  DoorProcess door(node.Run());
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS"));
  ASSERT_TRUE(NodeAnswers(door, node.runDir));
  SysopCommand watch(node.runDir, {"--watch", "1"});
  ASSERT_TRUE(watch.WaitForScreen(door, "Timeleft")) << watch.Screen();
  watch.Types("\x1b[19~");
  std::size_t mark = 0;
  ASSERT_TRUE(door.WaitForCaller("Sysop requested you return to The Example BBS", 20, mark));
  EXPECT_EQ(door.WaitForExit(), 0);
  EXPECT_EQ(watch.WaitForExit(), 0);
  EXPECT_TRUE(watch.SettingsAsFound());
  EXPECT_NE(node.Log().find("(F8)"), std::string::npos) << node.Log();
}

enum class WatchEnding { kSignal, kDoorKilled };

class WatchEndings : public ::testing::TestWithParam<WatchEnding> {};

// However the watch ends (a signal to the watcher, the door killed so that
// the socket closes under it), the sysop's terminal comes back as found; a
// signalled watcher leaves the door running.
TEST_P(WatchEndings, TheTerminalComesBackAsFound) {
  WatchedNode node;
  DoorProcess door(node.Run());
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS"));
  ASSERT_TRUE(NodeAnswers(door, node.runDir));
  SysopCommand watch(node.runDir, {"--watch"});
  ASSERT_TRUE(watch.WaitForScreen(door, "Timeleft")) << watch.Screen();
  if (GetParam() == WatchEnding::kSignal) {
    ::kill(watch.pid(), SIGTERM);
    EXPECT_EQ(watch.WaitForExit(), 0);
    EXPECT_TRUE(door.Running());
    std::size_t mark = door.callerBytes().size();
    ChooseItem(door, true, 3);
    ASSERT_TRUE(door.WaitForCaller(kAnsiClosing, 20, mark));
    EXPECT_EQ(door.WaitForExit(), 0);
  } else {
    door.Signal(SIGKILL);
    door.WaitForExit();
    EXPECT_EQ(watch.WaitForExit(), 0);
  }
  EXPECT_TRUE(watch.SettingsAsFound());
  // The sysop's own screen is back (the watch drew on the other one) with
  // the cursor shown and the colours reset.
  std::size_t entered = watch.bytes().find("\x1b[?1049h");
  ASSERT_NE(entered, std::string::npos);
  EXPECT_NE(watch.bytes().find("\x1b[0m\x1b[?25h\x1b[?1049l", entered), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Endings, WatchEndings, ::testing::Values(WatchEnding::kSignal, WatchEnding::kDoorKilled),
                         [](const ::testing::TestParamInfo<WatchEnding>& info) {
                           return info.param == WatchEnding::kSignal ? "Signal" : "DoorKilled";
                         });

// One watcher holds the keys; a second is refused with the reason, its
// terminal as found, and the first watches on.
TEST(ConsoleWatch, ASecondWatcherIsRefusedWhileTheFirstHoldsTheKeys) {
  WatchedNode node;
  DoorProcess door(node.Run());
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS"));
  ASSERT_TRUE(NodeAnswers(door, node.runDir));
  SysopCommand first(node.runDir, {"--watch"});
  ASSERT_TRUE(first.WaitForScreen(door, "Timeleft")) << first.Screen();
  SysopCommand second(node.runDir, {"--watch"});
  EXPECT_NE(second.WaitForExit(), 0);
  EXPECT_NE(second.bytes().find("Another sysop is watching"), std::string::npos) << second.bytes();
  EXPECT_TRUE(second.SettingsAsFound());
  EXPECT_TRUE(first.Running());
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(), 0);
  EXPECT_EQ(first.WaitForExit(), 0);
  EXPECT_TRUE(first.SettingsAsFound());
}

// With several doors running, `hintora --watch` without a node lists them
// and attaches to none.
TEST(ConsoleWatch, SeveralNodesAreListed) {
  WatchedNode node;
  PrepareNode(node.dir.path(), 2);
  DoorRun second = NodeRun(node.dir.path(), 2);
  second.args.push_back("NODE=2");
  second.environment.push_back({"HINTORA_RUN_DIR", node.runDir});
  DoorProcess one(node.Run());
  DoorProcess two(second);
  ASSERT_TRUE(one.WaitForCaller("Quit back to the BBS"));
  ASSERT_TRUE(two.WaitForCaller("Quit back to the BBS"));
  ASSERT_TRUE(NodeAnswers(one, node.runDir, 1));
  ASSERT_TRUE(NodeAnswers(two, node.runDir, 2));
  SysopCommand watch(node.runDir, {"--watch"});
  EXPECT_EQ(watch.WaitForExit(), 0);
  EXPECT_NE(watch.bytes().find("Several doors are running"), std::string::npos) << watch.bytes();
  EXPECT_NE(watch.bytes().find("1     Jo Caller"), std::string::npos) << watch.bytes();
  EXPECT_NE(watch.bytes().find("2     Jo Caller"), std::string::npos) << watch.bytes();
  EXPECT_EQ(watch.bytes().find("Timeleft"), std::string::npos);
  for (DoorProcess* door : {&one, &two}) {
    door->Signal(SIGTERM);
    EXPECT_EQ(door->WaitForExit(), 0);
  }
}

// `hintora --who` names the node, the caller, and what they do; a name of
// any bytes reaches the sysop's terminal as text, never as a control.
struct WhoCase {
  const char* label;
  std::string name;   // the caller's name in the drop file
  std::string shown;  // what --who prints of it, padded to its column
};

void PrintTo(const WhoCase& c, std::ostream* out) { *out << c.label; }

class WhoLists : public ::testing::TestWithParam<WhoCase> {};

TEST_P(WhoLists, TheRunningDoor) {
  WatchedNode node;
  std::string drop = ReadFile(node.dir.path() + "/" + DropName(1));
  std::size_t at = drop.find("Jo Caller");
  ASSERT_NE(at, std::string::npos);
  drop.replace(at, 9, GetParam().name);
  WriteFile(node.dir.path() + "/" + DropName(1), drop);
  DoorProcess door(node.Run());
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS"));
  ASSERT_TRUE(NodeAnswers(door, node.runDir));
  SysopCommand who(node.runDir, {"--who"});
  double until = Seconds() + 10;
  while (who.Running() && Seconds() < until) {
    who.Pump(0.02);
    door.Pump(0.02);
  }
  EXPECT_EQ(who.WaitForExit(), 0);
  EXPECT_NE(who.bytes().find("Node"), std::string::npos) << who.bytes();
  EXPECT_NE(who.bytes().find("1     " + GetParam().shown + "  "), std::string::npos) << who.bytes();
  EXPECT_NE(who.bytes().find("menu"), std::string::npos) << who.bytes();
  EXPECT_NE(who.bytes().find("tty"), std::string::npos) << who.bytes();
  for (unsigned char byte : who.bytes()) EXPECT_NE(byte, 0x1B) << who.bytes();
  EXPECT_EQ(who.bytes().find("\xC2\x9B"), std::string::npos) << who.bytes();
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, WhoLists,
    ::testing::Values(WhoCase{"Plain", "Jo Caller", "Jo Caller               "},
                      // CSI as one byte, an escape, a PC letter: a C1 control, a
                      // control and an accented letter (0x82 is e acute).
                      WhoCase{"AnyBytes", "Jo\x9B" "2J\x1B[31mJos\x82", "Jo\xC2\xA2" "2J?[31mJos\xC3\xA9          "}),
    [](const ::testing::TestParamInfo<WhoCase>& info) { return std::string(info.param.label); });

// Another user is refused by the socket itself (peer credentials), even
// where the socket's file lets them connect.
TEST(ConsoleSocket, AnotherUserIsRefused) {
  WatchedNode node;
  DoorProcess door(node.Run());
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS"));
  ASSERT_TRUE(NodeAnswers(door, node.runDir));
  // A careless sysop opened both up; the door still serves only its user.
  ::chmod(node.dir.path().c_str(), 0755);
  ::chmod(node.runDir.c_str(), 0755);
  std::string path = node.runDir + "/node1.sock";
  ::chmod(path.c_str(), 0666);
  std::string answer;
  int code = AsNobody(
      [&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::string("no connect");
        std::string attach("A\0\0\0\0", 5);
        // The door may refuse and close before this arrives: no SIGPIPE for it.
        (void)!::send(fd, attach.data(), attach.size(), MSG_NOSIGNAL);
        // The first answer, whole (a served watcher would get a frame).
        std::string got;
        char buffer[512];
        pollfd p{fd, POLLIN, 0};
        while (got.size() < 5 + 4003 && ::poll(&p, 1, 10000) > 0) {
          ssize_t n = ::read(fd, buffer, sizeof buffer);
          if (n <= 0) break;
          got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
      },
      &answer);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(answer.substr(0, 1), "R") << answer;
  EXPECT_NE(answer.find("Refused"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("Jo Caller"), std::string::npos);
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(), 0);
}

// Root watches a door that runs as another user, in that user's run
// directory.
TEST(ConsoleSocket, RootWatchesAnotherUsersDoor) {
  WatchedNode node;
  HandOverNode(node);
  RunDirectoryFor runDir(65534, 0700);
  ASSERT_FALSE(runDir.path.empty());
  DoorRun run = node.Run();
  run.environment = {{"HINTORA_RUN_DIR", runDir.path}};
  run.user = 65534;
  DoorProcess door(run);
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS")) << door.errorBytes();
  ASSERT_TRUE(NodeAnswers(door, runDir.path)) << node.Log();
  SysopCommand watch(runDir.path, {"--watch"});
  ASSERT_TRUE(watch.WaitForScreen(door, "Timeleft")) << watch.Screen() << watch.bytes();
  watch.Types("\x1d");
  EXPECT_EQ(watch.WaitForExit(), 0);
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(), 0);
}

// A run directory the door cannot trust by its whole path: the door says
// which component failed and what to do in the log, and goes on without a
// socket.
struct ForeignCase {
  const char* label;
  // Makes the run directory (or what leads to it) under the node's own
  // directory `s`; returns the run directory.
  std::string (*make)(const std::string& s);
  const char* why;  // in the log, "{run}" standing for the run directory, "{node}" for the node's directory
};

void PrintTo(const ForeignCase& c, std::ostream* out) { *out << c.label; }

std::string Made(const std::string& path, uid_t owner, mode_t mode) {
  ::mkdir(path.c_str(), 0700);
  (void)!::chown(path.c_str(), owner, owner);
  ::chmod(path.c_str(), mode);
  return path;
}

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

class ForeignRunDirectories : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignRunDirectories, AreRefused) {
  const ForeignCase& c = GetParam();
  WatchedNode node;
  std::string runDir = c.make(node.dir.path());
  // What was made outside the node's directory goes at the end.
  struct Outside {
    std::string path;
    ~Outside() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  } outside{runDir.rfind(node.dir.path(), 0) == 0 ? "" : std::filesystem::path(runDir).parent_path().string()};
  DoorRun run = node.Run();
  run.environment = {{"HINTORA_RUN_DIR", runDir}};
  DoorProcess door(run);
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS"));
  door.Pump(0.5);
  EXPECT_FALSE(std::filesystem::exists(runDir + "/node1.sock"));
  std::string why = Replaced(Replaced(c.why, "{run}", runDir), "{node}", node.dir.path());
  EXPECT_NE(node.Log().find("No console socket for the sysop: the run directory " + runDir + " "), std::string::npos)
      << node.Log();
  EXPECT_NE(node.Log().find(why), std::string::npos) << node.Log();
  EXPECT_NE(node.Log().find("HINTORA_RUN_DIR"), std::string::npos) << node.Log();
  std::size_t mark = door.callerBytes().size();
  ChooseItem(door, true, 3);
  ASSERT_TRUE(door.WaitForCaller(kAnsiClosing, 20, mark));
  EXPECT_EQ(door.WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ForeignRunDirectories,
    ::testing::Values(
        ForeignCase{"AnotherUsers", [](const std::string& s) { return Made(s + "/run", 65534, 0700); },
                    "{run} belongs to another user (uid 65534); a door keeps its socket only in its own user's"},
        ForeignCase{"WritableByOthers", [](const std::string& s) { return Made(s + "/run", 0, 0777); },
                    "is not trusted: others may write in {run} (mode 0777)"},
        // Any member of its group could replace the socket.
        ForeignCase{"WritableByItsGroup", [](const std::string& s) { return Made(s + "/run", 0, 0770); },
                    "is not trusted: others may write in {run} (mode 0770)"},
        ForeignCase{"AComponentWritableByOthers",
                    [](const std::string& s) {
                      Made(s + "/open", 0, 0777);
                      return Made(s + "/open/run", 0, 0700);
                    },
                    "is not trusted: others may write in {node}/open (mode 0777)"},
        ForeignCase{"AComponentOfAnotherUser",
                    [](const std::string& s) {
                      Made(s + "/theirs", 65534, 0755);
                      return Made(s + "/theirs/run", 0, 0700);
                    },
                    "is not trusted: {node}/theirs belongs to another user (uid 65534); every directory on its path "
                    "must belong to root or to the run directory's owner"},
        // A name another user made first in the sticky /tmp.
        ForeignCase{"AnotherUsersNameInTmp",
                    [](const std::string& s) {
                      Made(s + "/run", 0, 0700);
                      std::string theirs = "/tmp/hintora-theirs-" + s.substr(s.rfind('-') + 1);
                      Made(theirs, 65534, 0755);
                      std::filesystem::rename(s + "/run", theirs + "/run");
                      return theirs + "/run";
                    },
                    "belongs to another user (uid 65534) and stands in /tmp, where anyone may make names; anyone "
                    "may have made that name first"}),
    [](const ::testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.label); });

// What a door that ended may leave at its node's socket name: the next door
// of the node, holding the node's lock, replaces it at once, never waiting
// on it, and serves its caller whole; the caller's hang-up still ends it.
enum class Leftover { kSocketOfAKilledDoor, kListenerThatNeverAccepts };

void PrintTo(Leftover leftover, std::ostream* out) {
  *out << (leftover == Leftover::kSocketOfAKilledDoor ? "a socket of a killed door" : "a listener that never accepts");
}

class StaleSockets : public ::testing::TestWithParam<Leftover> {};

TEST_P(StaleSockets, AreReplacedWithoutHoldingUpTheCaller) {
  WatchedNode node;
  ASSERT_EQ(::mkdir(node.runDir.c_str(), 0700), 0);
  std::string path = node.runDir + "/node1.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  int old = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(old, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::vector<int> waiting;
  if (GetParam() == Leftover::kSocketOfAKilledDoor) {
    ::close(old);  // as a killed door leaves it: the file, nobody answering
    old = -1;
  } else {
    // A listener that never accepts, its backlog full: a connect to it
    // would wait for ever.
    ASSERT_EQ(::listen(old, 0), 0);
    for (int i = 0; i < 64; ++i) {
      int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      int connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
      waiting.push_back(client);
      if (connected != 0) break;
    }
    ASSERT_EQ(errno, EAGAIN) << "the listener's backlog never filled";
  }
  DoorProcess door(node.Run());
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS"));
  std::size_t mark = door.callerBytes().size();
  ChooseItem(door, true, 1);
  ASSERT_TRUE(door.WaitForCaller("Quit to main menu", 20, mark)) << Tail(door.callerBytes());
  EXPECT_NE(node.Log().find("A console socket left by a door that ended was replaced: " + path), std::string::npos)
      << node.Log();
  EXPECT_NE(WhoSays(node.runDir, {&door}).find("1     Jo Caller"), std::string::npos);
  door.HangUp();
  EXPECT_EQ(door.WaitForExit(30), 0);
  EXPECT_FALSE(std::filesystem::exists(path)) << "the socket outlived its door";
  EXPECT_FALSE(std::filesystem::exists(node.runDir + "/node1.lock")) << "the lock file outlived its door";
  for (int fd : waiting) ::close(fd);
  if (old >= 0) ::close(old);
}

INSTANTIATE_TEST_SUITE_P(Leftovers, StaleSockets,
                         ::testing::Values(Leftover::kSocketOfAKilledDoor, Leftover::kListenerThatNeverAccepts),
                         [](const ::testing::TestParamInfo<Leftover>& info) {
                           return info.param == Leftover::kSocketOfAKilledDoor ? "SocketOfAKilledDoor"
                                                                               : "ListenerThatNeverAccepts";
                         });

// A second door for a node whose door still runs gets no socket (the log
// says why) and leaves the first door's alone, even when it ends first.
TEST(ConsoleSocket, ASecondDoorOfTheNodeLeavesTheFirstsSocket) {
  WatchedNode node;
  PrepareNode(node.dir.path(), 2);
  DoorRun second = NodeRun(node.dir.path(), 2);
  second.args.push_back("NODE=1");
  second.environment.push_back({"HINTORA_RUN_DIR", node.runDir});
  DoorProcess first(node.Run());
  ASSERT_TRUE(first.WaitForCaller("Quit back to the BBS"));
  ASSERT_TRUE(NodeAnswers(first, node.runDir));
  DoorProcess again(second);
  ASSERT_TRUE(again.WaitForCaller("Quit back to the BBS"));
  again.Pump(0.5);
  EXPECT_NE(node.Log().find("No console socket for the sysop at " + node.runDir + "/node1.sock: another door of "
                            "this node is running (it holds " + node.runDir + "/node1.lock)"),
            std::string::npos)
      << node.Log();
  std::size_t mark = again.callerBytes().size();
  ChooseItem(again, true, 3);
  ASSERT_TRUE(again.WaitForCaller(kAnsiClosing, 20, mark));
  EXPECT_EQ(again.WaitForExit(), 0);
  // The first door's socket, still its own, still answers.
  EXPECT_NE(WhoSays(node.runDir, {&first}).find("1     Jo Caller"), std::string::npos);
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitForExit(), 0);
}

// Besides the door's own user and root, the run directory's group may
// watch, only when the directory's mode lets its group in (the door
// server's /run/hintora, 0750): the socket is then 0660, else 0600. A peer
// is a member by its own group or its other groups; anyone else is refused
// by the door itself, even where the files let them connect.
struct GrantCase {
  const char* label;
  mode_t runDirMode;
  gid_t gid;                  // the peer's group (its user is 1234)
  std::vector<gid_t> groups;  // its other groups
  bool served;
};

void PrintTo(const GrantCase& c, std::ostream* out) { *out << c.label; }

class GroupGrants : public ::testing::TestWithParam<GrantCase> {};

TEST_P(GroupGrants, FollowTheRunDirectorysMode) {
  const GrantCase& c = GetParam();
  WatchedNode node;
  HandOverNode(node);
  RunDirectoryFor runDir(65534, c.runDirMode);  // the door's user and group: 65534
  ASSERT_FALSE(runDir.path.empty());
  DoorRun run = node.Run();
  run.environment = {{"HINTORA_RUN_DIR", runDir.path}};
  run.user = 65534;
  DoorProcess door(run);
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS")) << door.errorBytes();
  ASSERT_TRUE(NodeAnswers(door, runDir.path)) << node.Log();
  std::string socket = runDir.path + "/node1.sock";
  struct stat st;
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, (c.runDirMode & S_IXGRP) ? 0660u : 0600u);
  if (!c.served) {
    // A careless sysop opened both up; the door still decides.
    ::chmod(runDir.path.c_str(), 0755);
    ::chmod(socket.c_str(), 0666);
  }
  std::string answer = AnswerTo(socket, 'Q', 1234, c.gid, c.groups);
  if (c.served) {
    EXPECT_EQ(answer.substr(0, 1), "W") << answer;
    EXPECT_NE(answer.find("Jo Caller"), std::string::npos) << answer;
  } else {
    EXPECT_EQ(answer.substr(0, 1), "R") << answer;
    EXPECT_NE(answer.find("Refused"), std::string::npos) << answer;
  }
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Peers, GroupGrants,
                         ::testing::Values(GrantCase{"AMemberByItsOtherGroups", 0750, 1234, {65534}, true},
                                           GrantCase{"AMemberByItsOwnGroup", 0750, 65534, {}, true},
                                           GrantCase{"NoMember", 0750, 1234, {}, false},
                                           GrantCase{"AMemberWhereTheGroupMayNotEnter", 0700, 1234, {65534}, false}),
                         [](const ::testing::TestParamInfo<GrantCase>& info) { return std::string(info.param.label); });

// F5 from the watcher: the caller is told and waits, the sysop's shell runs
// in the watcher's terminal as the watcher's own child (never the door's),
// and the call goes on when it ends.
TEST(ConsoleWatch, TheShellRunsOnTheWatchersSide) {
  WatchedNode node;
  std::string shell = node.dir.path() + "/shell";
  std::string mark = node.dir.path() + "/shell-ran";
  WriteFile(shell, "#!/bin/sh\necho \"$PPID\" > '" + mark + "'\nsleep 0.3\n");
  ::chmod(shell.c_str(), 0755);
  DoorRun run = node.Run();
  std::string doorShellMark = node.dir.path() + "/door-shell-ran";
  std::string doorShell = node.dir.path() + "/door-shell";
  WriteFile(doorShell, "#!/bin/sh\ntouch '" + doorShellMark + "'\n");
  ::chmod(doorShell.c_str(), 0755);
  run.environment.push_back({"SHELL", doorShell});
  DoorProcess door(run);
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS"));
  ASSERT_TRUE(NodeAnswers(door, node.runDir));
  SysopCommand watch(node.runDir, {"--watch"}, -1, {{"SHELL", shell}});
  ASSERT_TRUE(watch.WaitForScreen(door, "Timeleft")) << watch.Screen();
  std::size_t from = door.callerBytes().size();
  watch.Types("\x1b[15~");
  ASSERT_TRUE(door.WaitForCaller("Sysop has exited to DOS, please wait...", 20, from)) << Tail(door.callerBytes());
  ASSERT_TRUE(door.WaitForCaller("Thank you for waiting!", 20, from)) << Tail(door.callerBytes());
  EXPECT_EQ(ReadFile(mark), std::to_string(watch.pid()) + "\n") << "the shell was not the watcher's child";
  EXPECT_FALSE(std::filesystem::exists(doorShellMark)) << "the door started a shell of its own";
  // Back from the shell, the watcher draws the screen again and the call
  // goes on.
  ASSERT_TRUE(watch.WaitForScreen(door, "Thank you for waiting!")) << watch.Screen();
  std::size_t mark2 = door.callerBytes().size();
  ChooseItem(door, true, 3);
  ASSERT_TRUE(door.WaitForCaller(kAnsiClosing, 20, mark2));
  EXPECT_EQ(door.WaitForExit(), 0);
  EXPECT_EQ(watch.WaitForExit(), 0);
  EXPECT_TRUE(watch.SettingsAsFound());
}

// F10 from the watcher: chat both ways, the caller's text on the
// watcher's screen and the sysop's on the caller's.
TEST(ConsoleWatch, ChatPassesTextBothWays) {
  WatchedNode node;
  DoorProcess door(node.Run());
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS"));
  ASSERT_TRUE(NodeAnswers(door, node.runDir));
  SysopCommand watch(node.runDir, {"--watch"});
  ASSERT_TRUE(watch.WaitForScreen(door, "Timeleft")) << watch.Screen();
  std::size_t from = door.callerBytes().size();
  // Into the survey's first question, a line the sysop may chat from.
  ChooseItem(door, true, 2);
  ASSERT_TRUE(door.WaitForCaller("?", 20, from));
  door.Pump(0.5);
  from = door.callerBytes().size();
  watch.Types("\x1b[21~");
  door.Pump(0.5);
  watch.Types("hello from sam");
  double until = Seconds() + 20;
  while (CallerScreen(door).find("hello from sam") == std::string::npos && Seconds() < until) {
    door.Pump(0.05);
    watch.Pump(0.01);
  }
  ASSERT_NE(CallerScreen(door).find("hello from sam"), std::string::npos) << CallerScreen(door);
  door.CallerTypes("hi sysop");
  ASSERT_TRUE(watch.WaitForScreen(door, "hi sysop")) << watch.Screen();
  watch.Types("\x1b");
  door.Pump(0.5);
  watch.Types("\x1d");
  EXPECT_EQ(watch.WaitForExit(), 0);
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(), 0);
}

enum class BadWatcher { kNeverReads, kKilled };

class WatcherFaults : public ::testing::TestWithParam<BadWatcher> {};

// A watcher that never reads, or one killed with SIGKILL, while the caller
// lists a long cheat: the caller's listing arrives whole and in order, and
// the call ends as it would have.
TEST_P(WatcherFaults, TheCallersListingStaysWhole) {
  WatchedNode node;
  ASSERT_NO_FATAL_FAILURE(BuildLongCheat(node.dir.path()));
  if (IsSkipped()) return;

  DoorProcess door(node.Run());
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS"));
  ASSERT_TRUE(NodeAnswers(door, node.runDir));
  int silent = -1;
  std::unique_ptr<SysopCommand> watch;
  if (GetParam() == BadWatcher::kNeverReads) {
    silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (node.runDir + "/node1.sock").c_str());
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int tiny = 4096;
    ::setsockopt(silent, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
    ASSERT_EQ(::write(silent, "A\0\0\0\0", 5), 5);
  } else {
    watch = std::make_unique<SysopCommand>(node.runDir, std::vector<std::string>{"--watch"});
    ASSERT_TRUE(watch->WaitForScreen(door, "Timeleft")) << watch->Screen();
  }
  std::size_t mark = 0;
  ASSERT_NO_FATAL_FAILURE(ListLongCheat(door, mark));
  ASSERT_TRUE(door.WaitForCaller(NumberedLine(3000), 20, mark));
  if (watch) ::kill(watch->pid(), SIGKILL);
  ASSERT_TRUE(door.WaitForCaller("Press [", 60, mark));

  const std::string& got = door.callerBytes();
  ASSERT_NO_FATAL_FAILURE(ExpectWholeListing(got, mark));
  EXPECT_TRUE(door.Running());
  if (GetParam() == BadWatcher::kNeverReads) {
    // The screen keeps changing (the caller types and erases at the next
    // prompt): the unsent screen grows to its bound and the watcher is let
    // go, while the door answers every key.
    door.CallerTypes("\r");
    bool dropped = false;
    for (int i = 0; i < 600 && !dropped; ++i) {
      door.CallerTypes(i % 2 ? "\b" : "9");
      door.Pump(0.03);
      dropped = node.Log().find("stopped reading the screen") != std::string::npos;
    }
    EXPECT_TRUE(dropped) << node.Log();
    EXPECT_TRUE(door.Running());
    ::close(silent);
  }
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(30), 0);
}

INSTANTIATE_TEST_SUITE_P(Watchers, WatcherFaults, ::testing::Values(BadWatcher::kNeverReads, BadWatcher::kKilled),
                         [](const ::testing::TestParamInfo<BadWatcher>& info) {
                           return info.param == BadWatcher::kNeverReads ? "NeverReads" : "KilledWithSigkill";
                         });

}  // namespace
