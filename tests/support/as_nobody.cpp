/*
 * Runs a callable in a forked child under another user and group id with no supplementary groups.
 * The child sends back the string the callable returns through a pipe, and the function returns
 * how the child ended.
 */
#include "support/as_nobody.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

int AsNobody(const std::function<std::string()>& body, std::string* report, pid_t* child) {
  return AsUser(65534, body, report, child);
}

int AsUser(uid_t user, const std::function<std::string()>& body, std::string* report, pid_t* child) {
  int pipe[2];
  if (::pipe(pipe) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    // Groups must be dropped before the uid, because after setresuid gives up root the process may
    // no longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
        ::setresuid(user, user, user) != 0)
      ::_exit(2);
    std::string seen = body();
    (void)!::write(pipe[1], seen.data(), seen.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string seen;
  char buffer[4096];
  // Reads until EOF, which comes only after the child exits, since the parent closed its own write
  // end above.
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  if (report) *report = seen;
  if (child) *child = pid;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal gives 100 plus its number, so SIGKILL gives 109.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}
