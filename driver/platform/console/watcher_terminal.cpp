#include "driver/platform/console/watcher_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "driver/platform/console/raw_mode.h"
#include "driver/platform/platform.h"
#include "driver/platform/sysop_shell.h"

namespace {

// The sequences that give the sysop's screen back: colours reset, cursor
// shown, the main screen again.
constexpr char kGiveBackScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
// How long the way out waits for the terminal to take those bytes.
constexpr int kGiveBackMilliseconds = 1000;
// How long a shell that was hung up has before it is killed.
constexpr int kShellHangUpMilliseconds = 1000;

std::atomic<bool> endAsked{false};
std::atomic<bool> resized{false};
// Written by the signal handlers, read by the wait: a signal that comes
// just before the wait still wakes it.
int wakePipe[2] = {-1, -1};
termios savedSettings{};
bool settingsSaved = false;
volatile sig_atomic_t terminalTaken = 0;

void Wake() {
  int saved = errno;
  if (wakePipe[1] >= 0) (void)!::write(wakePipe[1], "", 1);
  errno = saved;
}

void OnEndSignal(int) {
  endAsked = true;
  Wake();
}

void OnResize(int) {
  resized = true;
  Wake();
}

void OnFatal(int sig) {
  RunProgramEndRoutines();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void SetHandler(int sig, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a signal breaks off a write the terminal does not take.
  ::sigaction(sig, &action, nullptr);
}

void Drain(int fd) {
  char bytes[64];
  while (::read(fd, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

void PrepareWatcherTerminal() {
  settingsSaved = ::isatty(0) && ::tcgetattr(0, &savedSettings) == 0;
  if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) SetHandler(sig, OnEndSignal);
  SetHandler(SIGWINCH, OnResize);
  ::signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, OnFatal);
  RegisterProgramEnd(GiveWatcherTerminalBack);
}

bool WatchEndAsked() { return endAsked; }

bool WatcherTerminalResized() { return resized.exchange(false); }

bool WatcherTerminalSize(int& rows, int& columns) {
  winsize size{};
  if (::ioctl(1, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

void WriteToWatcherTerminal(const std::string& bytes) {
  const char* at = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(1, at, left);
    if (n < 0 && errno == EINTR && !endAsked) continue;
    if (n <= 0) return;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
}

void TakeWatcherTerminal() {
  if (settingsSaved) {
    termios raw = RawTerminalSettings(savedSettings, 1);
    ::tcsetattr(0, TCSANOW, &raw);
  }
  terminalTaken = 1;
  WriteToWatcherTerminal("\x1b[?1049h\x1b[H\x1b[2J");
}

void GiveWatcherTerminalBack() {
  if (!terminalTaken) return;
  terminalTaken = 0;
  // Bounded: a terminal that takes nothing still gets its settings back.
  pollfd p{1, POLLOUT, 0};
  if (::poll(&p, 1, kGiveBackMilliseconds) > 0 && (p.revents & POLLOUT))
    (void)!::write(1, kGiveBackScreen, sizeof kGiveBackScreen - 1);
  // At once, not after the output drains: the bytes above may never go.
  if (settingsSaved) ::tcsetattr(0, TCSANOW, &savedSettings);
}

WatchWake WaitForWatch(int doorFd, bool sending, int milliseconds) {
  WatchWake wake;
  pollfd p[3] = {{0, POLLIN, 0},
                 {doorFd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0},
                 {wakePipe[0], POLLIN, 0}};
  if (endAsked || resized) milliseconds = 0;
  int n = ::poll(p, wakePipe[0] >= 0 ? 3 : 2, milliseconds);
  if (n < 0) {
    if (errno != EINTR) {
      wake.failed = true;
      wake.why = std::strerror(errno);
    }
    return wake;
  }
  if (p[2].revents & POLLIN) Drain(wakePipe[0]);
  wake.keys = p[0].revents & POLLIN;
  wake.terminalClosed = !wake.keys && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL));
  wake.door = p[1].revents & (POLLIN | POLLHUP | POLLERR);
  return wake;
}

TerminalRead ReadWatcherTerminal(char* bytes, std::size_t room, std::size_t& got) {
  got = 0;
  ssize_t n = ::read(0, bytes, room);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return TerminalRead::kNothing;
  if (n <= 0) return TerminalRead::kEnd;
  got = static_cast<std::size_t>(n);
  return TerminalRead::kBytes;
}

void RunSysopShell(const std::string& note) {
  GiveWatcherTerminalBack();
  WriteToWatcherTerminal(note);
  if (settingsSaved) ::tcflush(0, TCIFLUSH);
  // Ctrl-C in the shell is the shell's: the watcher waits it out.
  struct sigaction ignore{}, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &oldInt);
  ::sigaction(SIGQUIT, &ignore, &oldQuit);
  pid_t child = StartSysopShell(-1);
  if (child > 0) {
    bool hungUp = false;
    int waited = 0;
    while (true) {
      int status = 0;
      pid_t done = ::waitpid(child, &status, hungUp ? WNOHANG : 0);
      if (done == child || (done < 0 && errno != EINTR)) break;
      if (endAsked && !hungUp) {
        hungUp = true;
        ::kill(child, SIGHUP);
      }
      if (hungUp && done == 0) {
        if (waited >= kShellHangUpMilliseconds) ::kill(child, SIGKILL);
        ::poll(nullptr, 0, 10);
        waited += 10;
      }
    }
  }
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGQUIT, &oldQuit, nullptr);
  TakeWatcherTerminal();
  if (settingsSaved) ::tcflush(0, TCIFLUSH);
}
