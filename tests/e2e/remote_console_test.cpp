// A door started as sshd starts a command (a session of its own, the SSH
// caller's pty its controlling terminal) by a BBS stand-in that hands the
// caller over on a pipe pair or a socketpair: the controlling terminal is
// not the caller's line, yet it is no sysop's either. The door takes no
// terminal for a remote call that HINTORA_CONSOLE did not name, and a local
// call a drop file makes in such a login is refused at the start.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "support/door_fixture.h"
#include "support/door_scene.h"
#include "support/sockets.h"

namespace {

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reads what the door sends the BBS stand-in's end until `text` arrived;
// the door's process is pumped meanwhile, so its pty never fills.
bool WaitForLine(DoorProcess& door, int fd, std::string& received, const std::string& text, double seconds = 20) {
  double until = Seconds() + seconds;
  while (received.find(text) == std::string::npos) {
    if (Seconds() > until) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      char buffer[4096];
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
      else if (n == 0) return received.find(text) != std::string::npos;
    }
    door.Pump(0);
  }
  return true;
}

enum class Handover { kStdioPipes, kFdPipes, kDoor32Socketpair };

struct HandoverCase {
  const char* name;
  Handover how;
};

class SshHandover : public ::testing::TestWithParam<HandoverCase> {};

// The caller's line handed over on pipes or a socketpair; the controlling
// pty (the SSH caller's own terminal as sshd made it) gets no byte of the
// door, the F-keys typed there do nothing, and the shell never runs.
TEST_P(SshHandover, NoByteReachesTheControllingTerminal) {
  const HandoverCase& c = GetParam();
  ScratchDirectory dir;
  Node node = LayOutNode(dir.path(), NodeSetup{});
  DoorRun run = RunFor(node);
  run.loginPty = true;
  run.rawLine = false;
  run.environment.push_back({"SSH_CONNECTION", "192.0.2.7 50000 192.0.2.1 22"});
  std::string shell = dir.path() + "/shell";
  std::string mark = dir.path() + "/shell-ran";
  WriteFile(shell, "#!/bin/sh\ntouch '" + mark + "'\n");
  ::chmod(shell.c_str(), 0755);
  run.environment.push_back({"SHELL", shell});

  int toDoor = -1, fromDoor = -1;  // the stand-in's ends
  int keep[2] = {-1, -1};          // the door's ends, closed here once it runs
  if (c.how == Handover::kDoor32Socketpair) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    toDoor = fromDoor = pair[0];
    keep[0] = pair[1];
    run.descriptors.push_back({5, pair[1]});
    WriteFile(dir.path() + "/DOOR32.SYS",
              "2\r\n5\r\n38400\r\nThe BBS\r\n1\r\nJo Caller\r\nJo\r\n10\r\n60\r\n1\r\n1\r\n");
    WriteFile(dir.path() + "/door32.cfg",
              "DOOR32.SYS\r\nThe Example BBS\r\nSam\r\nSysop\r\nnetmail/\r\n1,100,200\r\n0\r\n0\r\n");
    run.args = {"door32.cfg"};
  } else {
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    toDoor = in[1];
    fromDoor = out[0];
    keep[0] = in[0];
    keep[1] = out[1];
    bool stdio = c.how == Handover::kStdioPipes;
    run.descriptors.push_back({stdio ? 0 : 5, in[0]});
    run.descriptors.push_back({stdio ? 1 : 6, out[1]});
    run.environment.push_back({"HINTORA_COM1", stdio ? "stdio" : "fd:5,6"});
  }
  DoorProcess door(run);
  for (int fd : keep)
    if (fd >= 0) ::close(fd);

  std::string received;
  ASSERT_TRUE(WaitForLine(door, fromDoor, received, "Press ENTER to select")) << Tail(received);
  // F5 (shell), F10 (chat), Alt-X and F8 typed at the controlling terminal.
  const std::string keys = "\x1b[15~\x1b[21~\x1bx\x1b[19~";
  door.CallerTypes(keys);
  door.Pump(1);
  std::size_t seen = received.size();
  Type(toDoor, "\b3\r");
  ASSERT_TRUE(WaitForLine(door, fromDoor, received, kAnsiClosing)) << Tail(received.substr(seen));
  EXPECT_EQ(door.WaitForExit(), 0);
  door.Pump(0.2);

  // Only the pty's own echo of the keys (as ^[ for ESC) is there.
  std::string echo;
  for (char k : keys) echo += k == '\x1b' ? std::string("^[") : std::string(1, k);
  EXPECT_EQ(door.callerBytes(), echo) << "the door wrote on the controlling terminal";
  EXPECT_FALSE(std::filesystem::exists(mark)) << "a key at the controlling terminal started a shell";
  std::string log = ReadFile(dir.path() + "/hintora.log");
  EXPECT_EQ(log.find("(F8)"), std::string::npos) << log;
  EXPECT_NE(log.find("Call ended: the caller quit back to the BBS"), std::string::npos) << log;
  ::close(toDoor);
  if (fromDoor != toDoor) ::close(fromDoor);
}

INSTANTIATE_TEST_SUITE_P(Lines, SshHandover,
                         ::testing::Values(HandoverCase{"StdioPipes", Handover::kStdioPipes},
                                           HandoverCase{"FdPipes", Handover::kFdPipes},
                                           HandoverCase{"Door32Socketpair", Handover::kDoor32Socketpair}),
                         [](const ::testing::TestParamInfo<HandoverCase>& info) { return info.param.name; });

struct LocalLoginCase {
  const char* name;
  const char* variable;  // what says the session is a remote login
};

class LocalCallInRemoteLogin : public ::testing::TestWithParam<LocalLoginCase> {};

// The shipped kind of local drop file (no port) in an SSH login: the door
// stops with a message naming the cause and the fix, on the terminal and
// in the log, exit 0, and nothing of the visit runs.
TEST_P(LocalCallInRemoteLogin, StopsWithItsReason) {
  const LocalLoginCase& c = GetParam();
  ScratchDirectory dir;
  NodeSetup setup;
  setup.remote = false;
  Node node = LayOutNode(dir.path(), setup);
  DoorRun run = RunFor(node);
  run.loginPty = true;
  run.rawLine = false;
  run.environment.push_back({c.variable, c.variable == std::string("SSH_TTY") ? "/dev/pts/9" : "192.0.2.7 5 192.0.2.1 22"});
  std::string shell = dir.path() + "/shell";
  std::string mark = dir.path() + "/shell-ran";
  WriteFile(shell, "#!/bin/sh\ntouch '" + mark + "'\n");
  ::chmod(shell.c_str(), 0755);
  run.environment.push_back({"SHELL", shell});
  DoorProcess door(run);
  ASSERT_TRUE(door.WaitForCaller("LOCAL")) << Tail(door.callerBytes());
  door.CallerTypes("\x1b[15~");
  EXPECT_EQ(door.WaitForExit(), 0);
  door.Pump(0.2);
  std::string log = ReadFile(dir.path() + "/hintora.log");
  for (const std::string& text : {std::string("local call"), std::string(c.variable), std::string("port line"),
                                  std::string("LOCAL")}) {
    EXPECT_NE(door.callerBytes().find(text), std::string::npos) << text << "\n" << door.callerBytes();
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  }
  EXPECT_EQ(log.find("Call started"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(mark));
}

INSTANTIATE_TEST_SUITE_P(Logins, LocalCallInRemoteLogin,
                         ::testing::Values(LocalLoginCase{"SshConnection", "SSH_CONNECTION"},
                                           LocalLoginCase{"SshTty", "SSH_TTY"}),
                         [](const ::testing::TestParamInfo<LocalLoginCase>& info) { return info.param.name; });

// A remote call with HINTORA_CONSOLE naming a terminal device: the console
// is drawn there (status rows included) and the sysop's F8 from it acts.
TEST(NamedConsole, ADevicePathIsTheConsole) {
  ScratchDirectory dir;
  Node node = LayOutNode(dir.path(), NodeSetup{});
  int master = -1, slave = -1;
  winsize size{25, 80, 0, 0};
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  DoorRun run = RunFor(node);
  run.environment.push_back({"HINTORA_CONSOLE", ::ttyname(slave)});
  DoorProcess door(run);
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS"));
  std::string console;
  auto pump = [&](const std::string& text) {
    for (int i = 0; i < 400 && console.find(text) == std::string::npos; ++i) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char buffer[8192];
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) console.append(buffer, static_cast<std::size_t>(n));
      }
      door.Pump(0);
    }
    return console.find(text) != std::string::npos;
  };
  ASSERT_TRUE(pump("Timeleft")) << Tail(console);
  (void)!::write(master, "\x1b[19~", 5);
  ASSERT_TRUE(door.WaitForCaller("Sysop requested you return")) << Tail(door.callerBytes());
  EXPECT_EQ(door.WaitForExit(), 0);
  ::close(slave);
  ::close(master);
}

// The sysop testing over SSH says LOCAL: the local call runs on the
// terminal as before (the login asks for the name there), remote login or
// not, and quits back cleanly.
TEST(LocalWordInRemoteLogin, RunsOnTheTerminal) {
  ScratchDirectory dir;
  NodeSetup setup;
  setup.remote = false;
  Node node = LayOutNode(dir.path(), setup);
  DoorRun run = RunFor(node);
  run.args.push_back("LOCAL");
  run.loginPty = true;
  run.rawLine = false;
  run.environment.push_back({"SSH_CONNECTION", "192.0.2.7 50000 192.0.2.1 22"});
  DoorProcess door(run);
  ASSERT_TRUE(door.WaitForCaller("Please enter your full complete name?")) << Tail(door.callerBytes());
  door.CallerTypes("Sam Sysop\r");
  ASSERT_TRUE(door.WaitForCaller("ANSI graphics")) << Tail(door.callerBytes());
  door.CallerTypes("Y\r");
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS")) << Tail(door.callerBytes());
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(), 0);
  std::string log = ReadFile(dir.path() + "/hintora.log");
  EXPECT_NE(log.find("in local mode"), std::string::npos) << log;
}

}  // namespace
