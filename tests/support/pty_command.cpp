/*
 * Runs a command on its own 80x25 pseudo-terminal and lets a test read, render and type into it.
 * The constructor forks the child with the pty as its controlling terminal and keeps the master
 * non-blocking. Read appends output to bytes_, and the Wait methods loop over Read until a text
 * shows in the raw bytes or on the rendered screen, a deadline passes, or the command has exited
 * with nothing left to read. Running reaps the child once and caches its status, which WaitForExit
 * and the destructor rely on.
 */
#include "support/pty_command.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdio>

#include "support/door_process.h"
#include "support/line_waits.h"

namespace {

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// stty works on its standard input, so the terminal's device path is redirected into it; the
// result is "" when popen fails.
std::string SttyOf(int fd) {
  std::string command = std::string("stty -g < ") + ::ttyname(fd);
  FILE* out = ::popen(command.c_str(), "r");
  std::string text;
  char buffer[512];
  while (out && std::fgets(buffer, sizeof buffer, out)) text += buffer;
  if (out) ::pclose(out);
  return text;
}

}  // namespace

// For example, {"--who"} with user 1000 and no groups gives setpriv --reuid=1000 --regid=1000
// --clear-groups, then the binary, then --who.
std::vector<std::string> HintoraCommand(const std::vector<std::string>& words, int user, const std::string& groups) {
  std::vector<std::string> argv;
  if (user >= 0) {
    std::string id = std::to_string(user);
    argv = {"setpriv", "--reuid=" + id, "--regid=" + id, groups.empty() ? "--clear-groups" : "--groups=" + groups};
  }
  argv.push_back(HINTORA_BINARY);
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

PtyCommand::PtyCommand(const PtyCommandRun& run) {
  winsize size{25, 80, 0, 0};
  int slave = -1;
  // If openpty fails, master_ and pid_ stay -1, so Running reports false and the destructor does
  // nothing.
  if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) return;
  ::tcgetattr(master_, &before_);  // the settings before the command can change them
  if (run.keepStty) sttyBefore_ = SttyOf(slave);
  // The argument list is copied because execvp needs non-const char pointers and `run` is const.
  std::vector<std::string> argv = run.argv;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(master_);
    ::login_tty(slave);
    // Variables are unset before TERM and the run's own variables are set, so a name both unset
    // and set ends up set.
    for (const std::string& name : run.unset) ::unsetenv(name.c_str());
    ::setenv("TERM", "xterm", 1);
    for (const auto& [name, value] : run.environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(slave);
  ::fcntl(master_, F_SETFL, O_NONBLOCK);
}

PtyCommand::~PtyCommand() {
  if (pid_ > 0 && Running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

bool PtyCommand::Read(double seconds) {
  pollfd p{master_, POLLIN, 0};
  // A quiet poll still counts as alive. A read of 0, or an error other than EAGAIN (EIO once the
  // last writer has closed the slave), returns false.
  if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return true;
  char buffer[65536];
  ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n > 0) bytes_.append(buffer, static_cast<std::size_t>(n));
  return n > 0 || (n < 0 && errno == EAGAIN);
}

void PtyCommand::Pump(double seconds) {
  double until = Seconds() + seconds;
  do Read(0.005);
  while (Seconds() < until);
}

bool PtyCommand::WaitForBytes(const std::string& text, double seconds) {
  double until = Seconds() + seconds;
  // The loop ends only on the deadline, or when Read reports no writer left and the child has been
  // reaped; a final search catches text from the last read.
  while (bytes_.find(text) == std::string::npos) {
    // A command that has gone draws nothing more.
    if (Seconds() > until || (!Read(0.02) && !Running())) return bytes_.find(text) != std::string::npos;
  }
  return true;
}

bool PtyCommand::WaitForScreen(const std::string& text, double seconds) {
  double until = Seconds() + seconds;
  while (Screen().find(text) == std::string::npos) {
    if (Seconds() > until || (!Read(0.02) && !Running())) return Screen().find(text) != std::string::npos;
  }
  return true;
}

// Replays every byte read so far into a fresh screen on each call, so each call costs more as
// output grows.
std::string PtyCommand::Screen() const {
  TerminalScreen screen;
  screen.Feed(bytes_, false);
  return screen.Text();
}

void PtyCommand::Types(const std::string& keys) {
  std::size_t done = 0;
  double until = Seconds() + 5;
  // When the write takes nothing because the pty is full, reading for 5 ms drains the command's
  // output so it can go on reading keys.
  while (done < keys.size() && Seconds() < until) {
    ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else Pump(0.005);
  }
}

bool PtyCommand::Running() {
  if (exited_ || pid_ <= 0) return false;
  int status = 0;
  // Once the child is reaped, exited_ keeps the answer, because a second waitpid on the same pid
  // would fail.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    exited_ = true;
    // Uses the same code as WaitExit, e.g. SIGTERM (15) gives 1015.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return false;
  }
  return true;
}

int PtyCommand::WaitForExit(double seconds) {
  double until = Seconds() + seconds;
  while (Running() && Seconds() < until) Pump(0.01);
  // A last 100 ms of reading picks up what the command wrote just before it ended.
  Pump(0.1);
  return exited_ ? status_ : -1;
}

bool PtyCommand::SettingsAsFound() const {
  termios now{};
  ::tcgetattr(master_, &now);
  // before_ was read from the master before the fork, ahead of anything the command could change.
  return SameSettings(now, before_);
}
