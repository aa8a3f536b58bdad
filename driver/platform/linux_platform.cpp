#include "driver/platform/linux_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "driver/platform/console/console_choice.h"
#include "driver/platform/console/console_socket.h"
#include "driver/platform/console/pc_colours.h"
#include "driver/platform/files/files.h"
#include "driver/platform/lines/descriptor_line.h"
#include "driver/platform/lines/inherited_descriptors.h"
#include "driver/platform/lines/line_kind.h"
#include "driver/platform/uart/linux_uart.h"

namespace {

// Days from 1970-01-01 for a civil date (proleptic Gregorian).
long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void RunProgramEndInMainProcess();

class LinuxClock : public ClockPort {
 public:
  ClockReading Now() override {
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    ClockReading r = LocalTime(ts.tv_sec);
    r.seconds += ts.tv_nsec / 1e9;
    if (r.seconds >= 86400) r.seconds = 86399.999;
    timespec steady;
    ::clock_gettime(CLOCK_MONOTONIC, &steady);
    r.steady = steady.tv_sec + steady.tv_nsec / 1e9;
    return r;
  }

  // The coarse clock is read without asking the hardware: a fifth of the
  // cost, a few milliseconds behind.
  int MinuteOfDay() override {
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return static_cast<int>(LocalTime(ts.tv_sec).seconds) / 60;
  }

 private:
  // The local date and whole seconds of a second: a listing reads the clock
  // for every line, so a second already seen is taken again instead of
  // worked out afresh.
  static ClockReading LocalTime(time_t second) {
    thread_local time_t seenSecond = -1;
    thread_local ClockReading seen;
    if (second != seenSecond) {
      tm local;
      ::localtime_r(&second, &local);
      seen.year = local.tm_year + 1900;
      seen.month = local.tm_mon + 1;
      seen.day = local.tm_mday;
      seen.seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
      seen.dayNumber = DaysFromCivil(seen.year, seen.month, seen.day);
      seenSecond = second;
    }
    return seen;
  }
};

std::mutex watchMutex;
std::vector<int> watched;
// The handler of a watched descriptor, run in the door's thread after the
// wait that found it ready (none: the waiter looks itself).
std::vector<void (*)(int)> watchedHandlers;
int wakeFd = -1;
std::atomic<bool> terminationRequested{false};

int (*beforeWait)() = nullptr;
void (*beforeWaitLine)() = nullptr;

// Set when the door's own thread made the progress its next wait may be
// for (room on the line): that wait only looks, without a wake through the
// eventfd for every write the door makes.
bool doorWokeItself = false;
// A line the door's writes found full, named just before it waits: the
// wait ends when the line has room, and the next one writes the rest.
int roomFd = -1;

class LinuxEvents : public EventPort {
 public:
  void Wait(int maxMilliseconds) override {
    doorWokeItself = false;
    roomFd = -1;
    if (beforeWaitLine) beforeWaitLine();
    if (beforeWait) {
      int due = beforeWait();
      if (due >= 0 && (maxMilliseconds < 0 || due < maxMilliseconds)) maxMilliseconds = due;
    }
    std::vector<pollfd> fds;
    std::vector<void (*)(int)> handlers;
    {
      std::lock_guard<std::mutex> lock(watchMutex);
      for (int fd : watched) fds.push_back({fd, POLLIN, 0});
      handlers = watchedHandlers;
    }
    if (roomFd >= 0) fds.push_back({roomFd, POLLOUT, 0});
    if (wakeFd >= 0) fds.push_back({wakeFd, POLLIN, 0});
    if (doorWokeItself) maxMilliseconds = 0;
    int n = ::poll(fds.data(), fds.size(), maxMilliseconds);
    if (n > 0 && wakeFd >= 0 && (fds.back().revents & POLLIN)) {
      uint64_t count;
      (void)!::read(wakeFd, &count, sizeof count);
    }
    if (n > 0)
      for (std::size_t i = 0; i < handlers.size(); ++i)
        if (handlers[i] && fds[i].revents) handlers[i](fds[i].fd);
  }
};

class LinuxConsole : public ConsolePort {
 public:
  void Write(const std::string& text, int foreground, int background) override {
    int fd = ConsoleDescriptor();
    // Headless, nobody sees this screen: the sysop log has what it shows,
    // and a fault is told outside the call as well.
    if (fd < 0) return;
    int colours[3] = {foreground > 7 ? 1 : 0, 30 + AnsiDigitOfPcColour(foreground),
                      40 + AnsiDigitOfPcColour(background)};
    char code[kSgrBytes];
    std::string out(code, FormatSgr(colours, 3, code));
    for (char c : text) {
      if (c == '\n') out += "\x1b[0m\r\n";  // cooked-looking line ends in any mode
      else out += c;
    }
    out += "\x1b[0m";
    (void)!::write(fd, out.data(), out.size());
  }
  void Clear() override {
    int fd = ConsoleDescriptor();
    if (fd >= 0) (void)!::write(fd, "\x1b[0m\x1b[2J\x1b[H", 11);
  }
  std::string ReadLine() override {
    int fd = ConsoleDescriptor();
    if (fd < 0) fd = 0;
    std::string line;
    char c;
    while (true) {
      ssize_t n = ::read(fd, &c, 1);
      if (n < 0 && errno == EINTR) {
        if (terminationRequested) break;
        continue;
      }
      if (n <= 0 || c == '\n' || c == '\r') break;
      line += c;
    }
    return line;
  }
  void TellOutsideTheCall(const std::string& text, SysopNotice weight) override {
    TellSysopOutsideTheCall(text, weight);
  }
};

class LinuxDos : public DosPort {
 public:
  int Version() override { return 6; }
  bool ShareModuleAnswers() override { return false; }  // no DOS sharing here
  void SetShareRetry(int, int) override {}
  int FindFirst(const std::string& path) override;
};

// How long a shell told to end (the door itself is being ended) has before
// it is killed: an interactive shell may ignore the hang-up.
constexpr int kShellEndMilliseconds = 2000;
constexpr int kShellEndStepMilliseconds = 20;

// Waits for the sysop's shell. A signal that ends the door ends the shell
// too (a hang-up, as when its terminal closes), so the door still ends when
// the BBS says so instead of waiting for the sysop to leave the shell.
void WaitForShell(pid_t child, int& status) {
  while (!terminationRequested) {
    if (::waitpid(child, &status, 0) == child || errno != EINTR) return;
  }
  ::kill(child, SIGHUP);
  ::kill(child, SIGCONT);
  for (int waited = 0; waited < kShellEndMilliseconds; waited += kShellEndStepMilliseconds) {
    if (::waitpid(child, &status, WNOHANG) == child) return;
    ::usleep(kShellEndStepMilliseconds * 1000);
  }
  ::kill(child, SIGKILL);
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

void (*shellBefore)() = nullptr;
void (*shellAfter)() = nullptr;

class LinuxProcess : public ProcessPort {
 public:
  [[noreturn]] void Exit(int code) override {
    RunProgramEndInMainProcess();
    std::fflush(nullptr);
    ::_exit(code);
  }
  bool TerminationRequested() override { return terminationRequested; }
  std::string RemoteLoginCause() override { return ::RemoteLoginCause(); }
  void ReportStarted() override { RemoveStartMark(); }
  // A remote call's shell runs on a watching sysop's side, or on the
  // terminal the sysop named as the console; never as the door's child on
  // a terminal nobody named.
  bool ShellAvailable() override { return !RemoteCallKnown() || WatcherAttached() || ConsoleDescriptor() >= 0; }
  int RunShell() override {
    if (RemoteCallKnown() && WatcherAttached()) {
      RunShellOnWatcher([] { return terminationRequested.load(); });
      return 0;
    }
    if (!ShellAvailable()) return -1;
    if (shellBefore) shellBefore();
    const char* shell = std::getenv("SHELL");
    if (!shell || !*shell) shell = "/bin/sh";
    int status = -1;
    NoteChildProgramStarted();  // the driver's termination watch counts it
    pid_t child = ::fork();
    if (child == 0) {
      int fd = ConsoleDescriptor();
      if (fd >= 0) {
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      for (int sig : {SIGINT, SIGPIPE, SIGALRM, SIGXFSZ}) signal(sig, SIG_DFL);
      ::execl(shell, shell, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (child > 0) WaitForShell(child, status);
    NoteChildProgramEnded();
    if (shellAfter) shellAfter();
    return status;
  }
};

LinuxClock linuxClock;
LinuxEvents linuxEvents;
LinuxConsole linuxConsole;
LinuxDos linuxDos;
LinuxProcess linuxProcess;

pid_t mainProcess = 0;

void OnTerminationSignal(int) {
  int saved = errno;
  terminationRequested = true;
  if (wakeFd >= 0) {
    uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  }
  errno = saved;
}

// A resize of the sysop's terminal: the door's wait returns, so the screen
// is drawn again at the new size before the wait goes on.
void OnResizeSignal(int) {
  int saved = errno;
  if (wakeFd >= 0) {
    uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  }
  errno = saved;
}

void OnFatalSignal(int sig) {
  RunProgramEndInMainProcess();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

int consoleFd = -2;  // -2: not decided yet
bool callerLineKnown = false;
int callerLineFds[2] = {-1, -1};
void (*consoleDecided)(bool kept) = nullptr;

}  // namespace

int LinuxDos::FindFirst(const std::string& path) { return FindFirstAnswer(path); }

// What HINTORA_CONSOLE names: the controlling terminal ("tty"), a terminal
// device ("/dev/..."), none ("none"), or nothing said.
enum class ConsoleWord { kUnsaid, kTty, kPath, kNone };

ConsoleWord ConsoleWordSaid() {
  const char* mode = std::getenv("HINTORA_CONSOLE");
  if (!mode || !*mode) return ConsoleWord::kUnsaid;
  if (std::strcmp(mode, "none") == 0) return ConsoleWord::kNone;
  if (std::strcmp(mode, "tty") == 0) return ConsoleWord::kTty;
  if (mode[0] == '/') return ConsoleWord::kPath;
  return ConsoleWord::kUnsaid;
}

int ConsoleDescriptor() {
  if (consoleFd != -2) return consoleFd;
  consoleFd = -1;
  ConsoleWord word = ConsoleWordSaid();
  if (word == ConsoleWord::kNone) return consoleFd;
  if (word == ConsoleWord::kPath) {
    // The terminal the sysop named, never taken as a controlling terminal.
    int fd = ::open(std::getenv("HINTORA_CONSOLE"), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && !::isatty(fd)) {
      ::close(fd);
      fd = -1;
    }
    consoleFd = fd;
    return consoleFd;
  }
  // Until the drop file names the line, the lines HINTORA_COM<n> names are
  // all the door knows of it.
  if (!callerLineKnown && NamedLineIsControllingTerminal()) return consoleFd;
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return consoleFd;
  consoleFd = fd;
  return consoleFd;
}

bool RemoteCallKnown() { return callerLineKnown; }

void CallerLineKnown(int in, int out) {
  callerLineKnown = true;
  callerLineFds[0] = in;
  callerLineFds[1] = out;
  if (ConsoleDescriptor() < 0) return;
  // A remote call takes a terminal only when the sysop named one: under
  // sshd the controlling terminal is the caller's, whatever the line is.
  // A named terminal that the caller's line is itself (an SSH or telnetd
  // login) is still the caller's, never the sysop's: the door goes
  // headless, and not one of the caller's bytes reaches the sysop's keys.
  ConsoleWord word = ConsoleWordSaid();
  bool kept = false;
  if (word == ConsoleWord::kTty) kept = !IsControllingTerminal(in) && !IsControllingTerminal(out);
  else if (word == ConsoleWord::kPath) kept = !SameTerminal(consoleFd, in) && !SameTerminal(consoleFd, out);
  if (!kept) {
    ::close(consoleFd);
    consoleFd = -1;
  }
  if (consoleDecided) consoleDecided(kept);
}

std::string CallerLineKind() {
  return LineKindWord(callerLineKnown ? DescriptorKind(callerLineFds[0]) : LineKind::kLocal);
}

void SetConsoleDecidedHook(void (*hook)(bool kept)) { consoleDecided = hook; }

void RunProgramEndInMainProcess() {
  if (::getpid() != mainProcess) return;  // a child never puts anything back
  RunProgramEndRoutines();
}

void WatchDescriptor(int fd) { WatchDescriptorFor(fd, nullptr); }

void WatchDescriptorFor(int fd, void (*ready)(int fd)) {
  std::lock_guard<std::mutex> lock(watchMutex);
  watched.push_back(fd);
  watchedHandlers.push_back(ready);
}

void UnwatchDescriptor(int fd) {
  std::lock_guard<std::mutex> lock(watchMutex);
  for (std::size_t i = 0; i < watched.size(); ++i)
    if (watched[i] == fd) {
      watched.erase(watched.begin() + i);
      watchedHandlers.erase(watchedHandlers.begin() + i);
      break;
    }
}

void WakeDoor() {
  if (wakeFd >= 0) {
    uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  }
}

void DoorWokeItself() { doorWokeItself = true; }

void DoorWaitsForRoom(int fd) { roomFd = fd; }

void SetBeforeWaitHook(int (*hook)()) { beforeWait = hook; }

void SetBeforeWaitLineHook(void (*hook)()) { beforeWaitLine = hook; }

void SetShellHooks(void (*before)(), void (*after)()) {
  shellBefore = before;
  shellAfter = after;
}

void InstallLinuxPlatform() {
  mainProcess = ::getpid();
  TakeStartMark();
  // Before the door opens a descriptor of its own: the BBS's handles are
  // told apart from the door's by what was open at the start.
  NoteInheritedDescriptors();
  wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  // The signals a BBS, the system or an administrator sends to end a
  // program: the call ends as a lost carrier does, with the drop file
  // written back. SIGXCPU comes while there is still time to do so.
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU}) ::sigaction(sig, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a vanished far end is a lost carrier, not a death
  // The door sets no alarm; one left pending by the program that started
  // it must not end the call. A file grown past its limit makes the write
  // fail (EFBIG), which the writers already handle.
  ::signal(SIGALRM, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  struct sigaction resize;
  std::memset(&resize, 0, sizeof resize);
  resize.sa_handler = OnResizeSignal;
  resize.sa_flags = SA_RESTART;
  sigemptyset(&resize.sa_mask);
  ::sigaction(SIGWINCH, &resize, nullptr);
  // Any other signal that would end the program puts the line and the
  // console back first, then ends it as it would have.
  std::vector<int> fatalSignals = {SIGSEGV, SIGBUS, SIGFPE,  SIGILL,    SIGABRT, SIGTRAP,
                                   SIGSYS,  SIGIO,  SIGPWR,  SIGVTALRM, SIGPROF, SIGSTKFLT};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) fatalSignals.push_back(sig);
  for (int sig : fatalSignals) {
    struct sigaction fatal;
    std::memset(&fatal, 0, sizeof fatal);
    fatal.sa_handler = OnFatalSignal;
    fatal.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &fatal, nullptr);
  }

  Platform p = CurrentPlatform();
  p.clock = &linuxClock;
  p.events = &linuxEvents;
  p.console = &linuxConsole;
  p.dos = &linuxDos;
  p.process = &linuxProcess;
  InstallPlatform(p);
}
