// The real renderer and keyboard on a pseudo-terminal: a child process runs
// the Linux screen as the door would, the test plays the sysop's terminal.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "driver/platform/console/memory_video.h"
#include "driver/platform/console/screen_renderer.h"
#include "driver/platform/linux_platform.h"
#include "driver/window_writer.h"
#include "kit/door/start_door.h"
#include "terminal_model.h"

namespace {

struct ChildRun {
  std::string output;
  int status = 0;
  termios after{};
};

// The child's end of a handshake with the test, for a door that shows
// nothing the test could wait for.
int childSide = -1;

// In the child: asks the test to type the keys now and waits until it has.
void AskForTheKeys() {
  char byte = 'r';
  (void)!::write(childSide, &byte, 1);
  (void)!::read(childSide, &byte, 1);
}

// Runs door in a child whose controlling terminal is a new pty; keys are
// typed once the child has drawn "READY" or has asked for them.
ChildRun RunOnPty(const std::function<void()>& door, const std::string& keys) {
  ChildRun run;
  int master = -1;
  int sides[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sides) != 0) return run;
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 100;
  pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    ::close(sides[0]);
    childSide = sides[1];
    ::unsetenv("HINTORA_CONSOLE");
    door();
    ::_exit(99);  // the door must end through the platform
  }
  ::close(sides[1]);
  bool typed = keys.empty();
  auto type = [&] {
    (void)!::write(master, keys.data(), keys.size());
    typed = true;
  };
  bool handshakeOpen = true;
  while (true) {
    pollfd p[2] = {{master, POLLIN, 0}, {handshakeOpen ? sides[0] : -1, POLLIN, 0}};
    int ready = ::poll(p, 2, 20000);
    if (ready <= 0) break;  // a stuck child: the checks below will fail
    if (p[1].revents & POLLIN) {
      char byte = 0;
      if (::read(sides[0], &byte, 1) == 1) {
        if (!typed) type();
        (void)!::write(sides[0], &byte, 1);
      } else {
        handshakeOpen = false;
      }
    }
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
    if (!typed && run.output.find("READY") != std::string::npos) type();
  }
  ::close(sides[0]);
  ::tcgetattr(master, &run.after);
  ::waitpid(child, &run.status, 0);
  ::close(master);
  return run;
}

void Say(int window, const std::string& text) {
  int error = 0;
  WriteWindow(window, text, error);
}

std::string RowText(const TerminalModel& t, int row, int length) {
  std::string text;
  for (int c = 0; c < length; ++c) text += static_cast<char>(t.cells[row][c].glyph);
  return text;
}

}  // namespace

TEST(ScreenOnPty, DrawsTakesKeysAndGivesTheTerminalBack) {
  ChildRun run = RunOnPty(
      [] {
        InstallLinuxPlatform();
        InstallLinuxScreen();
        DefineDoorWindows();
        // A title change meant for the sysop's terminal shows as text.
        Say(1, "\x1b[1;33;44mREADY\x1b]0;owned\a");
        Say(2, "STATUS");
        std::string key, got;
        for (int turn = 0; turn < 400 && got.size() < 3; ++turn) {
          CurrentPlatform().events->Wait(50);
          while (CurrentPlatform().keyboard->ReadKey(key)) got += key;
        }
        Say(1, "\r\n" + std::string(got == std::string("\0\x3dq", 3) ? "F3 THEN Q" : "WRONG KEYS"));
        EndProgram(0);
      },
      "\x1bORq");
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  TerminalModel terminal;
  terminal.strict = false;
  terminal.Feed(run.output);
  EXPECT_EQ(RowText(terminal, 0, 12), "READY]0;owne");
  EXPECT_EQ(terminal.cells[0][0].attribute, 0x1E);
  EXPECT_EQ(RowText(terminal, 1, 9), "F3 THEN Q");
  EXPECT_EQ(RowText(terminal, 23, 6), "STATUS");
  EXPECT_EQ(run.output.find("\x1b]"), std::string::npos);
  EXPECT_EQ(terminal.bells, 2);  // the caller's BEL: two tones
  EXPECT_EQ(run.output.find("\x1b[?1049"), std::string::npos);  // no alternate screen
  EXPECT_TRUE(run.after.c_lflag & ICANON);
  EXPECT_TRUE(run.after.c_lflag & ECHO);
}

// The door's waits are long when nothing happens; the screen still follows:
// a change held back to the tick is drawn when the tick is over, and a
// resize of the sysop's terminal draws everything again at once.
TEST(ScreenOnPty, ChangesAndAResizeAreDrawnDuringLongWaits) {
  int master = -1;
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 100;
  pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    ::unsetenv("HINTORA_CONSOLE");
    InstallLinuxPlatform();
    InstallLinuxScreen();
    DefineDoorWindows();
    Say(1, "READY");
    CurrentPlatform().events->Wait(0);  // the first draw
    Say(1, " SECOND");                  // within the tick of that draw
    std::string key;
    for (int turn = 0; turn < 20 && key.empty(); ++turn) {
      CurrentPlatform().events->Wait(60000);
      CurrentPlatform().keyboard->ReadKey(key);
    }
    Say(1, "\r\nGOT " + key);
    EndProgram(0);
  }
  std::string output;
  int stage = 0;  // 0: waiting for the held-back change, 1: for the redraw
  std::size_t mark = 0;
  while (true) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;  // a stuck child: the checks below fail
    char buffer[4096];
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
    if (stage == 0 && output.find("SECOND") != std::string::npos) {
      size.ws_row = 40;
      size.ws_col = 120;
      ::ioctl(master, TIOCSWINSZ, &size);
      mark = output.size();
      stage = 1;
    } else if (stage == 1 && output.find("READY", mark) != std::string::npos) {
      (void)!::write(master, "q", 1);
      stage = 2;
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  EXPECT_EQ(stage, 2) << output;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  TerminalModel terminal;
  terminal.strict = false;
  terminal.Feed(output);
  EXPECT_EQ(RowText(terminal, 0, 12), "READY SECOND");
  EXPECT_EQ(RowText(terminal, 1, 5), "GOT q");
}

TEST(ScreenOnPty, DoorEndingBeforeItsFirstWaitLeavesItsLinesInTheirColours) {
  ChildRun run = RunOnPty(
      [] {
        InstallLinuxPlatform();
        InstallLinuxScreen();
        DefineDoorWindows();
        Say(1, "\x1b[31mCould not open the port\r\n\x1b[2C\xc9\xcd\xbb");
        Say(2, "STATUS");
        EndProgram(0);
      },
      "");
  ASSERT_TRUE(WIFEXITED(run.status));
  std::string lines;
  for (char c : run.output)
    if (c != '\r') lines += c;  // the pty's line discipline may add its own CR
  EXPECT_EQ(lines,
            "\x1b[0;31;40mCould not open the port\x1b[0m\n"
            "\x1b[0;37;40m  \x1b[0;31;40m\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\x1b[0m\n");
}

TEST(ScreenOnPty, FatalSignalGivesTheTerminalBack) {
  ChildRun run = RunOnPty(
      [] {
        InstallLinuxPlatform();
        InstallLinuxScreen();
        DefineDoorWindows();
        Say(1, "READY");
        CurrentPlatform().events->Wait(10);
        std::string key;
        for (int turn = 0; turn < 400 && !CurrentPlatform().keyboard->ReadKey(key); ++turn)
          CurrentPlatform().events->Wait(50);
        std::abort();
      },
      "k");
  ASSERT_TRUE(WIFSIGNALED(run.status));
  EXPECT_TRUE(run.after.c_lflag & ICANON);
  EXPECT_TRUE(run.after.c_lflag & ECHO);
  EXPECT_NE(run.output.find("\x1b[?25h"), std::string::npos);
}

TEST(ScreenOnPty, HeadlessDrawsNothingAndTakesNoKeys) {
  ChildRun run = RunOnPty(
      [] {
        // The terminal's own echo would show the typed line; only what the
        // door writes is under test.
        termios settings{};
        ::tcgetattr(0, &settings);
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(0, TCSANOW, &settings);
        ::setenv("HINTORA_CONSOLE", "none", 1);
        InstallLinuxPlatform();
        InstallLinuxScreen();
        DefineDoorWindows();
        Say(1, "HIDDEN\a");
        AskForTheKeys();
        // The typed line is waiting on the terminal before the door looks.
        int waiting = 0;
        for (int turn = 0; turn < 2000 && waiting == 0; ++turn) {
          ::ioctl(0, FIONREAD, &waiting);
          if (waiting == 0) ::usleep(10000);
        }
        if (waiting == 0) EndProgram(5);
        std::string key, got;
        for (int turn = 0; turn < 5; ++turn) {
          CurrentPlatform().events->Wait(10);
          while (CurrentPlatform().keyboard->ReadKey(key)) got += key;
        }
        int left = 0;
        ::ioctl(0, FIONREAD, &left);
        // 3: the door read a key; 4: something took the line off the terminal.
        EndProgram(!got.empty() ? 3 : left != waiting ? 4 : 0);
      },
      "k\r");
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.output, "");
}

TEST(ScreenOnPty, ShellGetsANormalTerminalAndTheScreenComesBack) {
  char dir[] = "/tmp/hintora-shell-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string shell = std::string(dir) + "/shell.sh";
  {
    std::ofstream script(shell);
    script << "#!/bin/sh\nstty -a | tr ' ' '\\n' | grep -x -e icanon -e echo | tr '\\n' ' '\necho SHELL-DONE\n";
  }
  ::chmod(shell.c_str(), 0755);
  ChildRun run = RunOnPty(
      [&] {
        ::setenv("SHELL", shell.c_str(), 1);
        InstallLinuxPlatform();
        InstallLinuxScreen();
        DefineDoorWindows();
        Say(1, "BEFORE");
        CurrentPlatform().events->Wait(10);
        CurrentPlatform().process->RunShell();
        Say(1, " AFTER");
        CurrentPlatform().events->Wait(10);
        EndProgram(0);
      },
      "");
  ::unlink(shell.c_str());
  ::rmdir(dir);
  ASSERT_TRUE(WIFEXITED(run.status));
  std::size_t shellAt = run.output.find("icanon echo SHELL-DONE");
  ASSERT_NE(shellAt, std::string::npos) << run.output;
  // After the shell the whole screen is drawn again, not only what changed.
  TerminalModel terminal;
  terminal.strict = false;
  std::size_t redraw = run.output.find("\x1b[0m\x1b[H\x1b[2J", shellAt);
  ASSERT_NE(redraw, std::string::npos);
  terminal.Feed(run.output.substr(redraw));
  EXPECT_EQ(RowText(terminal, 0, 12), "BEFORE AFTER");
}
