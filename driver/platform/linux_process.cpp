// The program on Linux: how it ends (the program-end list run once, in the
// main process only, at its exit and from a fatal signal), the signals that
// ask it to end or that it ignores, the sysop's shell as its child, and the
// install of every Linux port.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/platform/console/console_choice.h"
#include "driver/platform/console/console_socket.h"
#include "driver/platform/lines/inherited_descriptors.h"
#include "driver/platform/linux_parts.h"
#include "driver/platform/linux_platform.h"
#include "driver/platform/sysop_shell.h"
#include "driver/platform/uart/linux_uart.h"

namespace {

std::atomic<bool> terminationRequested{false};
pid_t mainProcess = 0;

void RunProgramEndInMainProcess() {
  if (::getpid() != mainProcess) return;  // a child never puts anything back
  RunProgramEndRoutines();
}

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
    int status = -1;
    NoteChildProgramStarted();  // the driver's termination watch counts it
    pid_t child = StartSysopShell(ConsoleDescriptor());
    if (child > 0) WaitForShell(child, status);
    NoteChildProgramEnded();
    if (shellAfter) shellAfter();
    return status;
  }
};

LinuxProcess linuxProcess;

void OnTerminationSignal(int) {
  terminationRequested = true;
  WakeDoorFromSignal();
}

// A resize of the sysop's terminal: the door's wait returns, so the screen
// is drawn again at the new size before the wait goes on.
void OnResizeSignal(int) { WakeDoorFromSignal(); }

void OnFatalSignal(int sig) {
  RunProgramEndInMainProcess();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

bool TerminationSignalled() { return terminationRequested; }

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
  OpenDoorWake();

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
  p.clock = &LinuxClockPort();
  p.events = &LinuxEventPort();
  p.console = &LinuxConsolePort();
  p.dos = &LinuxDosPort();
  p.process = &linuxProcess;
  InstallPlatform(p);
}
