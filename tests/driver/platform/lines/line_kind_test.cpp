// What carries the caller's line, told from the descriptor itself, and the
// word the sysop's `hintora --who` shows for it; the terminal a login
// handed over is told from a pty a BBS opened.
#include "driver/platform/lines/line_kind.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/sockets.h"

namespace {

struct Found {
  LineKind kind;
  std::string word;
};

Found Look(int fd) { return {DescriptorKind(fd), LineKindWord(DescriptorKind(fd))}; }

TEST(LineKind, EachDescriptorAsTheSysopSeesIt) {
  int ends[2], pair[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::pair<int, int> tcp = TcpPair();
  ASSERT_GE(tcp.first, 0);
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int null = ::open("/dev/null", O_RDWR);
  int file = ::open("/proc/self/cmdline", O_RDONLY);
  int closed = ::dup(null);
  ::close(closed);
  struct Case {
    const char* what;
    int fd;
    LineKind kind;
    const char* word;
  } cases[] = {
      {"a pipe", ends[0], LineKind::kPipe, "pipe"},
      {"a socket pair", pair[0], LineKind::kSocket, "socket"},
      {"a network connection", tcp.first, LineKind::kNetwork, "tcp"},
      {"a pty the door was not started on", slave, LineKind::kTerminal, "tty"},
      {"a device that is no terminal", null, LineKind::kDevice, "device"},
      {"a regular file", file, LineKind::kFile, "file"},
      {"a closed descriptor", closed, LineKind::kGone, "gone"},
  };
  for (const Case& c : cases) {
    Found found = Look(c.fd);
    EXPECT_EQ(found.kind, c.kind) << c.what;
    EXPECT_EQ(found.word, c.word) << c.what;
  }
  EXPECT_STREQ(LineKindWord(LineKind::kLocal), "local");
  EXPECT_STREQ(LineKindWord(LineKind::kSerial), "tty");
  for (int fd : {ends[0], ends[1], pair[0], pair[1], tcp.first, tcp.second, master, slave, null, file}) ::close(fd);
}

// The pty a login gave the door as its controlling terminal (sshd,
// telnetd) is the login's, whichever descriptor reaches it; still a tty to
// the sysop.
TEST(LineKind, TheLoginsTerminalIsToldFromAnotherPty) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    if (::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(2);
    int otherMaster = -1, other = -1;
    if (::openpty(&otherMaster, &other, nullptr, nullptr, nullptr) != 0) ::_exit(3);
    bool told = DescriptorKind(slave) == LineKind::kLoginTerminal &&
                DescriptorKind(::open("/dev/tty", O_RDWR | O_NOCTTY)) == LineKind::kLoginTerminal &&
                DescriptorKind(other) == LineKind::kTerminal &&
                std::string(LineKindWord(LineKind::kLoginTerminal)) == "tty";
    ::_exit(told ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  ::close(slave);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
