// The machine services the door reaches, each a small interface with a Linux
// implementation and a deterministic fake for tests. Nothing above this layer
// calls POSIX, termios, ncurses or the clock directly.
#pragma once

#include <string>

// One reading of the clock. Read it once per turn of a loop so that every
// check in that turn sees the same time.
struct ClockReading {
  int year = 2000;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  double seconds = 0;  // since midnight, 0 <= seconds < 86400
  long dayNumber = 0;  // days since a fixed epoch, to count on across midnight
  // Seconds on a clock that only runs forward at an even pace from some
  // fixed point: durations are counted on it, so that setting the clock or
  // a change to or from summer time never moves them.
  double steady = 0;
};

class ClockPort {
 public:
  virtual ~ClockPort() = default;
  virtual ClockReading Now() = 0;
  // The minute of the day for a look taken very often (before every line
  // of a listing): it may trail Now() by a few milliseconds, never lead it.
  virtual int MinuteOfDay() { return static_cast<int>(Now().seconds) / 60; }
};

// The one place where the door waits: until the caller's line, the local
// keyboard or a signal has something, or maxMilliseconds have passed (the
// next moment the door itself has something to do).
class EventPort {
 public:
  virtual ~EventPort() = default;
  virtual void Wait(int maxMilliseconds) = 0;
};

// The sysop's keyboard, read without waiting. An extended key (function
// keys, Alt combinations) comes as two characters: 0 and the scan code.
class KeyboardPort {
 public:
  virtual ~KeyboardPort() = default;
  virtual bool ReadKey(std::string& key) = 0;
};

// How much a word for the sysop outside the call weighs: the system log's
// priority, by which the journal shows and filters it.
enum class SysopNotice {
  kFault = 3,    // the door cannot do its work (LOG_ERR)
  kWarning = 4,  // the call goes on, but something only the sysop can mend is wrong (LOG_WARNING)
};

// The plain console of the start-up failures and the local login: the
// sysop's terminal in its normal mode. Headless nobody sees it: what it
// shows then is in the sysop log, and a fault is told outside the call.
class ConsolePort {
 public:
  virtual ~ConsolePort() = default;
  virtual void Write(const std::string& text, int foreground, int background) = 0;
  virtual void Clear() = 0;
  // One reply line typed at the console; "" at end of input.
  virtual std::string ReadLine() = 0;
  // One line for a sysop who does not watch this console (a headless
  // door): on standard error (the journal under systemd, with the weight as
  // its priority; the terminal of `make serve`), or in the system log when
  // standard error is the caller's line. Nothing when the console is a
  // terminal: the sysop reads it there.
  virtual void TellOutsideTheCall(const std::string& text, SysopNotice weight) = 0;
};

// DOS services as the kit asks for them.
class DosPort {
 public:
  virtual ~DosPort() = default;
  virtual int Version() = 0;  // major version
  virtual bool ShareModuleAnswers() = 0;
  virtual void SetShareRetry(int retries, int pause) = 0;
  // 0 for a match, 2 for a missing file, 3 for a missing directory.
  virtual int FindFirst(const std::string& path) = 0;
};

// The program itself: how it ends, whether the BBS or the system asked it to
// end, and the sysop's shell.
class ProcessPort {
 public:
  virtual ~ProcessPort() = default;
  // Puts back what the door changed on the machine and ends the program.
  [[noreturn]] virtual void Exit(int code) = 0;
  // True once a signal asked the program to end (SIGHUP, SIGTERM, SIGINT,
  // SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU): the call ends as a lost carrier
  // does.
  virtual bool TerminationRequested() = 0;
  // Runs the sysop's interactive shell on the console and waits for it.
  virtual int RunShell() = 0;
  // Whether F5 may give the sysop a shell now: always in a local call; in
  // a remote call only on a watching sysop's side, never as the door's
  // own child.
  virtual bool ShellAvailable() { return true; }
  // Why the session the door runs in is a login from another machine, or
  // "" (asked of a local call the drop file made: the person at the
  // terminal need not be the sysop).
  virtual std::string RemoteLoginCause() { return ""; }
  // The start is over: the caller hears the door from now on. A program
  // that started the door and left a start mark (HINTORA_START_MARK names a
  // file) finds it gone; a mark still there once the door has ended tells
  // it that the door stopped at its start and the caller heard nothing.
  virtual void ReportStarted() {}
};

class UartBus;   // driver/platform/uart_bus.h
class LinePort;  // driver/platform/line_port.h
class VideoPort; // driver/platform/video_port.h

struct Platform {
  ClockPort* clock = nullptr;
  EventPort* events = nullptr;
  KeyboardPort* keyboard = nullptr;
  ConsolePort* console = nullptr;
  DosPort* dos = nullptr;
  ProcessPort* process = nullptr;
  UartBus* uart = nullptr;
  LinePort* lines = nullptr;
  VideoPort* video = nullptr;
};

// What the machine's side asks of the door above it, handed down at the
// install: the node's console socket opens once the node is known and
// answers `hintora --who` with the who line.
struct DoorFacts {
  // The node once the call has started, else -1.
  int (*node)() = nullptr;
  // The who line: what `hintora --who` shows for this door.
  std::string (*who)() = nullptr;
  // A line for the sysop log.
  void (*log)(const std::string& line) = nullptr;
};

// Installs this machine's implementation of every port, the screen's
// renderer and the caller's line emulation (called once by main).
void InstallMachinePlatform(const DoorFacts& door);

// The platform in use; the Linux one unless a test installed fakes. It is
// asked for many times for every line of a listing, so it is answered in
// place.
extern Platform installedPlatform;
inline Platform& CurrentPlatform() { return installedPlatform; }
void InstallPlatform(const Platform& platform);

// Convenience accessors for the one-line call sites.
inline ClockReading ClockNow() { return CurrentPlatform().clock->Now(); }
inline int ClockMinuteOfDay() { return CurrentPlatform().clock->MinuteOfDay(); }

// Ends the program through the process port (the fake throws instead).
[[noreturn]] void EndProgram(int code);

// The program's end: one list of routines for the whole program, run once,
// latest first, however it ends (the process port's Exit, a start-up
// failure, a fatal or ending signal), never by a child. A routine may run
// in a signal handler: system calls only. The driver (through its UartBus),
// the platform's own parts, the kit and the application all register here;
// the closing steps of a call that ends in order are AtCloseDoor's.
void RegisterProgramEnd(void (*routine)());
// Runs the list, latest first; later calls do nothing. Only system calls
// and a fixed table: safe in a signal handler. The process port's ending
// calls it; under the fakes a test does.
void RunProgramEndRoutines();
// How many routines the list holds.
int ProgramEndRoutineCount();

// Text for a sysop who reads standard error (the journal, the terminal of
// `make serve`), written as it is; nothing when standard error is, or may
// be, the caller's line (a BBS may leave it there).
void WriteToStandardError(const std::string& text);
