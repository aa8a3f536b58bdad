// The real door program run as a BBS runs it: the caller's line on a
// pseudo-terminal (HINTORA_COM<n> names its slave side) and the sysop's
// console on a second pseudo-terminal, or headless.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct DoorRun {
  std::vector<std::string> args;   // after the program name
  std::string directory = ".";     // the door's working directory
  int comPort = 1;
  bool console = false;            // a console pty named by HINTORA_CONSOLE=tty; otherwise HINTORA_CONSOLE=none
  bool callerLine = true;          // give the door a caller's line at all
  bool rawLine = true;             // false: the line keeps a new pty's cooked settings
  // As sshd or telnetd runs a command: the door leads a new session, the
  // caller's pty is its controlling terminal and fds 0, 1 and 2, nothing
  // says HINTORA_CONSOLE, and no HINTORA_COM<n> is set for it (the test
  // names the line). Standard error is then the caller's line too.
  bool loginPty = false;
  // The caller's line is a socket the door inherits as descriptor 3 and
  // speaks telnet on (HINTORA_COM<n>=telnet:3), as a DOOR32.SYS BBS hands
  // one over; the caller's end is read and written like the pty's.
  bool telnetSocket = false;
  std::vector<std::pair<std::string, std::string>> environment;
  std::string program;             // default: the door binary under test
  // Descriptors the door inherits, {its number in the door, the test's
  // descriptor}, as a BBS hands over a socket or stdio (set last).
  std::vector<std::pair<int, int>> descriptors;
  // >= 0: the program runs as this user and group with no other groups,
  // through `setpriv`, its lines handed over to that user.
  int user = -1;
};

class DoorProcess {
 public:
  explicit DoorProcess(const DoorRun& run);
  ~DoorProcess();
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The caller's line as the door opens it (the pty's slave side).
  const std::string& callerLinePath() const { return callerLinePath_; }

  // Types bytes on the caller's line without blocking the test: writes as
  // the line takes them while reading what the door sends. False when they
  // were not all taken within `seconds` (the door stopped reading).
  bool CallerFloods(const std::string& bytes, double seconds = 60);

  // Bytes typed by the caller / by the sysop at the console.
  void CallerTypes(const std::string& bytes);
  void SysopTypes(const std::string& bytes);

  // Everything received so far (the caller's line, the console, and
  // standard error when headless).
  const std::string& callerBytes() const { return caller_; }
  const std::string& consoleBytes() const { return console_; }
  const std::string& errorBytes() const { return error_; }

  // Waits until text has arrived after byte offset `from` of the caller's
  // (or console's) stream; false after `seconds` without it.
  bool WaitForCaller(const std::string& text, double seconds = 20, std::size_t from = 0);
  bool WaitForConsole(const std::string& text, double seconds = 20, std::size_t from = 0);

  // Lets output arrive for a while.
  void Pump(double seconds);
  // Reads what has arrived, waiting up to `milliseconds` for the first
  // byte; false when nothing came.
  bool Receive(int milliseconds) { return PumpOnce(milliseconds); }
  // The caller's end of the line, for a caller that polls several doors or
  // writes without blocking; -1 after HangUp.
  int callerFd() const { return callerMaster_; }

  // The far side of the caller's line goes away: the carrier drops.
  void HangUp();
  void Signal(int signal);

  // The exit code, or -1 when the door has not ended within `seconds`
  // (it is then killed), or 1000 + signal when a signal ended it.
  int WaitForExit(double seconds = 30);
  bool Running();

 private:
  bool PumpOnce(int milliseconds);

  pid_t pid_ = -1;
  std::string callerLinePath_;
  int callerMaster_ = -1;
  int consoleMaster_ = -1;
  int errorPipe_ = -1;
  std::string caller_, console_, error_;
  int exitStatus_ = -2;
  std::string runDirectory_;  // the console socket's, made for this run
};

// The screen a terminal shows after the bytes: 25 rows of 80 characters,
// as an ANSI-BBS terminal draws them (a form feed clears the screen).
class TerminalScreen {
 public:
  TerminalScreen(int rows = 25, int columns = 80);
  ~TerminalScreen();
  void Feed(const std::string& bytes, bool formFeedClears = true);
  std::string Row(int row) const;  // 1-based, trailing blanks kept
  std::string Text() const;        // all rows, each ended by "\n", trailing blanks removed
  std::pair<int, int> Cursor() const;  // 1-based row, column
  // The ANSI colour index (0..15) of a cell's foreground and background.
  int Foreground(int row, int column) const;
  int Background(int row, int column) const;

 private:
  struct Impl;
  Impl* impl_;
  int rows_, columns_;
};
