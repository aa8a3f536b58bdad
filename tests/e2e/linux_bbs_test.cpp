// The door as a Linux BBS runs it: one configuration for every node with the
// drop file named on the command line, DOOR32.SYS handing over an inherited
// descriptor, and the sysop log that tells what the local screen would have.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <regex>

#include "support/visit_support.h"
#include "support/door_scene.h"
#include "support/door_server.h"
#include "support/process_waits.h"
#include "support/sockets.h"
#include "support/telnet_wire.h"

namespace {

using namespace visit;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The door started with chosen descriptors: `fds` maps the child's descriptor
// numbers to the test's (standard input, output and error included), the
// rest of the test's descriptors are closed for it. No console.
pid_t Spawn(const std::string& dir, const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& fds,
            const std::vector<std::pair<std::string, std::string>>& environment) {
  std::vector<std::string> argv = {HINTORA_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // Moved out of the way first, so that no mapping overwrites another's source.
    std::vector<std::pair<int, int>> moved;
    for (auto [target, source] : fds) moved.push_back({target, ::fcntl(source, F_DUPFD_CLOEXEC, 100)});
    for (auto [target, source] : moved) ::dup2(source, target);
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) {
      bool mapped = false;
      for (auto [target, source] : fds) mapped = mapped || target == fd;
      if (!mapped) ::dup2(null, fd);
    }
    ::setenv("HINTORA_CONSOLE", "none", 1);
    ::setenv("TERM", "xterm", 1);
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> list;
    for (auto& a : argv) list.push_back(a.data());
    list.push_back(nullptr);
    ::execv(argv[0].c_str(), list.data());
    ::_exit(127);
  }
  return pid;
}

// Everything left on the line, up to its end (the door has exited).
std::string Drain(int fd) {
  std::string got;
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::fcntl(fd, F_SETFL, flags);
  return got;
}

// A raw pty: {master (the caller's side), slave (the door's line)}.
std::pair<int, int> RawPty() {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {-1, -1};
  termios t;
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  return {master, slave};
}

const std::regex kLogLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node \d+: [^\n]*)");

// Every line of the log is a whole, timestamped line.
::testing::AssertionResult WellFormedLog(const std::string& log) {
  if (log.empty()) return ::testing::AssertionFailure() << "the log is empty";
  if (log.back() != '\n') return ::testing::AssertionFailure() << "the log ends mid-line:\n" << log;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    std::string line = log.substr(start, end - start);
    if (!std::regex_match(line, kLogLine)) return ::testing::AssertionFailure() << "not a log line: " << line;
    start = end + 1;
  }
  return ::testing::AssertionSuccess();
}

std::string Door32Sys(int comm, int handle, int node, const std::string& name = "Jo Caller") {
  return std::to_string(comm) + "\r\n" + std::to_string(handle) + "\r\n38400\r\nTest BBS 1.0\r\n5\r\n" + name +
         "\r\nJoJo\r\n100\r\n60\r\n1\r\n" + std::to_string(node) + "\r\n";
}

// A node whose configuration's first line is a default drop file; the
// catalogue and netmail directory as the examples have them.
void LayOutDoorDirectory(const std::string& dir, const std::string& configLine1 = "DOOR32.SYS") {
  WriteFile(dir + "/door.cfg", configLine1 + "\r\nThe Example BBS\r\nSam\r\nSysop\r\nnetmail/\r\n1,100,200\r\n0\r\n0\r\n");
  WriteFile(dir + "/game1.dat", Examples("game1.dat"));
  WriteFile(dir + "/game2.dat", Examples("game2.dat"));
  std::filesystem::create_directory(dir + "/netmail");
}

// --- Start-up failures stay off the caller's line -------------------------

enum class StdioLine { kSocketPair, kTcp, kPty };

struct SilentFailure {
  std::string name;
  StdioLine line;
  std::string dropFile;      // its contents; "" for none at all
  std::string logged;        // what the log must hold
};

class StartupFailureUnderStdio : public ::testing::TestWithParam<SilentFailure> {};

// The BBS hands the caller over on standard input and output and leaves
// standard error on the same line: a start-up failure tells the log, and
// the caller's line gets not one byte.
TEST_P(StartupFailureUnderStdio, SendsNothingToTheCallerAndTellsTheLog) {
  const SilentFailure& c = GetParam();
  ScratchDirectory dir;
  LayOutDoorDirectory(dir.path(), "node1/DOOR.SYS");
  std::filesystem::create_directory(dir.path() + "/node1");
  if (!c.dropFile.empty()) WriteFile(dir.path() + "/node1/DOOR.SYS", c.dropFile);
  std::pair<int, int> line{-1, -1};  // {the caller's side, the door's side}
  if (c.line == StdioLine::kSocketPair) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    line = {pair[0], pair[1]};
  } else if (c.line == StdioLine::kTcp) {
    auto [bbs, caller] = TcpPair();
    line = {caller, bbs};
  } else {
    line = RawPty();
  }
  ASSERT_GE(line.first, 0);
  pid_t pid = Spawn(dir.path(), {"door.cfg", "DOORSYS"}, {{0, line.second}, {1, line.second}, {2, line.second}},
                    {{"HINTORA_COM1", "stdio"}});
  ::close(line.second);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_EQ(Drain(line.first), "");
  ::close(line.first);
  std::string log = ReadFile(dir.path() + "/hintora.log");
  EXPECT_TRUE(WellFormedLog(log));
  EXPECT_NE(log.find(c.logged), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StartupFailureUnderStdio,
    ::testing::Values(
        SilentFailure{"ShortDropFileOnASocketPair", StdioLine::kSocketPair, "COM1:\r\n38400\r\n",
                      "The drop file ( node1/DOOR.SYS ) is too short: 2 of 19 lines!"},
        SilentFailure{"ShortDropFileOnTcp", StdioLine::kTcp, "COM1:\r\n38400\r\n",
                      "The drop file ( node1/DOOR.SYS ) is too short: 2 of 19 lines!"},
        SilentFailure{"MissingDropFileOnAPty", StdioLine::kPty, "", "Could not find ( node1/DOOR.SYS )!"}),
    [](const auto& info) { return info.param.name; });

// The earliest failure, before any configuration is read, on a socket
// shared as all three standard descriptors.
TEST(StartupFailureUnderStdioEarly, NoConfigurationFileIsLoggedOnly) {
  ScratchDirectory dir;
  auto [bbs, caller] = TcpPair();
  ASSERT_GE(bbs, 0);
  pid_t pid = Spawn(dir.path(), {"nosuch.cfg"}, {{0, bbs}, {1, bbs}, {2, bbs}}, {{"HINTORA_COM1", "stdio"}});
  ::close(bbs);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_EQ(Drain(caller), "");
  ::close(caller);
  std::string log = ReadFile(dir.path() + "/hintora.log");
  EXPECT_TRUE(WellFormedLog(log));
  EXPECT_NE(log.find("node 0: Start-up failed: Configuration file ( nosuch.cfg ) not found!\n"), std::string::npos)
      << log;
}

// --- DOOR32.SYS on an inherited serial descriptor -------------------------

// The BBS opened the caller's line itself and left it to the door as
// descriptor 5: the door finds it through DOOR32.SYS (comm type 1), one
// configuration serves the node through DROP=, and the log tells the call.
TEST(Door32Serial, AVisitOnTheInheritedDescriptor) {
  ScratchDirectory dir;
  LayOutDoorDirectory(dir.path());
  std::filesystem::create_directory(dir.path() + "/Node3");
  WriteFile(dir.path() + "/Node3/Door32.Sys", Door32Sys(1, 5, 3));
  auto [master, slave] = RawPty();
  ASSERT_GE(master, 0);
  pid_t pid = Spawn(dir.path(), {"door.cfg", "DROP=Node3/Door32.Sys"}, {{5, slave}}, {});
  ::close(slave);
  std::string got;
  ReadUntil(master, kMenuPrompt, got);
  ASSERT_NE(got.find("3) Quit back to the BBS"), std::string::npos) << got;
  ASSERT_EQ(::write(master, "++\r", 3), 3);
  ReadUntil(master, "Please wait", got);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_NE(got.find("Returning you to The Example BBS"), std::string::npos);
  ::close(master);
  // Not written back: the BBS never reads it again.
  EXPECT_EQ(ReadFile(dir.path() + "/Node3/Door32.Sys"), Door32Sys(1, 5, 3));
  std::string log = ReadFile(dir.path() + "/hintora.log");
  EXPECT_TRUE(WellFormedLog(log));
  EXPECT_NE(log.find("node 3: Call started: Jo Caller, remote call, drop file Node3/Door32.Sys\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("node 3: Call ended: the caller quit back to the BBS\n"), std::string::npos) << log;
}

// A DOOR32.SYS the door cannot use ends it with exit code 0 before the
// descriptor it names is touched.
TEST(Door32Serial, AnUnusableFileLeavesTheLineAlone) {
  ScratchDirectory dir;
  LayOutDoorDirectory(dir.path());
  WriteFile(dir.path() + "/DOOR32.SYS", "1\r\nfive\r\n38400\r\nBBS\r\n1\r\nJo\r\nJ\r\n1\r\n60\r\n1\r\n1\r\n");
  auto [master, slave] = RawPty();
  pid_t pid = Spawn(dir.path(), {"door.cfg"}, {{5, slave}}, {});
  ::close(slave);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_EQ(Drain(master), "");
  ::close(master);
  EXPECT_NE(ReadFile(dir.path() + "/hintora.log").find("names no descriptor on line 2: \"five\"!"), std::string::npos);
}

// --- One configuration, several nodes --------------------------------------

// Two nodes share the door's directory and its one configuration file; the
// BBS names each node's drop file (in a directory of mixed letter case).
TEST(OneConfiguration, TwoNodesAtOnceEachWithItsOwnDropFile) {
  ScratchDirectory dir;
  LayOutDoorDirectory(dir.path(), "DOOR.SYS");
  std::vector<std::unique_ptr<DoorProcess>> doors;
  std::vector<std::string> drops;
  for (int node = 1; node <= 2; ++node) {
    std::string nodeDir = "Node" + std::to_string(node);
    std::filesystem::create_directory(dir.path() + "/" + nodeDir);
    std::string dropFile = RemoteDoorSys();
    std::size_t line4 = 0;
    for (int i = 0; i < 3; ++i) line4 = dropFile.find("\r\n", line4) + 2;
    dropFile.replace(line4, dropFile.find("\r\n", line4) - line4, std::to_string(node));
    WriteFile(dir.path() + "/" + nodeDir + "/DOOR.SYS", dropFile);
    drops.push_back(dropFile);
    DoorRun run;
    run.args = {"door.cfg", "drop=" + nodeDir + "/DOOR.SYS"};
    run.directory = dir.path();
    doors.push_back(std::make_unique<DoorProcess>(run));
  }
  for (auto& door : doors) ASSERT_TRUE(door->WaitForCaller(kMenuPrompt)) << door->callerBytes();
  for (auto& door : doors) door->CallerTypes("++\r");
  for (auto& door : doors) EXPECT_EQ(door->WaitForExit(), 0);
  std::string log = ReadFile(dir.path() + "/hintora.log");
  EXPECT_TRUE(WellFormedLog(log));
  for (int node = 1; node <= 2; ++node) {
    std::string nodeDir = "Node" + std::to_string(node);
    // Each drop file came back (rewritten by the door), in its own place.
    std::string back = ReadFile(dir.path() + "/" + nodeDir + "/DOOR.SYS");
    EXPECT_NE(back, drops[static_cast<std::size_t>(node - 1)]) << nodeDir;
    EXPECT_EQ(CrLfLines(back).at(3), " " + std::to_string(node) + " ") << nodeDir;
    EXPECT_NE(log.find("node " + std::to_string(node) + ": Call started: Jo Caller, remote call, drop file " +
                       nodeDir + "/DOOR.SYS\n"),
              std::string::npos)
        << log;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/DOOR.SYS"));
}

// --- DOOR32.SYS on the caller's telnet socket -------------------------------

// The BBS accepted the caller's connection and hands the socket over as
// descriptor 3 through DOOR32.SYS (comm type 2). The caller's terminal
// negotiates as BBS terminals do; the whole visit goes through, and after
// the door has gone the BBS's copy of the socket still reaches the caller.
TEST(Door32Telnet, AWholeVisitOnTheBbssSocket) {
  ScratchDirectory dir;
  LayOutDoorDirectory(dir.path());
  WriteFile(dir.path() + "/DOOR32.SYS", Door32Sys(2, 3, 2));
  auto [bbs, caller] = TcpPair();
  ASSERT_GE(bbs, 0);
  int flags = ::fcntl(bbs, F_GETFL);
  // WILL TTYPE, WILL NAWS with the window size, DO ECHO, DO SGA.
  Type(caller, std::string("\xff\xfb\x18\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0\xff\xfd\x01\xff\xfd\x03", 21));
  pid_t pid = Spawn(dir.path(), {"door.cfg"}, {{3, bbs}}, {});
  std::string wire;
  ASSERT_TRUE(TelnetWaitFor(caller, wire, "\x1b[0m\r\n")) << DataTail(wire);
  EXPECT_EQ(TelnetData(wire), kAnsiMainMenu);

  std::vector<Step> steps = WholeVisit();
  steps.back().keys = "\xff\xf1" + steps.back().keys;  // a stray NOP before choice 3
  std::size_t from = 0;
  for (const Step& step : steps) {
    ASSERT_TRUE(TelnetWaitFor(caller, wire, step.waitFor, from)) << step.waitFor << "\n" << DataTail(wire);
    from = TelnetData(wire).size();
    Type(caller, step.keys);
  }
  ASSERT_TRUE(TelnetWaitFor(caller, wire, kAnsiClosing, from)) << DataTail(wire);
  EXPECT_EQ(WaitExit(pid), 0);
  std::string data = TelnetData(wire);
  EXPECT_NE(data.find("Doom - god mode and weapons"), std::string::npos);  // the list
  EXPECT_NE(data.find("IDCLEVxy - warp to episode x"), std::string::npos);  // cheat 2
  EXPECT_EQ(data.find('\xff'), std::string::npos);

  std::vector<std::string> messages = MessageFiles(dir.path() + "/netmail/");
  ASSERT_EQ(messages.size(), 1u);
  std::string message = ReadFile(dir.path() + "/netmail/" + messages[0]);
  EXPECT_NE(message.find("Name: Jo\r"), std::string::npos);
  EXPECT_NE(message.find("Com3: a11\r"), std::string::npos);

  // The BBS's socket is as it was and still open: the caller hears the BBS.
  EXPECT_EQ(::fcntl(bbs, F_GETFL), flags);
  const std::string back = "Back at the BBS\r\n";
  Type(bbs, back);
  std::size_t mark = TelnetData(wire).size();
  EXPECT_TRUE(TelnetWaitFor(caller, wire, back, mark));
  ::close(bbs);
  ::close(caller);
  std::string log = ReadFile(dir.path() + "/hintora.log");
  EXPECT_TRUE(WellFormedLog(log));
  EXPECT_NE(log.find("node 2: Call ended: the caller quit back to the BBS\n"), std::string::npos) << log;
}

// --- Door servers: make serve and the systemd socket -------------------------

// The command line of the door server's systemd service, with the installed
// paths put where this build keeps them; empty when a word is not known.
std::vector<std::string> ServiceCommand(const std::string& base) {
  std::istringstream unit(Examples("systemd/hintora@.service"));
  std::string line, prefix = "ExecStart=";
  while (std::getline(unit, line) && line.compare(0, prefix.size(), prefix) != 0) {
  }
  std::vector<std::string> command = {"systemd-socket-activate", "--listen=127.0.0.1:PORT", "--accept", "--inetd"};
  std::istringstream words(line.substr(prefix.size()));
  const std::vector<std::pair<std::string, std::string>> installed = {
      {"/usr/libexec/hintora/hintora-node", std::string(HINTORA_EXAMPLES) + "/hintora-node"},
      {"/usr/bin/hintora", HINTORA_BINARY},
      {"/var/lib/hintora", base},
      {"/etc/hintora/door32.cfg", "door32.cfg"}};  // beside the nodes, which the script enters
  for (std::string word; words >> word;) {
    auto here = std::find_if(installed.begin(), installed.end(), [&](const auto& p) { return p.first == word; });
    if (here == installed.end()) return {};
    command.push_back(here->second);
  }
  return command.size() == 8 ? command : std::vector<std::string>{};
}

// The caller's first screen: the door offers character mode (nobody else
// negotiated) and clears with escapes a plain telnet's terminal obeys.
void ExpectServedMenu(int caller, std::string& wire) {
  ASSERT_TRUE(TelnetWaitFor(caller, wire, "\x1b[0m\r\n")) << DataTail(wire);
  EXPECT_EQ(wire.substr(0, 9), "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03");
  EXPECT_EQ(TelnetData(wire), std::string("\f\x1b[2J\x1b[H") + (kAnsiMainMenu + 1));
}

// Waits until nobody holds the node (its door has ended).
bool NodeFreed(const std::string& base, int node) {
  double until = Now() + 30;
  while (Now() < until) {
    int fd = ::open((base + "/node" + std::to_string(node) + "/node.lock").c_str(), O_RDONLY | O_CLOEXEC);
    bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    if (free) return true;
    ::usleep(20000);
  }
  return false;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

enum class Launcher { kMakeServe, kSystemdSocket };

void PrintTo(Launcher launcher, std::ostream* out) {
  *out << (launcher == Launcher::kMakeServe ? "make serve" : "systemd socket");
}

class DoorServers : public ::testing::TestWithParam<Launcher> {};

// Two callers at once each get a node of their own and the main menu; one
// hangs up, and the next caller gets that node again; the others quit. The
// door's directory lies under a path with a blank and a comma, which a
// command line split on either would cut.
TEST_P(DoorServers, TwoCallersAtOnceAndANodeFreedByAHangUp) {
  ScratchDirectory dir;
  std::string base = dir.path() + "/door server, node dir";
  std::vector<std::string> command;
  if (GetParam() == Launcher::kMakeServe) {
    command = {std::string(HINTORA_EXAMPLES) + "/serve", HINTORA_BINARY, "PORT", base};
  } else {
    std::filesystem::create_directories(base + "/netmail");
    for (const char* name : {"game1.dat", "game2.dat", "door32.cfg"}) WriteFile(base + "/" + name, Examples(name));
    command = ServiceCommand(base);
    ASSERT_FALSE(command.empty()) << "the service's ExecStart names a path this test does not know";
  }
  DoorServer server(command);
  int callers[3] = {server.Connect(), -1, -1};
  std::string wires[3];
  ASSERT_GE(callers[0], 0);
  ExpectServedMenu(callers[0], wires[0]);
  callers[1] = server.Connect();
  ASSERT_GE(callers[1], 0);
  ExpectServedMenu(callers[1], wires[1]);

  ::close(callers[0]);
  ASSERT_TRUE(NodeFreed(base, 1));
  callers[2] = server.Connect();
  ASSERT_GE(callers[2], 0);
  ExpectServedMenu(callers[2], wires[2]);

  for (int i = 1; i < 3; ++i) Type(callers[i], "++\r");
  for (int i = 1; i < 3; ++i) {
    EXPECT_TRUE(TelnetWaitFor(callers[i], wires[i], kAnsiClosing)) << DataTail(wires[i]);
    ::close(callers[i]);
  }
  ASSERT_TRUE(NodeFreed(base, 1));
  ASSERT_TRUE(NodeFreed(base, 2));
  std::string log = ReadFile(base + "/hintora.log");
  EXPECT_TRUE(WellFormedLog(log));
  const std::string started = ": Call started: Guest Caller ";
  const std::string node1 = "node 1" + started + "1, remote call, drop file node1/DOOR32.SYS\n";
  EXPECT_EQ(Count(log, node1), 2u) << log;
  EXPECT_EQ(Count(log, "node 2" + started + "2, remote call, drop file node2/DOOR32.SYS\n"), 1u) << log;
  // The caller who hung up lost the line before node 1 took its next caller.
  EXPECT_LT(log.find("node 1: Carrier Dropped...\n"), log.find(node1, log.find(node1) + 1)) << log;
  EXPECT_EQ(Count(log, ": Call ended: the caller quit back to the BBS\n"), 2u) << log;
  EXPECT_EQ(Count(log, "Door closed"), 3u) << log;
  EXPECT_FALSE(std::filesystem::exists(base + "/node3"));
}

INSTANTIATE_TEST_SUITE_P(Launchers, DoorServers, ::testing::Values(Launcher::kMakeServe, Launcher::kSystemdSocket),
                         [](const auto& info) { return info.param == Launcher::kMakeServe ? "MakeServe" : "SystemdSocket"; });

// --- The sysop log ---------------------------------------------------------

struct Ending {
  std::string name;
  int minutes;       // the caller's time
  std::string how;   // "quit", "hangup", "signal", or "" (the door ends it)
  std::vector<std::string> logged;
};

class SysopLogEndings : public ::testing::TestWithParam<Ending> {};

// The log tells who called, on which node, and how the call ended, in
// timestamped lines; the caller's password never goes into it.
TEST_P(SysopLogEndings, TellsHowTheCallEnded) {
  const Ending& c = GetParam();
  ScratchDirectory dir;
  LayOutDoorDirectory(dir.path(), "DOOR.SYS");
  std::string dropFile = RemoteDoorSys();
  ASSERT_NE(dropFile.find("\r\nSECRET\r\n"), std::string::npos);
  std::size_t line19 = 0;
  for (int i = 0; i < 18; ++i) line19 = dropFile.find("\r\n", line19) + 2;
  dropFile.replace(line19, dropFile.find("\r\n", line19) - line19, std::to_string(c.minutes));
  WriteFile(dir.path() + "/DOOR.SYS", dropFile);
  DoorRun run;
  run.args = {"door.cfg", "NODE=4"};
  run.directory = dir.path();
  DoorProcess door(run);
  if (c.how == "quit" || c.how == "hangup" || c.how == "signal") {
    ASSERT_TRUE(door.WaitForCaller(kMenuPrompt)) << door.callerBytes();
    if (c.how == "quit") door.CallerTypes("++\r");
    if (c.how == "hangup") door.HangUp();
    if (c.how == "signal") door.Signal(SIGTERM);
  }
  EXPECT_EQ(door.WaitForExit(), 0);
  std::string log = ReadFile(dir.path() + "/hintora.log");
  EXPECT_TRUE(WellFormedLog(log));
  EXPECT_NE(log.find("node 4: Call started: Jo Caller, remote call, drop file DOOR.SYS\n"), std::string::npos) << log;
  for (const std::string& text : c.logged) EXPECT_NE(log.find("node 4: " + text + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("node 4: Door closed with "), std::string::npos) << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SysopLogEndings,
    ::testing::Values(Ending{"Quit", 60, "quit", {"Call ended: the caller quit back to the BBS"}},
                      Ending{"HangUp", 60, "hangup", {"Carrier Dropped..."}},
                      Ending{"Signal", 60, "signal",
                             {"Signal received: the call ends as on a lost carrier", "Carrier Dropped..."}},
                      Ending{"TimeUp", 0, "", {"Call ended: the caller's time is up"}}),
    [](const auto& info) { return info.param.name; });

struct BadLog {
  std::string name;
  std::string path;  // relative to the door's directory; "*fifo" for a FIFO nobody reads
};

class UnwritableLog : public ::testing::TestWithParam<BadLog> {};

// A log that cannot be written never stops or slows the call.
TEST_P(UnwritableLog, TheCallGoesOn) {
  ScratchDirectory dir;
  LayOutDoorDirectory(dir.path(), "DOOR.SYS");
  WriteFile(dir.path() + "/DOOR.SYS", RemoteDoorSys());
  std::string path = GetParam().path;
  if (path == "*fifo") {
    path = dir.path() + "/log.fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  } else if (path == "*directory") {
    path = dir.path() + "/netmail";
  }
  DoorRun run;
  run.args = {"door.cfg"};
  run.directory = dir.path();
  run.environment = {{"HINTORA_LOG", path}};
  DoorProcess door(run);
  ASSERT_TRUE(door.WaitForCaller(kMenuPrompt)) << door.callerBytes();
  door.CallerTypes("++\r");
  ASSERT_TRUE(door.WaitForCaller("Please wait"));
  EXPECT_EQ(door.WaitForExit(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/hintora.log"));
  EXPECT_NE(ReadFile(dir.path() + "/DOOR.SYS"), RemoteDoorSys());  // the write-back happened
}

INSTANTIATE_TEST_SUITE_P(Places, UnwritableLog,
                         ::testing::Values(BadLog{"NoSuchDirectory", "/nonexistent/dir/hintora.log"},
                                           BadLog{"ADirectory", "*directory"}, BadLog{"FifoNobodyReads", "*fifo"},
                                           BadLog{"SwitchedOff", "none"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
