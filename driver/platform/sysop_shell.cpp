#include "driver/platform/sysop_shell.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// What the door resets (a BBS may start it with SIGINT ignored; it ignores
// SIGPIPE, SIGALRM and SIGXFSZ itself) and what the watcher resets (its
// ending signals, its resize, SIGPIPE, its fatal-signal handlers, and
// SIGINT and SIGQUIT it ignores while the shell runs), together.
constexpr int kSignalsBackToDefault[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGWINCH, SIGPIPE, SIGALRM,
                                         SIGXFSZ, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,   SIGABRT};

}  // namespace

pid_t StartSysopShell(int terminal) {
  const char* shell = std::getenv("SHELL");
  if (!shell || !*shell) shell = "/bin/sh";
  pid_t child = ::fork();
  if (child != 0) return child;
  if (terminal >= 0) {
    ::dup2(terminal, 0);
    ::dup2(terminal, 1);
    ::dup2(terminal, 2);
  }
  for (int sig : kSignalsBackToDefault) ::signal(sig, SIG_DFL);
  ::execl(shell, shell, static_cast<char*>(nullptr));
  ::_exit(127);
}
