// The sysop's shell, as the door and the watcher both start it: on the
// terminal it is given, and with no signal left ignored that either program
// ignores or catches, whatever the program had set when it started it.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "driver/platform/sysop_shell.h"
#include "support/door_fixture.h"

namespace {

// The signals ignored in the shell, as the kernel tells it (SigIgn).
uint64_t IgnoredMask(const std::string& status) {
  std::size_t at = status.find("SigIgn:");
  if (at == std::string::npos) return ~uint64_t{0};
  return std::strtoull(status.c_str() + at + 7, nullptr, 16);
}

class SysopShellSignals : public ::testing::TestWithParam<int> {};

TEST_P(SysopShellSignals, ASignalTheProgramIgnoresIsTheShellsAgain) {
  const int sig = GetParam();
  ScratchDirectory scratch;
  // The "shell" tells what it was started with: its standard output is the
  // terminal it was given.
  const std::string shell = scratch.path() + "/shell";
  WriteFile(shell, "#!/bin/sh\nexec cat /proc/self/status\n");
  ASSERT_EQ(::chmod(shell.c_str(), 0700), 0);
  const std::string terminal = scratch.path() + "/terminal";
  int fd = ::open(terminal.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const char* previousShell = std::getenv("SHELL");
  std::string keptShell = previousShell ? previousShell : "";
  ::setenv("SHELL", shell.c_str(), 1);
  struct sigaction ignore{}, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(sig, &ignore, &previous), 0);

  pid_t child = StartSysopShell(fd);
  int status = -1;
  if (child > 0) ::waitpid(child, &status, 0);

  ::sigaction(sig, &previous, nullptr);
  if (previousShell) ::setenv("SHELL", keptShell.c_str(), 1);
  else ::unsetenv("SHELL");
  ::close(fd);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  uint64_t ignored = IgnoredMask(ReadFile(terminal));
  EXPECT_EQ(ignored & (uint64_t{1} << (sig - 1)), 0u) << ::strsignal(sig) << " stays ignored in the shell";
}

// What the door ignores or catches (a BBS may also start it with SIGINT
// ignored) and what the watcher does, together.
INSTANTIATE_TEST_SUITE_P(DoorAndWatcher, SysopShellSignals,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGPIPE, SIGALRM, SIGXFSZ,
                                           SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
