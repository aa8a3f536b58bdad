/*
 * Runs a command line through /bin/sh with standard input from /dev/null and gathers standard
 * output and error apart until both pipes close, then reaps the child for its exit status.
 */
#include "support/shell_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

CommandResult RunShell(const std::string& command) {
  CommandResult result;
  int out[2], err[2];
  // O_CLOEXEC keeps the pipes out of the executed command except the ends duplicated onto 1 and 2;
  // if a pipe cannot be made, status stays -1 with no output.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  if (::pipe2(err, O_CLOEXEC) != 0) return result;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Standard input is /dev/null, so a command that reads input sees end of file at once instead
    // of waiting.
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // Both pipes are read as they fill, so a chatty command never blocks.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&result.out, &result.err};
  int open = 2;
  // A stream is closed on a read of 0 or an error; the loop ends when both are closed, so it also
  // waits for any process still holding a pipe.
  while (open > 0 && ::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A command ended by a signal leaves status at -1.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}
