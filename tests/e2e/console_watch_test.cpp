// The sysop attaches to a running node from their own terminal through the
// node's console socket (`hintora --watch`): the screen drawn there is the
// door's local screen, the sysop's keys act on the call, the terminal comes
// back as found, and a watcher that stops reading or is killed never
// touches the caller's visit. Only the door's own user (or root) is served.
#include <fcntl.h>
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
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "e2e/visit_support.h"
#include "support/as_nobody.h"
#include "support/door_scene.h"
#include "support/long_cheat.h"
#include "support/line_waits.h"

namespace {

using namespace visit;

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// `hintora --watch` (or another sysop command) on a pty of its own, as the
// sysop runs it in a terminal.
class SysopCommand {
 public:
  SysopCommand(const std::string& runDir, const std::vector<std::string>& words, int user = -1,
               const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    winsize size{25, 80, 0, 0};
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) return;
    ::tcgetattr(master_, &before_);  // the settings before the command can change them
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(master_);
      ::login_tty(slave);
      ::setenv("HINTORA_RUN_DIR", runDir.c_str(), 1);
      for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
      ::setenv("TERM", "xterm", 1);
      std::vector<std::string> argv;
      if (user >= 0) {
        std::string id = std::to_string(user);
        argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
      }
      argv.push_back(HINTORA_BINARY);
      argv.insert(argv.end(), words.begin(), words.end());
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(slave);
  }
  ~SysopCommand() {
    if (pid_ > 0 && Running()) {
      ::kill(pid_, SIGKILL);
      WaitForExit(5);
    }
    if (master_ >= 0) ::close(master_);
  }

  void Pump(double seconds) {
    double until = Seconds() + seconds;
    do {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char buffer[8192];
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) bytes_.append(buffer, static_cast<std::size_t>(n));
      }
    } while (Seconds() < until);
  }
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
  bool WaitForBytes(const std::string& text, double seconds = 20) {
    double until = Seconds() + seconds;
    while (Seconds() < until) {
      if (bytes_.find(text) != std::string::npos) return true;
      Pump(0.05);
    }
    return false;
  }
  std::string Screen() const {
    TerminalScreen screen;
    screen.Feed(bytes_, false);
    return screen.Text();
  }
  void Types(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }
  bool Running() {
    if (exited_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
      return false;
    }
    return true;
  }
  int WaitForExit(double seconds = 20) {
    double until = Seconds() + seconds;
    while (Running() && Seconds() < until) Pump(0.05);
    Pump(0.1);
    return exited_ ? status_ : -1;
  }
  // The pty's settings as the command found them, and now.
  bool SettingsAsFound() {
    termios now{};
    ::tcgetattr(master_, &now);
    return SameSettings(now, before_);
  }
  pid_t pid() const { return pid_; }
  const std::string& bytes() const { return bytes_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string bytes_;
  termios before_{};
  bool exited_ = false;
  int status_ = -1;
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
  std::filesystem::permissions(node.dir.path(), std::filesystem::perms::all);
  std::filesystem::permissions(node.dir.path() + "/netmail", std::filesystem::perms::all);
  ::chmod((node.dir.path() + "/" + DropName(1)).c_str(), 0666);
  ASSERT_EQ(::mkdir(node.runDir.c_str(), 0700), 0);
  ASSERT_EQ(::chown(node.runDir.c_str(), 65534, 65534), 0);
  DoorRun run = node.Run();
  run.user = 65534;
  DoorProcess door(run);
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS")) << door.errorBytes();
  ASSERT_TRUE(NodeAnswers(door, node.runDir));
  SysopCommand watch(node.runDir, {"--watch"});
  ASSERT_TRUE(watch.WaitForScreen(door, "Timeleft")) << watch.Screen() << watch.bytes();
  watch.Types("\x1d");
  EXPECT_EQ(watch.WaitForExit(), 0);
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(), 0);
}

// A run directory that belongs to another user, or that others may write:
// the door says why in the log and goes on without a socket.
TEST(ConsoleSocket, AForeignRunDirectoryIsRefused) {
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    const char* why;
  };
  for (const Case& c : {Case{"another user's", 65534, 0700, "belongs to another user"},
                        Case{"writable by others", 0, 0777, "others may write"}}) {
    SCOPED_TRACE(c.name);
    WatchedNode node;
    ASSERT_EQ(::mkdir(node.runDir.c_str(), c.mode), 0);
    ::chmod(node.runDir.c_str(), c.mode);
    ASSERT_EQ(::chown(node.runDir.c_str(), c.owner, c.owner), 0);
    DoorProcess door(node.Run());
    ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS"));
    door.Pump(0.5);
    EXPECT_FALSE(std::filesystem::exists(node.runDir + "/node1.sock"));
    EXPECT_NE(node.Log().find(c.why), std::string::npos) << node.Log();
    std::size_t mark = door.callerBytes().size();
    ChooseItem(door, true, 3);
    ASSERT_TRUE(door.WaitForCaller(kAnsiClosing, 20, mark));
    EXPECT_EQ(door.WaitForExit(), 0);
  }
}

// A socket left by a door that was killed is replaced at the node's next
// start; one that a running door answers on is left alone.
TEST(ConsoleSocket, AStaleSocketIsReplaced) {
  WatchedNode node;
  ASSERT_EQ(::mkdir(node.runDir.c_str(), 0700), 0);
  std::string path = node.runDir + "/node1.sock";
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // as a killed door leaves it: the file, nobody answering
  }
  DoorProcess door(node.Run());
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS"));
  door.Pump(0.3);
  EXPECT_NE(node.Log().find("was replaced"), std::string::npos) << node.Log();
  SysopCommand watch(node.runDir, {"--watch", "1"});
  ASSERT_TRUE(watch.WaitForScreen(door, "Timeleft")) << watch.Screen();
  watch.Types("\x1d");
  EXPECT_EQ(watch.WaitForExit(), 0);
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(), 0);
}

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
