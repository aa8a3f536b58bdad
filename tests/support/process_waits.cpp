/*
 * Polling helpers on the monotonic clock: reading a descriptor until a text shows, reaping a child
 * within a limit, and reading a process's resident memory and CPU time from /proc.
 */
#include "support/process_waits.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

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
  // Searches everything gathered, including what `got` held before the call, so a text already
  // there returns at once without a read.
  while (got.find(text) == std::string::npos && Now() < until) {
    pollfd p{fd, POLLIN, 0};
    // A 20 ms poll keeps the deadline checked while nothing comes; a read of 0 or an error ends
    // the wait early.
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
  // With WNOHANG, waitpid returns 0 while the child still runs; on timeout the killed child is
  // still reaped, so no zombie is left.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::usleep(10000);
  }
  // For example, exit 3 gives 3, and death by SIGKILL (9) gives 1009.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

long ResidentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word)
    if (word == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  return -1;
}

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces or ')', so fields are counted from the last
  // ')'; the +2 skips it and the following space.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // After the name: state (field 3) ... utime (14) and stime (15).
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  // n numbers fields from 3 (state), so utime and stime are the 12th and 13th words read; their
  // ticks are summed and divided by ticks per second, e.g. 250 ticks at 100 per second is 2.5 s.
  for (int n = 3; n <= 15 && fields >> field; ++n)
    if (n >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
