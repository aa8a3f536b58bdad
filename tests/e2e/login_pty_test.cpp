// The door started as sshd (ForceCommand) or telnetd with a login starts a
// command: a session of its own with the caller's pty as its controlling
// terminal and as fds 0, 1 and 2, and nothing saying HINTORA_CONSOLE. That
// pty is the caller's, never the sysop's, however the line is named: the
// door runs headless, the caller's F-keys are no sysop keys, and the pty
// comes back with the settings it had.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>

#include "support/door_fixture.h"
#include "support/door_scene.h"
#include "support/line_waits.h"

namespace {

struct LoginLine {
  const char* name;
  const char* comWord;  // HINTORA_COM1, or "" when a DOOR32.SYS names the line
};

// How the call ends: choice 3, or the pty hanging up (sshd's SIGHUP when
// the connection drops; the pty stays, so its settings can be read after).
enum class Ending { kQuit, kHangUp };

struct LoginCase {
  LoginLine line;
  Ending ending;
};

class LoginPty : public ::testing::TestWithParam<LoginCase> {};

std::string Door32OnHandle0() { return "1\r\n0\r\n38400\r\nThe BBS\r\n1\r\nJo Caller\r\nJo\r\n10\r\n60\r\n1\r\n1\r\n"; }

termios PtySettings(const std::string& path) {
  termios t{};
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::tcgetattr(fd, &t), 0);
  ::close(fd);
  return t;
}

TEST_P(LoginPty, TheCallersPtyIsNeverTheSysopsConsole) {
  const LoginCase& c = GetParam();
  ScratchDirectory dir;
  Node node = LayOutNode(dir.path(), NodeSetup{});
  DoorRun run = RunFor(node);
  if (!*c.line.comWord) {
    WriteFile(dir.path() + "/DOOR32.SYS", Door32OnHandle0());
    WriteFile(dir.path() + "/door32.cfg", "DOOR32.SYS\r\nThe Example BBS\r\nSam\r\nSysop\r\nnetmail/\r\n1,100,200\r\n0\r\n0\r\n");
    run.args = {"door32.cfg"};
  } else {
    run.environment.push_back({"HINTORA_COM1", c.line.comWord});
  }
  // A sysop's F5 would start this shell; it leaves a mark when it runs.
  std::string shell = dir.path() + "/shell";
  std::string mark = dir.path() + "/shell-ran";
  WriteFile(shell, "#!/bin/sh\ntouch '" + mark + "'\n");
  ::chmod(shell.c_str(), 0755);
  run.environment.push_back({"SHELL", shell});
  run.loginPty = true;
  run.rawLine = false;  // a login pty as sshd leaves it: cooked, echoing
  DoorProcess door(run);
  termios before = PtySettings(door.callerLinePath());

  ASSERT_TRUE(door.WaitForCaller("Press ENTER to select")) << Tail(door.callerBytes());
  // F5 (shell), F8 (back to the BBS), F10 (chat), Alt-X and Alt-N as a
  // terminal sends them.
  door.CallerTypes("\x1b[15~\x1b[19~\x1b[21~\x1bx\x1bn");
  door.Pump(1);
  std::size_t seen = door.callerBytes().size();
  if (c.ending == Ending::kQuit) {
    door.CallerTypes("\b\b\b3\r");  // the digits of those keys went into the menu's field
    ASSERT_TRUE(door.WaitForCaller(kAnsiClosing, 20, seen)) << Tail(door.callerBytes());
  } else {
    door.Signal(SIGHUP);
  }
  EXPECT_EQ(door.WaitForExit(), 0);

  EXPECT_FALSE(std::filesystem::exists(mark)) << "the caller's F5 started the sysop's shell";
  EXPECT_EQ(door.callerBytes().find("Timeleft"), std::string::npos) << Tail(door.callerBytes());
  EXPECT_EQ(door.callerBytes().find("Lintel 4.0B"), std::string::npos);
  std::string log = ReadFile(dir.path() + "/hintora.log");
  EXPECT_EQ(log.find("(F8)"), std::string::npos) << log;
  if (c.ending == Ending::kQuit) {
    EXPECT_NE(log.find("Call ended: the caller quit back to the BBS"), std::string::npos) << log;
  }
  EXPECT_TRUE(SameSettings(PtySettings(door.callerLinePath()), before));
}

const LoginLine kLines[] = {{"Stdio", "stdio"}, {"Fd0", "fd:0"}, {"Door32Handle0", ""}};

INSTANTIATE_TEST_SUITE_P(
    Lines, LoginPty,
    ::testing::Values(LoginCase{kLines[0], Ending::kQuit}, LoginCase{kLines[0], Ending::kHangUp},
                      LoginCase{kLines[1], Ending::kQuit}, LoginCase{kLines[1], Ending::kHangUp},
                      LoginCase{kLines[2], Ending::kQuit}, LoginCase{kLines[2], Ending::kHangUp}),
    [](const ::testing::TestParamInfo<LoginCase>& info) {
      return std::string(info.param.line.name) + (info.param.ending == Ending::kQuit ? "Quit" : "HangUp");
    });

}  // namespace
