/*
 * Starts a test script as the leader of a new session on a fresh pseudo-terminal, inside a private
 * mount namespace made by unshare. The parent keeps only the terminal's far end.
 */
#include "support/machine_terminal.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

void StartOnTerminal(const std::string& script, pid_t& pid, int& caller) {
  int door = -1;
  caller = -1;
  pid = -1;
  ASSERT_EQ(::openpty(&caller, &door, nullptr, nullptr, nullptr), 0);
  pid = ::fork();
  // The child makes the pty's near end its controlling terminal and its standard streams, so the
  // script meets a console. Exit code 127 means the exec failed.
  if (pid == 0) {
    ::setsid();
    ::ioctl(door, TIOCSCTTY, 0);
    ::dup2(door, 0);
    ::dup2(door, 1);
    ::dup2(door, 2);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::unsetenv("HINTORA_CONSOLE");
    ::execl("/usr/bin/unshare", "unshare", "--mount", "--propagation", "private", "bash", script.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(door);
}
