// Which terminal is the controlling one, asked of descriptors and of the
// lines HINTORA_COM<n> names, in a child that leads a session of its own
// with a pty as its controlling terminal (as a login gives it).
#include "driver/platform/console/console_choice.h"

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "driver/platform/lines/com_lines.h"

namespace {

// Runs `check` in a child whose controlling terminal is a fresh pty's slave,
// open as descriptor `slave` there; true when check returned true.
bool InLoginSession(const std::function<bool(int slave, const std::string& path)>& check) {
  int master = -1, slave = -1;
  char name[128];
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
  pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    if (::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(2);
    ::_exit(check(slave, name) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  ::close(slave);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ConsoleChoice, TheLoginPtyIsTheControllingTerminalWhicheverWayItIsReached) {
  EXPECT_TRUE(InLoginSession([](int slave, const std::string&) { return IsControllingTerminal(slave); }));
  // Opened again by its path: another descriptor, the same terminal.
  EXPECT_TRUE(InLoginSession([](int, const std::string& path) {
    int again = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    return again >= 0 && IsControllingTerminal(again);
  }));
  // /dev/tty itself is the controlling terminal too.
  EXPECT_TRUE(InLoginSession([](int, const std::string&) {
    int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    return tty >= 0 && IsControllingTerminal(tty);
  }));
}

TEST(ConsoleChoice, AnotherPtyAPipeOrAClosedDescriptorIsNot) {
  EXPECT_TRUE(InLoginSession([](int, const std::string&) {
    int master = -1, other = -1;
    int ends[2];
    if (::openpty(&master, &other, nullptr, nullptr, nullptr) != 0 || ::pipe(ends) != 0) return false;
    return !IsControllingTerminal(other) && !IsControllingTerminal(master) && !IsControllingTerminal(ends[0]) &&
           !IsControllingTerminal(999);
  }));
}

struct NamedCase {
  const char* word;  // %d stands for the login pty's descriptor, %s for its path
  bool controlling;
};

void PrintTo(const NamedCase& c, std::ostream* out) { *out << c.word; }

class NamedLine : public ::testing::TestWithParam<NamedCase> {};

TEST_P(NamedLine, IsTheControllingTerminalWhenItNamesTheLoginPty) {
  const NamedCase c = GetParam();
  EXPECT_TRUE(InLoginSession([c](int slave, const std::string& path) {
    std::string word = c.word;
    if (std::size_t at = word.find("%d"); at != std::string::npos) word.replace(at, 2, std::to_string(slave));
    if (std::size_t at = word.find("%s"); at != std::string::npos) word.replace(at, 2, path);
    int ends[2];
    if (::pipe(ends) != 0) return false;
    if (word == "stdio") {
      ::dup2(slave, 0);
      ::dup2(slave, 1);
    } else if (word == "stdio-pipes") {
      ::dup2(ends[0], 0);
      ::dup2(ends[1], 1);
      word = "stdio";
    }
    for (int n = 1; n <= kComPorts; ++n) ::unsetenv(("HINTORA_COM" + std::to_string(n)).c_str());
    ::setenv("HINTORA_COM2", word.c_str(), 1);
    return NamedLineIsControllingTerminal() == c.controlling;
  }));
}

INSTANTIATE_TEST_SUITE_P(Words, NamedLine,
                         ::testing::Values(NamedCase{"stdio", true}, NamedCase{"stdio-pipes", false},
                                           NamedCase{"fd:%d", true}, NamedCase{"telnet:%d", true},
                                           NamedCase{"fd:99,%d", true}, NamedCase{"%s", true},
                                           NamedCase{"/dev/null", false}, NamedCase{"tcp:127.0.0.1:23", false},
                                           // Words that name no line count for nothing.
                                           NamedCase{"fd:%dx", false}, NamedCase{"telnet:%d,0", false}),
                         [](const ::testing::TestParamInfo<NamedCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

// The line a drop file hands over is as much the caller's as one the
// variable names.
TEST(ConsoleChoice, AHandedOverLineIsAskedAboutToo) {
  EXPECT_TRUE(InLoginSession([](int slave, const std::string&) {
    for (int n = 1; n <= kComPorts; ++n) ::unsetenv(("HINTORA_COM" + std::to_string(n)).c_str());
    ::setenv("HINTORA_COM1", "/dev/null", 1);
    if (NamedLineIsControllingTerminal()) return false;
    ComLinesPort().HandOver(1, Door32Line(Door32Comm::kSerial, slave));
    return NamedLineIsControllingTerminal();
  }));
}

}  // namespace
