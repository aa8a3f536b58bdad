/*
 * Starts the door binary as a child wired the way a BBS wires it, then drives and records it from
 * the test side. The constructor picks the caller's line (a socket pair with the door's end as
 * descriptor 3, or a pty whose slave path goes in HINTORA_COM<n>), an optional console pty from
 * forkpty, and a pipe for standard error, then sets up descriptors and environment in the child
 * before exec. Every read goes through PumpOnce, which appends to the caller, console and error
 * buffers; the wait, flood and exit methods all loop on it. TerminalScreen renders collected bytes
 * through libvterm for row, cursor and colour checks.
 */
#include "support/door_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

// Seconds on the steady clock, so deadlines do not move when the wall clock is changed.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Loops over partial writes and retries EINTR and EAGAIN; a negative fd (after HangUp) writes
// nothing, and any other error gives up on the rest without reporting it.
void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (fd >= 0 && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

DoorProcess::DoorProcess(const DoorRun& run) {
  // The node's console socket goes in a run directory of this run's own
  // unless the test names one: doors of parallel tests never meet there.
  bool runDirGiven = false;
  // A HINTORA_RUN_DIR anywhere in the test's environment list suppresses the private run
  // directory.
  for (const auto& [name, value] : run.environment) runDirGiven = runDirGiven || name == "HINTORA_RUN_DIR";
  if (!runDirGiven) {
    char pattern[] = "/tmp/hintora-run-XXXXXX";
    if (::mkdtemp(pattern)) {
      runDirectory_ = pattern;
      // The directory is handed to the target user so a door started through setpriv can create
      // its socket there; a failed chown is ignored.
      if (run.user >= 0) (void)!::chown(pattern, static_cast<uid_t>(run.user), static_cast<gid_t>(run.user));
    }
  }
  std::string slavePath;
  int telnetEnd = -1;  // the door's end of the telnet socket
  // pair[0] stays with the test as the caller's end and pair[1] is the door's; SOCK_CLOEXEC keeps
  // both out of the exec'd door except where the child puts the door's end on descriptor 3.
  if (run.telnetSocket) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      throw std::runtime_error("no socket for the caller's line");
    callerMaster_ = pair[0];
    telnetEnd = pair[1];
  } else if (run.callerLine) {
    callerMaster_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (callerMaster_ < 0 || ::grantpt(callerMaster_) != 0 || ::unlockpt(callerMaster_) != 0)
      throw std::runtime_error("no pty for the caller's line");
    slavePath = ::ptsname(callerMaster_);
    callerLinePath_ = slavePath;
    // Keep the line in raw mode from the start, as a modem line would be.
    if (run.rawLine) {
      // The settings are applied through a temporary descriptor on the slave before the door
      // exists, so the door opens a line that is already raw.
      int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
      termios t;
      ::tcgetattr(slave, &t);
      ::cfmakeraw(&t);
      ::tcsetattr(slave, TCSANOW, &t);
      ::close(slave);
    }
    if (run.user >= 0 && ::chown(slavePath.c_str(), static_cast<uid_t>(run.user), static_cast<gid_t>(run.user)) != 0)
      throw std::runtime_error("the caller's line cannot be handed over");
  }
  // The write end becomes the child's standard error (except with loginPty) and the read end stays
  // with the test; O_CLOEXEC keeps both out of the door beyond descriptor 2.
  int errorPipe[2] = {-1, -1};
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");

  std::string program = run.program.empty() ? HINTORA_BINARY : run.program;
  std::vector<std::string> argv = {program};
  if (run.user >= 0) {
    std::string id = std::to_string(run.user);
    // Example: user 1001 gives argv {"setpriv", "--reuid=1001", "--regid=1001", "--clear-groups",
    // <program>, args...} and execs /usr/bin/setpriv; the same number serves as uid and gid.
    argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", program};
    program = "/usr/bin/setpriv";
  }
  argv.insert(argv.end(), run.args.begin(), run.args.end());

  if (run.console) {
    // winsize lists rows before columns: 25 by 80, the same size as TerminalScreen's default.
    winsize size{25, 80, 0, 0};
    pid_ = ::forkpty(&consoleMaster_, nullptr, nullptr, &size);
  } else {
    pid_ = ::fork();
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // Child side between fork and exec; each way out ends in exec or _exit, so the test's
  // destructors never run in the child.
  if (pid_ == 0) {
    if (run.loginPty) {
      ::setsid();
      // Opened after setsid and without O_NOCTTY, then made the controlling terminal explicitly
      // with TIOCSCTTY.
      int slave = ::open(slavePath.c_str(), O_RDWR);  // the new session's controlling terminal
      ::ioctl(slave, TIOCSCTTY, 0);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(slave, fd);
      if (slave > 2) ::close(slave);
      ::unsetenv("HINTORA_CONSOLE");
    } else if (!run.console) {
      ::setsid();
      // Headless: a new session with no terminal, standard input and output on /dev/null.
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::setenv("HINTORA_CONSOLE", "none", 1);
    }
    // Standard error goes to the test's pipe, except under loginPty where it stays the caller's
    // pty.
    if (!run.loginPty) ::dup2(errorPipe[1], 2);
    if (telnetEnd >= 0) {
      // If the socket already landed on 3, dup2 would do nothing and leave close-on-exec set, so
      // the flag is cleared instead; the same holds for the test's own descriptors below.
      if (telnetEnd == 3) ::fcntl(3, F_SETFD, 0);
      else ::dup2(telnetEnd, 3);
    }
    // Applied after the line and standard error are set up, so a descriptor the test names wins a
    // clash with 2 or 3.
    for (const auto& [target, source] : run.descriptors) {
      if (target == source) ::fcntl(target, F_SETFD, 0);
      else ::dup2(source, target);
    }
    // The console slave, descriptor 0 after forkpty, is handed to the user the door will run as.
    if (run.console && run.user >= 0) (void)!::fchown(0, static_cast<uid_t>(run.user), static_cast<gid_t>(run.user));
    // The console pty is the sysop's own terminal, and the sysop says so: a
    // remote call takes no terminal that HINTORA_CONSOLE does not name.
    if (run.console) ::setenv("HINTORA_CONSOLE", "tty", 1);
    ::setenv("TERM", "xterm", 1);
    // A test run from an SSH login is no remote login for the door: only
    // the tests that play one say so.
    for (const char* name : {"SSH_CONNECTION", "SSH_TTY", "SSH_CLIENT"}) ::unsetenv(name);
    // comPort 2, for example, sets HINTORA_COM2 to "telnet:3" or to the slave path.
    if (run.telnetSocket)
      ::setenv(("HINTORA_COM" + std::to_string(run.comPort)).c_str(), "telnet:3", 1);
    else if (run.callerLine && !run.loginPty)
      ::setenv(("HINTORA_COM" + std::to_string(run.comPort)).c_str(), slavePath.c_str(), 1);
    if (!runDirectory_.empty()) ::setenv("HINTORA_RUN_DIR", runDirectory_.c_str(), 1);
    // Set last, so the test's own variables override any set above.
    for (const auto& [name, value] : run.environment) ::setenv(name.c_str(), value.c_str(), 1);
    // 126 for an unusable directory and 127 for a failed exec, so WaitForExit can tell them apart.
    if (::chdir(run.directory.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  ::close(errorPipe[1]);
  // With the parent's copy of the pipe's write end closed, a read of 0 in PumpOnce means the
  // door's side has closed too; the door's telnet end is likewise left to the door alone.
  if (telnetEnd >= 0) ::close(telnetEnd);
  errorPipe_ = errorPipe[0];
}

DoorProcess::~DoorProcess() {
  // A door still running is killed and reaped before the descriptors close and the run directory
  // is removed.
  if (Running()) {
    ::kill(pid_, SIGKILL);
    WaitForExit(5);
  }
  for (int fd : {callerMaster_, consoleMaster_, errorPipe_})
    if (fd >= 0) ::close(fd);
  if (!runDirectory_.empty()) {
    std::error_code error;
    std::filesystem::remove_all(runDirectory_, error);
  }
}

void DoorProcess::CallerTypes(const std::string& bytes) { WriteAll(callerMaster_, bytes); }

// Each pass waits up to 10 ms for room, then writes at most 4096 bytes with O_NONBLOCK on for that
// write only, so a full line never blocks the test; PumpOnce(0) drains the door's output in
// between so neither side stalls on the other.
bool DoorProcess::CallerFloods(const std::string& bytes, double seconds) {
  double until = Now() + seconds;
  std::size_t done = 0;
  while (callerMaster_ >= 0 && done < bytes.size() && Now() < until) {
    pollfd out{callerMaster_, POLLOUT, 0};
    if (::poll(&out, 1, 10) > 0 && (out.revents & POLLOUT)) {
      int flags = ::fcntl(callerMaster_, F_GETFL);
      ::fcntl(callerMaster_, F_SETFL, flags | O_NONBLOCK);
      ssize_t n = ::write(callerMaster_, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 4096));
      ::fcntl(callerMaster_, F_SETFL, flags);
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    PumpOnce(0);
    // The door's own output is not kept: a flood test would hold megabytes.
    if (caller_.size() > (1u << 20)) caller_.erase(0, caller_.size() - (1u << 16));
  }
  return done == bytes.size();
}

void DoorProcess::SysopTypes(const std::string& bytes) { WriteAll(consoleMaster_, bytes); }

// Polls each open descriptor once and reads up to 64 KiB from each ready one into its buffer; the
// owner pointers let it close a member and set it to -1 when that stream ends.
bool DoorProcess::PumpOnce(int milliseconds) {
  pollfd fds[3];
  int* owners[3];
  std::string* sinks[3];
  int n = 0;
  auto add = [&](int& fd, std::string& sink) {
    if (fd < 0) return;
    fds[n] = {fd, POLLIN, 0};
    owners[n] = &fd;
    sinks[n] = &sink;
    ++n;
  };
  add(callerMaster_, caller_);
  add(consoleMaster_, console_);
  add(errorPipe_, error_);
  // With nothing left to poll it still sleeps, so the callers' timed loops keep their pace.
  if (n == 0) {
    ::usleep(milliseconds * 1000);
    return false;
  }
  int ready = ::poll(fds, n, milliseconds);
  bool got = false;
  for (int i = 0; ready > 0 && i < n; ++i) {
    // POLLHUP and POLLERR are read too, so an ended stream shows as a read of 0 or an error.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[65536];
    ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
    if (r > 0) {
      sinks[i]->append(buf, static_cast<std::size_t>(r));
      got = true;
    } else if (owners[i] == &errorPipe_ && r == 0) {
      ::close(errorPipe_);
      errorPipe_ = -1;
    } else if (r < 0 && errno == EIO && owners[i] == &consoleMaster_) {
      ::close(consoleMaster_);  // the door has gone: its console is closed
      consoleMaster_ = -1;
    }
  }
  return got;
}

void DoorProcess::Pump(double seconds) {
  double until = Now() + seconds;
  while (Now() < until) PumpOnce(20);
}

bool DoorProcess::WaitForCaller(const std::string& text, double seconds, std::size_t from) {
  double until = Now() + seconds;
  // Each look searches only the bytes new since the last one (and the
  // text's length before them, for a text split across two reads), so a
  // listing of megabytes costs the wait nothing per byte beyond reading it.
  std::size_t searchFrom = from;
  // Example: for "Menu" the overlap is 3, so with 100 bytes held the next look starts at 97 and
  // still finds "Me" at 98-99 completed by "nu" in a later read.
  const std::size_t overlap = text.empty() ? 0 : text.size() - 1;
  while (true) {
    // The min keeps the start inside a buffer that CallerFloods has shortened.
    if (caller_.size() > from && caller_.find(text, std::min(searchFrom, caller_.size())) != std::string::npos)
      return true;
    // searchFrom never drops below from, so text before the offset never counts.
    searchFrom = std::max(from, caller_.size() > overlap ? caller_.size() - overlap : 0);
    if (Now() >= until) return false;
    PumpOnce(20);
  }
}

bool DoorProcess::WaitForConsole(const std::string& text, double seconds, std::size_t from) {
  double until = Now() + seconds;
  while (true) {
    // Searches everything after from on each look.
    if (console_.size() > from && console_.find(text, from) != std::string::npos) return true;
    if (Now() >= until) return false;
    PumpOnce(20);
  }
}

void DoorProcess::HangUp() {
  if (callerMaster_ >= 0) ::close(callerMaster_);
  callerMaster_ = -1;
}

void DoorProcess::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

// exitStatus_ stays -2 until waitpid reaps the child; the status is then kept, since a reaped pid
// cannot be waited for again.
bool DoorProcess::Running() {
  if (exitStatus_ != -2 || pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    exitStatus_ = status;
    return false;
  }
  return true;
}

// On timeout the door is killed and reaped with a blocking wait, and -1 is returned.
int DoorProcess::WaitForExit(double seconds) {
  double until = Now() + seconds;
  while (Running()) {
    if (Now() >= until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &exitStatus_, 0);
      return -1;
    }
    PumpOnce(20);
  }
  // Up to 10 more short reads after the exit, ending at the first that brings nothing.
  for (int i = 0; i < 10 && PumpOnce(5);) ++i;  // what was still in the pipes
  if (WIFEXITED(exitStatus_)) return WEXITSTATUS(exitStatus_);
  // Example: a door killed by SIGKILL, signal 9, gives 1009.
  if (WIFSIGNALED(exitStatus_)) return 1000 + WTERMSIG(exitStatus_);
  return -1;
}

struct TerminalScreen::Impl {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
};

// UTF-8 decoding is off so each byte is one character, and the screen starts from a hard reset.
TerminalScreen::TerminalScreen(int rows, int columns) : impl_(new Impl), rows_(rows), columns_(columns) {
  impl_->vt = vterm_new(rows, columns);
  vterm_set_utf8(impl_->vt, 0);
  impl_->screen = vterm_obtain_screen(impl_->vt);
  vterm_screen_reset(impl_->screen, 1);
}

TerminalScreen::~TerminalScreen() {
  vterm_free(impl_->vt);
  delete impl_;
}

void TerminalScreen::Feed(const std::string& bytes, bool formFeedClears) {
  std::string out;
  for (char c : bytes) {
    // A form feed becomes erase-display plus cursor-home; ConsoleText passes false and leaves form
    // feeds to the emulator.
    if (c == '\f' && formFeedClears) out += "\x1b[2J\x1b[H";
    else out += c;
  }
  vterm_input_write(impl_->vt, out.data(), out.size());
}

std::string TerminalScreen::Row(int row) const {
  std::string text;
  for (int c = 0; c < columns_; ++c) {
    VTermScreenCell cell;
    // Rows come in 1-based and are made 0-based for libvterm; c is already 0-based.
    vterm_screen_get_cell(impl_->screen, VTermPos{row - 1, c}, &cell);
    uint32_t ch = cell.chars[0];
    // An empty cell reads as a space and any code point above 255 as '?'.
    text += (ch == 0) ? ' ' : (ch < 256 ? static_cast<char>(ch) : '?');
  }
  return text;
}

std::string TerminalScreen::Text() const {
  std::string all;
  for (int r = 1; r <= rows_; ++r) {
    std::string row = Row(r);
    // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the row is
    // emptied.
    row.erase(row.find_last_not_of(' ') + 1);
    all += row + "\n";
  }
  return all;
}

std::pair<int, int> TerminalScreen::Cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
  // libvterm counts from 0; the result counts from 1.
  return {pos.row + 1, pos.col + 1};
}

namespace {
// Bold lifts indices 0-7 to the bright 8-15, so bold green, index 2, gives 10; a colour that is
// not indexed gives -1.
int ColourIndex(VTermColor colour, bool bold) {
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    int index = colour.indexed.idx;
    return (bold && index < 8) ? index + 8 : index;
  }
  return -1;
}
}  // namespace

int TerminalScreen::Foreground(int row, int column) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(impl_->screen, VTermPos{row - 1, column - 1}, &cell);
  return ColourIndex(cell.fg, cell.attrs.bold);
}

int TerminalScreen::Background(int row, int column) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(impl_->screen, VTermPos{row - 1, column - 1}, &cell);
  // The background never takes the bold shift.
  return ColourIndex(cell.bg, false);
}
