// `make serve` on the sysop's terminal: Ctrl-C is how it is meant to end,
// so it ends with status 0 and no complaint from make, and a caller on the
// line at that moment has the call closed.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/door_fixture.h"
#include "support/door_scene.h"
#include "support/sockets.h"
#include "support/telnet_wire.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reads the terminal until `text` shows or `seconds` pass; false at its end.
bool ReadTerminal(int master, std::string& seen, const std::string& text, double seconds = 30) {
  double until = Now() + seconds;
  while (seen.find(text) == std::string::npos && Now() < until) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return seen.find(text) != std::string::npos;
}

TEST(MakeServe, CtrlCEndsItWithStatusZero) {
  std::string source = std::string(HINTORA_EXAMPLES) + "/..";
  std::string build = HINTORA_BUILD_DIR;
  int port = FreeLoopbackPort();
  // The door is built already: make is told not to rebuild anything.
  std::vector<std::string> argv = {"make",          "--no-print-directory", "-C",     source, "-o", "all",
                                   "-o",            build + "/Makefile",   "serve", "BUILD=" + build,
                                   "PORT=" + std::to_string(port)};
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<char*> list;
    for (std::string& word : argv) list.push_back(word.data());
    list.push_back(nullptr);
    ::execvp("make", list.data());
    ::_exit(127);
  }
  std::string seen;
  ASSERT_TRUE(ReadTerminal(master, seen, "Ctrl-C stops")) << seen;
  int caller = ConnectLoopback(port, 30);
  ASSERT_GE(caller, 0);
  std::string wire;
  EXPECT_TRUE(TelnetWaitFor(caller, wire, kAnsiMainMenu + 1)) << DataTail(wire);

  char interrupt = 3;  // Ctrl-C, as the sysop types it
  ASSERT_EQ(::write(master, &interrupt, 1), 1);
  int status = 0;
  double until = Now() + 30;
  while (::waitpid(pid, &status, WNOHANG) == 0 && Now() < until) {
    ReadTerminal(master, seen, "\x01", 0.05);
  }
  if (Now() >= until) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ReadTerminal(master, seen, "\x01", 0.2);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << seen;
  EXPECT_EQ(seen.find("***"), std::string::npos) << seen;
  // The caller's call was closed: the line ends.
  EXPECT_FALSE(TelnetWaitFor(caller, wire, "never sent", 0, 30));
  ::close(caller);
  ::close(master);
}

}  // namespace
