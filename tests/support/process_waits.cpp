#include "support/process_waits.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string ReadUntil(int fd, const std::string& text, double seconds) {
  std::string got;
  return ReadUntil(fd, text, got, seconds);
}

std::string ReadUntil(int fd, const std::string& text, std::string& got, double seconds) {
  double until = Now() + seconds;
  while (got.find(text) == std::string::npos && Now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

int WaitExit(pid_t pid, double seconds) {
  double until = Now() + seconds;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::usleep(10000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}
